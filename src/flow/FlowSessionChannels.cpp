// Channel selection, channel folders, the channel-home offer, the favourites
// channel and the channel icon panel.
#include <QFileInfo>
#include <QTimer>

#include "core/FeatureLogManager.h"
#include "flow/FlowNavigation.h"
#include "flow/FlowSession.h"
#include "flow/FlowViewMemoryManager.h"
#include "flow/channels/ChannelStore.h"
#include "platform/Bookmark.h"
#include "platform/Log.h"

namespace {
void channelLog(const QString& message) {
  FeatureLogManager::shared().log(QStringLiteral("FLOW-CHANNEL"), message, true);
}

// Matches by id alone, because a copy held elsewhere may carry an older icon or bookmark. Gives -1
// when the channel is no longer listed, which callers must test before indexing.
qsizetype indexOfChannel(const QList<ChannelItem>& channels, const QUuid& id) {
  for (qsizetype i = 0; i < channels.size(); ++i)
    if (channels[i].id == id) return i;
  return -1;
}
}  // namespace

// Ends the access to the root in resolvedURL, at most once for each time the flag was raised. Call
// it before resolvedURL is cleared or replaced, because the path to release is read from there.
void FlowSession::stopChannelAccess() {
  if (m_model.hasStartedAccess && m_model.resolvedURL->has_value()) {
    Bookmark::stopAccessing(m_model.resolvedURL.get()->toLocalFile());
    m_model.hasStartedAccess = false;
  }
}

void FlowSession::takeSelectionFromBar(const std::optional<ChannelItem>& channel) {
  // The old selection is kept before it is overwritten; by the time selectChannel runs, the model
  // already names the new channel.
  m_channelBeforeBarChange = m_model.selectedChannel.get();
  m_model.selectedChannel = channel;
}

// The ordinary choice of a channel: its top folder, or the HOME root for a
// channel without folder. Where the reader stood is remembered for the
// channel being left, under that channel's own id.
void FlowSession::selectChannel(const ChannelItem& channel) {
  channelLog(QStringLiteral("🔍 选择频道: ") + channel.title + QStringLiteral(", 路径: ") +
             channel.path.value_or(QStringLiteral("无路径")));
  auto& memory = FlowViewMemoryManager::shared();
  const auto previous = m_channelBeforeBarChange;
  // Used up at once, so a later choice that did not come through the bar does not save a position
  // for this channel again.
  m_channelBeforeBarChange.reset();
  // Choosing the same channel again leaves nothing. Going from A to B saves the current folder
  // under A's id, and an unset folder means A stood at its root. This has to come before
  // currentFolderURL is cleared further down.
  if (previous && previous->id != channel.id) {
    std::optional<QString> folder;
    if (m_model.currentFolderURL->has_value()) folder = m_model.currentFolderURL.get()->toLocalFile();
    memory.saveChannelPosition(previous->id, folder);
  }
  m_model.selectedChannel = channel;
  memory.saveSelection(channel.id, std::nullopt);
  // Both are needed: a channel with a path but no bookmark is treated like one without a folder
  // and shows HOME.
  if (channel.path && channel.bookmarkData) {
    channelLog(QStringLiteral("🔍 加载自定义频道: ") + *channel.path);
    stopChannelAccess();
    loadChannelFolder(*channel.path, *channel.bookmarkData);
    return;
  }
  Log::line(QStringLiteral("🔍 频道无路径，重置到根目录"));
  stopChannelAccess();
  m_model.resolvedURL = std::nullopt;
  m_model.currentFolderURL = std::nullopt;
  loadHomeDirectory();
}

