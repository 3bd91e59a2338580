// Folder levels, channel choice and the restore when the flow is shown.
#include <QFileInfo>

#include "core/FeatureLogManager.h"
#include "flow/FlowNavigation.h"
#include "flow/views/FlowView.h"
#include "flow/FlowViewMemoryManager.h"
#include "flow/channels/views/ChannelBar.h"
#include "flow/channels/ChannelStore.h"
#include "platform/Bookmark.h"
#include "platform/Dispatch.h"

// The bookmark's location wins over the stored path, so parent and title computations use the same
// root that loadHomeDirectory loaded.
QUrl FlowView::rootURL() const { return resolvedURL ? *resolvedURL : QUrl::fromLocalFile(homePath); }

// Keeps "no folder open" apart from an empty path, since an unset currentFolderURL means the flow
// is at the root.
static std::optional<QString> pathOf(const std::optional<QUrl>& url) {
  if (!url) return std::nullopt;
  return url->toLocalFile();
}

QString FlowView::locationTitle() const {
  QString base;
  if (resolvedURL)
    base = FlowNavigation::standardizedPath(resolvedURL->toLocalFile());
  else if (!homePath.isEmpty())
    base = homePath;
  else
    base = QStringLiteral("未设置 HOME 目录");
  return FlowNavigation::locationTitle(base, rootURL().toLocalFile(), pathOf(currentFolderURL));
}

std::optional<QString> FlowView::upButtonTitle() const {
  return FlowNavigation::upButtonTitle(rootURL().toLocalFile(), pathOf(currentFolderURL));
}

std::optional<QUuid> FlowView::selectedChannelId() const {
  if (!selectedChannel) return std::nullopt;
  return selectedChannel->id;
}

// Does nothing at the root. Flow mode is left first, because its stream belongs to the folder
// being left. When parentTarget names no parent, the flow returns to the root, and the selection
// is saved without a folder.
void FlowView::goUpOneLevel() {
  if (!currentFolderURL) return;
  if (isFlowMode) exitFlowMode();
  const auto parent = FlowNavigation::parentTarget(rootURL().toLocalFile(), currentFolderURL->toLocalFile());
  if (parent) {
    currentFolderURL = QUrl::fromLocalFile(*parent);
    FlowViewMemoryManager::shared().saveSelection(selectedChannelId(), *parent);
    loadDirectory(*currentFolderURL);
    return;
  }
  // Cleared before the load so that titles and reloadCurrentFolder already refer to the root while
  // it runs.
  currentFolderURL.reset();
  FlowViewMemoryManager::shared().saveSelection(selectedChannelId(), std::nullopt);
  loadDirectory(rootURL());
}

void FlowView::openFolderCard(const QUrl& url) {
  const QUrl folder = url;  // `url` may belong to the list the load replaces
  currentFolderURL = folder;
  FlowViewMemoryManager::shared().saveSelection(selectedChannelId(), folder.toLocalFile());
  loadDirectory(folder);
}

// Opens a folder chosen by path. With keepMapMode the map mode stays on while the folder loads;
// otherwise the flow replaces it.
void FlowView::openFolderFromMap(const QString& path, bool keepMapMode) {
  currentFolderURL = QUrl::fromLocalFile(path);
  isFlowMapMode = keepMapMode;
  FlowViewMemoryManager::shared().saveSelection(selectedChannelId(), currentFolderURL->toLocalFile());
  loadDirectory(*currentFolderURL);
}

// Selects the entry path again if there is one; without it the map keeps its previous selection.
// No folder is loaded.
void FlowView::returnToFlowMap() {
  isFlowMapMode = true;
  enteredFromFlowMap = false;
  if (flowMapEntryPath) flowMapSelectedPath = flowMapEntryPath;
  emit contentChanged();
}

// --- Restore when the flow is shown ---

namespace {
const QString kSwitchLog = QStringLiteral("flow-repertoire-switch");
void switchLog(const QString& message) { FeatureLogManager::shared().log(kSwitchLog, message, true); }
}  // namespace

