// The one notice of our moves, and finding a file another program moved.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QMutex>
#include <vector>

#include "SmallVolume.h"
#include "TestSupport.h"
#include "platform/FileAccess.h"
#include "platform/FileMoves.h"
#include "platform/FileTags.h"
#include "platform/Trash.h"

namespace {

// Every list of moves told while it lives.
struct HeardMoves {
  QMutex mutex;
  std::vector<std::vector<FileMoves::Move>> lists;
  FileMoves::Token token = FileMoves::addObserver([this](const std::vector<FileMoves::Move>& moves) {
    QMutexLocker lock(&mutex);
    lists.push_back(moves);
  });
  ~HeardMoves() { FileMoves::removeObserver(token); }
};

QString fileMovesMake(const QString& path, const QByteArray& bytes = "x") {
  QDir().mkpath(QFileInfo(path).absolutePath());
  EXPECT_TRUE(TestSupport::writeBytes(path, bytes)) << path.toStdString();
  return path;
}

}  // namespace

TEST(FileMoves, FollowedPathsTable) {
  const struct {
    const char* path;
    const char* from;
    const char* to;
    const char* expected;
  } cases[] = {
      {"/a/b.jpg", "/a/b.jpg", "/a/c.jpg", "/a/c.jpg"},       // the file itself
      {"/a/b/c.jpg", "/a/b", "/x/y", "/x/y/c.jpg"},          // inside a moved folder
      {"/a/b/c/d.jpg", "/a/b/", "/x", "/x/c/d.jpg"},         // deeper, trailing slash
      {"/a/bc/d.jpg", "/a/b", "/x", ""},                     // a name that only starts alike
      {"/a/b.jpg", "/a/c.jpg", "/a/d.jpg", ""},              // another file
      {"", "/a", "/b", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FileMoves::followed(c.path, c.from, c.to), QString(c.expected)) << c.path << " " << c.from;
}

TEST(FileMoves, ABatchIsToldOnceWhenItEndsAndALoneMoveAtOnce) {
  const QString dir = TestSupport::makeTempDir("moves");
  const QString a = fileMovesMake(dir + "/a.jpg"), b = fileMovesMake(dir + "/b.jpg");
  HeardMoves heard;

  ASSERT_TRUE(FileAccess::moveNoReplace(a, dir + "/a2.jpg"));
  ASSERT_EQ(heard.lists.size(), 1u);
  EXPECT_EQ(heard.lists[0].front().source, a);
  EXPECT_EQ(heard.lists[0].front().target, dir + "/a2.jpg");
  EXPECT_FALSE(heard.lists[0].front().intoTrash);

  {
    FileTags::Batch batch;
    ASSERT_TRUE(FileAccess::moveNoReplace(dir + "/a2.jpg", dir + "/a3.jpg"));
    ASSERT_TRUE(FileAccess::moveNoReplace(b, dir + "/b2.jpg"));
    EXPECT_EQ(heard.lists.size(), 1u) << "told before the operation ended";
    batch.finish();
  }
  ASSERT_EQ(heard.lists.size(), 2u);
  ASSERT_EQ(heard.lists[1].size(), 2u);
  EXPECT_EQ(heard.lists[1][0].target, dir + "/a3.jpg");  // in the order made
  EXPECT_EQ(heard.lists[1][1].target, dir + "/b2.jpg");

  // A move into a Trash says so: what is known of the file stays under its old path.
  const QString trash = Trash::homeTrashPath() + "/files";
  ASSERT_TRUE(QDir().mkpath(trash));
  // Named after this run's folder: the Trash is the program's, shared by repeats.
  ASSERT_TRUE(FileAccess::moveNoReplace(dir + "/b2.jpg", trash + "/" + QFileInfo(dir).fileName() + "-b2.jpg"));
  ASSERT_EQ(heard.lists.size(), 3u);
  EXPECT_TRUE(heard.lists[2].front().intoTrash);
}

TEST(FileMoves, FindsWhereAnotherProgramMovedAFile) {
  enum class Then { renamedInFolder, intoSubfolder, intoSibling, folderRenamed, deletedAndReplaced };
  const struct {
    Then then;
    const char* expected;  // relative to the shoot; empty: not found
  } cases[] = {
      {Then::renamedInFolder, "JPG/renamed.jpg"},
      {Then::intoSubfolder, "JPG/sub/IMG_1.jpg"},
      {Then::intoSibling, "other/IMG_1.jpg"},
      {Then::folderRenamed, "JPG-moved/IMG_1.jpg"},
      {Then::deletedAndReplaced, ""},  // a new file of that name is another file
  };
  for (const auto& c : cases) {
    const QString shoot = TestSupport::makeTempDir("shoot");
    const QString old = fileMovesMake(shoot + "/JPG/IMG_1.jpg", "picture");
    fileMovesMake(shoot + "/JPG/IMG_2.jpg", "another");
    const auto id = FileMoves::identityOf(old);
    ASSERT_TRUE(id);
    const QByteArray from = QFile::encodeName(old);
    switch (c.then) {
      case Then::renamedInFolder:
        ASSERT_EQ(::rename(from, QFile::encodeName(shoot + "/JPG/renamed.jpg")), 0);
        break;
      case Then::intoSubfolder:
        ASSERT_TRUE(QDir().mkpath(shoot + "/JPG/sub"));
        ASSERT_EQ(::rename(from, QFile::encodeName(shoot + "/JPG/sub/IMG_1.jpg")), 0);
        break;
      case Then::intoSibling:
        ASSERT_TRUE(QDir().mkpath(shoot + "/other"));
        ASSERT_EQ(::rename(from, QFile::encodeName(shoot + "/other/IMG_1.jpg")), 0);
        break;
      case Then::folderRenamed:
        ASSERT_EQ(::rename(QFile::encodeName(shoot + "/JPG"), QFile::encodeName(shoot + "/JPG-moved")), 0);
        break;
      case Then::deletedAndReplaced:
        ASSERT_EQ(::unlink(from), 0);
        fileMovesMake(shoot + "/JPG/other.jpg", "new");
        fileMovesMake(old, "new picture");
        break;
    }
    const auto found = FileMoves::findMoved(old, *id);
    const QString expected = QString(c.expected).isEmpty() ? QString() : shoot + "/" + c.expected;
    EXPECT_EQ(found.value_or(QString()), expected) << int(c.then);
  }
}

// On a card device and inode prove nothing by themselves: what was recorded
// of the content must match too, the whole of it, and a record without it
// proves nothing.
TEST(FileMoves, OnACardOnlyTheRecordedContentProvesAFile) {
  TestSupport::SmallVolume card(TestSupport::SmallVolume::Kind::exfat, 8 << 20);
  if (!card.ok()) GTEST_SKIP() << card.why().toStdString();
  const qint64 size = 600000;  // more than the first and last blocks
  // Another program's edit that keeps the size and the time: of the last
  // block, or of the middle (a retouch), which the first and last blocks miss.
  for (const qint64 edited : {size - 1, size / 2}) {
    SCOPED_TRACE(edited);
    const QString path = fileMovesMake(card.path() + QStringLiteral("/IMG_%1.jpg").arg(edited), QByteArray(size, 'a'));
    const auto recorded = FileMoves::identityOf(path, FileMoves::Content::whole);
    ASSERT_TRUE(recorded && recorded->size == size && !recorded->digest.isEmpty() && !recorded->content.isEmpty());
    EXPECT_TRUE(FileMoves::isSameFile(*recorded, path));

    FileMoves::Identity older = *recorded;  // written before the whole content was recorded
    older.content.clear();
    EXPECT_FALSE(FileMoves::isSameFile(older, path));
    const auto ends = FileMoves::identityOf(path);  // what a Trash entry keeps
    ASSERT_TRUE(ends && ends->content.isEmpty());
    EXPECT_FALSE(FileMoves::isSameFile(*ends, path));

    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(path), &before), 0);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite) && f.seek(edited) && f.write("b", 1) == 1);
    f.close();
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path), times, 0), 0);
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(path), &after), 0);
    ASSERT_TRUE(after.st_size == before.st_size && after.st_mtim.tv_sec == before.st_mtim.tv_sec &&
                after.st_mtim.tv_nsec == before.st_mtim.tv_nsec && after.st_ino == before.st_ino);
    EXPECT_FALSE(FileMoves::isSameFile(*recorded, path));
  }
}

