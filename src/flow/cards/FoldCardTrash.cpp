#include "flow/cards/FoldCardTrash.h"

#include <QFileInfo>
#include <QThreadPool>

#include "platform/Background.h"
#include "platform/Blocking.h"
#include "platform/FileMoves.h"
#include "platform/Log.h"
#include "platform/Trash.h"
#include "platform/WorkerPools.h"

using DeletedFolderInfo = FoldCardDeleteHistoryManager::DeletedFolderInfo;

namespace FoldCardTrash {

namespace {
QThreadPool* moves() {
  // A move the user confirmed finishes even when the window closes.
  static QThreadPool* pool = WorkerPools::newSerialPool("FoldCardTrash", WorkerPools::Queued::finish);
  return pool;
}
}  // namespace

std::optional<QString> moveFolderToTrash(const QUrl& folder, Trash::Moved* moved, QString* why) {
  QString error;
  const QString path = folder.toLocalFile();
  const std::optional<QString> inTrash = path.isEmpty() ? std::nullopt : Trash::moveToTrash(path, &error, moved);
  if (!inTrash) {
    if (error.isEmpty()) error = QStringLiteral("不是本地文件夹: ") + folder.toString();
    Log::line(QStringLiteral("❌ 移动文件夹到废纸篓失败: ") + error);
    if (why) *why = error;
    return std::nullopt;
  }
  Log::line(QStringLiteral("✅ 文件夹已移动到废纸篓: ") + QFileInfo(path).fileName());
  return inTrash;
}

RestoreOutcome restoreFolderFromTrash(const DeletedFolderInfo& info) {
  Blocking::assertAllowed("FoldCardTrash::restoreFolderFromTrash");
  Log::line(QStringLiteral("🔄 尝试恢复文件夹: ") + info.originalPath);
  RestoreOutcome out;
  const auto movesOn = [&out](const QString& why) {
    out.movesOn = true;
    out.why = why + QStringLiteral("\n这一项已从撤销记录中移除，再次撤销将恢复更早删除的文件夹。");
    return out;
  };
  if (info.trashPath.isEmpty() || !QFileInfo::exists(info.trashPath)) {
    Log::line(QStringLiteral("❌ 废纸篓中未找到文件夹: ") + QFileInfo(info.originalPath).fileName());
    if (info.identity && FileMoves::isSameFolder(*info.identity, info.originalPath)) {
      // Another tool put it back already: it is where the undo would put it.
      Log::line(QStringLiteral("✅ 文件夹已在原位置: ") + info.originalPath);
      out.restored = true;
      return out;
    }
    // A folder of that name there now is not proven ours: another program's, left as it is.
    return movesOn(QStringLiteral("回收站中已没有这个文件夹"));
  }
  QString error;
  bool gone = false;
  // Proven ours by its identity, its time may have moved with what another
  // program did inside it; else its size and time must be as they went.
  Trash::Moved expected = info.moved;
  if (info.identity && FileMoves::isSameFolder(*info.identity, info.trashPath)) expected.size = -1;
  // The entry records the real folder it was in.
  const QString parent = QFileInfo(QFileInfo(info.originalPath).absolutePath()).canonicalFilePath();
  expected.originalPath =
      parent.isEmpty() ? info.originalPath : parent + QLatin1Char('/') + QFileInfo(info.originalPath).fileName();
  if (!Trash::restore(info.trashPath, info.originalPath, expected, &error, &gone)) {
    Log::line(QStringLiteral("❌ 恢复文件夹失败: ") + error);
    // Another program's item in the Trash, or another folder in its place:
    // no later press can do better, and the older ones must stay reachable.
    if (gone) return movesOn(error);
    if (QFileInfo::exists(info.originalPath) || QFileInfo(info.originalPath).isSymLink())
      return movesOn(error + QStringLiteral("\n文件夹仍在回收站中：") + info.trashPath);
    out.why = error;
    return out;
  }
  Log::line(QStringLiteral("✅ 文件夹已从废纸篓恢复: ") + info.originalPath);
  out.restored = true;
  return out;
}

void deleteFolders(const QList<QUrl>& folders, FoldCardDeleteHistoryManager* history,
                   std::function<void(const DeleteOutcome&)> done) {
  // Without a history nobody can go away: the answer always comes.
  Background::run(
      moves(), history,
      [folders] {
        std::pair<QList<DeletedFolderInfo>, QStringList> outcome;
        auto& [moved, refused] = outcome;
        for (const QUrl& url : folders) {
          DeletedFolderInfo info;
          info.folderURL = url;
          info.originalPath = url.toLocalFile();
          info.deletedAt = QDateTime::currentDateTimeUtc();
          QString why;
          if (const auto inTrash = moveFolderToTrash(url, &info.moved, &why)) {
            info.trashPath = *inTrash;
            info.identity = FileMoves::folderIdentityOf(*inTrash);
            moved << info;
          } else {
            refused << QStringLiteral("文件夹“%1”未能移到回收站：%2").arg(QFileInfo(info.originalPath).fileName(), why);
          }
        }
        return outcome;
      },
      [history, done = std::move(done)](const std::pair<QList<DeletedFolderInfo>, QStringList>& outcome) {
        if (history)
          for (const DeletedFolderInfo& info : outcome.first) history->insert(info);
        if (done) done(DeleteOutcome{int(outcome.first.size()), outcome.second});
      });
}

std::optional<DeletedFolderInfo> restoreNewest(FoldCardDeleteHistoryManager* history,
                                               std::function<void(const RestoreOutcome&)> done) {
  // Taken here, on the main thread, at the press: a second press before the
  // first restore has run takes the next record, not the same one again.
  const auto newest = history ? history->takeNewestForRestore() : std::nullopt;
  if (!newest) return std::nullopt;
  Background::run(
      moves(), history, [record = *newest] { return restoreFolderFromTrash(record); },
      [history, id = newest->id, done = std::move(done)](const RestoreOutcome& outcome) {
        history->finishRestore(id, outcome.restored || outcome.movesOn);
        if (done) done(outcome);
      });
  return newest;
}

void waitForMoves() {
  Blocking::assertAllowed("FoldCardTrash::waitForMoves");
  moves()->waitForDone();
}

}  // namespace FoldCardTrash
