// Folder levels, the directory map's choices and the restore when the flow is shown.
#include "core/FeatureLogManager.h"
#include "flow/FlowNavigation.h"
#include "flow/FlowSession.h"
#include "flow/FlowViewMemoryManager.h"

// The top level of the current tree: the resolved folder when there is one, otherwise the HOME
// path. Titles and going up are worked out relative to it, and goUpOneLevel loads it when no
// parent is left.
QUrl FlowSession::rootURL() const {
  return m_model.resolvedURL->has_value() ? *m_model.resolvedURL.get() : QUrl::fromLocalFile(m_model.homePath);
}

// Keeps "no folder" apart from an empty path, so the FlowNavigation calls can tell the root level
// from a subfolder.
static std::optional<QString> pathOf(const std::optional<QUrl>& url) {
  if (!url) return std::nullopt;
  return url->toLocalFile();
}

// The title starts from the resolved folder in standardized form, else the HOME path as stored,
// else a placeholder saying no HOME is set. FlowNavigation then combines it with the root and the
// current folder.
QString FlowSession::locationTitle() const {
  QString base;
  if (m_model.resolvedURL->has_value())
    base = FlowNavigation::standardizedPath(m_model.resolvedURL.get()->toLocalFile());
  else if (!m_model.homePath->isEmpty())
    base = m_model.homePath;
  else
    base = QStringLiteral("未设置 HOME 目录");
  return FlowNavigation::locationTitle(base, rootURL().toLocalFile(), pathOf(m_model.currentFolderURL));
}

std::optional<QString> FlowSession::upButtonTitle() const {
  // The favourites channel is no folder: nothing to go up from while it is
  // shown (the flow it covers stays where it was).
  if (m_model.isFavourChannelActive) return std::nullopt;
  return FlowNavigation::upButtonTitle(rootURL().toLocalFile(), pathOf(m_model.currentFolderURL));
}

std::optional<QUuid> FlowSession::selectedChannelId() const {
  if (!m_model.selectedChannel->has_value()) return std::nullopt;
  return m_model.selectedChannel.get()->id;
}

void FlowSession::goUpOneLevel() {
  if (!m_model.currentFolderURL->has_value() || m_model.isFavourChannelActive) return;
  // Flow mode has to end before the load: applyLoadResult rebuilds the stream while isFlowMode is
  // set, so the parent would otherwise open as a stream instead of its own list.
  if (m_model.isFlowMode) exitFlowMode();
  const auto parent =
      FlowNavigation::parentTarget(rootURL().toLocalFile(), m_model.currentFolderURL.get()->toLocalFile());
  // With a parent target the flow moves to that folder. Without one it returns to the root, where
  // currentFolderURL must be empty because the titles and the saved selection read it as "no
  // subfolder".
  if (parent) {
    m_model.currentFolderURL = QUrl::fromLocalFile(*parent);
    FlowViewMemoryManager::shared().saveSelection(selectedChannelId(), *parent);
    loadDirectory(*m_model.currentFolderURL.get());
    return;
  }
  m_model.currentFolderURL = std::nullopt;
  FlowViewMemoryManager::shared().saveSelection(selectedChannelId(), std::nullopt);
  loadDirectory(rootURL());
}

// The selection is saved before the load is asked for, so the folder is remembered even if reading
// it fails.
void FlowSession::openFolderCard(const QUrl& url) {
  const QUrl folder = url;  // `url` may belong to the list the load replaces
  m_model.currentFolderURL = folder;
  FlowViewMemoryManager::shared().saveSelection(selectedChannelId(), folder.toLocalFile());
  loadDirectory(folder);
}

// keepMapMode decides what is shown once the folder is chosen: true keeps the directory map, false
// switches to the flow, as openMapDirectory does.
void FlowSession::openFolderFromMap(const QString& path, bool keepMapMode) {
  m_model.currentFolderURL = QUrl::fromLocalFile(path);
  m_model.isFlowMapMode = keepMapMode;
  FlowViewMemoryManager::shared().saveSelection(selectedChannelId(), m_model.currentFolderURL.get()->toLocalFile());
  loadDirectory(*m_model.currentFolderURL.get());
}

