// Channel selection, channel folders, the channel-home offer, the favourites
// channel and the channel icon panel.
#include <QFileInfo>
#include <QTimer>

#include "core/FeatureLogManager.h"
#include "flow/FlowNavigation.h"
#include "flow/views/FlowView.h"
#include "flow/FlowViewMemoryManager.h"
#include "flow/channels/views/ChannelBar.h"
#include "flow/channels/ChannelStore.h"
#include "platform/Bookmark.h"
#include "platform/Log.h"

namespace {
void channelLog(const QString& message) {
  FeatureLogManager::shared().log(QStringLiteral("FLOW-CHANNEL"), message, true);
}

// Matches by id because title, icon and bookmark can change; -1 when the channel is not in the
// list.
qsizetype indexOfChannel(const QList<ChannelItem>& channels, const QUuid& id) {
  for (qsizetype i = 0; i < channels.size(); ++i)
    if (channels[i].id == id) return i;
  return -1;
}
}  // namespace

// Ends the access begun for resolvedURL. Call it before resolvedURL is changed or cleared, since
// the path to release is read from there. Repeated calls do nothing, as the flag is cleared with
// the first.
void FlowView::stopChannelAccess() {
  if (hasStartedAccess && resolvedURL) {
    Bookmark::stopAccessing(resolvedURL->toLocalFile());
    hasStartedAccess = false;
  }
}

// The ordinary choice of a channel: its top folder, or the HOME root for a
// channel without folder. Where the reader stood is remembered for the
// channel being left, under that channel's own id.
void FlowView::selectChannel(const ChannelItem& channel) {
  channelLog(QStringLiteral("🔍 选择频道: ") + channel.title + QStringLiteral(", 路径: ") +
             channel.path.value_or(QStringLiteral("无路径")));
  auto& memory = FlowViewMemoryManager::shared();
  // Taken and cleared at once, so that a later selection cannot save a position for a channel left
  // long ago.
  const auto previous = m_channelBeforeBarChange;
  m_channelBeforeBarChange.reset();
  // Choosing the same channel again saves nothing. For another one, an unset currentFolderURL is
  // saved as no folder, which stands for the channel's top.
  if (previous && previous->id != channel.id) {
    std::optional<QString> folder;
    if (currentFolderURL) folder = currentFolderURL->toLocalFile();
    memory.saveChannelPosition(previous->id, folder);
  }
  selectedChannel = channel;
  memory.saveSelection(channel.id, std::nullopt);
  // Path and bookmark are both required; a channel with only one of them opens the HOME root
  // below.
  if (channel.path && channel.bookmarkData) {
    channelLog(QStringLiteral("🔍 加载自定义频道: ") + *channel.path);
    stopChannelAccess();
    loadChannelFolder(*channel.path, *channel.bookmarkData);
    return;
  }
  Log::line(QStringLiteral("🔍 频道无路径，重置到根目录"));
  // Must come before the reset, which drops the path the release needs.
  stopChannelAccess();
  resolvedURL.reset();
  currentFolderURL.reset();
  loadHomeDirectory();
}

// Tries a bookmark newly made from the path first and the stored one second. Each must both
// resolve and start access before its folder is opened; if neither does, no folder is loaded.
void FlowView::loadChannelFolder(const QString& path, const QByteArray& bookmarkData) {
  stopChannelAccess();
  const QString standard = FlowNavigation::standardizedPath(path);
  // Called only with a path whose access has just started, and records it so that
  // stopChannelAccess() can end it later. Clearing currentFolderURL puts the reader at the
  // channel's top.
  auto open = [this](const QString& r) {
    hasStartedAccess = true;
    resolvedURL = QUrl::fromLocalFile(r);
    currentFolderURL.reset();
    loadDirectory(*resolvedURL);
  };
  if (const auto fresh = Bookmark::create(standard)) {
    if (selectedChannel) {
      // The new bookmark replaces the stored one in the list and is saved. selectedChannel is a
      // separate copy, so it is taken again from the list to match.
      const qsizetype i = indexOfChannel(channels, selectedChannel->id);
      if (i >= 0) {
        channels[i].bookmarkData = *fresh;
        saveChannels();
        selectedChannel = channels[i];
        m_channelBar->reloadChannels();
      }
    }
    if (const auto r = Bookmark::resolve(*fresh); r && Bookmark::startAccessing(r->path)) return open(r->path);
  }
  if (const auto r = Bookmark::resolve(bookmarkData); r && Bookmark::startAccessing(r->path)) return open(r->path);
}

