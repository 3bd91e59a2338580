// Folder levels, channel choice and the restore when the flow is shown.
#include <QFileInfo>

#include "flow/FlowNavigation.h"
#include "flow/FlowView.h"
#include "flow/FlowViewMemoryManager.h"
#include "flow/channels/ChannelBar.h"
#include "flow/channels/ChannelStore.h"
#include "platform/Bookmark.h"
#include "platform/Dispatch.h"

// While no channel folder is resolved, the home path stands in as the root.
QUrl FlowView::rootURL() const { return resolvedURL ? *resolvedURL : QUrl::fromLocalFile(homePath); }

// Keeps "no folder open" apart from a real path: none stays none instead of becoming an empty
// string.
static std::optional<QString> pathOf(const std::optional<QUrl>& url) {
  if (!url) return std::nullopt;
  return url->toLocalFile();
}

QString FlowView::locationTitle() const {
  QString base;
  // Only a channel's folder is standardized here; the home path goes in as it is, and with neither
  // set a fixed notice takes its place.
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

// At the root there is no current folder, so the call does nothing there and leaves flow mode
// alone.
void FlowView::goUpOneLevel() {
  if (!currentFolderURL) return;
  if (isFlowMode) exitFlowMode();
  const auto parent = FlowNavigation::parentTarget(rootURL().toLocalFile(), currentFolderURL->toLocalFile());
  // A target means the parent is still a folder below the root. Without one the step ends at the
  // root, which is stored as no current folder rather than as the root's own path.
  if (parent) {
    currentFolderURL = QUrl::fromLocalFile(*parent);
    FlowViewMemoryManager::shared().saveSelection(selectedChannelId(), *parent);
    loadDirectory(*currentFolderURL);
    return;
  }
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

void FlowView::openFolderFromMap(const QString& path, bool keepMapMode) {
  currentFolderURL = QUrl::fromLocalFile(path);
  // Set before the load, so the map or the list is already chosen when the folder's contents
  // arrive.
  isFlowMapMode = keepMapMode;
  FlowViewMemoryManager::shared().saveSelection(selectedChannelId(), currentFolderURL->toLocalFile());
  loadDirectory(*currentFolderURL);
}

void FlowView::returnToFlowMap() {
  isFlowMapMode = true;
  enteredFromFlowMap = false;
  // Without an entry path the map keeps the selection it had. The current folder is not touched
  // and nothing is reloaded.
  if (flowMapEntryPath) flowMapSelectedPath = flowMapEntryPath;
  emit contentChanged();
}

// A channel's folder becomes the root: through its bookmark when that
// resolves and opens, else by its path.
void FlowView::selectChannel(const ChannelItem& channel, bool loadRoot) {
  selectedChannel = channel;
  // Must run before the reset below, since the path to release is known only from resolvedURL.
  if (hasStartedAccess && resolvedURL) {
    Bookmark::stopAccessing(resolvedURL->toLocalFile());
    hasStartedAccess = false;
  }
  resolvedURL.reset();
  currentFolderURL.reset();
  if (channel.bookmarkData) {
    // Access is started only on a bookmark that resolved; if either step fails, resolvedURL stays
    // empty and the plain path gets its turn.
    if (auto r = Bookmark::resolve(*channel.bookmarkData); r && Bookmark::startAccessing(r->path)) {
      hasStartedAccess = true;
      resolvedURL = QUrl::fromLocalFile(r->path);
    }
  }
  // A root taken from the path leaves hasStartedAccess false, so the next switch releases nothing
  // for it.
  if (!resolvedURL && channel.path) resolvedURL = QUrl::fromLocalFile(*channel.path);
  // restoreOnAppear stops here: saving below would replace the remembered folder with none before
  // it could be read.
  if (!loadRoot) return;
  FlowViewMemoryManager::shared().saveSelection(channel.id, std::nullopt);
  if (resolvedURL)
    loadDirectory(*resolvedURL);
  else
    loadHomeDirectory();
}

void FlowView::restoreOnAppear() {
  channels = ChannelStore::loadCustomChannels();
  m_channelBar->reloadChannels();
  auto& memory = FlowViewMemoryManager::shared();
  auto exists = [](const QString& p) { return QFileInfo::exists(p); };
  const auto id = memory.loadSelectedChannelId();
  const ChannelItem* channel = nullptr;
  // The loop runs to the end, so of two channels with the same id the later one wins; with no
  // saved id none matches.
  for (const ChannelItem& c : std::as_const(channels))
    if (id && c.id == *id) channel = &c;
  if (!channel) {
    loadHomeDirectory();
  } else {
    // A copy, because the pointer leads into `channels` and would dangle if that list were
    // replaced during the calls below.
    const ChannelItem chosen = *channel;
    selectChannel(chosen, false);
    const QString remembered = memory.loadChannelPositions().value(FlowViewMemoryManager::idText(chosen.id));
    std::optional<QString> folder;
    // The channel's own remembered folder comes first, then the last current folder; one that no
    // longer exists on disk is passed over, and the root is the last resort.
    if (!remembered.isEmpty() && exists(remembered))
      folder = remembered;
    else if (auto current = memory.currentFolderPath(); current && exists(*current))
      folder = *current;
    if (folder) {
      currentFolderURL = QUrl::fromLocalFile(*folder);
      loadDirectory(*currentFolderURL);
    } else if (resolvedURL) {
      loadDirectory(*resolvedURL);
    } else {
      loadHomeDirectory();
    }
  }
  // The view may be destroyed before the queued call runs; the QPointer is then null and the focus
  // is skipped.
  Dispatch::mainAsync([self = QPointer<FlowView>(this)] {
    if (self) self->focusFlow();
  });
}
