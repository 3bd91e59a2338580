/*
 * Turns the bar's actions into edits of the channel list and the selection, both reached through
 * bindings. An edit changes a copy of the list, writes it back, saves it and then emits
 * channelsChanged. Adding a folder and choosing another one go through markFolder, which makes the
 * bookmark on a worker, so both read the list only when the result arrives. Rename, delete and
 * choose folder first remember a channel and emit a request signal; the view's answer completes
 * them. Channels are matched by id, because a remembered copy may be out of date.
 */
#include "flow/channels/ChannelBarModel.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include "flow/FlowRecords.h"
#include "flow/channels/ChannelStore.h"
#include "platform/Background.h"
#include "platform/Blocking.h"
#include "platform/Bookmark.h"
#include "platform/Log.h"
#include "platform/WorkerPools.h"

namespace {

const QString kNoPath = QStringLiteral("未设置");

// Why no bookmark could be made for `path`.
QString bookmarkFailure(const QString& path) {
  // stat can wait on a slow disk, so this belongs on markFolder's worker.
  Blocking::assertAllowed("ChannelBarModel: a bookmark failure explained");
  struct stat st {};
  // A path that cannot be reached gets the system's own reason; one that exists but yields no
  // bookmark, such as a plain file, gets the general text below.
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return qt_error_string(errno);
  return QStringLiteral("无法为 %1 创建书签").arg(path);
}

// Works on the text of the path alone: "/a/b/../c/" becomes "/a/c", and a relative path is
// completed from the current directory.
QString cleanFolderPath(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

// A chosen folder's bookmark, or why none could be made.
struct FolderMark {
  QString path;
  std::optional<QByteArray> bookmark;
  // Filled only when there is no bookmark.
  QString failure;
};

// Asks the disk on a worker; `done` on the GUI thread while `context` lives.
void markFolder(const QString& chosen, const QObject* context, std::function<void(const FolderMark&)> done) {
  // Created on the first call and shared by adding a folder and choosing another one.
  static QThreadPool* lane = WorkerPools::newSerialPool("ChannelFolders", WorkerPools::Queued::drop);
  Background::run(
      lane, context,
      [path = cleanFolderPath(chosen)] {
        // Anything but an existing folder goes without a bookmark, which the next line turns into
        // a failure text.
        FolderMark mark{path, QFileInfo(path).isDir() ? Bookmark::create(path) : std::nullopt, {}};
        if (!mark.bookmark) mark.failure = bookmarkFailure(path);
        return mark;
      },
      std::move(done));
}


}  // namespace

ChannelBarModel::ChannelBarModel(Binding<std::optional<ChannelItem>> selectedChannel,
                                 Binding<QList<ChannelItem>> channels, ChannelBarCallbacks callbacks, QObject* parent)
    : QObject(parent),
      m_selectedChannel(std::move(selectedChannel)),
      m_channels(std::move(channels)),
      m_callbacks(std::move(callbacks)) {}

// The count is taken before the new channel is appended, so the first channel of an empty list is
// CH-0 and the next CH-1.
QString ChannelBarModel::newChannelTitle(qsizetype count) { return QStringLiteral("CH-") + QString::number(count); }

QString ChannelBarModel::describePoint(const QPointF& point) {
  return QLatin1Char('(') + decimalText(point.x()) + QStringLiteral(", ") + decimalText(point.y()) + QLatin1Char(')');
}

// Matching by id keeps a channel selected after its title or path has changed.
bool ChannelBarModel::isSelected(const ChannelItem& channel) const {
  const auto selected = m_selectedChannel.get();
  return selected && selected->id == channel.id;
}

// Gives -1 when no channel has the id, which callers must check before indexing.
qsizetype ChannelBarModel::indexOf(const QUuid& id) const {
  const QList<ChannelItem> list = m_channels.get();
  for (qsizetype i = 0; i < list.size(); ++i)
    if (list.at(i).id == id) return i;
  return -1;
}

// Does not call onChannelSelected; select adds that.
void ChannelBarModel::setSelected(const std::optional<ChannelItem>& channel) {
  m_selectedChannel.set(channel);
  emit channelsChanged();
}

void ChannelBarModel::select(const ChannelItem& channel) {
  // The binding is written first, so the callback already finds the new selection there.
  setSelected(channel);
  if (m_callbacks.onChannelSelected) m_callbacks.onChannelSelected(channel);
}

void ChannelBarModel::showEmojiSelection(const ChannelItem& channel, const QPointF& windowPoint) {
  Log::line(QStringLiteral("🔍 选择图标被点击，频道: ") + channel.title + QStringLiteral(", 位置: ") +
            describePoint(windowPoint));
  if (m_callbacks.onShowEmojiSelection) m_callbacks.onShowEmojiSelection(channel, windowPoint);
}

void ChannelBarModel::showPath(const ChannelItem& channel) {
  Log::line(QStringLiteral("🔍 显示路径: ") + channel.path.value_or(kNoPath));
}

void ChannelBarModel::chooseFavourites() {
  Log::line(QStringLiteral("🔍 固定频道“已收藏”被点击"));
  if (m_callbacks.onFavourChannelSelected) m_callbacks.onFavourChannelSelected();
}

void ChannelBarModel::toggleCollapse() {
  if (m_callbacks.onToggleCollapse) m_callbacks.onToggleCollapse();
}

bool ChannelBarModel::digitKeyPressed(int digit) {
  // Without a handler the answer is false even for a valid digit, so that the key can go on to
  // others.
  if (!m_callbacks.onDigitKeyPressed || digit < 0 || digit > 9) return false;
  m_callbacks.onDigitKeyPressed(digit);
  return true;
}

// Saves what the binding holds, so an edited list must be written to m_channels first.
void ChannelBarModel::saveCustomChannels() { ChannelStore::saveCustomChannels(m_channels.get()); }

// MARK: Add

void ChannelBarModel::handleFolderSelection(const QStringList& folderPaths) {
  if (folderPaths.isEmpty()) return;
  // Only the first chosen folder becomes a channel.
  markFolder(folderPaths.first(), this, [this](const FolderMark& mark) {
    if (!mark.bookmark) {
      Log::line(QStringLiteral("创建书签失败: ") + mark.failure);
      return;
    }
    // Read here and not before the worker started, so edits made while it ran are kept.
    QList<ChannelItem> list = m_channels.get();
    ChannelItem channel;
    channel.id = QUuid::createUuid();
    channel.title = newChannelTitle(list.size());
    channel.icon = QStringLiteral("folder.fill");
    channel.path = mark.path;
    channel.bookmarkData = *mark.bookmark;
    list.append(channel);
    m_channels.set(list);
    saveCustomChannels();
    emit channelsChanged();
  });
}

// MARK: Choose folder

void ChannelBarModel::beginChooseFolder(const ChannelItem& channel) {
  Log::line(QStringLiteral("🔍 选择文件夹，频道: ") + channel.title);
  channelToChangePath = channel;
  showingPathChangePicker = true;
  emit pathChangePickerRequested();
}

void ChannelBarModel::handlePathChange(const PathChangeOutcome& outcome) {
  if (outcome.error) {
    Log::line(QStringLiteral("文件夹选择失败: ") + *outcome.error);
    // A failed dialog ends the flow, so a later answer cannot apply to this channel.
    channelToChangePath.reset();
    return;
  }
  if (outcome.folderPaths.isEmpty() || !channelToChangePath) return;
  // The id is copied and the pending channel cleared before the worker starts, so another folder
  // choice can begin without disturbing this one.
  const QUuid id = channelToChangePath->id;
  channelToChangePath.reset();
  markFolder(outcome.folderPaths.first(), this, [this, id](const FolderMark& mark) {
    if (!mark.bookmark) {
      Log::line(QStringLiteral("创建书签失败: ") + mark.failure);
      return;
    }
    // The channel as it is now: it may have been renamed or removed meanwhile.
    const qsizetype index = indexOf(id);
    if (index < 0) return;
    QList<ChannelItem> list = m_channels.get();
    list[index].path = mark.path;
    list[index].bookmarkData = *mark.bookmark;
    m_channels.set(list);
    saveCustomChannels();
    const ChannelItem updated = list.at(index);
    // The selection holds its own copy of the channel, so a selected one is selected again to pass
    // on the new path. select also emits channelsChanged, hence the signal only in the other
    // branch.
    if (isSelected(updated)) {
      select(updated);
    } else {
      emit channelsChanged();
    }
  });
}

// MARK: Rename

void ChannelBarModel::beginRename(const ChannelItem& channel) {
  Log::line(QStringLiteral("🔍 重命名，频道: ") + channel.title);
  channelToRename = channel;
  // The name being edited starts as the current title, so confirming without typing keeps it.
  m_newChannelName = channel.title;
  showingRenameAlert = true;
  emit renameAlertRequested();
}

void ChannelBarModel::renameChannel() {
  // An empty name changes nothing and keeps the remembered channel.
  if (!channelToRename || m_newChannelName.isEmpty()) {
    Log::line(QStringLiteral("🔍 重命名失败：channelToRename 或 newChannelName 为空"));
    return;
  }
  Log::line(QStringLiteral("🔍 开始重命名频道：") + channelToRename->title + QStringLiteral(" -> ") + m_newChannelName);
  const qsizetype index = indexOf(channelToRename->id);
  if (index < 0) {
    Log::line(QStringLiteral("🔍 错误：未找到要重命名的频道"));
  } else {
    Log::line(QStringLiteral("🔍 找到频道索引：") + QString::number(index));
    QList<ChannelItem> list = m_channels.get();
    list[index].title = m_newChannelName;
    m_channels.set(list);
    Log::line(QStringLiteral("🔍 频道名称已更新为：") + list.at(index).title);
    if (isSelected(list.at(index))) {
      // Refreshes the title in the selection's own copy. Setting the binding directly avoids
      // onChannelSelected, as the folder has not changed.
      m_selectedChannel.set(list.at(index));
      Log::line(QStringLiteral("🔍 已更新选中频道"));
    }
    saveCustomChannels();
    Log::line(QStringLiteral("🔍 频道已保存到 UserDefaults"));
    emit channelsChanged();
  }
  // Also reached when the channel was not found, so no rename stays pending.
  channelToRename.reset();
  m_newChannelName.clear();
  Log::line(QStringLiteral("🔍 重命名完成"));
}

// MARK: Delete

void ChannelBarModel::confirmDelete(const ChannelItem& channel) {
  Log::line(QStringLiteral("🔍 删除频道: ") + channel.title);
  channelToDelete = channel;
  showingDeleteAlert = true;
  emit deleteAlertRequested();
}

QString ChannelBarModel::deleteAlertMessage() const {
  const QString title = channelToDelete ? channelToDelete->title : QString();
  return QStringLiteral("确定要删除频道 \"") + title + QStringLiteral("\" 吗？");
}

void ChannelBarModel::deleteChannel() {
  if (!channelToDelete) return;
  const QUuid id = channelToDelete->id;
  QList<ChannelItem> list = m_channels.get();
  list.removeIf([&](const ChannelItem& c) { return c.id == id; });
  // Written before the selection moves, so onChannelSelected finds a list without the deleted
  // channel.
  m_channels.set(list);
  const auto selected = m_selectedChannel.get();
  // Deleting another channel leaves the selection alone. Deleting the selected one moves it to the
  // first that remains: with A, B, C and C selected, A follows. After the last channel the
  // selection is empty and onChannelSelected is not called.
  if (selected && selected->id == id) {
    if (list.isEmpty()) {
      m_selectedChannel.set(std::nullopt);
    } else {
      m_selectedChannel.set(list.first());
      if (m_callbacks.onChannelSelected) m_callbacks.onChannelSelected(list.first());
    }
  }
  saveCustomChannels();
  channelToDelete.reset();
  Log::line(QStringLiteral("🔍 频道已删除"));
  emit channelsChanged();
}