// Starts access on the channel's root, not on the subfolder: for root /A and path /A/B/C,
// resolvedURL becomes /A and currentFolderURL /A/B/C. That path lies below the root is up to the
// caller. On false nothing was loaded and the previous access has already ended.
bool FlowView::openChannelSubfolder(const ChannelItem& channel, const QString& path) {
  stopChannelAccess();
  std::optional<QString> root;
  if (channel.bookmarkData)
    if (const auto r = Bookmark::resolve(*channel.bookmarkData); r && Bookmark::startAccessing(r->path)) {
      hasStartedAccess = true;
      root = r->path;
    }
  if (!root) return false;
  resolvedURL = QUrl::fromLocalFile(*root);
  currentFolderURL = QUrl::fromLocalFile(path);
  loadDirectory(*currentFolderURL);
  return true;
}

void FlowView::loadChannels() {
  channels = loadCustomChannels();
  channelLog(QStringLiteral("🔍 加载了 ") + QString::number(channels.size()) + QStringLiteral(" 个频道"));
  if (channels.isEmpty()) {
    selectedChannel.reset();
    Log::line(QStringLiteral("🔍 没有频道，重置选中状态"));
  } else if (!selectedChannel) {
    // Only marks the first channel as selected; its folder is not loaded here. A selection that
    // already exists is kept.
    selectedChannel = channels.first();
    channelLog(QStringLiteral("🔍 自动选择第一个频道: ") + selectedChannel->title);
  }
  m_channelBar->reloadChannels();
}

void FlowView::saveChannels() { ChannelStore::saveCustomChannels(channels); }

void FlowView::updateChannelIcon(const ChannelItem& channel, const QString& emoji) {
  const qsizetype i = indexOfChannel(channels, channel.id);
  if (i < 0) return;
  channels[i].icon = emoji;
  // The selection holds its own copy of the channel and would otherwise keep the old icon.
  if (selectedChannel && selectedChannel->id == channel.id) selectedChannel = channels[i];
  saveChannels();
  m_channelBar->reloadChannels();
  Log::line(QStringLiteral("🔍 频道图标已更新为: ") + emoji);
}

// --- Channel-home offer ---

void FlowView::startChannelHomeNavCountdown(const QString& channelTitle) {
  channelHomeNavChannelTitle = channelTitle;
  // Counted in timer ticks: the eighth tick brings it from 1 to 0 and hides the offer.
  channelHomeNavCountdown = 8;
  showChannelHomeNav = true;
  m_channelHomeNavTimer->start();  // restarts a running countdown: one timer
  emit panelsChanged();
}

// Signals at every tick, not just the last, so that the remaining count on screen can follow.
void FlowView::tickChannelHomeNavCountdown() {
  --channelHomeNavCountdown;
  if (channelHomeNavCountdown <= 0) {
    m_channelHomeNavTimer->stop();
    showChannelHomeNav = false;
  }
  emit panelsChanged();
}

bool FlowView::isChannelHomeNavTimerActive() const { return m_channelHomeNavTimer->isActive(); }

void FlowView::returnToChannelHome() {
  if (!selectedChannel) return;
  // A copy, because loadChannelFolder() may reassign selectedChannel while it still holds
  // references to the path and bookmark passed in.
  const ChannelItem c = *selectedChannel;
  m_channelHomeNavTimer->stop();
  showChannelHomeNav = false;
  emit panelsChanged();
  currentFolderURL.reset();
  // Saves the top as this channel's position, so a later return from the favourites does not lead
  // back to the subfolder just left.
  FlowViewMemoryManager::shared().saveChannelPosition(c.id, std::nullopt);
  if (c.path && c.bookmarkData)
    loadChannelFolder(*c.path, *c.bookmarkData);
  else
    loadHomeDirectory();
  Log::line(QStringLiteral("🔍 返回频道主页: ") + c.title);
}

