// A file read and written back is written only over the file that was read:
// another program's save between our read and our write (by rename, in
// place, a removal, a new file at a name we found free) stays, and the write
// says why it did not happen. And the lock our own writers share.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <functional>
#include <thread>

#include "AllowBlocking.h"
#include "OrdinaryUser.h"
#include "TestSupport.h"
#include "platform/FileAccess.h"
#include "platform/FileLock.h"
#include "platform/WriteBack.h"
#include "SmallVolume.h"

namespace {

using WriteBack::File;

// Another program's save by rename, as editors and sync tools do it.
void saveByRename(const QString& path, const QByteArray& bytes) {
  const QString temp = QFileInfo(path).dir().filePath(".their-save");
  ASSERT_TRUE(TestSupport::writeBytes(temp, bytes));
  ASSERT_EQ(::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()), 0);
}

// Another program's edit in place that keeps the size: only the time tells.
void editInPlaceSameSize(const QString& path) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  ASSERT_TRUE(f.seek(0));
  ASSERT_EQ(f.write("T"), 1);
  f.close();
  const struct timespec later[2] = {{0, UTIME_OMIT}, {1700000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), later, 0), 0);
}

QStringList entriesOf(const QString& dir) {
  return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

struct HookGuard {
  explicit HookGuard(std::function<void(const QString&)> hook) { WriteBack::setBeforeWriteHook(std::move(hook)); }
  ~HookGuard() { WriteBack::setBeforeWriteHook(nullptr); }
};

}  // namespace

TEST(WriteBack, WritesNothingOverAFileAnotherProgramChangedSinceItWasRead) {
  using Write = std::function<bool(File&, QString*, int*)>;
  const std::pair<const char*, Write> writes[] = {
      {"patch", [](File& f, QString* e, int* c) { return f.patch(2, "XY", e, c); }},
      {"rewrite", [](File& f, QString* e, int* c) { return f.rewrite("rewritten", e, c); }},
      {"replace", [](File& f, QString* e, int* c) { return f.replace("replaced", e, c); }},
      {"remove", [](File& f, QString* e, int* c) { return f.remove(e, c); }},
  };
  const struct {
    const char* what;
    std::function<void(const QString&)> theirStep;  // null: nobody else
    QByteArray theirs;                              // what the name holds after it
  } steps[] = {
      {"saved by rename", [](const QString& p) { saveByRename(p, "their picture"); }, "their picture"},
      {"saved by rename with the same size and time",
       [](const QString& p) {
         struct stat before {};
         ASSERT_EQ(::stat(QFile::encodeName(p).constData(), &before), 0);
         saveByRename(p, "their bytes!");
         const struct timespec same[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(p).constData(), same, 0), 0);
       },
       "their bytes!"},
      {"edited in place, longer", [](const QString& p) { ASSERT_TRUE(TestSupport::writeBytes(p, "their longer edit")); },
       "their longer edit"},
      {"edited in place, same size", editInPlaceSameSize, "Turs bytes!\n\n"},
      {"removed", [](const QString& p) { ASSERT_TRUE(QFile::remove(p)); }, "<absent>"},
  };
  for (const auto& [name, write] : writes) {
    for (const auto& step : steps) {
      SCOPED_TRACE(std::string(name) + ", " + step.what);
      const QString dir = TestSupport::makeTempDir("writeback");
      const QString path = dir + "/picture.jpg";
      ASSERT_TRUE(TestSupport::writeBytes(path, "ours bytes!\n\n"));
      File file;
      ASSERT_TRUE(file.open(path, File::Access::readWrite));
      QByteArray read;
      ASSERT_TRUE(file.readAll(&read));
      EXPECT_EQ(read, "ours bytes!\n\n");

      step.theirStep(path);
      QString error;
      int code = -1;
      EXPECT_FALSE(write(file, &error, &code));
      EXPECT_EQ(code, WriteBack::kChangedElsewhere);
      EXPECT_TRUE(error.contains(WriteBack::changedText())) << error.toStdString();
      EXPECT_EQ(QFile::exists(path) ? TestSupport::readBytes(path) : QByteArray("<absent>"), step.theirs);
      EXPECT_EQ(entriesOf(dir), step.theirs == "<absent>" ? QStringList() : QStringList{"picture.jpg"});
    }
  }
}

