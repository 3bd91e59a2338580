#include "services/navigation/BrowseTrash.h"

#include <QDir>
#include <QUrl>
#include <algorithm>
#include <chrono>

#include "state/QELModeState.h"
#include "platform/Background.h"
#include "platform/Bookmark.h"
#include "platform/FolderPaths.h"
#include "platform/Log.h"
#include "services/files/FileActionWorker.h"
#include "services/files/FileDeleteService.h"
#include "services/files/TagOperationService.h"

namespace {

using BrowseTrashClock = std::chrono::steady_clock;

// The steps of one delete, for its timing lines.
struct BrowseTrashTimings {
  BrowseTrashClock::time_point t1, t0, t3, t2, t4;
};

// What the worker found and did for one delete.
struct BrowseTrashMove {
  bool ok = false;
  QString error;  // why the file did not go
  DeletedFileInfo info;
  BrowseTrashTimings timings;
};

bool browseTrashSameFolder(const std::optional<QString>& a, const QString& b) {
  return a && FolderPaths::same(*a, b);
}

double browseTrashSeconds(BrowseTrashClock::duration d) { return std::chrono::duration<double>(d).count(); }

// On the worker: the tags are read before the file goes, so an undo can put
// them back.
BrowseTrashMove browseTrashMoveFile(const QString& prefix, const QString& folderPath, const QString& fileName,
                                    const std::optional<QByteArray>& bookmarkData, int index,
                                    BrowseTrashTimings timings) {
  const QStringList tags = TagOperationService::shared().readSystemTags(QDir(folderPath).filePath(fileName));
  std::optional<QStringList> originalTags;
  if (!tags.isEmpty()) {
    Log::line(prefix + QStringLiteral("捕获删除前的标签: ") + TagOperationService::describe(tags));
    originalTags = tags;
  } else {
    Log::line(prefix + QStringLiteral("文件没有标签"));
  }

  timings.t2 = BrowseTrashClock::now();
  QString error;
  Trash::Moved moved;
  const auto [ok, trashURL] = FileDeleteService().deleteFile(fileName, folderPath, bookmarkData, &error, &moved);
  timings.t3 = BrowseTrashClock::now();
  Log::line(QString::asprintf("PERF-DELETE(IO)-HK: %.3f s", browseTrashSeconds(timings.t3 - timings.t2)));
  timings.t4 = BrowseTrashClock::now();

  BrowseTrashMove out;
  out.ok = ok;
  out.error = error;
  out.timings = timings;
  out.info.fileName = fileName;
  out.info.originalIndex = index;
  out.info.folderPath = folderPath;
  if (!ok) return out;
  Log::line(prefix + QStringLiteral("文件删除成功: ") + fileName);
  out.info.folderBookmarkData = bookmarkData;
  out.info.deletedAt = QDateTime::currentDateTime();
  out.info.trashFileURL = trashURL;
  out.info.originalTags = originalTags;
  out.info.trashedItem = moved;
  return out;
}

// On the main queue, after the worker: the list and the undo history; a
// file that did not go is told to `failed`.
void browseTrashFinishDelete(QELModeState& state, const QString& prefix, const BrowseTrashMove& move,
                             const BrowseTrash::Failed& failed) {
  const DeletedFileInfo& info = move.info;
  if (!move.ok) {
    state.isDeleting = false;
    state.isBulkListUpdate = false;
    Log::line(prefix + QStringLiteral("文件删除失败: ") + info.fileName);
    if (failed)
      failed(QStringLiteral("%1 未能移到回收站：%2\n文件夹：%3").arg(info.fileName, move.error, info.folderPath));
    return;
  }
  const auto m0 = BrowseTrashClock::now();
  // The list may have changed since the delete started (another delete
  // finished first, or another folder is shown): find the file by name, and
  // only in the folder it was deleted from. Its index at removal is the one a
  // restore puts it back at.
  DeletedFileInfo entry = info;
  const bool shown = browseTrashSameFolder(state.originalFolderPath.get(), info.folderPath);
  const int current = shown ? int(state.imageFiles->indexOf(info.fileName)) : -1;
  if (current >= 0 && current != info.originalIndex) {
    Log::line(prefix + QStringLiteral("文件位置已变化: %1 [%2 -> %3]")
                           .arg(info.fileName)
                           .arg(info.originalIndex)
                           .arg(current));
    entry.originalIndex = current;
  }

  const auto h0 = BrowseTrashClock::now();
  state.addToDeleteHistory(entry);
  const auto h1 = BrowseTrashClock::now();

  const auto r0 = BrowseTrashClock::now();
  if (current >= 0) {
    const auto selectedBefore = state.selectedImageIndex.get();
    state.removeFile(current);
    // An entry above the selection went: keep the same file selected.
    if (selectedBefore && current < *selectedBefore) state.selectedImageIndex = *selectedBefore - 1;
  } else if (shown) {
    Log::line(prefix + QStringLiteral("文件已不在列表中: ") + info.fileName);
  } else {
    Log::line(prefix + QStringLiteral("文件夹已切换，列表保持不变: ") + info.fileName);
  }
  const auto r1 = BrowseTrashClock::now();

  state.isDeleting = false;
  state.isBulkListUpdate = false;

  const BrowseTrashTimings& t = move.timings;
  Log::line(QString::asprintf(
      "PERF-DELETE(MAIN)-HK: 启动到IO=%.3f, IO=%.3f, IO到移除=%.3f, 写历史=%.3f, 列表移除=%.3f, 主线程段=%.3f, 总=%.3f s",
      browseTrashSeconds(t.t1 - t.t0), browseTrashSeconds(t.t3 - t.t2), browseTrashSeconds(t.t4 - t.t3),
      browseTrashSeconds(h1 - h0), browseTrashSeconds(r1 - r0), browseTrashSeconds(r1 - m0),
      browseTrashSeconds(r1 - t.t0)));
  Log::line(prefix + QStringLiteral("删除操作完成"));
}

// What the worker did for one restore.
struct BrowseTrashRestore {
  bool restored = false;
  QString error;  // why the file did not come back
  bool gone = false;  // the item is no longer in the Trash: no later try can bring it back
  // Another program had put it back: its labels are what the file has now
  // (the person may have changed them since), not the ones it went with.
  std::optional<QStringList> tagsNow;
};

// On the worker: the file back from the Trash, then its tags.
BrowseTrashRestore browseTrashRestoreFile(const QString& prefix, const DeletedFileInfo& entry) {
  BrowseTrashRestore out;
  bool alreadyBack = false;
  const bool restored = FileDeleteService().restoreFile(entry.folderPath, entry.fileName, entry.folderBookmarkData,
                                                        entry.trashFileURL, &out.error, entry.trashedItem, &out.gone,
                                                        &alreadyBack);
  out.restored = restored;
  if (alreadyBack) {
    QString folder = entry.folderPath;
    if (entry.folderBookmarkData)
      if (const auto resolved = Bookmark::resolve(*entry.folderBookmarkData)) folder = resolved->path;
    out.tagsNow = TagOperationService::shared().readSystemTags(QDir(folder).filePath(entry.fileName));
    Log::line(prefix + QStringLiteral("文件已在原位置，标签保持现状: ") + TagOperationService::describe(*out.tagsNow));
  } else if (restored && entry.originalTags && !entry.originalTags->isEmpty()) {
    // The tags go back to the file's own folder, wherever it is now.
    Log::line(prefix + QStringLiteral("准备恢复标签: ") + TagOperationService::describe(*entry.originalTags));
    QString folder = entry.folderPath;
    if (entry.folderBookmarkData) {
      if (const auto resolved = Bookmark::resolve(*entry.folderBookmarkData)) folder = resolved->path;
    }
    const QUrl fileURL = QUrl::fromLocalFile(QDir(folder).filePath(entry.fileName));
    Log::line(prefix + QStringLiteral("恢复标签到文件: ") + fileURL.toLocalFile());
    TagOperationService::shared().setSystemTags(fileURL, QUrl::fromLocalFile(folder), *entry.originalTags);
  }
  return out;
}

// Takes `entry` off the undo history, leaving every list alone.
void browseTrashForget(QELModeState& state, const DeletedFileInfo& entry) {
  const auto& history = state.deletedFilesHistory.get();
  for (int i = 0; i < history.size(); ++i) {
    if (history[i].matches(entry)) {
      state.deletedFilesHistory.modify([i](QList<DeletedFileInfo>& h) { h.removeAt(i); });
      return;
    }
  }
}

void browseTrashFinishRestore(QELModeState& state, const QString& prefix, const DeletedFileInfo& entry,
                              const BrowseTrashRestore& result, const BrowseTrash::Failed& failed) {
  if (!result.restored) {
    Log::line(prefix + QStringLiteral("文件恢复失败: ") + entry.fileName);
    QString message = QStringLiteral("%1 未能从回收站恢复：%2\n文件夹：%3").arg(entry.fileName, result.error, entry.folderPath);
    if (result.gone) {
      // Another program took it back or removed it: the next undo goes on
      // to the file deleted before.
      browseTrashForget(state, entry);
      Log::line(prefix + QStringLiteral("已从删除历史中移除: ") + entry.fileName);
      message += QStringLiteral("\n这一项已从撤销记录中移除，再次撤销将恢复更早删除的文件。");
    }
    // Otherwise the undo entry stays for another try once its name is free.
    if (failed) failed(message);
    return;
  }
  Log::line(prefix + QStringLiteral("文件恢复成功: ") + entry.fileName);

  // The entry may come from another folder than the one shown: only a shown
  // folder gets the name and the tags back in its lists.
  const bool shown = browseTrashSameFolder(state.originalFolderPath.get(), entry.folderPath);
  if (result.tagsNow) {
    if (shown)
      state.fileTags.modify([&](auto& m) {
        if (result.tagsNow->isEmpty()) m.remove(entry.fileName);
        else m.insert(entry.fileName, *result.tagsNow);
      });
  } else if (!entry.originalTags || entry.originalTags->isEmpty()) {
    Log::line(prefix + QStringLiteral("没有保存的标签，跳过标签恢复"));
  } else {
    if (shown) state.fileTags.modify([&](auto& m) { m.insert(entry.fileName, *entry.originalTags); });
    Log::line(prefix + QStringLiteral("标签恢复完成"));
  }

  state.showRestoreIndicator();
  const int listed = shown ? int(state.imageFiles->indexOf(entry.fileName)) : -1;
  if (shown && listed < 0) {
    state.restoreFile(entry);
  } else {
    // Not shown (or, oddly, still listed): take the entry off the history
    // without touching the list of another folder.
    browseTrashForget(state, entry);
    if (listed >= 0) state.selectedImageIndex = listed;
    if (!shown) Log::line(prefix + QStringLiteral("文件已恢复到原文件夹: ") + entry.folderPath);
  }
  Log::line(prefix + QStringLiteral("恢复操作完成"));
}

}  // namespace

