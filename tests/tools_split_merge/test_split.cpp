// The split on real folder trees: only files move, nothing is replaced, and
// what could not move is reported.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QThread>

#include "FolderTree.h"
#include "TestSupport.h"
#include "tools/SplitTool.h"

using FolderTree::snapshot;
using FolderTree::write;

TEST(SplitTool, FolderNames) {
  const struct {
    const char* name;
    const char* folder;
  } cases[] = {
      {"IMG_0001.JPG", "JPG"}, {"IMG_0002.jpg", "JPG"}, {"A.cr3", "CR3"},   {"clip.MOV", "MOV"},
      {"notes", "UNKNOWN"},    {"name.", "UNKNOWN"},    {"a.b.tif", "TIF"},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitTool::folderNameFor(c.name), c.folder) << c.name;
}

TEST(SplitTool, EachFileGoesToItsExtensionFolderAndHiddenEntriesStay) {
  const QString dir = TestSupport::makeTempDir(QStringLiteral("split"));
  const QStringList names{"IMG_0001.JPG", "IMG_0002.jpg", "IMG_0001.CR3", "notes", "clip.MOV", "name.",
                          ".idx_rollid", ".kelvra_channel_dir.json", ".DS_Store"};
  for (const QString& n : names) write(dir + "/" + n, n.toUtf8());
  write(dir + "/sub/inner.jpg", "inner");
  QDir().mkpath(dir + "/folder.JPG");  // a folder, whatever its name says
  ASSERT_TRUE(QFile::link(dir + "/sub", dir + "/linked.jpg"));
  const auto before = snapshot(dir);

  const SplitTool::Result result = SplitTool::run(dir);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.listed, 6);
  EXPECT_EQ(result.moved, 6);
  EXPECT_EQ(result.failed, 0);
  EXPECT_EQ(result.keptHidden, 3);
  EXPECT_EQ(result.resultFolder, dir);

  const auto after = snapshot(dir);
  const struct {
    const char* path;
    const char* contents;
  } expected[] = {
      {"JPG/IMG_0001.JPG", "IMG_0001.JPG"},
      {"JPG/IMG_0002.jpg", "IMG_0002.jpg"},
      {"CR3/IMG_0001.CR3", "IMG_0001.CR3"},
      {"UNKNOWN/notes", "notes"},
      {"UNKNOWN/name.", "name."},
      {"MOV/clip.MOV", "clip.MOV"},
      {".idx_rollid", ".idx_rollid"},
      {".kelvra_channel_dir.json", ".kelvra_channel_dir.json"},
      {".DS_Store", ".DS_Store"},
      {"sub/inner.jpg", "inner"},
  };
  for (const auto& e : expected) EXPECT_EQ(after.value(e.path), QByteArray(e.contents)) << e.path;
  EXPECT_TRUE(QFileInfo(dir + "/folder.JPG").isDir());
  EXPECT_TRUE(QFileInfo(dir + "/linked.jpg").isSymLink());
  EXPECT_EQ(after.size(), before.size());
  EXPECT_TRUE(FolderTree::nothingLost(before, after));
}

TEST(SplitTool, ATakenNameGetsANumberAndNothingIsReplaced) {
  const QString dir = TestSupport::makeTempDir(QStringLiteral("split"));
  write(dir + "/JPG/photo.jpg", "old");
  write(dir + "/JPG/photo_1.txt", "unrelated");
  write(dir + "/photo.jpg", "first");
  ASSERT_EQ(SplitTool::run(dir).moved, 1);
  write(dir + "/photo.jpg", "second");
  ASSERT_EQ(SplitTool::run(dir).moved, 1);
  write(dir + "/README", "readme");
  write(dir + "/UNKNOWN/README", "older readme");

  const SplitTool::Result result = SplitTool::run(dir);
  EXPECT_EQ(result.moved, 1);
  const auto after = snapshot(dir);
  EXPECT_EQ(after.value("JPG/photo.jpg"), "old");
  EXPECT_EQ(after.value("JPG/photo_1.jpg"), "first");
  EXPECT_EQ(after.value("JPG/photo_2.jpg"), "second");
  EXPECT_EQ(after.value("JPG/photo_1.txt"), "unrelated");
  EXPECT_EQ(after.value("UNKNOWN/README"), "older readme");
  EXPECT_EQ(after.value("UNKNOWN/README_1"), "readme");
  EXPECT_EQ(after.size(), 6);
}

