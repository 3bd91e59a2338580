#pragma once
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/NavigationItem.h"
#include "app/state/AppMode.h"
#include "platform/Binding.h"
#include "platform/NotificationCenter.h"

class LoginManager;
class QELModeState;
class AppModeMemoryManager;
class QStackedWidget;
class QHBoxLayout;
class QVBoxLayout;
class QLabel;
class QToolButton;
class QPushButton;
class UnifiedQELModeView;
class ModeSwitcherView;

// The main window's content: the sidebar of tabs, the selected tab's view,
// the window chrome, the remembered folder and the navigation requests.
class ContentView : public QWidget {
  Q_OBJECT
 public:
  using NavigationItem = ::NavigationItem;
  using OpenUrlHandler = std::function<void(const QUrl&)>;

  struct ChromeRule {
    NavigationItem tab;
    bool fullScreen;
    bool hidesSidebar;
    bool hidesToolbarItems;
  };
  static const QList<ChromeRule>& windowChromeRules();
  static const QList<NavigationItem>& sidebarItems();

  explicit ContentView(LoginManager& loginManager, QWidget* parent = nullptr);
  ~ContentView() override;

  // Dropped ".kelvra" bundles go here; other dropped files are ignored.
  void setOpenUrlHandler(OpenUrlHandler handler) { m_openUrl = std::move(handler); }
  static bool isBundleUrl(const QUrl& url);

  // View state.
  NavigationItem selectedTab() const { return m_selectedTab; }
  void setSelectedTab(NavigationItem tab);
  AppMode currentAppMode() const { return m_currentAppMode; }
  void setCurrentAppMode(AppMode mode);
  bool isFullScreen() const { return m_isFullScreen; }
  void setIsFullScreen(bool on);
  bool isSidebarVisible() const { return m_isSidebarVisible; }
  bool showFloatingSidebar() const { return m_showFloatingSidebar; }
  void setShowFloatingSidebar(bool on);
  bool isWindowToolbarHidden() const { return m_isWindowToolbarHidden; }
  bool showProfessorResumePrompt() const { return m_showProfessorResumePrompt; }
  bool hasSelectedResumeThisLaunch() const { return m_hasSelectedResumeThisLaunch; }
  int resumeCountdown() const { return m_resumeCountdown; }
  // The way back to the last folder once the prompt is gone: a small
  // "继续浏览" in the empty grid, offered until another folder is opened.
  bool offersResumeWayBack() const { return m_resumeWayBackOffered; }
  bool hasResumeTimer() const { return m_resumeTimer != nullptr; }
  QString customHomeTitle() const { return m_customHomeTitle; }
  std::optional<QString> homeDirectoryPath() const { return m_homeDirectoryPath; }
  std::optional<QByteArray> homeDirectoryBookmarkData() const { return m_homeDirectoryBookmarkData; }
  bool showUserProfile() const { return m_showUserProfile; }
  void setShowUserProfile(bool on);
  bool showHomeRenameSheet() const { return m_showHomeRenameSheet; }
  QELModeState& sharedQELState() const { return *m_sharedQELState; }

  // Chrome.
  std::optional<ChromeRule> chromeRule() const;
  bool usesFloatingSidebar() const;
  bool sidebarShown() const;
  bool toolbarItemsShown() const;
  QWidget* detailView() const { return m_detailView; }
  UnifiedQELModeView* modeHost() const { return m_modeHost; }
  void handleModeChange(AppMode mode);
  void toggleSidebar();
  void handleDidEnterFullScreen();
  void handleDidExitFullScreen();
  void handleFlowTopBarHiddenChanged(const Notification& n);
  void handleFlowSidebarHiddenChanged(const Notification& n);

  // Remembered folder and resume prompt.
  void saveSharedState();
  void restoreSharedState(bool loadFolder);
  void startResumeCountdown();
  void resumeCountdownTick();
  void continueResume();
  void dismissResumePrompt();
  // `resumeIndex`: the picture to select once the list arrives, when set.
  void loadFolder(std::optional<int> resumeIndex = std::nullopt);
  void loadFileTags();