BrowseTrash::BrowseTrash(QELModeState& state) : QObject(&state), m_state(state) {}

BrowseTrash& BrowseTrash::of(QELModeState& state) {
  if (auto* kept = state.findChild<BrowseTrash*>(QString(), Qt::FindDirectChildrenOnly)) return *kept;
  return *new BrowseTrash(state);
}

void BrowseTrash::deleteSelected(const QString& prefix, Failed failed) {
  const auto picked =
      m_state.actionTarget(m_state.selectedImageIndex.get(), [&prefix](const QString& text) { Log::line(prefix + text); });
  if (!picked) return;
  Log::line(prefix + QStringLiteral("准备删除文件: %1 [%2]").arg(picked->fileName).arg(picked->index));

  BrowseTrashTimings timings;
  timings.t0 = BrowseTrashClock::now();
  // The key handler returns first; the list is marked busy from the main queue.
  Background::onMain(this, [this] {
    m_state.isDeleting = true;
    m_state.isBulkListUpdate = true;
  });
  timings.t1 = BrowseTrashClock::now();

  // Everything the worker needs is taken here, on the main thread.
  const QString folder = picked->folder;
  const QString fileName = picked->fileName;
  const auto bookmark = m_state.folderBookmarkData.get();
  const int index = picked->index;
  Background::run(
      &FileActionWorker::pool(), this,
      [prefix, folder, fileName, bookmark, index, timings] {
        return browseTrashMoveFile(prefix, folder, fileName, bookmark, index, timings);
      },
      [this, prefix, failed = std::move(failed)](const BrowseTrashMove& move) {
        browseTrashFinishDelete(m_state, prefix, move, failed);
      });
}

