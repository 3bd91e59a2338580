#pragma once
#include <QObject>
#include <QString>
#include <QUrl>
#include <optional>

#include "state/AppMode.h"
#include "core/NavigationItem.h"
#include "platform/NotificationCenter.h"

class QELModeState;
class QTimer;

// The main window without its widgets: which tab and browse mode are
// current, where the navigation requests lead, the remembered folder (what
// is saved, when, and how it is restored and loaded) and the resume prompt's
// countdown. The window builds the pages for the tab and mode, paints the
// prompt from this state and follows the signals. Main thread only.
class WindowSession : public QObject {
  Q_OBJECT
 public:
  // Where the last tab and mode live across launches, and the flow's launch
  // mark that entering HOME ends. The shell hands in its managers.
  class Memory {
   public:
    virtual ~Memory() = default;
    virtual AppMode restoreAppMode() = 0;
    virtual NavigationItem restoreSelectedTab() = 0;
    virtual void saveAppMode(AppMode mode) = 0;
    virtual void saveSelectedTab(NavigationItem tab) = 0;
    virtual void flowEntered() = 0;
  };

  explicit WindowSession(Memory& memory, QObject* parent = nullptr);
  ~WindowSession() override;

  // The browse state every mode page shares.
  QELModeState& state() const { return *m_state; }

  NavigationItem selectedTab() const { return m_selectedTab; }
  // Leaving PROFESSOR saves the browse position; entering it offers the
  // remembered folder and turns full screen for modes that open so.
  void setSelectedTab(NavigationItem tab);
  AppMode currentAppMode() const { return m_currentAppMode; }
  void setCurrentAppMode(AppMode mode);
  // The mode switcher's choice: the folder is saved, the mode set, and the
  // same folder listed again for it.
  void changeMode(AppMode mode);

  // The window's first appearance: the remembered mode, folder and tab, then
  // the navigation requests are followed (once, however often it appears).
  void start();
  void restoreAppMode();

  // Remembered folder.
  void saveSharedState();
  void restoreSharedState(bool loadFolder);
  void saveBrowsePosition();
  // Loads the state's folder (FolderLoad) and lists its sibling folders;
  // `resumeIndex`: the picture to select once the list arrives, else the
  // state's selection.
  void loadFolder(std::optional<int> resumeIndex = std::nullopt);

  // Resume prompt.
  bool showProfessorResumePrompt() const { return m_showProfessorResumePrompt; }
  bool hasSelectedResumeThisLaunch() const { return m_hasSelectedResumeThisLaunch; }
  int resumeCountdown() const { return m_resumeCountdown; }
  bool hasResumeTimer() const { return m_resumeTimer != nullptr; }
  bool isResumeCountingDown() const;
  // The way back to the last folder once the prompt is gone: a small
  // "继续浏览" in the empty grid, offered until another folder is opened.
  bool offersResumeWayBack() const { return m_resumeWayBackOffered; }
  // The prompt at 5; its count starts once the window shows it (resumePromptSeen).
  void startResumeCountdown();
  void resumePromptSeen();
  void resumeCountdownTick();
  void continueResume();
  void dismissResumePrompt();

  // Navigation requests (posted by other subsystems).
  void handleNavigateToLocalWorkSettings(const Notification& n);
  void handleNavigateToProfessorWithFolder(const Notification& n);
  void handleNavigateToProfessorWithFolderAndMode(const Notification& n);
  void handleNavigateToRepertoireItem(const Notification& n);
  void handleNavigateBackToFlow(const Notification& n);

 signals:
  // Emitted once the tab is set, before the remembered folder is offered.
  void selectedTabChanged(NavigationItem tab, NavigationItem previous);
  void appModeChanged(AppMode mode);
  // The prompt, its countdown or the way back changed.
  void resumeChanged();
  // "继续浏览" or "关闭": the page gets the keys back.
  void resumePromptClosed();
  // PROFESSOR in a mode that opens full screen, a moment after it was asked.
  void fullScreenWanted();
  // The repertoire tab is up: the item to open in it.
  void repertoireItemRequested(const QString& filePath, const QString& fileName);

 private:
  void applyProfessionalFullScreen();
  void stopResumeTimer();
  // Another folder is opened: the way back and its picture go.
  void withdrawResumeWayBack();
  void openRequestedFolder(const QUrl& url);
  void observeNotifications();

  Memory& m_memory;
  QELModeState* m_state;
  NavigationItem m_selectedTab = NavigationItem::qelMode;
  AppMode m_currentAppMode = AppMode::classic;
  bool m_showProfessorResumePrompt = false;
  bool m_hasSelectedResumeThisLaunch = false;
  int m_resumeCountdown = 5;
  QTimer* m_resumeTimer = nullptr;
  std::optional<int> m_resumeIndex;  // the remembered picture, kept while the prompt waits
  bool m_resumeWayBackOffered = false;
  bool m_observing = false;
};