// The channels must be loaded first, as both restore paths look up their channel in that list. A
// switch record takes precedence over the general memory. Focus is queued, so it is set after this
// call has returned, and the QPointer covers a view deleted before then.
void FlowView::restoreOnAppear() {
  loadChannels();
  const auto record = FlowRepertoireSwitchManager::shared().restoreState();
  if (record.isEmpty())
    memoryRestore();
  else
    switchRestore(record);
  Dispatch::mainAsync([self = QPointer<FlowView>(this)] {
    if (self) self->focusFlow();
  });
}

// Tries places in order: the folder remembered for the saved channel, the last current folder,
// then home. Folders that no longer exist are passed over, and without a known channel it goes
// straight to home.
void FlowView::memoryRestore() {
  auto& memory = FlowViewMemoryManager::shared();
  const auto id = memory.loadSelectedChannelId();
  const ChannelItem* found = nullptr;
  for (const ChannelItem& c : std::as_const(channels))
    if (id && c.id == *id) found = &c;
  if (!found) return loadHomeDirectory();
  // Copied because `found` points into `channels` and would dangle if that list were changed by
  // the calls below.
  const ChannelItem channel = *found;
  selectedChannel = channel;
  m_channelBar->reloadChannels();
  const QString remembered = memory.loadChannelPositions().value(FlowViewMemoryManager::idText(channel.id));
  if (!remembered.isEmpty() && QFileInfo::exists(remembered)) {
    // A channel with its own bookmark is opened through openChannelSubfolder, not by a plain
    // directory load.
    if (channel.bookmarkData) {
      openChannelSubfolder(channel, remembered);
      return;
    }
    currentFolderURL = QUrl::fromLocalFile(remembered);
    return loadDirectory(*currentFolderURL);
  }
  if (const auto current = memory.currentFolderPath(); current && QFileInfo::exists(*current)) {
    currentFolderURL = QUrl::fromLocalFile(*current);
    return loadDirectory(*currentFolderURL);
  }
  loadHomeDirectory();
}

// Restores channel, folder, scroll position and count from a switch record. If the folder is
// missing, home is loaded and the pending scroll values are not set, so the recorded position is
// not applied to another folder.
void FlowView::switchRestore(const FlowRepertoireSwitchManager::State& record) {
  std::optional<ChannelItem> matched;
  auto find = [this](const std::optional<QUuid>& id) -> std::optional<ChannelItem> {
    for (const ChannelItem& c : std::as_const(channels))
      if (id && c.id == *id) return c;
    return std::nullopt;
  };
  // The recorded channel comes first, then the remembered one. If neither is found, the present
  // selection stays.
  if ((matched = find(record.channelId))) {
    selectedChannel = matched;
    switchLog(QStringLiteral("📖 恢复频道: ") + matched->title);
  } else if ((matched = find(FlowViewMemoryManager::shared().loadSelectedChannelId()))) {
    selectedChannel = matched;
  }
  m_channelBar->reloadChannels();
  if (!record.folderPath || !QFileInfo::exists(*record.folderPath)) return loadHomeDirectory();

  const QString path = *record.folderPath;
  currentFolderURL = QUrl::fromLocalFile(path);
  switchLog(QStringLiteral("📖 恢复目录: ") + path);
  const std::optional<ChannelItem> c = matched ? matched : selectedChannel;
  // The scroll values wait for the load, so they are stored first.
  pendingScrollPosition = record.scrollPosition;
  // A count below 1 is stored as none, which makes handleFlowViewLoaded restore the position
  // alone.
  pendingVisibleCount = record.visibleCount >= 1 ? std::optional<int>(int(record.visibleCount)) : std::nullopt;
  switchLog(QStringLiteral("📖 已保存待恢复滚动位置: ") + decimalText(record.scrollPosition) +
            QStringLiteral(", 可见数: ") + QString::number(record.visibleCount));
  if (c && c->bookmarkData) {
    if (openChannelSubfolder(*c, path)) switchLog(QStringLiteral("📖 已加载自定义频道的子目录: ") + path);
    return;
  }
  loadDirectory(*currentFolderURL);
}