// A card's clock counts whole seconds: another program's edit in place that
// keeps the size within the second leaves size and time as they were. The
// bytes we read are what tells, whether we read the whole file or a part.
TEST(WriteBack, AnEditInPlaceOnAClockOfWholeSecondsIsSeenByTheBytesRead) {
  using Write = std::function<bool(File&, QString*, int*)>;
  const std::pair<const char*, Write> writes[] = {
      {"patch", [](File& f, QString* e, int* c) { return f.patch(2, "XY", e, c); }},
      {"rewrite", [](File& f, QString* e, int* c) { return f.rewrite("rewritten", e, c); }},
      {"replace", [](File& f, QString* e, int* c) { return f.replace("replaced", e, c); }},
      {"remove", [](File& f, QString* e, int* c) { return f.remove(e, c); }},
  };
  const struct timespec second[2] = {{0, UTIME_OMIT}, {1700000000, 0}};
  TestSupport::SmallVolume card(TestSupport::SmallVolume::Kind::exfat, 8 << 20);
  QStringList places{TestSupport::makeTempDir("whole-seconds")};
  if (card.ok()) places << card.path();
  for (const QString& place : places) {
    for (const bool whole : {true, false}) {
      for (const bool theirEdit : {true, false}) {
        for (const auto& [name, write] : writes) {
          SCOPED_TRACE(std::string(name) + (whole ? ", the whole file read" : ", a part read") +
                       (theirEdit ? ", their edit" : ", nobody else") + (place == card.path() ? ", a card" : ""));
          const QString path = place + "/picture.jpg";
          QFile::remove(path);
          ASSERT_TRUE(TestSupport::writeBytes(path, "ours bytes!\n\n"));
          ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), second, 0), 0);
          File file;
          ASSERT_TRUE(file.open(path, File::Access::readWrite));
          QByteArray read;
          ASSERT_TRUE(whole ? file.readAll(&read) : file.read(0, 4, &read));
          if (theirEdit) {
            editInPlaceSameSize(path);
            ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), second, 0), 0);
          }
          QString error;
          int code = -1;
          EXPECT_EQ(write(file, &error, &code), !theirEdit) << error.toStdString();
          EXPECT_EQ(code, theirEdit ? WriteBack::kChangedElsewhere : 0);
          if (theirEdit) {
            EXPECT_EQ(TestSupport::readBytes(path), "Turs bytes!\n\n");
          }
        }
      }
    }
  }
}

