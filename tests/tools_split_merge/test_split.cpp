// The split on real folder trees: only files move, nothing is replaced, and
// what could not move is reported.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QThread>
#include <cerrno>
#include <functional>

#include "FolderTree.h"
#include "OrdinaryUser.h"
#include "TestSupport.h"
#include "platform/FileAccess.h"
#include "tools/SplitTool.h"

using FolderTree::snapshot;
using FolderTree::write;

// The type folder is the text after the last dot, in capitals, so "a.b.tif" goes to TIF and both
// .JPG and .jpg share one folder. A name with no dot, or with nothing after its last dot like
// "name.", falls to UNKNOWN.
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
  // Six visible files and three whose names begin with a dot: the counts below (listed 6,
  // keptHidden 3) come straight from this list.
  const QStringList names{"IMG_0001.JPG", "IMG_0002.jpg", "IMG_0001.CR3", "notes", "clip.MOV", "name.",
                          ".idx_rollid", ".kelvra_channel_dir.json", ".DS_Store"};
  // Each file holds its own name as contents, so the table below can tell which file landed at a
  // path even after a move.
  for (const QString& n : names) write(dir + "/" + n, n.toUtf8());
  write(dir + "/sub/inner.jpg", "inner");
  QDir().mkpath(dir + "/folder.JPG");  // a folder, whatever its name says
  // A link whose name ends in .jpg must be neither followed nor moved. Like the subfolders, it
  // enters neither the listed nor the hidden count.
  ASSERT_TRUE(QFile::link(dir + "/sub", dir + "/linked.jpg"));
  const auto before = snapshot(dir);

  const SplitTool::Result result = SplitTool::run(dir);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.listed, 6);
  EXPECT_EQ(result.moved, 6);
  EXPECT_EQ(result.failed, 0);
  EXPECT_EQ(result.keptHidden, 3);
  // The split works in place: the result folder is the chosen folder itself, with the type folders
  // made inside it.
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
  // value() gives empty bytes for a path that is absent, and no expected contents are empty, so a
  // missing file fails here just as a wrong one does.
  for (const auto& e : expected) EXPECT_EQ(after.value(e.path), QByteArray(e.contents)) << e.path;
  EXPECT_TRUE(QFileInfo(dir + "/folder.JPG").isDir());
  EXPECT_TRUE(QFileInfo(dir + "/linked.jpg").isSymLink());
  // An equal count rules out a file that was copied and left behind: each move takes one path away
  // and adds one.
  EXPECT_EQ(after.size(), before.size());
  EXPECT_TRUE(FolderTree::nothingLost(before, after));
}

// Three runs build on each other. The first finds JPG/photo.jpg taken and uses photo_1.jpg; the
// second finds both taken and uses photo_2.jpg; the third shows the number going at the very end
// when the name has no extension, README to README_1.
TEST(SplitTool, ATakenNameGetsANumberAndNothingIsReplaced) {
  const QString dir = TestSupport::makeTempDir(QStringLiteral("split"));
  write(dir + "/JPG/photo.jpg", "old");
  // Same stem but another extension: the number is free as long as the full name is, so this file
  // must not push photo.jpg on to photo_2.jpg.
  write(dir + "/JPG/photo_1.txt", "unrelated");
  write(dir + "/photo.jpg", "first");
  // The run has to empty the photo.jpg slot before the next write, or that write would land on the
  // file still waiting there; hence ASSERT and not EXPECT.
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
  // Four files under JPG and two under UNKNOWN: everything written is still there once.
  EXPECT_EQ(after.size(), 6);
}