void FlowSession::loadChannelFolder(const QString& path, const QByteArray& bookmarkData) {
  stopChannelAccess();
  // The id is taken now because the selection may change while the worker looks for the folder. An
  // index would not do either, since the channel list can be replaced meanwhile.
  const std::optional<QUuid> channel =
      m_model.selectedChannel->has_value() ? std::optional<QUuid>(m_model.selectedChannel.get()->id) : std::nullopt;
  const QString target = FlowNavigation::standardizedPath(path);
  findRoot(target, bookmarkData,
           [this, channel, target](const std::optional<QString>& root, const std::optional<QByteArray>& fresh) {
             // The channel keeps a bookmark of its folder as it is now.
             const qsizetype i = channel ? indexOfChannel(m_model.channels, *channel) : -1;
             if (fresh && i >= 0) {
               m_model.channels.modify([&](QList<ChannelItem>& l) { l[i].bookmarkData = *fresh; });
               saveChannels();
               // The selection is a separate copy of the list's entry. Left alone, it would keep
               // the old bookmark, and returnToChannelHome would open the folder with that.
               if (m_model.selectedChannel->has_value() && m_model.selectedChannel.get()->id == *channel)
                 m_model.selectedChannel = m_model.channels.get()[i];
               emit channelsReloaded();
             }
             if (!root) {
               // The channel's folder is gone (or cannot be opened): the load
               // of its path says so, and what the last folder showed goes.
               m_model.resolvedURL = std::nullopt;
               m_model.currentFolderURL = std::nullopt;
               loadDirectory(QUrl::fromLocalFile(target));
               return;
             }
             // findRoot has already started the access; the flag only records it, so that the next
             // stopChannelAccess releases it.
             m_model.hasStartedAccess = true;
             m_model.resolvedURL = QUrl::fromLocalFile(*root);
             m_model.currentFolderURL = std::nullopt;
             loadDirectory(*m_model.resolvedURL.get());
           });
}

// Finds the root through the channel's bookmark, then decides which folder to load by whether
// `path` lies below that root. Without a bookmark or a root nothing is loaded and `opened` gets
// false. It also gets false when another folder than a sub-folder of the root is shown. It is not
// called at all if another load or choice comes before the root is found.
void FlowSession::openChannelSubfolder(const ChannelItem& channel, const QString& path, Outside outside,
                                       std::function<void(bool opened)> opened) {
  stopChannelAccess();
  if (!channel.bookmarkData) {
    if (opened) opened(false);
    return;
  }
  findRoot({}, channel.bookmarkData,
           [this, path, outside, opened](const std::optional<QString>& root, const std::optional<QByteArray>&) {
             const bool ok = root.has_value();
             // A folder remembered outside this root (under HOME while the
             // channel was only selected, or below the channel's earlier
             // folder) is not this root's: a choice of the channel shows its
             // own folder, a restore the folder itself, with HOME as root.
             const bool below = ok && FlowNavigation::isUnder(path, *root);
             // With the root /a/b and the path /a/c, `itself` loads /a/c here, while `channelTop`
             // falls to the next branch and loads /a/b.
             if (ok && !below && outside == Outside::itself) {
               // Released directly, because hasStartedAccess was not raised for this root and
               // stopChannelAccess would pass it over.
               Bookmark::stopAccessing(*root);
               m_model.resolvedURL = std::nullopt;
               m_model.currentFolderURL = QUrl::fromLocalFile(path);
               loadDirectory(*m_model.currentFolderURL.get());
             } else if (ok) {
               m_model.hasStartedAccess = true;
               m_model.resolvedURL = QUrl::fromLocalFile(*root);
               // An unset current folder stands for the root itself, so it is filled only for a
               // real sub-folder.
               m_model.currentFolderURL = below ? std::optional<QUrl>(QUrl::fromLocalFile(path)) : std::nullopt;
               loadDirectory(below ? *m_model.currentFolderURL.get() : *m_model.resolvedURL.get());
             }
             if (opened) opened(below);
           });
}

void FlowSession::loadChannels() {
  m_model.channels = loadCustomChannels();
  channelLog(QStringLiteral("🔍 加载了 ") + QString::number(m_model.channels->size()) + QStringLiteral(" 个频道"));
  // An empty list clears the selection, and otherwise only a missing selection is filled, with the
  // first channel. A selection already made is kept, so reading the list again does not move the
  // reader to another channel.
  if (m_model.channels->isEmpty()) {
    m_model.selectedChannel = std::nullopt;
    Log::line(QStringLiteral("🔍 没有频道，重置选中状态"));
  } else if (!m_model.selectedChannel->has_value()) {
    m_model.selectedChannel = m_model.channels->first();
    channelLog(QStringLiteral("🔍 自动选择第一个频道: ") + m_model.selectedChannel.get()->title);
  }
  emit channelsReloaded();
}

