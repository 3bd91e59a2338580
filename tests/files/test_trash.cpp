#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QRegularExpression>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include "AllowBlocking.h"
#include "EnvOverride.h"
#include "OrdinaryUser.h"
#include "TestSupport.h"
#include "platform/FileAccess.h"
#include "platform/Bookmark.h"
#include "platform/Trash.h"
#include "services/files/FileDeleteService.h"

namespace {

void trashWrite(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

QByteArray trashRead(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

TEST(FileDeleteService, DeleteToTrashAndRestoreExactlyThatItem) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  ASSERT_TRUE(Trash::homeTrashPath().startsWith(TestSupport::sandboxRoot()));
  const QString dir = TestSupport::makeTempDir("del");
  trashWrite(dir + "/IMG_1.JPG", "first");
  const auto bookmark = Bookmark::create(dir);

  TestSupport::LogCapture log;
  const auto [ok, trashURL] = FileDeleteService().deleteFile("IMG_1.JPG", dir, bookmark);
  ASSERT_TRUE(ok);
  ASSERT_TRUE(trashURL);
  const QString inTrash = trashURL->toLocalFile();
  EXPECT_TRUE(inTrash.startsWith(Trash::homeTrashPath() + "/files/"));
  EXPECT_FALSE(QFile::exists(dir + "/IMG_1.JPG"));
  EXPECT_EQ(trashRead(inTrash), "first");
  const QStringList lines = log.lines();
  ASSERT_EQ(lines.size(), 8);
  EXPECT_EQ(lines[0], "FileDeleteService - 开始删除文件: IMG_1.JPG");
  EXPECT_EQ(lines[1], "FileDeleteService - 使用书签数据解析文件夹URL成功");
  EXPECT_TRUE(lines[2].startsWith("PERF-DEL: resolveBookmark="));
  EXPECT_TRUE(lines[3].startsWith("PERF-DEL: startScope="));
  EXPECT_EQ(lines[4], "FileDeleteService - 成功将文件移动到废纸篓: IMG_1.JPG");
  EXPECT_EQ(lines[5], "FileDeleteService - 文件在废纸篓中的位置: " + inTrash);
  EXPECT_TRUE(lines[6].startsWith("PERF-DEL: trashOp="));
  EXPECT_TRUE(lines[7].contains(QRegularExpression("^PERF-DEL: total=\\d+\\.\\d{3} s$")));

  // A second same-named file lands in the Trash under another name; restoring
  // the first one brings back exactly its bytes.
  trashWrite(dir + "/IMG_1.JPG", "second");
  const auto second = FileDeleteService().deleteFile("IMG_1.JPG", dir, std::nullopt);
  ASSERT_TRUE(second.first);
  EXPECT_NE(second.second->toLocalFile(), inTrash);

  log.clear();
  ASSERT_TRUE(FileDeleteService().restoreFile(dir, "IMG_1.JPG", bookmark, trashURL));
  EXPECT_EQ(trashRead(dir + "/IMG_1.JPG"), "first");
  EXPECT_FALSE(QFileInfo::exists(inTrash));
  EXPECT_FALSE(QFileInfo::exists(*Trash::infoPathFor(inTrash))) << "its .trashinfo is gone";
  EXPECT_TRUE(log.contains("FileDeleteService - 成功恢复文件: IMG_1.JPG"));
  EXPECT_EQ(log.lines().last(), "FileDeleteService - 文件恢复完成，准备恢复系统标签 (若有)");
  EXPECT_EQ(Bookmark::accessCount(dir), 0);

  // The other one cannot come back over it: both files stay intact.
  log.clear();
  EXPECT_FALSE(FileDeleteService().restoreFile(dir, "IMG_1.JPG", std::nullopt, second.second));
  EXPECT_EQ(trashRead(dir + "/IMG_1.JPG"), "first");
  EXPECT_EQ(trashRead(second.second->toLocalFile()), "second");
  EXPECT_TRUE(QFileInfo::exists(*Trash::infoPathFor(second.second->toLocalFile())));
  EXPECT_TRUE(log.lines().last().startsWith("FileDeleteService - 错误详情: "));
  EXPECT_TRUE(log.contains("FileDeleteService - 恢复文件时发生错误: 目标位置已存在同名项目: " + dir + "/IMG_1.JPG"));
}

TEST(FileDeleteService, FailuresLeaveFilesWhereTheyAre) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  const QString dir = TestSupport::makeTempDir("delfail");
  trashWrite(dir + "/a.jpg", "a");
  const auto bookmark = Bookmark::create(dir);

  TestSupport::LogCapture log;
  // A vanished file.
  auto r = FileDeleteService().deleteFile("none.jpg", dir, std::nullopt);
  EXPECT_FALSE(r.first);
  EXPECT_FALSE(r.second);
  EXPECT_TRUE(log.lines().filter("FileDeleteService - 删除文件时发生错误: ").size() == 1);
  EXPECT_EQ(log.lines().filter("PERF-DEL: trashOp").size(), 0);

  // Names that would leave the folder.
  for (const QString& bad : {QString("../a.jpg"), QString(".."), QString("")}) {
    SCOPED_TRACE("name \"" + bad.toStdString() + "\"");
    EXPECT_FALSE(FileDeleteService().deleteFile(bad, dir, std::nullopt).first);
    EXPECT_FALSE(FileDeleteService().restoreFile(dir, bad, std::nullopt, std::nullopt));
  }
  EXPECT_TRUE(QFile::exists(dir + "/a.jpg"));

  // A folder that is gone: no bookmark resolves, nothing is tried by path.
  const QString gone = TestSupport::makeTempDir("gone");
  const auto goneMark = Bookmark::create(gone);
  trashWrite(gone + "/x.jpg", "x");
  const QString moved = gone + "-moved-elsewhere";
  QDir().mkpath(moved);
  QFile::rename(gone + "/x.jpg", moved + "/x.jpg");
  QDir(gone).removeRecursively();
  log.clear();
  EXPECT_FALSE(FileDeleteService().deleteFile("x.jpg", gone, goneMark).first);
  // The line gives the error's own description.
  EXPECT_EQ(log.lines().last(),
            "FileDeleteService - 解析书签数据失败: " + gone + ": " + FileAccess::userReason(ENOENT));

  // Restoring without a saved Trash item, or from a path that is no Trash
  // item, moves nothing.
  log.clear();
  EXPECT_FALSE(FileDeleteService().restoreFile(dir, "b.jpg", bookmark, std::nullopt));
  EXPECT_TRUE(log.contains("FileDeleteService - 没有保存的废纸篓文件路径，将尝试查找"));
  EXPECT_EQ(log.lines().last(), "FileDeleteService - 所有恢复方法都失败了");
  const QString elsewhere = TestSupport::makeTempDir("notrash") + "/b.jpg";
  trashWrite(elsewhere, "user file");
  EXPECT_FALSE(FileDeleteService().restoreFile(dir, "b.jpg", bookmark, QUrl::fromLocalFile(elsewhere)));
  EXPECT_TRUE(QFile::exists(elsewhere));
  EXPECT_FALSE(QFile::exists(dir + "/b.jpg"));
  // The reason a user may read names the Trash as Linux desktops do.
  QString why;
  EXPECT_FALSE(Trash::restore(elsewhere, dir + "/b.jpg", &why));
  EXPECT_EQ(why, "不是回收站中的项目: " + elsewhere);

  // The Trash was emptied in between.
  const auto trashed = FileDeleteService().deleteFile("a.jpg", dir, bookmark);
  ASSERT_TRUE(trashed.first);
  QFile::remove(trashed.second->toLocalFile());
  log.clear();
  EXPECT_FALSE(FileDeleteService().restoreFile(dir, "a.jpg", bookmark, trashed.second));
  EXPECT_TRUE(log.contains("FileDeleteService - 废纸篓文件不存在: " + trashed.second->toLocalFile()));
}

namespace {

// While it lives, the Trash's info entries are written through `writer`.
struct TrashInfoWriterScope {
  explicit TrashInfoWriterScope(Trash::InfoWriter writer) { Trash::setInfoWriter(std::move(writer)); }
  ~TrashInfoWriterScope() { Trash::setInfoWriter({}); }
};

QStringList trashInfoEntries() {
  return QDir(Trash::homeTrashPath() + "/info").entryList(QDir::Files | QDir::Hidden);
}

}  // namespace

// The entry is written whole before the item moves: it names where the item
// came from (percent-encoded, absolute in the home Trash) and when, and the
// item is still in its folder while the entry is written.
TEST(Trash, TheEntryIsWholeBeforeTheItemMoves) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  const QString dir = TestSupport::makeTempDir("entry");
  const QString name = QStringLiteral("夏日 100%.JPG");
  const QString path = dir + "/" + name;
  trashWrite(path, "picture");
  bool inPlaceWhileWritten = false;
  TrashInfoWriterScope scope([&](int fd, const QByteArray& bytes) {
    inPlaceWhileWritten = QFile::exists(path);
    return ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size() ? 0 : errno;
  });
  QString error;
  const auto inTrash = Trash::moveToTrash(path, &error);
  ASSERT_TRUE(inTrash) << error.toStdString();
  EXPECT_TRUE(inPlaceWhileWritten);
  EXPECT_FALSE(QFile::exists(path));
  EXPECT_EQ(trashRead(*inTrash), "picture");
  const QByteArray entry = trashRead(*Trash::infoPathFor(*inTrash));
  const QString canonical = QFileInfo(dir).canonicalFilePath() + "/" + name;
  const QRegularExpression form(QStringLiteral("^\\[Trash Info\\]\\nPath=(.+)\\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\n$"));
  const auto m = form.match(QString::fromLatin1(entry));
  ASSERT_TRUE(m.hasMatch()) << entry.toStdString();
  EXPECT_EQ(m.captured(1).toLatin1(), QUrl::toPercentEncoding(canonical, "/"));
  EXPECT_TRUE(m.captured(1).contains("%25") && m.captured(1).contains("%20")) << m.captured(1).toStdString();
  EXPECT_EQ(Trash::originalPath(*inTrash), canonical);
  ASSERT_TRUE(Trash::restore(*inTrash, path, &error)) << error.toStdString();
  EXPECT_EQ(trashRead(path), "picture");