// A type folder is a real folder inside the chosen one: a link (wherever it
// leads) or a file at its name stops the split before anything moves, and
// the message names it.
TEST(SplitTool, ALinkOrAFileWhereATypeFolderGoesIsRefused) {
  const QString outside = TestSupport::makeTempDir(QStringLiteral("outside"));
  const struct {
    const char* what;
    std::function<void(const QString& dir)> plant;
    const char* text;
  } cases[] = {
      {"a link to a folder elsewhere", [&](const QString& dir) { QFile::link(outside, dir + "/JPG"); },
       "分割失败：“JPG” 是符号链接，不是文件夹"},
      {"a dangling link", [](const QString& dir) { QFile::link(dir + "/gone", dir + "/JPG"); },
       "分割失败：“JPG” 是符号链接，不是文件夹"},
      {"a link to a folder inside", [](const QString& dir) {
         QDir().mkpath(dir + "/sub");
         QFile::link(dir + "/sub", dir + "/CR3");
       },
       "分割失败：“CR3” 是符号链接，不是文件夹"},
      {"a file of that name", [](const QString& dir) { write(dir + "/JPG", "a file where the folder goes"); },
       "分割失败：“JPG” 不是文件夹"},
  };
  // A fresh folder for each case, since the planted entry would otherwise still be there for the
  // next one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QString dir = TestSupport::makeTempDir(QStringLiteral("split"));
    write(dir + "/a.jpg", "a");
    write(dir + "/b.JPG", "b");
    // This file makes CR3 a needed type folder, so the link planted at CR3 is in the way. In the
    // JPG cases it is a file that could have moved, and its staying put shows the refusal covers
    // the whole run.
    write(dir + "/c.cr3", "c");
    c.plant(dir);
    const auto before = snapshot(dir);

    const SplitTool::Result result = SplitTool::run(dir);
    EXPECT_FALSE(result.ok());
    // A refusal sets ok() to false as well; a run that starts but cannot move its files keeps ok()
    // true, as the read-only test below expects.
    EXPECT_TRUE(result.failedOutright());
    EXPECT_EQ(result.moved, 0);
    EXPECT_EQ(SplitTool::statusText(result), QString::fromUtf8(c.text));
    EXPECT_EQ(SplitTool::failureText(result), QString::fromUtf8(c.text));
    EXPECT_EQ(snapshot(dir), before);
    // Nothing may be written through the link into the folder it leads to.
    EXPECT_TRUE(snapshot(outside).isEmpty());
  }
}

