#include <gtest/gtest.h>

#include "flow/cards/FoldCardTrash.h"
#include "HotkeyTestSupport.h"
#include <QTest>

#include "flow/views/FlowScrollArea.h"
#include "flow/views/FlowScrollAreaCards.h"
#include "flow/views/FlowView.h"
#include "flow/cards/views/FoldCardActions.h"
#include "flow/cards/FoldCardDeleteHistoryManager.h"
#include "flow/cards/FoldCardSelectionManager.h"
#include "platform/Dispatch.h"
#include "platform/Trash.h"

using namespace HotkeyTest;
using TestSupport::LogCapture;

namespace {

// Waits until the queued file work is done and the main-queue steps it
// queued have run: they come before the block queued here (the main queue is
// FIFO).
void settle(Fixture& f) {
  ASSERT_TRUE(f.dispatcher.waitForPendingIO(5000));
  bool done = false;
  Dispatch::mainAsync([&done] { done = true; });
  ASSERT_TRUE(TestSupport::waitUntil([&] { return done; }));
}

void deleteAndWait(Fixture& f, QELModeState& s) {
  f.dispatcher.deleteSelectedFile(s);
  settle(f);
}

void restoreAndWait(Fixture& f, QELModeState& s) {
  f.dispatcher.restoreLastDeleted(s);
  settle(f);
}

}  // namespace

TEST(DeleteRestore, DeleteMovesToTrashAndRestoreBringsItBack) {
  ASSERT_TRUE(Trash::homeTrashPath().startsWith(TestSupport::sandboxRoot()));
  Fixture f;
  QELModeState s;
  const QString dir = openFolder(s, 10, 3);
  setTags(dir, "IMG_3.JPG", {"红色", "客户A"});
  s.imageAnnotations.modify([](auto& m) { m.insert("IMG_3.JPG", ImageAnnotation{ImageAnnotation::Color::red, QDateTime::currentDateTime()}); });

  LogCapture log;
  f.dispatcher.deleteSelectedFile(s);
  // The key handler returns before the list changes.
  EXPECT_EQ(s.imageFiles->size(), 10);
  ASSERT_TRUE(f.dispatcher.waitForPendingIO(5000));
  ASSERT_TRUE(TestSupport::waitUntil([&] { return s.deletedFilesHistory->size() == 1; }));

  EXPECT_FALSE(QFile::exists(QDir(dir).filePath("IMG_3.JPG")));
  EXPECT_EQ(s.imageFiles->size(), 9);
  EXPECT_FALSE(s.imageFiles->contains("IMG_3.JPG"));
  EXPECT_EQ(s.selectedImageIndex.get(), 3);
  EXPECT_EQ(s.imageFiles->at(3), "IMG_4.JPG");
  EXPECT_FALSE(s.isDeleting.get());
  EXPECT_FALSE(s.isBulkListUpdate.get());
  EXPECT_FALSE(s.imageAnnotations->contains("IMG_3.JPG"));
  const DeletedFileInfo entry = s.deletedFilesHistory->first();
  EXPECT_EQ(entry.fileName, "IMG_3.JPG");
  EXPECT_EQ(entry.originalIndex, 3);
  EXPECT_EQ(entry.folderPath, dir);
  EXPECT_EQ(entry.originalTags, (QStringList{"红色", "客户A"}));
  ASSERT_TRUE(entry.trashFileURL);
  EXPECT_EQ(read(entry.trashFileURL->toLocalFile()), contentOf("IMG_3.JPG"));
  EXPECT_TRUE(log.contains("HotkeyDispatcher - 准备删除文件: IMG_3.JPG [3]"));
  EXPECT_TRUE(log.contains("HotkeyDispatcher - 捕获删除前的标签: [\"红色\", \"客户A\"]"));
  EXPECT_TRUE(log.contains("HotkeyDispatcher - 文件删除成功: IMG_3.JPG"));
  EXPECT_TRUE(log.contains("HotkeyDispatcher - 删除操作完成"));
  EXPECT_EQ(log.lines().filter(QRegularExpression("^PERF-DELETE\\(IO\\)-HK: \\d+\\.\\d{3} s$")).size(), 1);
  EXPECT_EQ(log.lines().filter(QRegularExpression(
                "^PERF-DELETE\\(MAIN\\)-HK: 启动到IO=\\d+\\.\\d{3}, IO=\\d+\\.\\d{3}, IO到移除=\\d+\\.\\d{3}, "
                "写历史=\\d+\\.\\d{3}, 列表移除=\\d+\\.\\d{3}, 主线程段=\\d+\\.\\d{3}, 总=\\d+\\.\\d{3} s$")).size(), 1);

  // Restore: file back with its bytes and tags, at its place, selected.
  s.selectedImageIndex = 7;
  log.clear();
  f.dispatcher.restoreLastDeleted(s);
  // The key handler returns before the file moves back.
  EXPECT_EQ(s.imageFiles->size(), 9);
  settle(f);
  EXPECT_EQ(read(QDir(dir).filePath("IMG_3.JPG")), contentOf("IMG_3.JPG"));
  EXPECT_FALSE(QFile::exists(entry.trashFileURL->toLocalFile()));
  EXPECT_EQ(tagsOf(QDir(dir).filePath("IMG_3.JPG")), (QStringList{"红色", "客户A"}));
  EXPECT_EQ(s.imageFiles.get(), names(10));
  EXPECT_EQ(s.selectedImageIndex.get(), 3);
  EXPECT_EQ(s.fileTags->value("IMG_3.JPG"), (QStringList{"红色", "客户A"}));
  EXPECT_FALSE(s.imageAnnotations->contains("IMG_3.JPG"));
  EXPECT_TRUE(s.deletedFilesHistory->isEmpty());
  EXPECT_TRUE(s.isRestoreIndicatorVisible.get());
  EXPECT_TRUE(log.contains("HotkeyDispatcher - 准备恢复文件: IMG_3.JPG [3]"));
  EXPECT_TRUE(log.contains("HotkeyDispatcher - 恢复标签到文件: " + QDir(dir).filePath("IMG_3.JPG")));
  EXPECT_TRUE(log.contains("HotkeyDispatcher - 恢复操作完成"));
}

