#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <QRegularExpression>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "TestSupport.h"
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
            "FileDeleteService - 解析书签数据失败: " + gone + ": " + QString::fromLocal8Bit(std::strerror(ENOENT)));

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