// A folder the split cannot write to moves nothing, and says so and why.
// Root writes through permission bits, so there it is a read-only mount.
TEST(SplitTool, AReadOnlyFolderFailsAndSaysWhy) {
  const QString dir = TestSupport::makeTempDir(QStringLiteral("readonly"));
  const bool root = ::geteuid() == 0;
  // The mount comes before the files are written, because mounting over a folder hides what it
  // held. It starts writable so they can be put in. The skip returns before Restore exists, so a
  // failed mount is never unmounted.
  if (root && ::mount("tmpfs", QFile::encodeName(dir).constData(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here";
  // Undoes the mount or the permission change in its destructor, so it also happens when an ASSERT
  // below returns early.
  struct Restore {
    QString dir;
    bool root;
    ~Restore() {
      if (root) ::umount2(QFile::encodeName(dir).constData(), MNT_DETACH);
      else QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
  } restore{dir, root};
  write(dir + "/a.jpg", "a");
  write(dir + "/b.JPG", "b");
  // Remounting only changes the flags of the mount already there, so source and type can be null.
  // Without root, dropping the owner's write bit has the same effect on the folder.
  if (root)
    ASSERT_EQ(::mount(nullptr, QFile::encodeName(dir).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  else
    ASSERT_TRUE(QFile::setPermissions(dir, QFile::ReadOwner | QFile::ExeOwner));

  const SplitTool::Result result = SplitTool::run(dir);
  EXPECT_TRUE(result.ok());
  EXPECT_TRUE(result.failedOutright());
  EXPECT_EQ(result.moved, 0);
  // Both files need the same JPG folder that cannot be made; each counts as a failure, but the
  // text gives the reason once.
  EXPECT_EQ(result.failed, 2);
  // The two setups fail with different errors: EROFS from a read-only mount, EACCES from the
  // missing write bit.
  const QString reason = FileAccess::userReason(root ? EROFS : EACCES);
  const QString text =
      QStringLiteral("分割失败：2 个文件未能移动，原因：无法创建文件夹 “JPG”：文件夹“") + dir + "”不能写入（" + reason + "）";
  EXPECT_EQ(SplitTool::statusText(result), text);
  EXPECT_EQ(SplitTool::completionText(result), text);
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ(snapshot(dir), (QMap<QString, QByteArray>{{"a.jpg", "a"}, {"b.JPG", "b"}}));
}

// Another user's folder: the split names it and whose it is, for the type
// folder it cannot make and for the files it cannot take out.
TEST(SplitTool, AnotherUsersFolderIsNamedWithItsOwner) {
  TestSupport::runAsOrdinaryUser(
      [](const QString& folder) {
        write(folder + "/shoot/a.jpg", "a");
        QDir().mkpath(folder + "/shoot/JPG");
        // Only the JPG folder is handed to the ordinary user; "shoot" stays with root. The target
        // can then be written, but taking a.jpg out also needs write access to the folder it
        // leaves, so the message must name "shoot" and not JPG.
        if (::geteuid() == 0) {
          ASSERT_EQ(::chown(QFile::encodeName(folder + "/shoot/JPG").constData(), TestSupport::ordinaryUid(),
                            TestSupport::ordinaryGid()),
                    0);
        }
      },
      [](const QString& folder) {
        if (!TestSupport::othersFiles()) GTEST_SKIP() << "another user's folder needs the test run as root";
        const QString dir = folder + "/shoot";
        const SplitTool::Result result = SplitTool::run(dir);
        EXPECT_EQ(result.moved, 0);
        EXPECT_EQ(result.failed, 1);
        EXPECT_EQ(SplitTool::statusText(result),
                  "分割失败：1 个文件未能移动，原因：文件夹“" + dir + "”不能写入（它属于用户 root，当前用户没有写入权限）");
      });
}

// Some files moved, one did not (it vanished mid-run): the run is partial,
// not done, and names the reason.
TEST(SplitTool, APartialRunSaysWhatFailedAndWhy) {
  const QString dir = TestSupport::makeTempDir(QStringLiteral("split"));
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) write(dir + "/" + name, name);
  QString vanished;
  // The progress callback runs during the split. After the first file is handled, two are still in
  // the folder; one is removed before its turn, so of three files two move and one fails.
  const SplitTool::Result result = SplitTool::run(dir, {}, [&](int done, int) {
    if (done != 1) return;
    vanished = QDir(dir).entryList(QDir::Files).value(0);
    QFile::remove(dir + "/" + vanished);
  });
  // Guards the setup: an empty name would mean no file was left to remove at that step.
  ASSERT_FALSE(vanished.isEmpty());
  EXPECT_TRUE(result.partial());
  EXPECT_FALSE(result.failedOutright());
  EXPECT_EQ(result.moved, 2);
  EXPECT_EQ(result.failed, 1);
  // The same failure text is used by both messages: the status appends it after a comma, the
  // completion text puts it in brackets after the result folder.
  const QString failures = QStringLiteral("1 个文件未能移动，原因：") + FileAccess::userReason(ENOENT);
  EXPECT_EQ(SplitTool::statusText(result), QStringLiteral("分割未完成：共处理 2 个文件，") + failures);
  EXPECT_EQ(SplitTool::completionText(result),
            QStringLiteral("分割未完成：共处理 2 个文件，结果保存在：") + dir + "（" + failures + "）");
  EXPECT_EQ(snapshot(dir).size(), 2);
}

// A name on disk that is not valid UTF-8 decodes to a text that names no
// file: it stays, is counted as failed with the real reason, and makes no
// type folder of its own.
TEST(SplitTool, AFileWhoseNameIsNotUtf8StaysAndSaysWhy) {
  const QString dir = TestSupport::makeTempDir(QStringLiteral("split"));
  write(dir + "/a.jpg", "a");
  // The paths are built from bytes because a QString cannot carry the invalid byte 0xff or 0xfe
  // through to the disk unchanged.
  const QByteArray bytes = QFile::encodeName(dir + "/");
  for (const QByteArray& name : {QByteArray("bad\xff.jpg"), QByteArray("bad\xfe.cr3")})
    ASSERT_TRUE(FolderTree::writeBytesNamed(bytes + name, name));

  const SplitTool::Result result = SplitTool::run(dir);
  EXPECT_EQ(result.listed, 3);
  EXPECT_EQ(result.moved, 1);
  EXPECT_EQ(result.failed, 2);
  EXPECT_EQ(result.messages.size(), 2);
  EXPECT_EQ(SplitTool::statusText(result),
            QStringLiteral("分割未完成：共处理 1 个文件，2 个文件未能移动，原因：文件名不是有效的 UTF-8"));
  EXPECT_EQ(snapshot(dir).value("JPG/a.jpg"), "a");
  // The bad .cr3 name is the only one of its type, so a CR3 folder could only have come from a
  // file that cannot be moved.
  EXPECT_FALSE(QFileInfo::exists(dir + "/CR3"));
  // Checked with access() on the raw bytes, since a lookup through the decoded name would not find
  // the file.
  for (const QByteArray& name : {QByteArray("bad\xff.jpg"), QByteArray("bad\xfe.cr3")})
    EXPECT_EQ(::access((bytes + name).constData(), F_OK), 0) << name.toStdString();
}

TEST(SplitTool, SecondRunMovesOnlyNewFiles) {
  const QString dir = TestSupport::makeTempDir(QStringLiteral("split"));
  write(dir + "/a.jpg", "a");
  ASSERT_EQ(SplitTool::run(dir).moved, 1);
  write(dir + "/b.jpg", "b");
  const SplitTool::Result second = SplitTool::run(dir);
  // The file moved by the first run now sits inside JPG, and the split lists only the chosen
  // folder's own files, so just b.jpg is seen.
  EXPECT_EQ(second.listed, 1);
  EXPECT_EQ(snapshot(dir), (QMap<QString, QByteArray>{{"JPG/a.jpg", "a"}, {"JPG/b.jpg", "b"}}));
}

TEST(SplitTool, OnlyFoldersCompletesWithNothingAndAMissingFolderFails) {
  const QString dir = TestSupport::makeTempDir(QStringLiteral("split"));
  QDir().mkpath(dir + "/A");
  const SplitTool::Result empty = SplitTool::run(dir);
  // Nothing to move counts as complete, not as a failure, and still gets a normal completion text
  // with a count of 0.
  EXPECT_TRUE(empty.complete());
  EXPECT_EQ(empty.listed, 0);
  EXPECT_EQ(SplitTool::completionText(empty), QStringLiteral("分割完成：共处理 0 个文件，结果保存在：") + dir);

  const SplitTool::Result missing = SplitTool::run(dir + "/nope");
  EXPECT_FALSE(missing.ok());
  EXPECT_TRUE(SplitTool::failureText(missing).startsWith(QStringLiteral("分割失败：")));
  // The prefix is five characters long, so a longer text means a reason follows it.
  EXPECT_GT(SplitTool::failureText(missing).size(), 5);
}

TEST(SplitTool, RunAsyncAnswersOnTheGuiThread) {
  const QString dir = TestSupport::makeTempDir(QStringLiteral("split"));
  for (int i = 0; i < 3; ++i) write(dir + QStringLiteral("/f%1.jpg").arg(i), "x");
  QObject context;
  QList<int> steps;
  bool done = false;
  // Starts true and is only ever narrowed, so one callback on the wrong thread leaves it false to
  // the end.
  bool onGui = true;
  SplitTool::runAsync(
      dir, {}, &context,
      [&](int handled, int total) {
        onGui = onGui && QThread::currentThread() == QCoreApplication::instance()->thread();
        EXPECT_EQ(total, 3);
        steps << handled;
      },
      [&](const SplitTool::Result& r) {
        onGui = onGui && QThread::currentThread() == QCoreApplication::instance()->thread();
        EXPECT_EQ(r.moved, 3);
        done = true;
      });
  // The callbacks hold references to these locals, so the test waits for the final one before it
  // checks them or returns.
  ASSERT_TRUE(TestSupport::waitUntil([&] { return done; }));
  EXPECT_TRUE(onGui);
  // One progress step for each file, in order and without repeats, all delivered by the time the
  // result has arrived.
  EXPECT_EQ(steps, (QList<int>{1, 2, 3}));
}