TEST(WriteBack, WritesOverTheFileItReadAndGoesOnFromWhatItWrote) {
  const QString dir = TestSupport::makeTempDir("writeback");
  const QString path = dir + "/picture.jpg";
  ASSERT_TRUE(TestSupport::writeBytes(path, "abcdef"));
  ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
  struct stat before {};
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);

  File file;
  ASSERT_TRUE(file.open(path, File::Access::readWrite));
  ASSERT_TRUE(file.patch(1, "XY"));
  ASSERT_TRUE(file.patch(4, "Z"));  // our own write is the file to compare with now
  ASSERT_TRUE(file.rewrite("whole"));
  EXPECT_EQ(TestSupport::readBytes(path), "whole");
  struct stat after {};
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // in place: the inode, its owner and labels stay

  ASSERT_TRUE(file.replace("replaced"));
  EXPECT_FALSE(file.isOpen());
  EXPECT_EQ(TestSupport::readBytes(path), "replaced");
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(entriesOf(dir), QStringList{"picture.jpg"});

  // A name found free is created, unless another program took it meanwhile.
  const QString fresh = dir + "/fresh.json";
  ASSERT_TRUE(file.open(fresh, File::Access::read, File::Missing::hold));
  EXPECT_FALSE(file.exists());
  EXPECT_TRUE(file.replace("ours"));
  EXPECT_EQ(TestSupport::readBytes(fresh), "ours");
  const QString taken = dir + "/taken.json";
  ASSERT_TRUE(file.open(taken, File::Access::read, File::Missing::hold));
  ASSERT_TRUE(TestSupport::writeBytes(taken, "theirs"));
  int code = 0;
  EXPECT_FALSE(file.replace("ours", nullptr, &code));
  EXPECT_EQ(code, WriteBack::kChangedElsewhere);
  EXPECT_EQ(TestSupport::readBytes(taken), "theirs");

  // A link at the name is never opened, so never written through.
  ASSERT_TRUE(QFile::link(path, dir + "/link.jpg"));
  EXPECT_FALSE(file.open(dir + "/link.jpg", File::Access::readWrite));
  EXPECT_EQ(file.error(), ELOOP);
  EXPECT_EQ(FileAccess::userReason(WriteBack::kChangedElsewhere), WriteBack::changedText());
}

TEST(WriteBack, TheHookRunsWhenTheNewFileIsWrittenJustBeforeTheRename) {
  const QString dir = TestSupport::makeTempDir("writeback");
  const QString path = dir + "/.qel-tags.json";
  ASSERT_TRUE(TestSupport::writeBytes(path, "{}"));
  QStringList seen;
  HookGuard hook([&](const QString& at) {
    seen << at;
    // Our new file is already beside the name: the save comes after it.
    EXPECT_EQ(entriesOf(dir).size(), 2) << entriesOf(dir).join(' ').toStdString();
    saveByRename(at, R"({"IMG_1.JPG":["红色"]})");
  });
  File file;
  ASSERT_TRUE(file.open(path));
  int code = 0;
  EXPECT_FALSE(file.replace(R"({"IMG_2.JPG":["蓝色"]})", nullptr, &code));
  EXPECT_EQ(code, WriteBack::kChangedElsewhere);
  EXPECT_EQ(seen, QStringList{path});
  EXPECT_EQ(TestSupport::readBytes(path), R"({"IMG_1.JPG":["红色"]})");
  EXPECT_EQ(entriesOf(dir), QStringList{".qel-tags.json"});
}

TEST(FileLock, OneHolderAtATimeAndNothingLeftBehind) {
  const QString dir = TestSupport::makeTempDir("lock");
  const QString store = dir + "/.qel-tags.json";
  EXPECT_EQ(FileLock::lockPathOf(store), dir + "/.qel-tags.json.lock");
  EXPECT_EQ(FileLock::lockPathOf(dir + "/defaults.plist"), dir + "/.defaults.plist.lock");

  std::optional<FileLock> first(std::in_place, store);
  ASSERT_TRUE(first->held());
  FileLock tried(store, FileLock::Wait::tryOnly);
  EXPECT_FALSE(tried.held());
  EXPECT_TRUE(tried.busy());

  // A waiter takes it once its holder lets go (the holder removes the lock
  // file it may be waiting on), on a file at the name.
  std::atomic<bool> took{false};
  std::thread waiter([&] {
    FileLock second(store);
    took = second.held() && QFile::exists(FileLock::lockPathOf(store));
  });
  first.reset();
  waiter.join();
  EXPECT_TRUE(took);
  EXPECT_EQ(entriesOf(dir), QStringList());
}

TEST(FileLock, AFolderWhereNoLockFileCanBeMadeSaysWhy) {
  TestSupport::runAsOrdinaryUser([](const QString&) {}, [](const QString& folder) {
    FileLock refused(folder + "/defaults.plist");
    EXPECT_FALSE(refused.held());
    EXPECT_FALSE(refused.busy());
    EXPECT_EQ(refused.error(), EACCES);
  });
}