void BrowseTrash::restoreLastDeleted(const QString& prefix, Failed failed) {
  Log::line(prefix + QStringLiteral("执行恢复文件操作"));
  const auto& history = m_state.deletedFilesHistory.get();
  const auto last = std::find_if(history.cbegin(), history.cend(), [this](const DeletedFileInfo& candidate) {
    return std::none_of(m_restoring.cbegin(), m_restoring.cend(),
                        [&](const DeletedFileInfo& busy) { return busy.matches(candidate); });
  });  // newest first
  if (last == history.cend()) {
    Log::line(prefix + QStringLiteral("没有可恢复的删除文件"));
    return;
  }
  const DeletedFileInfo entry = *last;
  Log::line(prefix + QStringLiteral("准备恢复文件: %1 [%2]").arg(entry.fileName).arg(entry.originalIndex));
  m_restoring.append(entry);
  Background::run(
      &FileActionWorker::pool(), this, [prefix, entry] { return browseTrashRestoreFile(prefix, entry); },
      [this, prefix, entry, failed = std::move(failed)](const BrowseTrashRestore& result) {
        m_restoring.removeIf([&](const DeletedFileInfo& busy) { return busy.matches(entry); });
        browseTrashFinishRestore(m_state, prefix, entry, result, failed);
      });
}