TEST(DeleteRestore, SelectionAfterDeletesAndRestoreOrder) {
  Fixture f;
  QELModeState s;
  const QString dir = openFolder(s, 10, 9);
  deleteAndWait(f, s);  // the last image: the new last one is selected
  EXPECT_EQ(s.selectedImageIndex.get(), 8);
  s.selectedImageIndex = 0;
  deleteAndWait(f, s);
  EXPECT_EQ(s.imageFiles->size(), 8);
  EXPECT_EQ(s.selectedImageIndex.get(), 0);

  LogCapture log;
  restoreAndWait(f, s);  // newest first: IMG_0 back at 0
  EXPECT_EQ(s.imageFiles->first(), "IMG_0.JPG");
  EXPECT_EQ(s.selectedImageIndex.get(), 0);
  EXPECT_TRUE(log.contains("HotkeyDispatcher - 没有保存的标签，跳过标签恢复"));
  // An index past the end appends.
  s.imageFiles.modify([](QStringList& l) { l = l.mid(0, 4); });
  restoreAndWait(f, s);
  EXPECT_EQ(s.imageFiles->size(), 5);
  EXPECT_EQ(s.imageFiles->last(), "IMG_9.JPG");
  EXPECT_EQ(s.selectedImageIndex.get(), 4);
  EXPECT_TRUE(QFile::exists(QDir(dir).filePath("IMG_9.JPG")));

  // The only image: no selection after its delete.
  QELModeState one;
  openFolder(one, 1, 0);
  deleteAndWait(f, one);
  EXPECT_TRUE(one.imageFiles->isEmpty());
  EXPECT_FALSE(one.selectedImageIndex.get());
}

