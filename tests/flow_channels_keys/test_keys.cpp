// The flow's key table: auto-scroll, the repertoire-slot digits, up, SPACE.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QTest>

#include "Flow2Fixtures.h"
#include "flow/views/FlowScrollArea.h"
#include "flow/views/FlowView.h"
#include "flow/FlowViewMemoryManager.h"
#include "platform/NotificationCenter.h"

using namespace Flow2;

namespace {
// Each test gets its own FlowView, but the chosen slot is kept in the shared UserDefaults and read
// back through the shared FlowViewMemoryManager, so it would leak from one test to the next. The
// view is a member and is built before SetUp runs, so the clearing in TearDown matters too: it
// decides what the next test's view finds while it is constructed.
class FlowKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    forgetFlowDefaults();
    // Set after the clearing, so it holds whatever the clearing removes; tests below look for
    // lines with this tag.
    UserDefaults::standard().set("FeatureLog_flow-repertoire", true);
  }
  void TearDown() override { forgetFlowDefaults(); }
  // Through the scroll area, where the focus sits while the flow is shown.
  void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // The click is delivered synchronously as press and release, so a test can check the outcome
    // on the next line.
    QTest::keyClick(flow.scrollArea(), Qt::Key(key), modifiers);
  }
  qlonglong target() { return FlowViewMemoryManager::shared().favCopyTargetPosition(); }
  FlowView flow;
};
}  // namespace

TEST_F(FlowKeysTest, ZeroCyclesThroughTheToolbarPlaces) {
  // The stored 1 moves to 3 and the second press wraps back to 1. With two places, toolbar order
  // and numeric order give the same cycle.
  setToolbar({toolbarItem("3"), toolbarItem("1")});
  UserDefaults::standard().set("QEL_FlowFavCopyTargetPosition", 1);
  press(Qt::Key_0);
  EXPECT_EQ(target(), 3);
  press(Qt::Key_0);
  EXPECT_EQ(target(), 1);
}