TEST(SplitTool, FailedMovesAreReportedAndTheFilesStay) {
  const QString dir = TestSupport::makeTempDir(QStringLiteral("split"));
  const QString target = TestSupport::makeTempDir(QStringLiteral("target"));
  write(target + "/JPG", "a file where the JPG folder would go");
  write(dir + "/a.jpg", "a");
  write(dir + "/b.JPG", "b");
  write(dir + "/c.cr3", "c");

  const SplitTool::Result result = SplitTool::run(dir, target);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.listed, 3);
  EXPECT_EQ(result.moved, 1);
  EXPECT_EQ(result.failed, 2);
  EXPECT_EQ(result.messages.size(), 2);
  EXPECT_FALSE(result.complete());
  EXPECT_EQ(snapshot(dir).value("a.jpg"), "a");
  EXPECT_EQ(snapshot(dir).value("b.JPG"), "b");
  EXPECT_EQ(snapshot(target).value("CR3/c.cr3"), "c");
  EXPECT_EQ(snapshot(target).value("JPG"), "a file where the JPG folder would go");
  EXPECT_EQ(SplitTool::statusText(result), QStringLiteral("分割完成：共处理 1 个文件，2 个文件未能移动"));
}

TEST(SplitTool, SecondRunMovesOnlyNewFiles) {
  const QString dir = TestSupport::makeTempDir(QStringLiteral("split"));
  write(dir + "/a.jpg", "a");
  ASSERT_EQ(SplitTool::run(dir).moved, 1);
  write(dir + "/b.jpg", "b");
  const SplitTool::Result second = SplitTool::run(dir);
  EXPECT_EQ(second.listed, 1);
  EXPECT_EQ(snapshot(dir), (QMap<QString, QByteArray>{{"JPG/a.jpg", "a"}, {"JPG/b.jpg", "b"}}));
}

TEST(SplitTool, OnlyFoldersCompletesWithNothingAndAMissingFolderFails) {
  const QString dir = TestSupport::makeTempDir(QStringLiteral("split"));
  QDir().mkpath(dir + "/A");
  const SplitTool::Result empty = SplitTool::run(dir);
  EXPECT_TRUE(empty.complete());
  EXPECT_EQ(empty.listed, 0);
  EXPECT_EQ(SplitTool::completionText(empty), QStringLiteral("分割完成：共处理 0 个文件，结果保存在：") + dir);

  const SplitTool::Result missing = SplitTool::run(dir + "/nope");
  EXPECT_FALSE(missing.ok());
  EXPECT_TRUE(SplitTool::failureText(missing).startsWith(QStringLiteral("分割失败：")));
  EXPECT_GT(SplitTool::failureText(missing).size(), 5);
}

TEST(SplitTool, RunAsyncAnswersOnTheGuiThread) {
  const QString dir = TestSupport::makeTempDir(QStringLiteral("split"));
  for (int i = 0; i < 3; ++i) write(dir + QStringLiteral("/f%1.jpg").arg(i), "x");
  QObject context;
  QList<int> steps;
  bool done = false;
  bool onGui = true;
  SplitTool::runAsync(
      dir, {}, &context,
      [&](int handled, int total) {
        onGui = onGui && QThread::currentThread() == context.thread();
        EXPECT_EQ(total, 3);
        steps << handled;
      },
      [&](const SplitTool::Result& r) {
        onGui = onGui && QThread::currentThread() == context.thread();
        EXPECT_EQ(r.moved, 3);
        done = true;
      });
  ASSERT_TRUE(TestSupport::waitUntil([&] { return done; }));
  EXPECT_TRUE(onGui);
  EXPECT_EQ(steps, (QList<int>{1, 2, 3}));
}