  // An item taken out of the Trash by hand: the restore is refused and its
  // entry, which now describes nothing, goes with the refusal.
  const auto again = Trash::moveToTrash(path, &error);
  ASSERT_TRUE(again) << error.toStdString();
  const QString info = *Trash::infoPathFor(*again);
  ASSERT_TRUE(QFile::remove(*again));
  EXPECT_FALSE(Trash::restore(*again, path, &error));
  EXPECT_EQ(error, QStringLiteral("回收站中已没有这个文件"));
  EXPECT_FALSE(QFile::exists(info));
  EXPECT_FALSE(QFile::exists(path));
}

// A full disk (or any failed write of the entry, a short one included):
// the file stays where it was, no entry is left, and the reason is told in
// words a photographer can act on.
TEST(Trash, AnEntryThatCannotBeWrittenLeavesTheFileWhereItWas) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  const QString dir = TestSupport::makeTempDir("full");
  const struct {
    const char* what;
    int err;
    bool half;
    QString reason;
  } cases[] = {
      {"a full disk part-way", ENOSPC, true, QStringLiteral("磁盘已满")},
      {"a full quota", EDQUOT, false, QStringLiteral("磁盘已满")},
      {"a write cut short", 0, true, QStringLiteral("磁盘已满")},
      {"a card gone read-only", EROFS, false, QStringLiteral("只读")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QString path = dir + "/IMG_1.JPG";
    trashWrite(path, "picture");
    const QStringList before = trashInfoEntries();
    TrashInfoWriterScope scope([&](int fd, const QByteArray& bytes) {
      if (c.half && ::write(fd, bytes.constData(), size_t(bytes.size() / 2)) < 0) return errno;
      return c.err;
    });
    QString error;
    EXPECT_FALSE(Trash::moveToTrash(path, &error));
    EXPECT_TRUE(error.contains(c.reason)) << error.toStdString();
    EXPECT_FALSE(error.contains(QString::fromLocal8Bit(std::strerror(c.err ? c.err : ENOSPC)))) << error.toStdString();
    EXPECT_EQ(trashRead(path), "picture");
    EXPECT_EQ(trashInfoEntries(), before) << "no partial entry is left";

    // Through the delete: told, never reported as moved.
    const auto deleted = FileDeleteService().deleteFile("IMG_1.JPG", dir, std::nullopt, &error);
    EXPECT_FALSE(deleted.first);
    EXPECT_TRUE(error.contains(c.reason)) << error.toStdString();
    EXPECT_TRUE(QFile::exists(path));
  }
  // A file that is gone says so.
  QString error;
  EXPECT_FALSE(Trash::moveToTrash(dir + "/none.jpg", &error));
  EXPECT_EQ(error, "文件已不存在");
}