TEST_F(FlowKeysTest, DigitAndCycleRules) {
  struct Row {
    const char* name;
    QStringList positions;
    std::optional<int> stored;  // nothing: never stored
    // The digit itself, 0 to 9; 0 cycles and the others choose directly.
    int key;
    qlonglong expected;
  };
  // Places are texts that must read as numbers: "+4" is 4 and "007" is 7, but " 4" is dropped,
  // which leaves only place 1, so key 4 changes nothing. In the last row 2 is the only place left,
  // and cycling from it comes back to 2.
  const QList<Row> rows{
      {"target not among places: first place", {"2", "5"}, 7, 0, 2},
      {"absent target counts as 1", {"1", "4"}, std::nullopt, 0, 4},
      {"direct choice", {"1", "2", "5"}, 1, 5, 5},
      {"direct choice of a missing place: unchanged", {"1", "2"}, 1, 4, 1},
      {"plus sign", {"+4", "1"}, 1, 4, 4},
      {"leading zeros", {"007", "1"}, 1, 7, 7},
      {"blank before the digits is skipped", {" 4", "1"}, 1, 4, 1},
      {"words and empty texts are skipped", {"four", "", "2"}, 2, 0, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QVariantList items;
    for (const QString& p : row.positions) items << toolbarItem(p);
    setToolbar(items);
    // The rows share one store, so each must set or remove the slot. Without the removal, the
    // second row would start from the 2 left by the first instead of from no slot.
    if (row.stored)
      UserDefaults::standard().set("QEL_FlowFavCopyTargetPosition", *row.stored);
    else
      UserDefaults::standard().remove("QEL_FlowFavCopyTargetPosition");
    // Qt numbers its digit keys consecutively, so 5 gives Key_5.
    press(Qt::Key_0 + row.key);
    EXPECT_EQ(target(), row.expected);
  }
}

TEST_F(FlowKeysTest, ToolbarProblemsEndTheSwitchWithOneLine) {
  TestSupport::LogCapture log;
  UserDefaults::standard().set("QEL_FlowFavCopyTargetPosition", 2);
  setToolbar({toolbarItem("1"), toolbarItem("2")});
  press(Qt::Key_4);
  EXPECT_TRUE(log.contains("[flow-repertoire] ⚠️ 位置 4 不存在，可用位置: [1, 2]"));
  // A position stored as a number makes the whole toolbar unreadable.
  setToolbar({QVariantMap{{"position", 3}}, toolbarItem("1")});
  press(Qt::Key_0);
  EXPECT_TRUE(log.contains("[flow-repertoire] ⚠️ 未找到 repertoire 数据"));
  // Readable this time, but "x" is no number, so the list of places ends up empty and the message
  // differs from the one above.
  setToolbar({toolbarItem("x")});
  press(Qt::Key_0);
  EXPECT_TRUE(log.contains("[flow-repertoire] ⚠️ repertoire 位置列表为空"));
  // None of the three failures may touch the stored slot.
  EXPECT_EQ(target(), 2);
}

TEST_F(FlowKeysTest, TheBadgeShowsOnlyWhileTheItemBarIsCollapsed) {
  setToolbar({toolbarItem("1"), toolbarItem("2")});
  press(Qt::Key_2);
  EXPECT_FALSE(flow.model().showRepertoireNumberIndicator);
  flow.model().isItemBarCollapsed = true;
  press(Qt::Key_1);
  EXPECT_TRUE(flow.model().showRepertoireNumberIndicator);
  EXPECT_EQ(flow.model().repertoireNumberIndicator, 1);
  EXPECT_TRUE(flow.session().isRepertoireIndicatorTimerActive());
}

TEST_F(FlowKeysTest, AutoScrollKeys) {
  setToolbar({toolbarItem("1"), toolbarItem("5")});
  // Starting at 1 makes a switch to 5 visible below.
  UserDefaults::standard().set("QEL_FlowFavCopyTargetPosition", 1);
  press(Qt::Key_G);
  EXPECT_TRUE(flow.model().isAutoScrollRunning);
  press(Qt::Key_G);  // g toggles it off again
  EXPECT_FALSE(flow.model().isAutoScrollRunning);
  press(Qt::Key_Shift);  // a modifier alone is no key press
  press(Qt::Key_G, Qt::ShiftModifier);
  EXPECT_TRUE(flow.model().isAutoScrollRunning);
  press(Qt::Key_Shift);
  EXPECT_TRUE(flow.model().isAutoScrollRunning);
  // Any other key only stops it.
  press(Qt::Key_5);
  EXPECT_FALSE(flow.model().isAutoScrollRunning);
  // The key that stopped the scrolling was used up by that; only the second 5 chooses the slot.
  EXPECT_EQ(target(), 1);
  press(Qt::Key_5);
  EXPECT_EQ(target(), 5);
}

TEST_F(FlowKeysTest, UpArrowAtTheRootIsLeftToOthers) {
  // Handed straight to the view, because the return value tells whether the key was consumed.
  QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
  EXPECT_FALSE(flow.handleKey(&up));
}

TEST_F(FlowKeysTest, SpaceRemembersTheReadingStateAndOpensTheFirstCompleteItem) {
  const QString folder = TestSupport::makeTempDir("spaceFolder");
  flow.model().currentFolderURL = QUrl::fromLocalFile(folder);
  flow.model().lastScrollOffsetY = -640;
  flow.model().hasInitialScrollOffset = true;
  flow.model().visibleCount = 100;
  // Matches slot 2 and comes first, but has no file name, so SPACE must pass over it to "Second".
  QVariantMap noName{{"position", "2"}, {"filePath", "/r/a.kelvra"}};
  setToolbar({noName, toolbarItem("2", "Second"), toolbarItem("1", "First")});
  UserDefaults::standard().set("QEL_FlowFavCopyTargetPosition", 2);
  QVariantMap posted;
  const auto token = NotificationCenter::defaultCenter().addObserver(
      "NavigateToRepertoireItem", nullptr, [&](const Notification& n) { posted = n.userInfo; });
  press(Qt::Key_Space);
  NotificationCenter::defaultCenter().removeObserver(token);
  EXPECT_EQ(posted.value("fileName").toString(), "Second");
  EXPECT_EQ(posted.value("filePath").toString(), "/repertoires/Second.kelvra");
  const auto saved = FlowRepertoireSwitchManager::shared().restoreState();
  EXPECT_EQ(saved.scrollPosition, -640);
  EXPECT_EQ(saved.visibleCount, 100);
  EXPECT_EQ(saved.folderPath, folder);
}

// No slot chosen yet is no open repertoire number: SPACE says so and opens
// nothing; once one is chosen it opens that slot.
TEST_F(FlowKeysTest, SpaceWithoutAStoredSlotOpensNone) {
  // Slot 1 exists, yet SPACE does not fall back to it, unlike the 0 key, which counts a missing
  // slot as 1.
  setToolbar({toolbarItem("1", "One")});
  QString opened;
  const auto token = NotificationCenter::defaultCenter().addObserver(
      "NavigateToRepertoireItem", nullptr,
      [&](const Notification& n) { opened = n.userInfo.value("fileName").toString(); });
  TestSupport::LogCapture log;
  press(Qt::Key_Space);
  EXPECT_EQ(opened, "");
  EXPECT_TRUE(log.contains("[flow-repertoire-switch] ⚠️ 没有当前打开的 REPERTOIRE 数字"));
  FlowViewMemoryManager::shared().setFavCopyTargetPosition(1);
  press(Qt::Key_Space);
  NotificationCenter::defaultCenter().removeObserver(token);
  EXPECT_EQ(opened, "One");
}
