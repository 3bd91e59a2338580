// Delete to the Trash and its undo through the browse session, on real files
// in a private Trash: the list, the selection and the undo history after
// each step, in both layouts, and refusals that lose nothing.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "AllowBlocking.h"
#include "TestSupport.h"
#include "state/QELModeState.h"
#include "hotkeys/HotkeyDispatcher.h"
#include "hotkeys/HotkeyManager.h"
#include "platform/Bookmark.h"
#include "platform/Dispatch.h"
#include "platform/Trash.h"
#include "platform/UserDefaults.h"
#include "services/files/FileActionWorker.h"
#include "services/files/TagOperationService.h"
#include "services/navigation/BrowseSession.h"

using TestSupport::LogCapture;

namespace {

const QString kTrashTestPrefix = QStringLiteral("Trash test - ");

QStringList trashTestNames(int n) {
  QStringList out;
  for (int i = 0; i < n; ++i) out << QStringLiteral("IMG_%1.JPG").arg(i);
  return out;
}

QByteArray trashTestContent(const QString& name) { return "picture " + name.toUtf8(); }

// A folder of real files, shown in the state with `selected` picked.
QString trashTestFolder(QELModeState& state, const QStringList& files, std::optional<int> selected,
                        const QString& hint = QStringLiteral("shoot")) {
  const QString dir = TestSupport::makeTempDir(hint);
  for (const QString& name : files) TestSupport::writeBytes(QDir(dir).filePath(name), trashTestContent(name));
  state.setImageFiles(files);
  state.originalFolderPath = dir;
  state.folderBookmarkData = AllowBlocking::call([&] { return Bookmark::create(dir); });
  state.selectedImageIndex = selected;
  return dir;
}

QStringList trashTestTags(const QString& path) {
  return AllowBlocking::call([&] { return TagOperationService::shared().readSystemTags(path); });
}

void trashTestSetTags(const QString& dir, const QString& name, const QStringList& tags) {
  const QUrl file = QUrl::fromLocalFile(QDir(dir).filePath(name));
  const QUrl folder = QUrl::fromLocalFile(dir);
  AllowBlocking::call([&] { TagOperationService::shared().setSystemTags(file, folder, tags); });
}

// The file work done and the main-queue steps it queued run: they come
// before the block queued here (the main queue is FIFO).
void trashTestSettle() {
  ASSERT_TRUE(AllowBlocking::call([] { return FileActionWorker::waitForPending(5000); }));
  bool done = false;
  Dispatch::mainAsync([&done] { done = true; });
  ASSERT_TRUE(TestSupport::waitUntil([&] { return done; }));
}

void deleteAndSettle(BrowseSession& session) {
  session.deleteSelected(kTrashTestPrefix);
  trashTestSettle();
}

void restoreAndSettle(BrowseSession& session) {
  session.restoreLastDeleted(kTrashTestPrefix);
  trashTestSettle();
}

struct TrashTestKeys {
  TrashTestKeys()
      : manager((UserDefaults::standard().remove(QStringLiteral("HotkeyManager_Hotkeys")), UserDefaults::standard())),
        dispatcher(manager) {}
  HotkeyManager manager;
  HotkeyDispatcher dispatcher;
};

// A folder nobody may take files out of, for as long as it lives: no write
// permission, and for root (whom permissions do not stop) the immutable flag.
class LockedFolder {
 public:
  explicit LockedFolder(const QString& dir) : m_dir(dir) {
    m_locked = QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    if (::geteuid() == 0) m_locked = setImmutable(true);
  }
  ~LockedFolder() {
    if (::geteuid() == 0) setImmutable(false);
    QFile::setPermissions(m_dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  bool locked() const { return m_locked; }

 private:
  bool setImmutable(bool on) {
    const int fd = ::open(QFile::encodeName(m_dir).constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
  }
  QString m_dir;
  bool m_locked = false;
};

}  // namespace

// The whole road through the keys: the file, its tags and the lists, with the
// dispatcher's log lines.
TEST(BrowseTrash, DeleteGoesToTheTrashAndUndoBringsItBack) {
  ASSERT_TRUE(Trash::homeTrashPath().startsWith(TestSupport::sandboxRoot()));
  TrashTestKeys keys;
  QELModeState s;
  const QString dir = trashTestFolder(s, trashTestNames(10), 3);
  trashTestSetTags(dir, "IMG_3.JPG", {"红色", "客户A"});
  s.imageAnnotations.modify([](auto& m) {
    m.insert("IMG_3.JPG", ImageAnnotation{ImageAnnotation::Color::red, QDateTime::currentDateTime()});
  });
  BrowseSession session(s);

  LogCapture log;
  ASSERT_TRUE(keys.dispatcher.dispatch(HotkeyAction::deleteFile, session));
  // The key handler returns before the list changes.
  EXPECT_EQ(s.imageFiles->size(), 10);
  trashTestSettle();

  EXPECT_FALSE(QFile::exists(QDir(dir).filePath("IMG_3.JPG")));
  EXPECT_EQ(s.imageFiles->size(), 9);
  EXPECT_FALSE(s.imageFiles->contains("IMG_3.JPG"));
  EXPECT_EQ(s.selectedImageIndex.get(), 3);
  EXPECT_FALSE(s.isDeleting.get());
  EXPECT_FALSE(s.isBulkListUpdate.get());
  EXPECT_FALSE(s.imageAnnotations->contains("IMG_3.JPG"));
  ASSERT_EQ(s.deletedFilesHistory->size(), 1);
  const DeletedFileInfo entry = s.deletedFilesHistory->first();
  EXPECT_EQ(entry.fileName, "IMG_3.JPG");
  EXPECT_EQ(entry.originalIndex, 3);
  EXPECT_EQ(entry.folderPath, dir);
  EXPECT_EQ(entry.originalTags, (QStringList{"红色", "客户A"}));
  ASSERT_TRUE(entry.trashFileURL);
  EXPECT_EQ(TestSupport::readBytes(entry.trashFileURL->toLocalFile()), trashTestContent("IMG_3.JPG"));
  EXPECT_TRUE(log.contains("HotkeyDispatcher - 执行删除文件操作"));
  EXPECT_TRUE(log.contains("HotkeyDispatcher - 准备删除文件: IMG_3.JPG [3]"));
  EXPECT_TRUE(log.contains("HotkeyDispatcher - 捕获删除前的标签: [\"红色\", \"客户A\"]"));
  EXPECT_TRUE(log.contains("HotkeyDispatcher - 文件删除成功: IMG_3.JPG"));
  EXPECT_TRUE(log.contains("HotkeyDispatcher - 删除操作完成"));
  EXPECT_EQ(log.lines().filter(QRegularExpression("^PERF-DELETE\\(IO\\)-HK: \\d+\\.\\d{3} s$")).size(), 1);
  EXPECT_EQ(log.lines().filter(QRegularExpression(
                "^PERF-DELETE\\(MAIN\\)-HK: 启动到IO=\\d+\\.\\d{3}, IO=\\d+\\.\\d{3}, IO到移除=\\d+\\.\\d{3}, "
                "写历史=\\d+\\.\\d{3}, 列表移除=\\d+\\.\\d{3}, 主线程段=\\d+\\.\\d{3}, 总=\\d+\\.\\d{3} s$")).size(), 1);

  // Undo: the file back with its bytes and tags, at its place, selected.
  s.selectedImageIndex = 7;
  log.clear();
  ASSERT_TRUE(keys.dispatcher.dispatch(HotkeyAction::restoreFile, session));
  // The key handler returns before the file moves back.
  EXPECT_EQ(s.imageFiles->size(), 9);
  trashTestSettle();
  EXPECT_EQ(TestSupport::readBytes(QDir(dir).filePath("IMG_3.JPG")), trashTestContent("IMG_3.JPG"));
  EXPECT_FALSE(QFile::exists(entry.trashFileURL->toLocalFile()));
  EXPECT_EQ(trashTestTags(QDir(dir).filePath("IMG_3.JPG")), (QStringList{"红色", "客户A"}));
  EXPECT_EQ(s.imageFiles.get(), trashTestNames(10));
  EXPECT_EQ(s.selectedImageIndex.get(), 3);
  EXPECT_EQ(s.fileTags->value("IMG_3.JPG"), (QStringList{"红色", "客户A"}));
  EXPECT_FALSE(s.imageAnnotations->contains("IMG_3.JPG"));
  EXPECT_TRUE(s.deletedFilesHistory->isEmpty());
  EXPECT_TRUE(s.isRestoreIndicatorVisible.get());
  EXPECT_TRUE(log.contains("HotkeyDispatcher - 执行恢复文件操作"));
  EXPECT_TRUE(log.contains("HotkeyDispatcher - 准备恢复文件: IMG_3.JPG [3]"));
  EXPECT_TRUE(log.contains("HotkeyDispatcher - 恢复标签到文件: " + QDir(dir).filePath("IMG_3.JPG")));
  EXPECT_TRUE(log.contains("HotkeyDispatcher - 恢复操作完成"));
}

// The same index stays selected (the file after the one that went), in either
// layout; the roll's arrows go on from there over the changed list, and the
// undo selects the file at its old place.
TEST(BrowseTrash, SelectionAfterDeleteAndUndoInEachLayout) {
  const QStringList roll{"IMG_0001.JPG", "IMG_0002.JPG", "notes.JPG", "IMG_0003.JPG", "IMG_0004.JPG"};
  const struct {
    BrowseSession::Layout layout;
    QStringList files;
    int selected;
    std::optional<QString> afterDelete;  // the selected name; nothing: no selection
    std::optional<QString> afterNext;    // where the next arrow then lands
  } cases[] = {
      {BrowseSession::Layout::grid, trashTestNames(5), 2, "IMG_3.JPG", "IMG_4.JPG"},
      {BrowseSession::Layout::grid, trashTestNames(5), 4, "IMG_3.JPG", std::nullopt},  // the last: the new last
      {BrowseSession::Layout::grid, trashTestNames(1), 0, std::nullopt, std::nullopt},
      {BrowseSession::Layout::filmRoll, roll, 0, "IMG_0002.JPG", "IMG_0003.JPG"},  // notes.JPG has no frame
      {BrowseSession::Layout::filmRoll, roll, 1, "notes.JPG", "IMG_0003.JPG"},
      {BrowseSession::Layout::filmRoll, roll, 4, "IMG_0003.JPG", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.layout == BrowseSession::Layout::grid ? "grid" : "roll") << " "
                                    << c.files.size() << " files, " << c.selected);
    QELModeState s;
    const QString dir = trashTestFolder(s, c.files, c.selected);
    BrowseSession::Rules rules;
    rules.layout = c.layout;
    BrowseSession session(s, rules);
    const QString gone = c.files.at(c.selected);
    // The roll is placed before the delete, so a stale placement would show.
    session.moveTarget(BrowseSession::Move::next);

    deleteAndSettle(session);
    ASSERT_FALSE(s.imageFiles->contains(gone));
    EXPECT_EQ(s.selectedImageFileName(), c.afterDelete);
    if (c.afterDelete) {
      const int from = *s.selectedImageIndex.get();
      const auto next = session.moveTarget(BrowseSession::Move::next);
      EXPECT_EQ(next ? std::optional<QString>(s.imageFiles->at(*next)) : std::nullopt, c.afterNext);
      s.selectedImageIndex = from == 0 && s.imageFiles->size() > 1 ? 1 : 0;  // elsewhere before the undo
    }

    restoreAndSettle(session);
    EXPECT_EQ(s.imageFiles.get(), c.files);
    EXPECT_EQ(s.selectedImageIndex.get(), c.selected);
    EXPECT_EQ(TestSupport::readBytes(QDir(dir).filePath(gone)), trashTestContent(gone));
    EXPECT_TRUE(s.deletedFilesHistory->isEmpty());
  }
}

TEST(BrowseTrash, UndoTakesTheNewestFirstAndAnIndexPastTheEndAppends) {
  QELModeState s;
  const QString dir = trashTestFolder(s, trashTestNames(10), 9);
  BrowseSession session(s);
  deleteAndSettle(session);
  s.selectedImageIndex = 0;
  deleteAndSettle(session);
  EXPECT_EQ(s.imageFiles->size(), 8);

  LogCapture log;
  restoreAndSettle(session);  // newest first: IMG_0 back at 0
  EXPECT_EQ(s.imageFiles->first(), "IMG_0.JPG");
  EXPECT_EQ(s.selectedImageIndex.get(), 0);
  EXPECT_TRUE(log.contains(kTrashTestPrefix + "没有保存的标签，跳过标签恢复"));
  // The list got shorter meanwhile: an index past its end appends.
  s.imageFiles.modify([](QStringList& l) { l = l.mid(0, 4); });
  restoreAndSettle(session);
  EXPECT_EQ(s.imageFiles->size(), 5);
  EXPECT_EQ(s.imageFiles->last(), "IMG_9.JPG");
  EXPECT_EQ(s.selectedImageIndex.get(), 4);
  EXPECT_TRUE(QFile::exists(QDir(dir).filePath("IMG_9.JPG")));
  log.clear();
  restoreAndSettle(session);
  EXPECT_TRUE(log.contains(kTrashTestPrefix + "没有可恢复的删除文件"));
}

TEST(BrowseTrash, TwoQuickDeletesAndUndosTakeExactlyTheirFiles) {
  QELModeState s;
  const QString dir = trashTestFolder(s, trashTestNames(10), 3);
  BrowseSession session(s);
  // Delete IMG_3, move on and delete IMG_4 before the first has finished.
  session.deleteSelected(kTrashTestPrefix);
  s.selectedImageIndex = 4;
  session.deleteSelected(kTrashTestPrefix);
  trashTestSettle();

  EXPECT_EQ(s.imageFiles.get(), (QStringList{"IMG_0.JPG", "IMG_1.JPG", "IMG_2.JPG", "IMG_5.JPG", "IMG_6.JPG",
                                             "IMG_7.JPG", "IMG_8.JPG", "IMG_9.JPG"}));
  for (const QString& name : s.imageFiles.get()) EXPECT_TRUE(QFile::exists(QDir(dir).filePath(name))) << name.toStdString();
  EXPECT_FALSE(QFile::exists(QDir(dir).filePath("IMG_3.JPG")));
  EXPECT_FALSE(QFile::exists(QDir(dir).filePath("IMG_4.JPG")));
  ASSERT_EQ(s.deletedFilesHistory->size(), 2);
  EXPECT_EQ(s.deletedFilesHistory->at(0).fileName, "IMG_4.JPG");
  EXPECT_EQ(s.deletedFilesHistory->at(0).originalIndex, 3);
  EXPECT_EQ(s.deletedFilesHistory->at(1).fileName, "IMG_3.JPG");
  EXPECT_EQ(s.selectedImageIndex.get(), 3);
  EXPECT_EQ(s.imageFiles->at(3), "IMG_5.JPG");

  // The second press comes before the first file is back: it takes the
  // entry before, even through another session on the same state.
  BrowseSession other(s);
  session.restoreLastDeleted(kTrashTestPrefix);
  other.restoreLastDeleted(kTrashTestPrefix);
  trashTestSettle();
  EXPECT_EQ(s.imageFiles.get(), trashTestNames(10));
  EXPECT_TRUE(s.deletedFilesHistory->isEmpty());
  for (const QString& name : trashTestNames(10))
    EXPECT_EQ(TestSupport::readBytes(QDir(dir).filePath(name)), trashTestContent(name));
}

// A file the system will not let go of stays where it is, listed and
// selected, with no undo entry; the refusals before any file work say why.
TEST(BrowseTrash, RefusedDeletesLoseNothing) {
  QELModeState s;
  const QString dir = trashTestFolder(s, trashTestNames(5), 2);
  BrowseSession session(s);
  // The Trash is shared with the other tests: nothing is added to it.
  const auto trashEntries = [] {
    const QString trash = Trash::homeTrashPath();
    return QDir(trash + "/files").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden) +
           QDir(trash + "/info").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
  };
  const QStringList trashBefore = trashEntries();
  LogCapture log;
  {
    LockedFolder locked(dir);
    if (!locked.locked()) GTEST_SKIP() << "this file system cannot lock a folder";
    deleteAndSettle(session);
  }
  EXPECT_TRUE(log.contains(kTrashTestPrefix + "文件删除失败: IMG_2.JPG"));
  EXPECT_EQ(TestSupport::readBytes(QDir(dir).filePath("IMG_2.JPG")), trashTestContent("IMG_2.JPG"));
  EXPECT_EQ(trashEntries(), trashBefore);
  EXPECT_EQ(s.imageFiles.get(), trashTestNames(5));
  EXPECT_EQ(s.selectedImageIndex.get(), 2);
  EXPECT_TRUE(s.deletedFilesHistory->isEmpty());
  EXPECT_FALSE(s.isDeleting.get());
  EXPECT_FALSE(s.isBulkListUpdate.get());

