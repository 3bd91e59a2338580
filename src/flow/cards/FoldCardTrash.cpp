#include "flow/cards/FoldCardTrash.h"

#include <QFileInfo>
#include <QThreadPool>

#include "platform/Background.h"
#include "platform/Blocking.h"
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

std::optional<QString> moveFolderToTrash(const QUrl& folder) {
  QString error;
  const QString path = folder.toLocalFile();
  const std::optional<QString> inTrash = path.isEmpty() ? std::nullopt : Trash::moveToTrash(path, &error);
  if (!inTrash) {
    if (error.isEmpty()) error = QStringLiteral("不是本地文件夹: ") + folder.toString();
    Log::line(QStringLiteral("❌ 移动文件夹到废纸篓失败: ") + error);
    return std::nullopt;
  }
  Log::line(QStringLiteral("✅ 文件夹已移动到废纸篓: ") + QFileInfo(path).fileName());
  return inTrash;
}

bool restoreFolderFromTrash(const DeletedFolderInfo& info) {
  Blocking::assertAllowed("FoldCardTrash::restoreFolderFromTrash");
  Log::line(QStringLiteral("🔄 尝试恢复文件夹: ") + info.originalPath);
  if (info.trashPath.isEmpty() || !QFileInfo::exists(info.trashPath)) {
    Log::line(QStringLiteral("❌ 废纸篓中未找到文件夹: ") + QFileInfo(info.originalPath).fileName());
    return false;
  }
  QString error;
  if (!Trash::restore(info.trashPath, info.originalPath, &error)) {
    Log::line(QStringLiteral("❌ 恢复文件夹失败: ") + error);
    return false;
  }
  Log::line(QStringLiteral("✅ 文件夹已从废纸篓恢复: ") + info.originalPath);
  return true;
}

void deleteFolders(const QList<QUrl>& folders, FoldCardDeleteHistoryManager* history,
                   std::function<void(int moved)> done) {
  // Without a history nobody can go away: the answer always comes.
  Background::run(
      moves(), history,
      [folders] {
        QList<DeletedFolderInfo> moved;
        for (const QUrl& url : folders) {
          DeletedFolderInfo info;
          info.folderURL = url;
          info.originalPath = url.toLocalFile();
          info.deletedAt = QDateTime::currentDateTimeUtc();
          if (const auto inTrash = moveFolderToTrash(url)) {
            info.trashPath = *inTrash;
            moved << info;
          }
        }
        return moved;
      },
      [history, done = std::move(done)](const QList<DeletedFolderInfo>& moved) {
        if (history)
          for (const DeletedFolderInfo& info : moved) history->insert(info);
        if (done) done(int(moved.size()));
      });
}

std::optional<DeletedFolderInfo> restoreNewest(FoldCardDeleteHistoryManager* history,
                                               std::function<void(bool restored)> done) {
  // Taken here, on the main thread, at the press: a second press before the
  // first restore has run takes the next record, not the same one again.
  const auto newest = history ? history->takeNewestForRestore() : std::nullopt;
  if (!newest) return std::nullopt;
  Background::run(
      moves(), history, [record = *newest] { return restoreFolderFromTrash(record); },
      [history, id = newest->id, done = std::move(done)](bool restored) {
        history->finishRestore(id, restored);
        if (done) done(restored);
      });
  return newest;
}

void waitForMoves() {
  Blocking::assertAllowed("FoldCardTrash::waitForMoves");
  moves()->waitForDone();
}

}  // namespace FoldCardTrash