void FlowSession::saveChannels() { ChannelStore::saveCustomChannels(m_model.channels); }

void FlowSession::updateChannelIcon(const ChannelItem& channel, const QString& emoji) {
  const qsizetype i = indexOfChannel(m_model.channels, channel.id);
  // The channel may have left the list since the panel was opened; then nothing is changed or
  // saved.
  if (i < 0) return;
  m_model.channels.modify([&](QList<ChannelItem>& l) { l[i].icon = emoji; });
  // The selected copy has to follow the list, or the bar and the selection would show different
  // icons.
  if (m_model.selectedChannel->has_value() && m_model.selectedChannel.get()->id == channel.id)
    m_model.selectedChannel = m_model.channels.get()[i];
  saveChannels();
  emit channelsReloaded();
  Log::line(QStringLiteral("🔍 频道图标已更新为: ") + emoji);
}

// --- Channel-home offer ---

void FlowSession::startChannelHomeNavCountdown(const QString& channelTitle) {
  m_model.channelHomeNavChannelTitle = channelTitle;
  m_model.channelHomeNavCountdown = 8;
  m_model.showChannelHomeNav = true;
  m_channelHomeNavTimer->start();  // restarts a running countdown: one timer
}

// Runs once a second while the offer shows. From 8, the seventh tick leaves 1 and the eighth
// reaches 0, which stops the timer and hides the offer after about eight seconds.
void FlowSession::tickChannelHomeNavCountdown() {
  m_model.channelHomeNavCountdown = m_model.channelHomeNavCountdown - 1;
  if (m_model.channelHomeNavCountdown <= 0) {
    m_channelHomeNavTimer->stop();
    m_model.showChannelHomeNav = false;
  }
}

bool FlowSession::isChannelHomeNavTimerActive() const { return m_channelHomeNavTimer->isActive(); }

void FlowSession::returnToChannelHome() {
  if (!m_model.selectedChannel->has_value()) return;
  // A copy, so that replacing the selection during the load does not change the values used below.
  const ChannelItem c = *m_model.selectedChannel.get();
  m_channelHomeNavTimer->stop();
  m_model.showChannelHomeNav = false;
  m_model.currentFolderURL = std::nullopt;
  // Saved as no folder, so the sub-folder just left is no longer the position remembered for this
  // channel.
  FlowViewMemoryManager::shared().saveChannelPosition(c.id, std::nullopt);
  if (c.path && c.bookmarkData)
    loadChannelFolder(*c.path, *c.bookmarkData);
  else
    loadHomeDirectory();
  Log::line(QStringLiteral("🔍 返回频道主页: ") + c.title);
}

// --- The channel bar's choices ---

void FlowSession::openFavourChannel() {
  // Chosen again while shown: back to the flow as it was left.
  if (m_model.isFavourChannelActive) {
    // Only the flag changes: the folder, root and selection beneath were not touched while the
    // favourites showed, so they appear again without a load.
    m_model.isFavourChannelActive = false;
    Log::line(QStringLiteral("🔍 离开固定频道“已收藏”"));
    return;
  }
  // Saved on the way in, because handleChannelBarSelection reads this position back when a channel
  // is picked while the favourites show.
  if (m_model.selectedChannel->has_value()) {
    std::optional<QString> folder;
    if (m_model.currentFolderURL->has_value()) folder = m_model.currentFolderURL.get()->toLocalFile();
    FlowViewMemoryManager::shared().saveChannelPosition(m_model.selectedChannel.get()->id, folder);
    Log::line(QStringLiteral("🔍 保存频道位置: ") + m_model.selectedChannel.get()->title + QStringLiteral(" -> ") +
              folder.value_or(QStringLiteral("根目录")));
  }
  m_channelBeforeBarChange.reset();
  m_model.isFavourChannelActive = true;
}