TEST(DeleteRestore, TwoQuickDeletesRemoveExactlyTheirFiles) {
  Fixture f;
  QELModeState s;
  const QString dir = openFolder(s, 10, 3);
  // Delete IMG_3, move on and delete IMG_4 before the first has finished.
  f.dispatcher.deleteSelectedFile(s);
  s.selectedImageIndex = 4;
  f.dispatcher.deleteSelectedFile(s);
  ASSERT_TRUE(f.dispatcher.waitForPendingIO(5000));
  ASSERT_TRUE(TestSupport::waitUntil([&] { return s.deletedFilesHistory->size() == 2 && !s.isDeleting; }));

  EXPECT_EQ(s.imageFiles.get(), (QStringList{"IMG_0.JPG", "IMG_1.JPG", "IMG_2.JPG", "IMG_5.JPG", "IMG_6.JPG",
                                             "IMG_7.JPG", "IMG_8.JPG", "IMG_9.JPG"}));
  for (const QString& name : s.imageFiles.get()) EXPECT_TRUE(QFile::exists(QDir(dir).filePath(name))) << name.toStdString();
  EXPECT_FALSE(QFile::exists(QDir(dir).filePath("IMG_3.JPG")));
  EXPECT_FALSE(QFile::exists(QDir(dir).filePath("IMG_4.JPG")));
  EXPECT_EQ(s.deletedFilesHistory->at(0).fileName, "IMG_4.JPG");
  EXPECT_EQ(s.deletedFilesHistory->at(0).originalIndex, 3);
  EXPECT_EQ(s.deletedFilesHistory->at(1).fileName, "IMG_3.JPG");
  EXPECT_EQ(s.selectedImageIndex.get(), 3);
  EXPECT_EQ(s.imageFiles->at(3), "IMG_5.JPG");

  // The second press comes before the first file is back: it takes the entry before.
  f.dispatcher.restoreLastDeleted(s);
  f.dispatcher.restoreLastDeleted(s);
  settle(f);
  EXPECT_EQ(s.imageFiles.get(), names(10));
  EXPECT_TRUE(s.deletedFilesHistory->isEmpty());
  for (const QString& name : names(10)) EXPECT_EQ(read(QDir(dir).filePath(name)), contentOf(name));
}

TEST(DeleteRestore, FailuresChangeNothing) {
  Fixture f;
  QELModeState s;
  const QString dir = openFolder(s, 5, 2);
  QFile::remove(QDir(dir).filePath("IMG_2.JPG"));
  LogCapture log;
  f.dispatcher.deleteSelectedFile(s);
  ASSERT_TRUE(f.dispatcher.waitForPendingIO(5000));
  ASSERT_TRUE(TestSupport::waitUntil([&] { return log.contains("HotkeyDispatcher - 文件删除失败: IMG_2.JPG"); }));
  EXPECT_FALSE(s.isDeleting.get());
  EXPECT_FALSE(s.isBulkListUpdate.get());
  EXPECT_TRUE(s.deletedFilesHistory->isEmpty());
  EXPECT_EQ(s.imageFiles->size(), 5);

  s.selectedImageIndex = 9;
  f.dispatcher.deleteSelectedFile(s);
  EXPECT_TRUE(log.contains("HotkeyDispatcher - 选中的索引超出范围: 9, 总图像数: 5"));
  s.selectedImageIndex = 1;
  s.originalFolderPath = std::nullopt;
  f.dispatcher.deleteSelectedFile(s);
  EXPECT_TRUE(log.contains("HotkeyDispatcher - 没有文件夹路径"));

  // A restore whose Trash item vanished keeps its entry for the next try.
  s.originalFolderPath = dir;
  deleteAndWait(f, s);
  const QString inTrash = s.deletedFilesHistory->first().trashFileURL->toLocalFile();
  ASSERT_TRUE(QFile::rename(inTrash, inTrash + ".moved"));
  log.clear();
  restoreAndWait(f, s);
  EXPECT_TRUE(log.contains("HotkeyDispatcher - 文件恢复失败: IMG_1.JPG"));
  EXPECT_EQ(s.deletedFilesHistory->size(), 1);
  EXPECT_EQ(s.imageFiles->size(), 4);
  ASSERT_TRUE(QFile::rename(inTrash + ".moved", inTrash));
  restoreAndWait(f, s);
  EXPECT_TRUE(QFile::exists(QDir(dir).filePath("IMG_1.JPG")));
  EXPECT_EQ(s.imageFiles->size(), 5);
}

