/*
 * Runs the tag copy on temporary folders and checks what lands in the sibling folder, what is
 * reported and what is left alone. The tests pass the service three callbacks from a CopyRun,
 * which records the steps and the outcome, then poll finished() before looking at the results.
 * Which files are copied follows from the tag map handed in, while the labels on a copy come from
 * the source file on disk.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMutex>

#include "AllowBlocking.h"
#include "HeldFiles.h"
#include "TestSupport.h"
#include "state/QELModeState.h"
#include "platform/Bookmark.h"
#include "platform/FileTags.h"
#include "platform/Trash.h"
#include "services/files/TagCopyService.h"

namespace {

// WriteOnly truncates, so writing to an existing file replaces its content. The bytes are flushed
// when f closes at the end of the function.
void write(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

// A file that cannot be opened reads as empty, so comparing with non-empty content also proves
// that it exists.
QByteArray read(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The callbacks capture this object, so it has to outlive the copy; tests wait for finished()
// before they let it go. One mutex guards both lists, as callbacks may arrive while the test's
// thread is polling.
struct CopyRun {
  QMutex mutex;
  // Steps in the order they came: a file's name, then "handled/total".
  QStringList steps;
  QList<std::pair<bool, QString>> completions;

  TagCopyService::Progress onProgress() {
    return [this](int handled, int total) {
      QMutexLocker l(&mutex);
      steps.append(QStringLiteral("%1/%2").arg(handled).arg(total));
    };
  }
  TagCopyService::FileStarted onFile() {
    return [this](const QString& name) {
      QMutexLocker l(&mutex);
      steps.append(name);
    };
  }
  TagCopyService::Completion onCompletion() {
    return [this](bool ok, const QString& message) {
      QMutexLocker l(&mutex);
      completions.append({ok, message});
    };
  }
  bool finished() {
    QMutexLocker l(&mutex);
    return !completions.isEmpty();
  }
};

// Uses the locale and pattern expected of the folder name, so both agree where the locale has its
// own digits. 12 December gives "1212" with Latin digits.
QString today() { return QLocale::system().toString(QDate::currentDate(), "MMdd"); }

}  // namespace

TEST(TagCopyService, CopiesTheTaggedFilesIntoASiblingFolder) {
  const QString root = TestSupport::makeTempDir("copy");
  const QString shoot = root + "/Shoot";
  QDir().mkpath(shoot);
  const QStringList files{"1.jpg", "2.jpg", "3.jpg", "4.jpg", "5.jpg"};
  // Each file holds its own name, so a copy with the wrong content is noticed.
  for (const QString& f : files) write(shoot + '/' + f, f.toUtf8());
  ASSERT_TRUE(AllowBlocking::call([&] { return FileTags::writeTags(shoot + "/1.jpg", {"红色"}); }));
  ASSERT_TRUE(AllowBlocking::call([&] { return FileTags::writeTags(shoot + "/2.jpg", {"红色"}); }));  // tagged on disk only: not copied
  const QDateTime old = QDateTime::currentDateTime().addDays(-3);
  {
    // The time can be set just on an open file, and the block closes it before the copy starts.
    QFile f(shoot + "/3.jpg");
    f.open(QIODevice::ReadWrite);
    f.setFileTime(old, QFileDevice::FileModificationTime);
  }
  // "RED" is the same label as the chips count it; "蓝色" is another.
  const QMap<QString, QStringList> tags{{"1.jpg", {"红色"}}, {"2.jpg", {"蓝色"}}, {"3.jpg", {"T", "红色"}},
                                        {"4.jpg", {"蓝色", "RED"}}, {"5.jpg", {"红色"}}};

  // Four of the five match: 1, 3 and 5 carry the label itself and 4 carries "RED". 2.jpg is left
  // out because the map calls it blue, whatever its tags on disk say.
  CopyRun run;
  TagCopyService().copyTaggedFiles(shoot, std::nullopt, "红色", files, tags, run.onProgress(), run.onFile(),
                                   run.onCompletion());
  ASSERT_TRUE(TestSupport::waitUntil([&] { return run.finished(); }));
  const QString target = root + "/Shoot_红色_" + today();
  EXPECT_EQ(run.completions, (QList<std::pair<bool, QString>>{{true, target}}));
  // Each file gives its name, the count before it and the count after it, so 3.jpg yields "1/4"
  // and "2/4". The total counts matching files, not the five listed.
  EXPECT_EQ(run.steps, (QStringList{"1.jpg", "0/4", "1/4", "3.jpg", "1/4", "2/4", "4.jpg", "2/4", "3/4", "5.jpg",
                                     "3/4", "4/4"}));
  EXPECT_EQ(QDir(target).entryList(QDir::Files | QDir::Hidden), (QStringList{"1.jpg", "3.jpg", "4.jpg", "5.jpg"}));
  EXPECT_EQ(read(target + "/3.jpg"), "3.jpg");
  // Compared in whole seconds, so a file system that stores coarser times does not fail the check.
  EXPECT_EQ(QFileInfo(target + "/3.jpg").lastModified().toSecsSinceEpoch(), old.toSecsSinceEpoch());
  QStringList copiedTags;
  AllowBlocking::call([&] { return FileTags::readTags(target + "/1.jpg", copiedTags); });
  EXPECT_EQ(copiedTags, QStringList{"红色"}) << "colour labels travel with the copy";

  // The same copy again on the same day: same folder, same-named files
  // replaced; a changed one goes to the Trash, never deleted outright.
  write(target + "/5.jpg", "edited copy");
  // Has no counterpart in the source, so the second run must leave it where it is.
  write(target + "/keep.txt", "mine");
  CopyRun again;
  TagCopyService().copyTaggedFiles(shoot, std::nullopt, "红色", files, tags, again.onProgress(), again.onFile(),
                                   again.onCompletion());
  ASSERT_TRUE(TestSupport::waitUntil([&] { return again.finished(); }));
  EXPECT_TRUE(again.completions.first().first);
  EXPECT_EQ(read(target + "/5.jpg"), "5.jpg");
  EXPECT_EQ(read(target + "/keep.txt"), "mine");
  // The Trash may rename an entry whose name is taken and may hold older ones, so the pattern is
  // loose and the content decides.
  const QStringList trashed = QDir(Trash::homeTrashPath() + "/files").entryList({"5*.jpg"});
  bool found = false;
  for (const QString& t : trashed) found |= read(Trash::homeTrashPath() + "/files/" + t) == "edited copy";
  EXPECT_TRUE(found);
}

TEST(TagCopyService, FolderNameAndEarlyFailures) {
  EXPECT_EQ(TagCopyService::targetFolderName("/x/Shoot", "红色", QDate(2024, 12, 12)),
            "Shoot_红色_" + QLocale::system().toString(QDate(2024, 12, 12), "MMdd"));
  // The trailing slash does not empty the folder's name. In the label the space is dropped and the
  // slash becomes an underscore, so "A B/C" gives "AB_C" and cannot create a nested folder.
  EXPECT_TRUE(TagCopyService::targetFolderName("/x/Shoot/", "A B/C", QDate(2024, 1, 2)).startsWith("Shoot_AB_C_"));

  const QString root = TestSupport::makeTempDir("nomatch");
  QDir().mkpath(root + "/S");
  write(root + "/S/a.jpg", "a");
  CopyRun run;
  // "红" is just the beginning of "红色"; a label has to match as a whole.
  TagCopyService().copyTaggedFiles(root + "/S", std::nullopt, "红色", {"a.jpg"}, {{"a.jpg", {"红"}}},
                                   run.onProgress(), run.onFile(), run.onCompletion());
  // Read without waiting: when nothing matches, the completion has run before the call returns.
  EXPECT_EQ(run.completions, (QList<std::pair<bool, QString>>{{false, "没有匹配标签的文件"}}));
  // The target folder is not created when there is nothing to copy.
  EXPECT_EQ(QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{"S"});

  // A file where the folder should go.
  write(root + "/S_红色_" + today(), "in the way");
  CopyRun blocked;
  TagCopyService().copyTaggedFiles(root + "/S", std::nullopt, "红色", {"a.jpg"}, {{"a.jpg", {"红色"}}},
                                   blocked.onProgress(), blocked.onFile(), blocked.onCompletion());
  ASSERT_TRUE(TestSupport::waitUntil([&] { return blocked.finished(); }));
  ASSERT_EQ(blocked.completions.size(), 1);
  EXPECT_EQ(blocked.completions.first(), std::make_pair(false, QString("创建目标目录失败: 目标位置已有同名项目")));
  EXPECT_EQ(read(root + "/S_红色_" + today()), "in the way");
}

// The folder's bookmark is resolved and the target made on the worker: a
// card that answers late holds the window nowhere, and the copy lands once
// it answers.
TEST(TagCopyService, TheCardIsNeverTouchedOnTheGuiThread) {
  const QString root = TestSupport::makeTempDir("card");
  QDir().mkpath(root + "/S");
  write(root + "/S/a.jpg", "a");
  // Made before the files are held, as creating it needs the folder to answer.
  const auto bookmark = AllowBlocking::call([&] { return Bookmark::create(root + "/S"); });
  ASSERT_TRUE(bookmark);
  CopyRun run;
  {
    TestSupport::HeldFiles card(root);
    TagCopyService().copyTaggedFiles(root + "/S", bookmark, "红色", {"a.jpg"}, {{"a.jpg", {"红色"}}},
                                     run.onProgress(), run.onFile(), run.onCompletion());
    // Something is now stuck on the card, so the copy has really begun and the check below does
    // not pass merely because it was early.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return card.waiting() > 0; }));
    EXPECT_FALSE(run.finished());
    card.release();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return run.finished(); }));
    // Lists what was touched under root from the GUI thread during the hold; it must be empty.
    EXPECT_EQ(card.guiThreadPaths(), QStringList());
  }
  EXPECT_EQ(run.completions.first(), std::make_pair(true, root + "/S_红色_" + today()));
  // Reads under root on this thread, so it comes after the block that ends the hold.
  EXPECT_EQ(read(root + "/S_红色_" + today() + "/a.jpg"), "a");
}

// b.jpg is listed and tagged but was never written. The copy fails there: a.jpg, already copied,
// stays, and c.jpg is not tried.
TEST(TagCopyService, AVanishedSourceStopsTheCopyAtThatFile) {
  const QString root = TestSupport::makeTempDir("vanish");
  QDir().mkpath(root + "/S");
  write(root + "/S/a.jpg", "a");
  write(root + "/S/c.jpg", "c");
  const QMap<QString, QStringList> tags{{"a.jpg", {"绿色"}}, {"b.jpg", {"绿色"}}, {"c.jpg", {"绿色"}}};
  CopyRun run;
  TagCopyService().copyTaggedFiles(root + "/S", std::nullopt, "绿色", {"a.jpg", "b.jpg", "c.jpg"}, tags,
                                   run.onProgress(), run.onFile(), run.onCompletion());
  ASSERT_TRUE(TestSupport::waitUntil([&] { return run.finished(); }));
  EXPECT_EQ(run.completions.first(), std::make_pair(false, QString("拷贝失败: b.jpg - 文件已不存在")));
  const QString target = root + "/S_绿色_" + today();
  EXPECT_EQ(QDir(target).entryList(QDir::Files | QDir::Hidden), QStringList{"a.jpg"});
}

TEST(TagCopyService, StartsFromTheBrowseState) {
  QELModeState state;
  CopyRun none;
  // Without a folder in the state the call returns false and runs no completion, so a caller must
  // not wait for one.
  EXPECT_FALSE(TagCopyService().copyTaggedFiles(state, "红色", none.onProgress(), none.onFile(), none.onCompletion()));
  EXPECT_TRUE(none.completions.isEmpty());

  const QString root = TestSupport::makeTempDir("state");
  QDir().mkpath(root + "/Day");
  write(root + "/Day/a.jpg", "a");
  state.originalFolderPath = std::optional<QString>(root + "/Day");
  state.imageFiles = QStringList{"a.jpg"};
  // The label exists in the state alone and was not written to the file, which is enough to select
  // it.
  state.fileTags = QMap<QString, QStringList>{{"a.jpg", {"紫色"}}};
  CopyRun run;
  // True says just that the copy has started; its outcome still comes through the completion.
  EXPECT_TRUE(TagCopyService().copyTaggedFiles(state, "紫色", run.onProgress(), run.onFile(), run.onCompletion()));
  ASSERT_TRUE(TestSupport::waitUntil([&] { return run.finished(); }));
  EXPECT_EQ(run.completions.first(), std::make_pair(true, root + "/Day_紫色_" + today()));
}