// From the ordinary flow a choice goes to the channel's top folder. From the favourites it goes
// back to the channel's remembered folder, and falls back to selectChannel when there is none,
// when it lies outside HOME for a channel without a bookmark, or when it no longer exists.
void FlowSession::handleChannelBarSelection(const ChannelItem& channel) {
  const bool wasFavourites = m_model.isFavourChannelActive;
  m_model.isFavourChannelActive = false;
  if (!wasFavourites) return selectChannel(channel);
  // The position of the channel left was saved when the favourites opened. Without this reset, a
  // fallback to selectChannel would save it a second time.
  m_channelBeforeBarChange.reset();
  m_model.selectedChannel = channel;
  const QString path = FlowViewMemoryManager::shared().loadChannelPositions().value(
      FlowViewMemoryManager::idText(channel.id));
  if (path.isEmpty()) return selectChannel(channel);
  // A channel without a folder of its own lives in HOME: a folder outside it
  // is no position of this channel.
  if (!channel.bookmarkData && (m_model.homePath->isEmpty() || !FlowNavigation::isUnder(path, m_model.homePath)))
    return selectChannel(channel);
  findExisting({path}, [this, channel](const std::optional<QString>& found) {
    if (!found) return selectChannel(channel);
    restoreChannelPosition(channel, *found);
  });
}

void FlowSession::restoreChannelPosition(const ChannelItem& channel, const QString& path) {
  Log::line(QStringLiteral("🔍 恢复频道位置: ") + channel.title + QStringLiteral(" -> ") + path);
  m_model.channelHomeNavLastFolderName = QFileInfo(path).fileName();
  // Raised before the load is asked for, since it is meant for the moment the load ends.
  m_model.shouldShowChannelHomeNavAfterLoad = true;
  m_model.channelHomeNavChannelTitle = channel.title;
  if (channel.bookmarkData) {
    openChannelSubfolder(channel, path, Outside::channelTop, [this](bool opened) {
      // An offer to go to the channel's home has no point when its top folder is what opens, or
      // when nothing could be opened.
      if (!opened) m_model.shouldShowChannelHomeNavAfterLoad = false;
    });
    return;
  }
  // HOME is its root: the folder of a channel chosen before is not.
  stopChannelAccess();
  m_model.resolvedURL = std::nullopt;
  m_model.currentFolderURL = QUrl::fromLocalFile(path);
  loadDirectory(*m_model.currentFolderURL.get());
}

// --- Channel icon panel ---

void FlowSession::showEmojiSelection(const ChannelItem& channel, const QPointF& point) {
  // The channel and the position are set before the panel is shown, so whatever reacts to the last
  // change finds both in place. The copy may grow old while the panel is open, which does no harm:
  // updateChannelIcon looks the channel up by id.
  m_model.channelToChangeEmoji = channel;
  m_model.emojiPanelPosition = point;
  m_model.showingEmojiSelection = true;
}

void FlowSession::selectEmoji(int index) {
  const QStringList& palette = channelIconPalette();
  // An index outside the palette changes nothing and leaves the panel open; with 10 icons, 0 to 9
  // are accepted.
  if (index < 0 || index >= palette.size()) return;
  const QString emoji = palette.at(index);
  Log::line(QStringLiteral("🔍 Emoji按钮被点击: ") + emoji);
  if (m_model.channelToChangeEmoji->has_value()) updateChannelIcon(*m_model.channelToChangeEmoji.get(), emoji);
  m_model.showingEmojiSelection = false;
  m_model.channelToChangeEmoji = std::nullopt;
}

// Forgets the channel as well as hiding the panel, so a late selectEmoji finds no channel to
// change.
void FlowSession::closeEmojiPanel() {
  m_model.showingEmojiSelection = false;
  m_model.channelToChangeEmoji = std::nullopt;
}

// This and the close button add only their own log line; the state changes in closeEmojiPanel
// alone, so each way of closing leaves the model the same.
void FlowSession::closeEmojiPanelFromBackground() {
  Log::line(QStringLiteral("🔍 背景被点击，关闭emoji面板"));
  closeEmojiPanel();
}

void FlowSession::closeEmojiPanelFromButton() {
  Log::line(QStringLiteral("🔍 关闭按钮被点击"));
  closeEmojiPanel();
}