TEST(DeleteRestore, SevenDeletesKeepSixEntries) {
  Fixture f;
  QELModeState s;
  openFolder(s, 8, 0);
  for (int i = 0; i < 7; ++i) deleteAndWait(f, s);
  ASSERT_EQ(s.deletedFilesHistory->size(), 6);
  EXPECT_EQ(s.deletedFilesHistory->first().fileName, "IMG_6.JPG");
  EXPECT_EQ(s.deletedFilesHistory->last().fileName, "IMG_1.JPG");
  EXPECT_EQ(s.imageFiles.get(), QStringList{"IMG_7.JPG"});
}

TEST(DeleteRestore, EntryOfAnotherFolderGoesBackToItsOwnFolder) {
  Fixture f;
  QELModeState s;
  const QString first = openFolder(s, 4, 1, "first");
  setTags(first, "IMG_1.JPG", {"蓝色"});
  deleteAndWait(f, s);

  // The user moves on to another folder holding a same-named file.
  const QString second = openFolder(s, 3, 0, "second");
  setTags(second, "IMG_1.JPG", {"绿色"});
  const QStringList before = s.imageFiles.get();

  restoreAndWait(f, s);
  EXPECT_EQ(read(QDir(first).filePath("IMG_1.JPG")), contentOf("IMG_1.JPG"));
  EXPECT_EQ(tagsOf(QDir(first).filePath("IMG_1.JPG")), QStringList{"蓝色"});
  EXPECT_EQ(tagsOf(QDir(second).filePath("IMG_1.JPG")), QStringList{"绿色"});
  EXPECT_EQ(s.imageFiles.get(), before);
  EXPECT_EQ(s.selectedImageIndex.get(), 0);
  EXPECT_FALSE(s.fileTags->contains("IMG_1.JPG"));
  EXPECT_TRUE(s.deletedFilesHistory->isEmpty());
}

TEST(DeleteRestore, DeleteFinishingAfterAFolderChangeLeavesTheNewListAlone) {
  Fixture f;
  QELModeState s;
  const QString first = openFolder(s, 4, 2, "first");
  f.dispatcher.deleteSelectedFile(s);
  // Another folder is shown before the main-queue step runs.
  const QString second = openFolder(s, 4, 2, "second");
  ASSERT_TRUE(f.dispatcher.waitForPendingIO(5000));
  ASSERT_TRUE(TestSupport::waitUntil([&] { return s.deletedFilesHistory->size() == 1 && !s.isDeleting; }));
  EXPECT_FALSE(QFile::exists(QDir(first).filePath("IMG_2.JPG")));
  EXPECT_TRUE(QFile::exists(QDir(second).filePath("IMG_2.JPG")));
  EXPECT_EQ(s.imageFiles.get(), names(4));
  EXPECT_EQ(s.selectedImageIndex.get(), 2);
}

