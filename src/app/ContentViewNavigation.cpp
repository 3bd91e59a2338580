// The main window's launch sequence, tab and mode memory, and navigation requests.
#include <QPointer>
#include <QUrl>

#include "app/ContentView.h"
#include "core/FeatureLogManager.h"
#include "ui/WindowManagementService.h"
#include "app/state/QELModeState.h"
#include "browse/common/AppModeMemoryManager.h"
#include "core/SettingsKeys.h"
#include "flow/FlowViewMemoryManager.h"
#include "platform/Dispatch.h"
#include "platform/UserDefaults.h"
#include "repertoire/views/RepertoireView.h"
#include "services/files/FileSystemService.h"

void ContentView::observeNotifications() {
  restoreAppMode();
  auto& d = UserDefaults::standard();
  const QString title = d.string(QLatin1String(SettingsKeys::customHomeTitle));
  if (!title.isEmpty()) m_customHomeTitle = title;
  if (d.contains(QLatin1String(SettingsKeys::homeDirectoryPath)))
    m_homeDirectoryPath = d.string(QLatin1String(SettingsKeys::homeDirectoryPath));
  if (d.contains(QLatin1String(SettingsKeys::homeDirectoryBookmark)))
    m_homeDirectoryBookmarkData = d.data(QLatin1String(SettingsKeys::homeDirectoryBookmark));
  rebuildSidebars();

  // Registered once for the life of the window (removed in the destructor), so
  // each request is handled exactly once however often the window appears.
  if (!m_observers.isEmpty()) return;
  auto& nc = NotificationCenter::defaultCenter();
  m_observers << nc.addObserver(QStringLiteral("NavigateToLocalWorkSettings"), this,
                                [this](const Notification& n) { handleNavigateToLocalWorkSettings(n); });
  m_observers << nc.addObserver(QStringLiteral("NavigateToProfessorWithFolder"), this,
                                [this](const Notification& n) { handleNavigateToProfessorWithFolder(n); });
  m_observers << nc.addObserver(QStringLiteral("NavigateToProfessorWithFolderAndMode"), this,
                                [this](const Notification& n) { handleNavigateToProfessorWithFolderAndMode(n); });
  m_observers << nc.addObserver(QStringLiteral("NavigateToRepertoireItem"), this,
                                [this](const Notification& n) { handleNavigateToRepertoireItem(n); });
  m_observers << nc.addObserver(QStringLiteral("NavigateBackToFlow"), this,
                                [this](const Notification& n) { handleNavigateBackToFlow(n); });
}

void ContentView::restoreAppMode() {
  setCurrentAppMode(m_modeMemoryManager.restoreAppMode());
  const NavigationItem tab = m_modeMemoryManager.restoreSelectedTab();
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

void ContentView::applyProfessionalFullScreen() {
  if (m_selectedTab != NavigationItem::qelMode || !AppModes::opensFullScreen(m_currentAppMode) || m_isFullScreen)
    return;
  Dispatch::mainAfter(100, this, [this] {
    // Asked for twice (tab and mode in one request) it still turns once; the
    // window is this view's own, active or not.
    if (m_isFullScreen || m_selectedTab != NavigationItem::qelMode || !AppModes::opensFullScreen(m_currentAppMode))
      return;
    if (!window()->isFullScreen()) WindowManagementService::toggleFullScreen(this);
    setIsFullScreen(true);
  });
}

void ContentView::handleAppModeChange(AppMode mode) { m_modeMemoryManager.saveAppMode(mode); }

void ContentView::handleSelectedTabChange(NavigationItem tab) {
  if (tab == NavigationItem::home) {
    auto& flow = FlowViewMemoryManager::shared();
    flow.userDefaults().remove(flow.isAppLaunchKey);
  }
  m_modeMemoryManager.saveSelectedTab(tab);
  if (tab == NavigationItem::qelMode) {
    startResumeCountdown();
    applyProfessionalFullScreen();
  } else {
    stopResumeTimer();
  }
}

void ContentView::handleNavigateToLocalWorkSettings(const Notification&) {
  setSelectedTab(NavigationItem::settings);
  Dispatch::mainAfter(100, this,
                      [] { NotificationCenter::defaultCenter().post(QStringLiteral("SelectLocalWorkSection")); });
}

namespace {
std::optional<QUrl> folderUrl(const Notification& n) {
  if (n.object.typeId() != QMetaType::QUrl) return std::nullopt;
  const QUrl url = n.object.toUrl();
  if (!url.isLocalFile()) return std::nullopt;
  return url;
}
}  // namespace

void ContentView::openRequestedFolder(const QUrl& url) {
  FileSystemService files;
  const FolderPathTriple triple = files.resolvePath(url);
  m_sharedQELState->setFolderPath(triple.authorizedDirectory, triple.pathRefOfImage, triple.originalFolderPath);
  m_sharedQELState->setFolderBookmarkData(files.createBookmark(url));
  // Both queued behind the folder writes above, so the saved folder and the
  // loaded one are the new folder.
  Dispatch::mainAsync([self = QPointer(this)] {
    if (self) self->saveSharedState();
  });
  Dispatch::mainAsync([self = QPointer(this)] {
    if (self) self->loadFolder();
  });
}

void ContentView::handleNavigateToProfessorWithFolder(const Notification& n) {
  const auto url = folderUrl(n);
  if (!url) return;
  // A folder request is this launch's resume choice: the countdown must not
  // clear the folder it is about to load.
  m_hasSelectedResumeThisLaunch = true;
  withdrawResumeWayBack();
  if (m_showProfessorResumePrompt) dismissResumePrompt();
  setSelectedTab(NavigationItem::qelMode);
  openRequestedFolder(*url);
}

void ContentView::handleNavigateToProfessorWithFolderAndMode(const Notification& n) {
  const auto url = folderUrl(n);
  const QVariant mode = n.userInfo.value(QStringLiteral("mode"));
  if (!url || mode.metaType() != QMetaType::fromType<AppMode>()) return;
  m_hasSelectedResumeThisLaunch = true;
  m_showProfessorResumePrompt = false;
  withdrawResumeWayBack();
  stopResumeTimer();
  updateResumePrompt();
  // The mode first: entering the tab decides full screen by it.
  setCurrentAppMode(mode.value<AppMode>());
  setSelectedTab(NavigationItem::qelMode);
  applyProfessionalFullScreen();
  openRequestedFolder(*url);
}

void ContentView::handleNavigateToRepertoireItem(const Notification& n) {
  const QVariant path = n.userInfo.value(QStringLiteral("filePath"));
  const QVariant name = n.userInfo.value(QStringLiteral("fileName"));
  if (path.typeId() != QMetaType::QString || name.typeId() != QMetaType::QString) return;
  setSelectedTab(NavigationItem::repertoire);
  Dispatch::mainAfter(100, this, [p = path.toString(), f = name.toString()] { postOpenRepertoireItem(p, f); });
}

void ContentView::handleNavigateBackToFlow(const Notification&) {
  FeatureLogManager::shared().log(QStringLiteral("flow-repertoire-switch"),
                                  QStringLiteral("📬 ContentView 收到 NavigateBackToFlow 通知"));
  setSelectedTab(NavigationItem::home);
  FeatureLogManager::shared().log(QStringLiteral("flow-repertoire-switch"), QStringLiteral("✅ 已切换到 HOME 标签"));
}