// A volume's own Trash: the shared ".Trash" only when it is a sticky folder
// (never a link), else ".Trash-$uid"; an entry there may record the path
// relative to the volume's top folder, and both forms read back.
TEST(Trash, AVolumeTrashAndBothFormsOfItsPaths) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  const QString uid = QString::number(::geteuid());
  const struct {
    const char* what;
    int sharedKind;  // 0 none, 1 sticky folder, 2 plain folder, 3 link to a sticky folder
    QString want;
  } cases[] = {
      {"no shared Trash", 0, "/.Trash-" + uid},
      {"a sticky shared Trash", 1, "/.Trash/" + uid},
      {"a shared Trash that is not sticky", 2, "/.Trash-" + uid},
      {"a link to a sticky folder", 3, "/.Trash-" + uid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QString top = TestSupport::makeTempDir("volume");
    if (c.sharedKind == 1 || c.sharedKind == 2) {
      ASSERT_TRUE(QDir().mkdir(top + "/.Trash"));
      ASSERT_EQ(::chmod(QFile::encodeName(top + "/.Trash").constData(), c.sharedKind == 1 ? 01777 : 0777), 0);
    } else if (c.sharedKind == 3) {
      ASSERT_TRUE(QDir().mkdir(top + "/elsewhere"));
      ASSERT_EQ(::chmod(QFile::encodeName(top + "/elsewhere").constData(), 01777), 0);
      ASSERT_TRUE(QFile::link(top + "/elsewhere", top + "/.Trash"));
    }
    int err = 0;
    const auto trash = Trash::topDirTrash(top, &err);
    ASSERT_TRUE(trash) << err;
    EXPECT_EQ(*trash, top + c.want);
    EXPECT_TRUE(QFileInfo(*trash + "/files").isDir() && QFileInfo(*trash + "/info").isDir());
    EXPECT_EQ(QFile::permissions(*trash) & 0x0077, 0) << "only the user reads it";

    // Relative and absolute paths in its entries.
    trashWrite(*trash + "/files/a b.jpg", "a");
    trashWrite(*trash + "/info/a b.jpg.trashinfo", "[Trash Info]\nPath=DCIM/a%20b.jpg\nDeletionDate=2026-01-02T03:04:05\n");
    EXPECT_EQ(Trash::originalPath(*trash + "/files/a b.jpg"), top + "/DCIM/a b.jpg");
    trashWrite(*trash + "/files/c.jpg", "c");
    trashWrite(*trash + "/info/c.jpg.trashinfo", "[Trash Info]\nPath=/media/card/c.jpg\nDeletionDate=2026-01-02T03:04:05\n");
    EXPECT_EQ(Trash::originalPath(*trash + "/files/c.jpg"), "/media/card/c.jpg");
    trashWrite(*trash + "/files/empty.jpg", "e");
    trashWrite(*trash + "/info/empty.jpg.trashinfo", "");
    EXPECT_FALSE(Trash::originalPath(*trash + "/files/empty.jpg"));
  }
}