  // Launch and navigation requests.
  void observeNotifications();
  void restoreAppMode();
  void handleAppModeChange(AppMode mode);
  void handleSelectedTabChange(NavigationItem tab);
  void handleNavigateToLocalWorkSettings(const Notification& n);
  void handleNavigateToProfessorWithFolder(const Notification& n);
  void handleNavigateToProfessorWithFolderAndMode(const Notification& n);
  void handleNavigateToRepertoireItem(const Notification& n);
  void handleNavigateBackToFlow(const Notification& n);

  // Sidebar.
  QWidget* buildSidebar(bool floating);
  void selectTab(NavigationItem tab);
  void beginHomeRename();
  void setHomeRenameInput(const QString& text) { m_homeRenameInput = text; }
  QString homeRenameInput() const { return m_homeRenameInput; }
  void saveHomeTitle();
  void cancelHomeRename();
  void chooseHomeDirectory();
  // The folder dialog; tests replace it. Empty result: cancelled.
  using FolderChooser = std::function<std::optional<QString>(QWidget* parent)>;
  void setFolderChooser(FolderChooser chooser) { m_folderChooser = std::move(chooser); }

 signals:
  void viewStateChanged();

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void rebuildDetail();
  void updateChrome();
  void rebuildSidebars();
  void updateResumePrompt();
  void updateResumeWayBack();
  // Another folder is opened: the way back and its picture go.
  void withdrawResumeWayBack();
  void updateProfileOverlay();
  void layoutOverlays();
  void applyProfessionalFullScreen();
  void stopResumeTimer();
  void saveBrowsePosition();
  void releaseFlowChrome();
  void openRequestedFolder(const QUrl& url);

  LoginManager& m_loginManager;
  AppModeMemoryManager& m_modeMemoryManager;
  QELModeState* m_sharedQELState;
  OpenUrlHandler m_openUrl;
  FolderChooser m_folderChooser;

  NavigationItem m_selectedTab = NavigationItem::qelMode;
  bool m_isFullScreen = false;
  bool m_isSidebarVisible = true;
  AppMode m_currentAppMode = AppMode::classic;
  bool m_showProfessorResumePrompt = false;
  bool m_hasSelectedResumeThisLaunch = false;
  int m_resumeCountdown = 5;
  QTimer* m_resumeTimer = nullptr;
  std::optional<int> m_resumeIndex;  // the remembered picture, kept while the prompt waits
  bool m_resumeWayBackOffered = false;
  bool m_showFloatingSidebar = false;
  QString m_customHomeTitle = QStringLiteral("HOME");
  bool m_showHomeRenameSheet = false;
  QString m_homeRenameInput;
  bool m_isWindowToolbarHidden = false;
  // The sidebar went at the flow's request (not by the button).
  bool m_sidebarHiddenByFlow = false;
  std::optional<QString> m_homeDirectoryPath;
  std::optional<QByteArray> m_homeDirectoryBookmarkData;
  bool m_showUserProfile = false;

  bool m_appeared = false;
  bool m_windowWasFullScreen = false;
  QPointer<QWidget> m_watchedWindow;
  QList<NotificationCenter::Token> m_observers;

  // Widgets.
  QHBoxLayout* m_mainRow = nullptr;
  QWidget* m_sidebar = nullptr;
  QWidget* m_detailColumn = nullptr;
  QWidget* m_toolbar = nullptr;
  QToolButton* m_sidebarButton = nullptr;
  QWidget* m_detailView = nullptr;
  UnifiedQELModeView* m_modeHost = nullptr;
  QWidget* m_resumePrompt = nullptr;
  QLabel* m_resumeCountdownLabel = nullptr;
  QLabel* m_resumePathLabel = nullptr;
  QPointer<QPushButton> m_resumeWayBack;  // lives in the mode page's grid
  QWidget* m_floatingStrip = nullptr;
  QWidget* m_floatingSidebar = nullptr;
  QWidget* m_profileOverlay = nullptr;
  class QDialog* m_renameSheet = nullptr;
};