// --- The channel bar's choices ---

void FlowView::openFavourChannel() {
  // The position is saved now because handleChannelBarSelection() reads it back when a channel is
  // chosen from the favourites. The selected channel itself stays set.
  if (selectedChannel) {
    std::optional<QString> folder;
    if (currentFolderURL) folder = currentFolderURL->toLocalFile();
    FlowViewMemoryManager::shared().saveChannelPosition(selectedChannel->id, folder);
    Log::line(QStringLiteral("🔍 保存频道位置: ") + selectedChannel->title + QStringLiteral(" -> ") +
              folder.value_or(QStringLiteral("根目录")));
  }
  m_channelBeforeBarChange.reset();
  isFavourChannelActive = true;
  syncContentPage();
}

void FlowView::handleChannelBarSelection(const ChannelItem& channel) {
  // Read before the flag is cleared: leaving the favourites reopens the channel's remembered
  // folder, while an ordinary change opens its top folder.
  const bool wasFavourites = isFavourChannelActive;
  isFavourChannelActive = false;
  syncContentPage();
  if (!wasFavourites) return selectChannel(channel);
  // openFavourChannel() has already saved the position of the channel left, so selectChannel()
  // must find nothing to save if it is called below.
  m_channelBeforeBarChange.reset();
  selectedChannel = channel;
  const QString path = FlowViewMemoryManager::shared().loadChannelPositions().value(
      FlowViewMemoryManager::idText(channel.id));
  // No remembered position, or a folder that has since gone, falls back to the channel's top.
  if (path.isEmpty() || !QFileInfo::exists(path)) return selectChannel(channel);
  Log::line(QStringLiteral("🔍 恢复频道位置: ") + channel.title + QStringLiteral(" -> ") + path);
  channelHomeNavLastFolderName = QFileInfo(path).fileName();
  shouldShowChannelHomeNavAfterLoad = true;
  channelHomeNavChannelTitle = channel.title;
  if (channel.bookmarkData) {
    // The offer to go home was prepared for a load that now does not happen, so it is withdrawn.
    if (!openChannelSubfolder(channel, path)) shouldShowChannelHomeNavAfterLoad = false;
    return;
  }
  currentFolderURL = QUrl::fromLocalFile(path);
  loadDirectory(*currentFolderURL);
}

// --- Channel icon panel ---

void FlowView::showEmojiSelection(const ChannelItem& channel, const QPointF& point) {
  channelToChangeEmoji = channel;
  emojiPanelPosition = point;
  showingEmojiSelection = true;
  emit panelsChanged();
}

// An index outside the palette is ignored and leaves the panel open.
void FlowView::selectEmoji(int index) {
  const QStringList& palette = channelIconPalette();
  if (index < 0 || index >= palette.size()) return;
  const QString emoji = palette.at(index);
  Log::line(QStringLiteral("🔍 Emoji按钮被点击: ") + emoji);
  // Done before the reset below, since the call receives a reference into channelToChangeEmoji.
  if (channelToChangeEmoji) updateChannelIcon(*channelToChangeEmoji, emoji);
  showingEmojiSelection = false;
  channelToChangeEmoji.reset();
  emit panelsChanged();
}

// Closing without a choice drops the pending channel, so its icon stays as it was.
void FlowView::closeEmojiPanelFromBackground() {
  Log::line(QStringLiteral("🔍 背景被点击，关闭emoji面板"));
  showingEmojiSelection = false;
  channelToChangeEmoji.reset();
  emit panelsChanged();
}

void FlowView::closeEmojiPanelFromButton() {
  Log::line(QStringLiteral("🔍 关闭按钮被点击"));
  showingEmojiSelection = false;
  channelToChangeEmoji.reset();
  emit panelsChanged();
}
