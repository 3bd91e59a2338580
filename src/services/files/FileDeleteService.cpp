/*
 * Moves one file to the Trash and later puts that same item back. Both directions settle the
 * folder first (the bookmark's path when one is given), refuse a name that is not a single entry,
 * open access to the folder, let Trash do the move and close access again. Nothing is remembered
 * between them: the caller keeps the Trash URL and the Trash::Moved record that a delete hands out
 * and passes both to the restore. Failures come back as a false result, with the reason written
 * through an optional pointer.
 */
#include "services/files/FileDeleteService.h"

#include <sys/stat.h>

#include <QElapsedTimer>
#include <QFile>

#include "platform/Bookmark.h"
#include "platform/FileAccess.h"
#include "platform/FileMoves.h"
#include "platform/Log.h"
#include "platform/Trash.h"

namespace {

// Nanoseconds become seconds with three decimals: 12000000 for "trashOp" gives "PERF-DEL:
// trashOp=0.012 s".
QString perf(const char* step, qint64 nanoseconds) {
  return QString::asprintf("PERF-DEL: %s=%.3f s", step, double(nanoseconds) / 1e9);
}

// The root already ends in a slash, so "/" and "a.jpg" give "/a.jpg", not "//a.jpg". The name must
// have passed isPlainFileName before it comes here.
QString trashTargetIn(const QString& folder, const QString& name) {
  return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// The trashed file is at `target` again: the same size and time it went with.
bool isBack(const QString& target, const std::optional<Trash::Moved>& moved) {
  // Without a record, or with a negative size in it, nothing can be proved, so the answer is no.
  if (!moved || moved->size < 0) return false;
  struct stat st {};
  // lstat does not follow links, so a link now standing at the target fails the regular-file test,
  // whatever it points to.
  if (::lstat(QFile::encodeName(target).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Both must match, the time to the nanosecond: 2 s and 5 ns make 2000000005. The cast comes
  // before the multiplication so that the sum is done in 64 bits.
  if (qint64(st.st_size) == moved->size &&
      qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec == moved->modifiedNs)
    return true;
  // Changed in place since it came back (turned by us, say): still the file
  // we trashed where its identity proves it.
  return moved->identity && FileMoves::isSameFile(*moved->identity, target);
}

}  // namespace

// Only the whole names "." and ".." are refused, so "..a.jpg" passes. A null character is refused
// because C file calls would end the path there and act on a different, shorter name.
bool FileDeleteService::isPlainFileName(const QString& name) {
  return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
         !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// Gives {true, URL} when the item's place in the Trash is known, {true, nullopt} when it was moved
// but the place is unknown, and {false, nullopt} on failure. A bookmark that does not resolve ends
// the delete; it does not fall back to folderPath, which might hold another file of that name.
std::pair<bool, std::optional<QUrl>> FileDeleteService::deleteFile(const QString& fileName, const QString& folderPath,
                                                                   const std::optional<QByteArray>& bookmarkData,
                                                                   QString* failure, Trash::Moved* moved) const {
  const auto fail = [failure](const QString& why) -> std::pair<bool, std::optional<QUrl>> {
    if (failure) *failure = why;
    return {false, std::nullopt};
  };
  Log::line(QStringLiteral("FileDeleteService - 开始删除文件: %1").arg(fileName));
  QElapsedTimer total;
  total.start();

  QString folder = folderPath;
  if (bookmarkData) {
    QElapsedTimer t;
    t.start();
    QString why;
    const auto resolved = Bookmark::resolve(*bookmarkData, &why);
    if (!resolved) {
      Log::line(QStringLiteral("FileDeleteService - 解析书签数据失败: %1").arg(why));
      return fail(why);
    }
    // The resolved path replaces folderPath for all that follows: the target as well as the start
    // and stop of access.
    folder = resolved->path;
    Log::line(QStringLiteral("FileDeleteService - 使用书签数据解析文件夹URL成功"));
    Log::line(perf("resolveBookmark", t.nsecsElapsed()));
  }
  // Checked before the path is built, so a name like "../x.jpg" never reaches the Trash call.
  if (!isPlainFileName(fileName)) {
    Log::line(QStringLiteral("FileDeleteService - 删除文件时发生错误: %1").arg(QStringLiteral("文件名无效")));
    return fail(QStringLiteral("文件名无效"));
  }
  const QString target = trashTargetIn(folder, fileName);

  QElapsedTimer scope;
  scope.start();
  // From here on each return must first call stopAccessing with this same folder; the returns
  // above have nothing to stop.
  if (!Bookmark::startAccessing(folder)) {
    Log::line(QStringLiteral("FileDeleteService - 无法访问文件夹，可能需要权限"));
    return fail(QStringLiteral("无法访问文件夹，可能需要权限"));
  }
  Log::line(perf("startScope", scope.nsecsElapsed()));

  QElapsedTimer move;
  move.start();
  QString error;
  // Three outcomes: no value means the move failed and `error` says why, an empty string means it
  // was moved to an unknown place, anything else is the item's path in the Trash.
  const auto inTrash = Trash::moveToTrash(target, &error, moved);
  if (!inTrash) {
    Log::line(QStringLiteral("FileDeleteService - 删除文件时发生错误: %1").arg(error));
    Log::line(QStringLiteral("FileDeleteService - 错误详情: %1 (%2)").arg(error, target));
    Bookmark::stopAccessing(folder);
    return fail(error);
  }
  // Read before the log lines below, so that their cost does not count as part of the move.
  const qint64 moveTime = move.nsecsElapsed();
  Log::line(QStringLiteral("FileDeleteService - 成功将文件移动到废纸篓: %1").arg(fileName));
  Log::line(QStringLiteral("FileDeleteService - 文件在废纸篓中的位置: %1")
                .arg(inTrash->isEmpty() ? QStringLiteral("未知") : *inTrash));
  Log::line(perf("trashOp", moveTime));
  Log::line(perf("total", total.nsecsElapsed()));
  Bookmark::stopAccessing(folder);
  // Still a success, but without a URL restoreFile has no item to move back and will fail.
  if (inTrash->isEmpty()) return {true, std::nullopt};
  return {true, QUrl::fromLocalFile(*inTrash)};
}

// Tries the saved Trash path first, and only if that item is gone looks whether the file already
// stands in its old place. The caller should pass the URL and the record from the same delete,
// since the record is what both checks compare against.
bool FileDeleteService::restoreFile(const QString& folderPath, const QString& fileName,
                                    const std::optional<QByteArray>& bookmarkData,
                                    const std::optional<QUrl>& trashFileURL, QString* failure,
                                    const std::optional<Trash::Moved>& moved, bool* gone, bool* alreadyBack) const {
  // Cleared before anything can fail, so the early returns below leave no stale answer in the
  // caller's flags.
  if (gone) *gone = false;
  if (alreadyBack) *alreadyBack = false;
  const auto fail = [failure](const QString& why) {
    if (failure) *failure = why;
    return false;
  };
  Log::line(QStringLiteral("FileDeleteService - 开始恢复文件: %1").arg(fileName));
  Log::line(QStringLiteral("FileDeleteService - 原始文件夹路径: %1").arg(folderPath));

  QString folder = folderPath;
  if (bookmarkData) {
    QString why;
    const auto resolved = Bookmark::resolve(*bookmarkData, &why);
    if (!resolved) {
      Log::line(QStringLiteral("FileDeleteService - 解析书签数据失败: %1").arg(why));
      // The user gets a plain reason, that the original folder no longer exists; the bookmark's
      // own error goes to the log only.
      return fail(QStringLiteral("原文件夹已不存在"));
    }
    folder = resolved->path;
    Log::line(QStringLiteral("FileDeleteService - 使用书签数据解析文件夹URL成功"));
    Log::line(QStringLiteral("FileDeleteService - 解析后的文件夹路径: %1").arg(folder));
  }
  if (!isPlainFileName(fileName)) {
    Log::line(QStringLiteral("FileDeleteService - 恢复文件时发生错误: %1").arg(QStringLiteral("文件名无效")));
    return fail(QStringLiteral("文件名无效"));
  }
  const QString target = trashTargetIn(folder, fileName);
  Log::line(QStringLiteral("FileDeleteService - 目标文件夹路径: %1").arg(folder));
  Log::line(QStringLiteral("FileDeleteService - 目标文件路径: %1").arg(target));
  if (trashFileURL)
    Log::line(QStringLiteral("FileDeleteService - 使用保存的废纸篓文件路径: %1").arg(trashFileURL->toLocalFile()));
  else
    Log::line(QStringLiteral("FileDeleteService - 没有保存的废纸篓文件路径，将尝试查找"));

  if (!Bookmark::startAccessing(folder)) {
    Log::line(QStringLiteral("FileDeleteService - 无法访问文件夹，可能需要权限"));
    return fail(QStringLiteral("无法访问文件夹，可能需要权限"));
  }
  // Kept in a local because the check below needs the answer even when the caller passed no
  // `gone`.
  bool itemGone = false;
  bool ok = restoreUsingSavedTrashPath(fileName, target, trashFileURL, moved, failure, &itemGone);
  if (gone) *gone = itemGone;
  // Needs the item to be gone from the Trash: while it is still there, a file at the target does
  // not turn a failed restore into a success.
  if (!ok && itemGone && isBack(target, moved)) {
    // Another tool put it back already: the file is where the undo would put it.
    Log::line(QStringLiteral("FileDeleteService - 文件已由其他程序恢复到原位置: %1").arg(target));
    // The failed attempt has already set `gone` and a reason, so both are taken back before
    // success is reported.
    if (gone) *gone = false;
    if (failure) failure->clear();
    if (alreadyBack) *alreadyBack = true;
    ok = true;
  } else if (ok) Log::line(QStringLiteral("FileDeleteService - 文件恢复完成，准备恢复系统标签 (若有)"));
  Bookmark::stopAccessing(folder);
  return ok;
}

// Only the item the delete reported is ever moved back: a same-named item
// from another folder or volume, or one another program put there since, is
// never taken instead.
bool FileDeleteService::restoreUsingSavedTrashPath(const QString& fileName, const QString& targetFilePath,
                                                   const std::optional<QUrl>& trashFileURL,
                                                   const std::optional<Trash::Moved>& moved, QString* failure,
                                                   bool* gone) const {
  Log::line(QStringLiteral("FileDeleteService - 使用保存的废纸篓路径恢复文件: %1").arg(fileName));
  if (trashFileURL) {
    const QString inTrash = trashFileURL->toLocalFile();
    Log::line(QStringLiteral("FileDeleteService - 检查废纸篓文件是否存在: %1").arg(inTrash));
    // A URL that is not a local file gives an empty path, which skips the attempt and leaves
    // `gone` untouched.
    if (!inTrash.isEmpty() && FileAccess::kindOf(inTrash) != FileAccess::Kind::missing) {
      QString error;
      bool itemGone = false;
      // With a record the item is checked against it; without one `itemGone` stays false, as that
      // call does not report it.
      const bool restored = moved ? Trash::restore(inTrash, targetFilePath, *moved, &error, &itemGone)
                                  : Trash::restore(inTrash, targetFilePath, &error);
      if (gone) *gone = itemGone;
      if (restored) {
        Log::line(QStringLiteral("FileDeleteService - 成功恢复文件: %1").arg(fileName));
        return true;
      }
      Log::line(QStringLiteral("FileDeleteService - 恢复文件时发生错误: %1").arg(error));
      Log::line(QStringLiteral("FileDeleteService - 错误详情: %1 (%2 -> %3)").arg(error, inTrash, targetFilePath));
      // The log above keeps the raw error. If the item was not reported gone and something stands
      // at the target, the user is told that the name is taken there; otherwise the Trash's error
      // is passed on.
      if (failure)
        *failure = !itemGone && FileAccess::kindOf(targetFilePath) != FileAccess::Kind::missing
                       ? QStringLiteral("原位置已有同名文件")
                       : error;
      return false;
    }
    Log::line(QStringLiteral("FileDeleteService - 废纸篓文件不存在: %1").arg(inTrash));
    // Taken back or removed by another program: no later try finds it.
    if (gone) *gone = !inTrash.isEmpty();
  }
  // Reached with no URL, with an empty path or with the item missing; all three give the user the
  // same reason.
  Log::line(QStringLiteral("FileDeleteService - 所有恢复方法都失败了"));
  if (failure) *failure = QStringLiteral("回收站中已没有这个文件");
  return false;
}
