// The main window's tab and mode, its launch sequence and the navigation requests.
#include "services/navigation/WindowSession.h"

#include <QTimer>

#include "state/QELModeState.h"
#include "core/FeatureLogManager.h"
#include "platform/Background.h"
#include "platform/Dispatch.h"
#include "services/files/FileSystemService.h"
#include "services/navigation/FolderSession.h"

WindowSession::WindowSession(Memory& memory, QObject* parent)
    : QObject(parent), m_memory(memory), m_state(new QELModeState(this)) {
  // Any folder starting to load is the one the user opened: it answers the
  // resume question for this launch, so entering the page again neither asks
  // nor empties the grid, and there is no way back.
  connect(m_state, &Observable::changed, this, [this](int field) {
    if (field != QELModeState::f(QELModeState::Field::isLoadingImages) || !m_state->isLoadingImages) return;
    m_hasSelectedResumeThisLaunch = true;
    if (m_resumeWayBackOffered) withdrawResumeWayBack();
    if (m_showProfessorResumePrompt) dismissResumePrompt();
  });
}

// The picture culled to is written when the window goes, for the next
// launch's "继续浏览".
WindowSession::~WindowSession() {
  saveBrowsePosition();
  NotificationCenter::defaultCenter().removeObservers(this);
}

void WindowSession::setSelectedTab(NavigationItem tab) {
  if (tab == m_selectedTab) return;
  const NavigationItem previous = m_selectedTab;
  if (previous == NavigationItem::qelMode) saveBrowsePosition();
  m_selectedTab = tab;
  emit selectedTabChanged(tab, previous);
  if (tab == NavigationItem::home) m_memory.flowEntered();
  m_memory.saveSelectedTab(tab);
  if (tab == NavigationItem::qelMode) {
    startResumeCountdown();
    applyProfessionalFullScreen();
  } else {
    stopResumeTimer();
  }
}

void WindowSession::setCurrentAppMode(AppMode mode) {
  if (mode == m_currentAppMode) return;
  m_currentAppMode = mode;
  emit appModeChanged(mode);
  m_memory.saveAppMode(mode);
}

void WindowSession::changeMode(AppMode mode) {
  saveSharedState();
  setCurrentAppMode(mode);
  restoreSharedState(true);
  applyProfessionalFullScreen();
}

void WindowSession::start() {
  restoreAppMode();
  observeNotifications();
}

void WindowSession::restoreAppMode() {
  setCurrentAppMode(m_memory.restoreAppMode());
  const NavigationItem tab = m_memory.restoreSelectedTab();
  // The remembered folder is known before the tab shows, so that entering
  // PROFESSOR at launch offers it at once.
  restoreSharedState(false);
  const bool tabChanges = tab != m_selectedTab;
  setSelectedTab(tab);
  FeatureLogManager::shared().log(QStringLiteral("CONTENT-VIEW"), QStringLiteral("恢复模式状态: 模式=") +
                                                                      AppModes::title(m_currentAppMode) +
                                                                      QStringLiteral(", 标签=") +
                                                                      NavigationItems::rawValue(m_selectedTab));
  // PROFESSOR is also the tab a window starts on: no tab change announces it.
  if (!tabChanges && m_selectedTab == NavigationItem::qelMode) startResumeCountdown();
  applyProfessionalFullScreen();
}

void WindowSession::applyProfessionalFullScreen() {
  if (m_selectedTab != NavigationItem::qelMode || !AppModes::opensFullScreen(m_currentAppMode)) return;
  Dispatch::mainAfter(100, this, [this] {
    // Asked for twice (tab and mode in one request), the window still turns
    // once: it asks only when it is not full screen yet.
    if (m_selectedTab == NavigationItem::qelMode && AppModes::opensFullScreen(m_currentAppMode))
      emit fullScreenWanted();
  });
}