// Root's picture in the user's own folder: the user may move it, so it goes
// to the Trash and comes back whole, still root's.
TEST(Trash, AnotherUsersFileInTheUsersFolderGoesAndComesBackWithItsOwner) {
  TestSupport::runAsOrdinaryUser(
      [](const QString& folder) {
        QDir().mkpath(folder + "/mine");
        TestSupport::writeBytes(folder + "/mine/pic.jpg", "root's picture");
        if (::geteuid() == 0) {
          ASSERT_EQ(::chown(QFile::encodeName(folder + "/mine").constData(), TestSupport::ordinaryUid(),
                            TestSupport::ordinaryGid()),
                    0);
        }
      },
      [](const QString& folder) {
        if (!TestSupport::othersFiles()) GTEST_SKIP() << "another user's file needs the test run as root";
        ScopedAllowBlockingForTesting allow;
        const QString path = folder + "/mine/pic.jpg";
        QString error;
        Trash::Moved moved;
        const auto inTrash = Trash::moveToTrash(path, &error, &moved);
        ASSERT_TRUE(inTrash) << error.toStdString();
        EXPECT_FALSE(QFileInfo::exists(path));
        ASSERT_TRUE(Trash::restore(*inTrash, path, moved, &error)) << error.toStdString();
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(TestSupport::readBytes(path), "root's picture");
        EXPECT_FALSE(QFileInfo::exists(*inTrash));
      });
}