// The Delete key reaches folder cards only through the flow that shows them:
// its own prompt and restore history; otherwise the selected file goes as usual.
TEST(DeleteRestore, FoldCardSelectionGoesThroughTheFlowOnScreen) {
  const QString home = TestSupport::makeTempDir("cardsHome");
  for (const char* name : {"A", "B"}) {
    QDir().mkpath(home + "/" + name);
    QFile(home + "/" + name + "/x.jpg").open(QIODevice::WriteOnly);
  }
  const QString elsewhere = TestSupport::makeTempDir("cardElsewhere");
  const QUrl a = QUrl::fromLocalFile(home + "/A"), b = QUrl::fromLocalFile(home + "/B"),
             away = QUrl::fromLocalFile(elsewhere);
  UserDefaults::standard().set("QEL_HomeDirectoryPath", home);
  FoldCardSelectionManager& cards = FoldCardSelectionManager::shared();
  cards.isSelectionMode = true;

  FlowView flow;
  flow.resize(1100, 760);
  flow.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&flow));
  ASSERT_TRUE(TestSupport::waitUntil([&] { return !flow.session().isLoadingFolder(); }));  // read on a worker
  ASSERT_EQ(flow.model().topicFolders->size(), 2);
  FlowCardHost& host = flow.scrollArea()->cards();
  QList<int> asked;
  host.keyboardHandler().confirmDelete = [&](int n) {
    asked << n;
    return true;
  };

  Fixture f;
  QELModeState s;
  const QString dir = openFolder(s, 3, 1);
  LogCapture log;
  // One selected card on screen, one selected elsewhere: only the shown one goes.
  cards.selectedFolders = QSet<QUrl>{a, away};
  f.dispatcher.deleteSelectedFile(s);
  FoldCardTrash::waitForMoves();
  EXPECT_EQ(asked, QList<int>{1});
  EXPECT_TRUE(log.contains("HotkeyDispatcher - 检测到FOLD-CARD选择模式，执行文件夹删除"));
  EXPECT_FALSE(QDir(a.toLocalFile()).exists());
  EXPECT_TRUE(QDir(elsewhere).exists());
  ASSERT_TRUE(TestSupport::waitUntil([&] { return host.deleteHistory().deleteHistory->size() == 1; }));
  EXPECT_EQ(host.deleteHistory().deleteHistory->first().originalPath, a.toLocalFile());
  ASSERT_TRUE(TestSupport::waitUntil([&] { return flow.model().topicFolders->size() == 1; }));
  EXPECT_EQ(s.imageFiles->size(), 3);
  EXPECT_TRUE(QFile::exists(QDir(dir).filePath("IMG_1.JPG")));

  // Only a folder that is not on screen: the selected file goes, the folder stays.
  cards.selectedFolders = QSet<QUrl>{away};
  deleteAndWait(f, s);
  EXPECT_EQ(asked, QList<int>{1});
  EXPECT_TRUE(QDir(elsewhere).exists());
  EXPECT_FALSE(QFile::exists(QDir(dir).filePath("IMG_1.JPG")));
  EXPECT_EQ(s.deletedFilesHistory->size(), 1);

  // The flow gone from the screen: its cards no longer count.
  cards.selectedFolders = QSet<QUrl>{b};
  flow.hide();
  deleteAndWait(f, s);
  EXPECT_EQ(asked, QList<int>{1});
  EXPECT_TRUE(QDir(b.toLocalFile()).exists());
  EXPECT_EQ(s.deletedFilesHistory->size(), 2);
  EXPECT_EQ(s.imageFiles->size(), 1);

  cards.selectedFolders = QSet<QUrl>();
  cards.isSelectionMode = false;
  UserDefaults::standard().remove("QEL_HomeDirectoryPath");
}

// Labels, Trash moves and restores share one worker: a label pressed just
// before a delete is on the file when it goes, so the undo brings it back.
TEST(DeleteRestore, ALabelPressedJustBeforeADeleteGoesWithTheFile) {
  Fixture f;
  QELModeState s;
  const QString dir = openFolder(s, 5, 2);
  LogCapture log;
  f.dispatcher.annotate(ImageAnnotation::Color::green, s);
  deleteAndWait(f, s);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return s.deletedFilesHistory->size() == 1; }));
  EXPECT_EQ(s.deletedFilesHistory->first().originalTags, QStringList{"绿色"});
  restoreAndWait(f, s);
  EXPECT_EQ(tagsOf(QDir(dir).filePath("IMG_2.JPG")), QStringList{"绿色"});
  EXPECT_TRUE(log.lines().filter("失败").isEmpty()) << log.lines().join('\n').toStdString();
}
