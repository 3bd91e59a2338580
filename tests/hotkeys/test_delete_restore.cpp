#include <gtest/gtest.h>

#include "AllowBlocking.h"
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
  ASSERT_TRUE(AllowBlocking::call([&] { return f.dispatcher.waitForPendingIO(5000); }));
  bool done = false;
  Dispatch::mainAsync([&done] { done = true; });
  ASSERT_TRUE(TestSupport::waitUntil([&] { return done; }));
}

void pressDelete(Fixture& f, QELModeState& s) {
  ASSERT_TRUE(f.dispatcher.dispatch(HotkeyAction::deleteFile, s));
}

void deleteAndWait(Fixture& f, QELModeState& s) {
  pressDelete(f, s);
  settle(f);
}

}  // namespace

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
  pressDelete(f, s);
  AllowBlocking::call([&] { return FoldCardTrash::waitForMoves(); });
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