// A volume whose top folder takes nothing (read-only, no permission).
TEST(Trash, AVolumeTopFolderThatTakesNothingHasNoTrash) {
  TestSupport::runAsOrdinaryUser([] {
    ScopedAllowBlockingForTesting allow;
    const QString locked = TestSupport::makeTempDir("locked");
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0500), 0);
    int err = 0;
    EXPECT_FALSE(Trash::topDirTrash(locked, &err));
    EXPECT_EQ(err, EACCES);
    ::chmod(QFile::encodeName(locked).constData(), 0700);
  });
}

// The home Trash cannot be used: the refusal names the Trash's folder that
// refused and whose it is, not the picture's folder (which would take the
// move).
TEST(Trash, ARefusedTrashIsNamedWithItsOwner) {
  TestSupport::runAsOrdinaryUser(
      [](const QString& folder) {
        QDir().mkpath(folder + "/rootsdata/Trash");  // another user's Trash where the user's goes
        QDir().mkpath(folder + "/closed");           // no Trash, and its folder another user's
      },
      [](const QString& folder) {
        if (!TestSupport::othersFiles()) GTEST_SKIP() << "another user's Trash needs the test run as root";
        ScopedAllowBlockingForTesting allow;
        const QString picture = TestSupport::makeTempDir("pics") + "/a.jpg";
        trashWrite(picture, "a picture");
        const struct {
          const char* what;
          QString data;
          QString said;
        } rows[] = {
            {"the Trash is root's", folder + "/rootsdata",
             "无法在这个磁盘上建立回收站：回收站文件夹“" + folder + "/rootsdata/Trash”属于用户 root，不能用作当前用户的回收站"},
            {"the Trash's folder is root's", folder + "/closed",
             "无法在这个磁盘上建立回收站：无法在“" + folder +
                 "/closed”中创建回收站文件夹“Trash”（它属于用户 root，当前用户没有写入权限）"},
        };
        for (const auto& row : rows) {
          SCOPED_TRACE(row.what);
          EnvOverride data("XDG_DATA_HOME", row.data);
          ASSERT_EQ(Trash::homeTrashPath(), row.data + "/Trash");
          QString error;
          EXPECT_FALSE(Trash::moveToTrash(picture, &error));
          EXPECT_EQ(error, row.said);
          EXPECT_EQ(trashRead(picture), "a picture");
        }
      });
}