// Goes back to the map without loading anything. The selection held when openMapDirectory was
// called is put back; if none was stored, the present selection stays.
void FlowSession::returnToFlowMap() {
  m_model.isFlowMapMode = true;
  m_model.enteredFromFlowMap = false;
  if (m_model.flowMapEntryPath->has_value()) m_model.flowMapSelectedPath = m_model.flowMapEntryPath.get();
  emit contentChanged();
}

// --- The directory map ---

QString FlowSession::flowModeBadge() const {
  return m_model.isFlowMapMode ? QStringLiteral("模式2·DIR-MAP") : QStringLiteral("模式1·FLOW");
}

bool FlowSession::offersFlowMapSwitch() const { return !m_model.isFavourChannelActive; }

// The favourites channel covers both the flow and the map: a switch there
// would change only what comes back when the channel is left.
void FlowSession::toggleFlowMapMode() {
  if (!offersFlowMapSwitch()) return;
  m_model.isFlowMapMode = !m_model.isFlowMapMode;
}

// The deepest known folder wins: the current one, then the resolved root, then HOME. None is
// returned only when all three are unset.
std::optional<QString> FlowSession::mapRootPath() const {
  if (m_model.currentFolderURL->has_value()) return m_model.currentFolderURL.get()->toLocalFile();
  if (m_model.resolvedURL->has_value()) return m_model.resolvedURL.get()->toLocalFile();
  if (!m_model.homePath->isEmpty()) return m_model.homePath;
  return std::nullopt;
}

std::optional<QString> FlowSession::shownFolderPath() const {
  if (m_model.isFavourChannelActive) return std::nullopt;
  return mapRootPath();
}

void FlowSession::selectMapDirectory(const QString& path) { m_model.flowMapSelectedPath = path; }

void FlowSession::openMapDirectory(const QString& path) {
  m_model.enteredFromFlowMap = true;
  // The entry path is the map's selection at this moment, not the folder being opened, so
  // returnToFlowMap can restore it. It is stored before the flow takes over.
  m_model.flowMapEntryPath = m_model.flowMapSelectedPath.get();
  openFolderFromMap(path, false);
}

// --- Restore when the flow is shown ---

namespace {
const QString kFlowSessionSwitchLog = QStringLiteral("flow-repertoire-switch");
void switchLog(const QString& message) { FeatureLogManager::shared().log(kFlowSessionSwitchLog, message, true); }
}  // namespace

void FlowSession::restoreOnAppear() {
  // The channels must be loaded first, since both restores look up their saved id in
  // m_model.channels. A record left by handleSpacePress takes precedence over the general memory.
  loadChannels();
  const auto record = FlowRepertoireSwitchManager::shared().restoreState();
  if (record.isEmpty())
    memoryRestore();
  else
    switchRestore(record);
}

