#pragma once
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/NavigationItem.h"
#include "state/AppMode.h"
#include "platform/Binding.h"
#include "platform/NotificationCenter.h"
#include "services/navigation/WindowSession.h"

class LoginManager;
class QELModeState;
class QStackedWidget;
class QHBoxLayout;
class QVBoxLayout;
class QLabel;
class QToolButton;
class QPushButton;
class UnifiedQELModeView;
class ModeSwitcherView;

// The main window's content: the sidebar of tabs, the selected tab's view,
// the window chrome and the resume prompt. Which tab and mode are current,
// where requests lead and what is resumed are its session's decisions; the
// window builds the pages for them and paints the session's state.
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

  // Dropped ".kelvra" and ".zelmar" bundles go here (by name; the handler
  // checks the disk); other dropped files are ignored.
  void setOpenUrlHandler(OpenUrlHandler handler) { m_openUrl = std::move(handler); }
  static bool isBundleUrl(const QUrl& url);

  // The window's decisions: tab, mode, remembered folder, resume prompt.
  WindowSession& session() const { return *m_session; }
  NavigationItem selectedTab() const { return m_session->selectedTab(); }
  void setSelectedTab(NavigationItem tab) { m_session->setSelectedTab(tab); }
  AppMode currentAppMode() const { return m_session->currentAppMode(); }
  void setCurrentAppMode(AppMode mode) { m_session->setCurrentAppMode(mode); }
  QELModeState& sharedQELState() const { return m_session->state(); }

  // View state.
  bool isFullScreen() const { return m_isFullScreen; }
  void setIsFullScreen(bool on);
  bool isSidebarVisible() const { return m_isSidebarVisible; }
  bool showFloatingSidebar() const { return m_showFloatingSidebar; }
  void setShowFloatingSidebar(bool on);
  bool isWindowToolbarHidden() const { return m_isWindowToolbarHidden; }
  QString customHomeTitle() const { return m_customHomeTitle; }
  std::optional<QString> homeDirectoryPath() const { return m_homeDirectoryPath; }
  std::optional<QByteArray> homeDirectoryBookmarkData() const { return m_homeDirectoryBookmarkData; }
  bool showUserProfile() const { return m_showUserProfile; }
  void setShowUserProfile(bool on);
  bool showHomeRenameSheet() const { return m_showHomeRenameSheet; }

  // Chrome.
  std::optional<ChromeRule> chromeRule() const;
  bool usesFloatingSidebar() const;
  bool sidebarShown() const;
  bool toolbarItemsShown() const;
  QWidget* detailView() const { return m_detailView; }
  UnifiedQELModeView* modeHost() const { return m_modeHost; }
  void toggleSidebar();
  void handleDidEnterFullScreen();
  void handleDidExitFullScreen();
  void handleFlowTopBarHiddenChanged(const Notification& n);
  void handleFlowSidebarHiddenChanged(const Notification& n);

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
  bool pointerLeftFloatingSidebar(QObject* watched, QEvent* event) const;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // The session's signals.
  void followSelectedTab(NavigationItem tab, NavigationItem previous);
  void followAppMode(AppMode mode);
  void followFullScreenWanted();
  // The sidebar's HOME title and folder, as remembered.
  void loadHomeEntry();
  void rebuildDetail();
  void updateChrome();
  void rebuildSidebars();
  void updateResumePrompt();
  void updateResumeWayBack();
  // The page shown gets the keys back.
  void focusModePage();
  void updateProfileOverlay();
  void layoutOverlays();
  void releaseFlowChrome();

  LoginManager& m_loginManager;
  WindowSession* m_session;
  OpenUrlHandler m_openUrl;
  FolderChooser m_folderChooser;

  bool m_isFullScreen = false;
  bool m_isSidebarVisible = true;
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