  // A file gone behind the list's back fails the same way.
  QFile::remove(QDir(dir).filePath("IMG_2.JPG"));
  log.clear();
  deleteAndSettle(session);
  EXPECT_TRUE(log.contains(kTrashTestPrefix + "文件删除失败: IMG_2.JPG"));
  EXPECT_EQ(s.imageFiles->size(), 5);

  // Nothing to delete: said at once, no file work.
  s.selectedImageIndex = 9;
  session.deleteSelected(kTrashTestPrefix);
  EXPECT_TRUE(log.contains(kTrashTestPrefix + "选中的索引超出范围: 9, 总图像数: 5"));
  s.selectedImageIndex = 1;
  s.originalFolderPath = std::nullopt;
  session.deleteSelected(kTrashTestPrefix);
  EXPECT_TRUE(log.contains(kTrashTestPrefix + "没有文件夹路径"));
  EXPECT_FALSE(s.isDeleting.get());
  EXPECT_EQ(s.imageFiles->size(), 5);
}

// No later try can bring back an item gone from the Trash: its entry leaves
// the history, so the next undo goes on to the file deleted before it.
TEST(BrowseTrash, AnUndoWhoseTrashItemVanishedLeavesTheHistory) {
  QELModeState s;
  const QString dir = trashTestFolder(s, trashTestNames(5), 1);
  BrowseSession session(s);
  QStringList told;
  QObject::connect(&session, &BrowseSession::restoreFailed, [&](const QString& message) { told << message; });
  deleteAndSettle(session);
  deleteAndSettle(session);
  ASSERT_EQ(s.deletedFilesHistory->size(), 2);
  const QString inTrash = s.deletedFilesHistory->first().trashFileURL->toLocalFile();
  ASSERT_TRUE(QFile::rename(inTrash, inTrash + ".moved"));
  LogCapture log;
  restoreAndSettle(session);
  EXPECT_TRUE(log.contains(kTrashTestPrefix + "文件恢复失败: IMG_2.JPG"));
  ASSERT_EQ(told.size(), 1);
  EXPECT_TRUE(told[0].contains("回收站中已没有这个文件")) << told[0].toStdString();
  EXPECT_EQ(s.deletedFilesHistory->size(), 1);
  EXPECT_EQ(s.imageFiles->size(), 3);
  restoreAndSettle(session);
  EXPECT_TRUE(QFile::exists(QDir(dir).filePath("IMG_1.JPG")));
  EXPECT_FALSE(QFile::exists(QDir(dir).filePath("IMG_2.JPG")));
  EXPECT_EQ(s.imageFiles->size(), 4);
  EXPECT_EQ(s.selectedImageIndex.get(), 1);
  EXPECT_TRUE(s.deletedFilesHistory->isEmpty());
  EXPECT_EQ(told.size(), 1);
}

// Another tool put the file back (moved it out of the Trash and removed its
// entry, as trash-restore does) and the person changed its label since: the
// undo finds it in its place, says nothing failed, shows it again with the
// label it has now, and the next undo goes on to the file before.
TEST(BrowseTrash, AnUndoOfAFileAnotherToolPutBackShowsItAsItIsNow) {
  QELModeState s;
  const QString dir = trashTestFolder(s, trashTestNames(5), 1);
  BrowseSession session(s);
  QStringList told;
  QObject::connect(&session, &BrowseSession::restoreFailed, [&](const QString& message) { told << message; });
  trashTestSetTags(dir, "IMG_2.JPG", {"红色"});
  deleteAndSettle(session);
  deleteAndSettle(session);
  ASSERT_EQ(s.deletedFilesHistory->size(), 2);
  const QString inTrash = s.deletedFilesHistory->first().trashFileURL->toLocalFile();
  ASSERT_TRUE(QFile::rename(inTrash, QDir(dir).filePath("IMG_2.JPG")));
  ASSERT_TRUE(QFile::remove(*Trash::infoPathFor(inTrash)));
  trashTestSetTags(dir, "IMG_2.JPG", {"绿色"});

  restoreAndSettle(session);
  EXPECT_TRUE(told.isEmpty()) << told.join('\n').toStdString();
  EXPECT_EQ(s.imageFiles.get(), (QStringList{"IMG_0.JPG", "IMG_2.JPG", "IMG_3.JPG", "IMG_4.JPG"}));
  EXPECT_EQ(trashTestTags(QDir(dir).filePath("IMG_2.JPG")), QStringList{"绿色"});
  EXPECT_EQ(s.fileTags->value("IMG_2.JPG"), QStringList{"绿色"});
  ASSERT_EQ(s.deletedFilesHistory->size(), 1);
  restoreAndSettle(session);
  EXPECT_TRUE(QFile::exists(QDir(dir).filePath("IMG_1.JPG")));
  EXPECT_TRUE(s.deletedFilesHistory->isEmpty());
  EXPECT_TRUE(told.isEmpty());
}

TEST(BrowseTrash, SevenDeletesKeepSixEntries) {
  QELModeState s;
  trashTestFolder(s, trashTestNames(8), 0);
  BrowseSession session(s);
  for (int i = 0; i < 7; ++i) deleteAndSettle(session);
  ASSERT_EQ(s.deletedFilesHistory->size(), 6);
  EXPECT_EQ(s.deletedFilesHistory->first().fileName, "IMG_6.JPG");
  EXPECT_EQ(s.deletedFilesHistory->last().fileName, "IMG_1.JPG");
  EXPECT_EQ(s.imageFiles.get(), QStringList{"IMG_7.JPG"});
}

TEST(BrowseTrash, AnEntryOfAnotherFolderGoesBackToItsOwnFolder) {
  QELModeState s;
  BrowseSession session(s);
  const QString first = trashTestFolder(s, trashTestNames(4), 1, "first");
  trashTestSetTags(first, "IMG_1.JPG", {"蓝色"});
  deleteAndSettle(session);

  // The user moves on to another folder holding a same-named file.
  const QString second = trashTestFolder(s, trashTestNames(3), 0, "second");
  trashTestSetTags(second, "IMG_1.JPG", {"绿色"});
  const QStringList before = s.imageFiles.get();

  restoreAndSettle(session);
  EXPECT_EQ(TestSupport::readBytes(QDir(first).filePath("IMG_1.JPG")), trashTestContent("IMG_1.JPG"));
  EXPECT_EQ(trashTestTags(QDir(first).filePath("IMG_1.JPG")), QStringList{"蓝色"});
  EXPECT_EQ(trashTestTags(QDir(second).filePath("IMG_1.JPG")), QStringList{"绿色"});
  EXPECT_EQ(s.imageFiles.get(), before);
  EXPECT_EQ(s.selectedImageIndex.get(), 0);
  EXPECT_FALSE(s.fileTags->contains("IMG_1.JPG"));
  EXPECT_TRUE(s.deletedFilesHistory->isEmpty());
}

TEST(BrowseTrash, ADeleteFinishingAfterAFolderChangeLeavesTheNewListAlone) {
  QELModeState s;
  BrowseSession session(s);
  const QString first = trashTestFolder(s, trashTestNames(4), 2, "first");
  session.deleteSelected(kTrashTestPrefix);
  // Another folder is shown before the main-queue step runs.
  const QString second = trashTestFolder(s, trashTestNames(4), 2, "second");
  trashTestSettle();
  ASSERT_EQ(s.deletedFilesHistory->size(), 1);
  EXPECT_FALSE(s.isDeleting.get());
  EXPECT_FALSE(QFile::exists(QDir(first).filePath("IMG_2.JPG")));
  EXPECT_TRUE(QFile::exists(QDir(second).filePath("IMG_2.JPG")));
  EXPECT_EQ(s.imageFiles.get(), trashTestNames(4));
  EXPECT_EQ(s.selectedImageIndex.get(), 2);
}

// A mode's session goes with its screen; a delete it started still lands in
// the state's undo history.
TEST(BrowseTrash, ADeleteOutlivesTheSessionThatAskedForIt) {
  QELModeState s;
  const QString dir = trashTestFolder(s, trashTestNames(3), 1);
  {
    BrowseSession session(s);
    session.deleteSelected(kTrashTestPrefix);
  }
  trashTestSettle();
  ASSERT_EQ(s.deletedFilesHistory->size(), 1);
  EXPECT_EQ(s.imageFiles.get(), (QStringList{"IMG_0.JPG", "IMG_2.JPG"}));
  BrowseSession later(s);
  restoreAndSettle(later);
  EXPECT_EQ(s.imageFiles.get(), trashTestNames(3));
  EXPECT_TRUE(QFile::exists(QDir(dir).filePath("IMG_1.JPG")));
}

// Labels, Trash moves and restores share one worker: a label pressed just
// before a delete is on the file when it goes, so the undo brings it back.
TEST(BrowseTrash, ALabelPressedJustBeforeADeleteGoesWithTheFile) {
  QELModeState s;
  const QString dir = trashTestFolder(s, trashTestNames(5), 2);
  BrowseSession session(s);
  LogCapture log;
  session.toggleLabel(ImageAnnotation::Color::green);
  deleteAndSettle(session);
  ASSERT_EQ(s.deletedFilesHistory->size(), 1);
  EXPECT_EQ(s.deletedFilesHistory->first().originalTags, QStringList{"绿色"});
  restoreAndSettle(session);
  EXPECT_EQ(trashTestTags(QDir(dir).filePath("IMG_2.JPG")), QStringList{"绿色"});
  EXPECT_TRUE(log.lines().filter("失败").isEmpty()) << log.lines().join('\n').toStdString();
}