void WindowSession::observeNotifications() {
  // Registered once for the life of the session (removed in the destructor),
  // so each request is handled exactly once however often the window appears.
  if (m_observing) return;
  m_observing = true;
  auto& nc = NotificationCenter::defaultCenter();
  nc.addObserver(QStringLiteral("NavigateToLocalWorkSettings"), this,
                 [this](const Notification& n) { handleNavigateToLocalWorkSettings(n); });
  nc.addObserver(QStringLiteral("NavigateToProfessorWithFolder"), this,
                 [this](const Notification& n) { handleNavigateToProfessorWithFolder(n); });
  nc.addObserver(QStringLiteral("NavigateToProfessorWithFolderAndMode"), this,
                 [this](const Notification& n) { handleNavigateToProfessorWithFolderAndMode(n); });
  nc.addObserver(QStringLiteral("NavigateToRepertoireItem"), this,
                 [this](const Notification& n) { handleNavigateToRepertoireItem(n); });
  nc.addObserver(QStringLiteral("NavigateBackToFlow"), this,
                 [this](const Notification& n) { handleNavigateBackToFlow(n); });
}

void WindowSession::handleNavigateToLocalWorkSettings(const Notification&) {
  setSelectedTab(NavigationItem::settings);
  Dispatch::mainAfter(100, this,
                      [] { NotificationCenter::defaultCenter().post(QStringLiteral("SelectLocalWorkSection")); });
}

namespace {
std::optional<QUrl> windowSessionFolderUrl(const Notification& n) {
  if (n.object.typeId() != QMetaType::QUrl) return std::nullopt;
  const QUrl url = n.object.toUrl();
  if (!url.isLocalFile()) return std::nullopt;
  return url;
}
}  // namespace

void WindowSession::openRequestedFolder(const QUrl& url) {
  const FolderPathTriple triple = FileSystemService().resolvePath(url);
  m_state->setFolderPath(triple.authorizedDirectory, triple.pathRefOfImage, triple.originalFolderPath);
  // Both once the bookmark is made and behind the folder writes, so the saved
  // folder and the loaded one are the new folder.
  FolderSession::bookmarkThen(*m_state, url.toLocalFile(), this, [this] {
    saveSharedState();
    loadFolder();
  });
}

void WindowSession::handleNavigateToProfessorWithFolder(const Notification& n) {
  const auto url = windowSessionFolderUrl(n);
  if (!url) return;
  // A folder request is this launch's resume choice: the countdown must not
  // clear the folder it is about to load.
  m_hasSelectedResumeThisLaunch = true;
  withdrawResumeWayBack();
  if (m_showProfessorResumePrompt) dismissResumePrompt();
  setSelectedTab(NavigationItem::qelMode);
  openRequestedFolder(*url);
}

void WindowSession::handleNavigateToProfessorWithFolderAndMode(const Notification& n) {
  const auto url = windowSessionFolderUrl(n);
  const QVariant mode = n.userInfo.value(QStringLiteral("mode"));
  if (!url || mode.metaType() != QMetaType::fromType<AppMode>()) return;
  m_hasSelectedResumeThisLaunch = true;
  m_showProfessorResumePrompt = false;
  m_resumeWayBackOffered = false;
  m_resumeIndex.reset();
  stopResumeTimer();
  emit resumeChanged();
  // The mode first: entering the tab decides full screen by it.
  setCurrentAppMode(mode.value<AppMode>());
  setSelectedTab(NavigationItem::qelMode);
  applyProfessionalFullScreen();
  openRequestedFolder(*url);
}

void WindowSession::handleNavigateToRepertoireItem(const Notification& n) {
  const QVariant path = n.userInfo.value(QStringLiteral("filePath"));
  const QVariant name = n.userInfo.value(QStringLiteral("fileName"));
  if (path.typeId() != QMetaType::QString || name.typeId() != QMetaType::QString) return;
  setSelectedTab(NavigationItem::repertoire);
  // The page takes the item once it is up.
  Dispatch::mainAfter(100, this,
                      [this, p = path.toString(), f = name.toString()] { emit repertoireItemRequested(p, f); });
}

void WindowSession::handleNavigateBackToFlow(const Notification&) {
  FeatureLogManager::shared().log(QStringLiteral("flow-repertoire-switch"),
                                  QStringLiteral("📬 ContentView 收到 NavigateBackToFlow 通知"));
  setSelectedTab(NavigationItem::home);
  FeatureLogManager::shared().log(QStringLiteral("flow-repertoire-switch"), QStringLiteral("✅ 已切换到 HOME 标签"));
}