// Restores the last selected channel and a folder for it. A missing id, an id no channel has, or
// no folder that still exists each end in HOME.
void FlowSession::memoryRestore() {
  auto& memory = FlowViewMemoryManager::shared();
  const auto id = memory.loadSelectedChannelId();
  const ChannelItem* found = nullptr;
  for (const ChannelItem& c : m_model.channels.get())
    if (id && c.id == *id) found = &c;
  if (!found) return loadHomeDirectory();
  // Copied because found points into the model's list, while the callback below runs later and
  // needs the channel's own data.
  const ChannelItem channel = *found;
  m_model.selectedChannel = channel;
  emit channelsReloaded();
  // The channel's remembered folder, else the folder last shown, else HOME.
  const QString remembered = memory.loadChannelPositions().value(FlowViewMemoryManager::idText(channel.id));
  // Listed in order of preference. If the channel's remembered folder is gone but the folder last
  // shown still exists, the latter is opened.
  QStringList candidates;
  if (!remembered.isEmpty()) candidates << remembered;
  if (const auto current = memory.currentFolderPath(); current && !current->isEmpty()) candidates << *current;
  if (candidates.isEmpty()) return loadHomeDirectory();
  // The answer comes from the background. findExisting drops it when another load or choice
  // started meanwhile, so a late answer cannot replace what the user opened since.
  findExisting(candidates, [this, channel, remembered](const std::optional<QString>& found) {
    if (!found) return loadHomeDirectory();
    // Only the channel's own remembered folder is opened through its bookmark. The folder last
    // shown may lie outside the channel, so it is loaded by plain path.
    if (*found == remembered && channel.bookmarkData) return openChannelSubfolder(channel, remembered, Outside::itself);
    m_model.currentFolderURL = QUrl::fromLocalFile(*found);
    loadDirectory(*m_model.currentFolderURL.get());
  });
}

// Restores the state saved by handleSpacePress. The recorded channel is tried first, then the
// remembered one; if neither is in the list, the selection stays as it was.
void FlowSession::switchRestore(const FlowRepertoireSwitchManager::State& record) {
  std::optional<ChannelItem> matched;
  auto find = [this](const std::optional<QUuid>& id) -> std::optional<ChannelItem> {
    for (const ChannelItem& c : m_model.channels.get())
      if (id && c.id == *id) return c;
    return std::nullopt;
  };
  if ((matched = find(record.channelId))) {
    m_model.selectedChannel = matched;
    switchLog(QStringLiteral("📖 恢复频道: ") + matched->title);
  } else if ((matched = find(FlowViewMemoryManager::shared().loadSelectedChannelId()))) {
    m_model.selectedChannel = matched;
  }
  emit channelsReloaded();
  // Returning here leaves the pending values unset, so a scroll position recorded without a folder
  // is not applied to HOME.
  if (!record.folderPath || record.folderPath->isEmpty()) return loadHomeDirectory();
  // May still be empty when no channel is selected; switchRestoreFolder then loads the folder by
  // its path.
  const std::optional<ChannelItem> c = matched ? matched : m_model.selectedChannel;
  findExisting({*record.folderPath}, [this, record, c](const std::optional<QString>& found) {
    if (!found) return loadHomeDirectory();
    switchRestoreFolder(record, *found, c);
  });
}

void FlowSession::switchRestoreFolder(const FlowRepertoireSwitchManager::State& record, const QString& path,
                                      const std::optional<ChannelItem>& c) {
  m_model.currentFolderURL = QUrl::fromLocalFile(path);
  switchLog(QStringLiteral("📖 恢复目录: ") + path);
  // The scroll values wait for the load, so they are stored first.
  m_model.pendingScrollPosition = record.scrollPosition;
  // A count below 1 is stored as none, and handleFlowViewLoaded then restores the scroll alone
  // after 500 ms. A count of 40 is applied first, capped at the list's size, and the scroll
  // follows after 800 ms.
  m_model.pendingVisibleCount = record.visibleCount >= 1 ? std::optional<int>(int(record.visibleCount)) : std::nullopt;
  switchLog(QStringLiteral("📖 已保存待恢复滚动位置: ") + decimalText(record.scrollPosition) +
            QStringLiteral(", 可见数: ") + QString::number(record.visibleCount));
  // A channel with a bookmark opens the folder through openChannelSubfolder, and the success line
  // is logged only if that reports it opened. Without a bookmark the path is loaded directly.
  if (c && c->bookmarkData) {
    openChannelSubfolder(*c, path, Outside::itself, [path](bool opened) {
      if (opened) switchLog(QStringLiteral("📖 已加载自定义频道的子目录: ") + path);
    });
    return;
  }
  loadDirectory(*m_model.currentFolderURL.get());
}
