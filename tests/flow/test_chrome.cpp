// Hiding the top bar and sidebar while scrolling, and the chrome steps.
#include <gtest/gtest.h>

#include "FlowFixtures.h"
#include "flow/views/FlowView.h"
#include "platform/NotificationCenter.h"

namespace {
// Drives the scroll handling of a real FlowView with a clock that the test moves by hand, and
// keeps the two hidden-changed notifications as text, in the order they arrive. Because the
// session reads this clock, a test decides how far apart two offsets are without waiting.
class ChromeTest : public ::testing::Test {
 protected:
  ChromeTest() {
    flow.session().setClockForTesting([this] { return clock; });
    auto& nc = NotificationCenter::defaultCenter();
    for (const char* name : {"FlowTopBarHiddenChanged", "FlowSidebarHiddenChanged"})
      nc.addObserver(name, &flow, [this](const Notification& n) {
        posted << n.name + "=" + (n.userInfo.value("hidden").toBool() ? "true" : "false");
      });
  }
  // The session ignores offsets while the item bar is expanded, so the scrolling tests call this
  // first. Writing the fields directly posts nothing, which keeps posted empty.
  void collapse() {
    flow.model().isSidebarCollapsed = true;
    flow.model().isItemBarCollapsed = true;
  }
  // Scrolls to `offset` in steps of at most `step`, the clock moving 0.05 s per step.
  void scrollTo(double offset, double step = 10) {
    // Continues from the last offset the session took. From 0 to -59 in steps of 10 it makes five
    // moves of 10 and one of 9; the clamp lands the last move on the target.
    double at = flow.model().lastScrollOffsetY;
    while (std::abs(offset - at) > 1e-9) {
      at += std::clamp(offset - at, -step, step);
      clock += 0.05;
      flow.session().handleScrollOffsetChange(at);
    }
  }
  FlowView flow;
  double clock = 1000;
  QStringList posted;
};
}  // namespace

TEST_F(ChromeTest, ExpandedItemBarIgnoresScrolling) {
  flow.session().handleScrollOffsetChange(-500);
  // The offset is dropped before it can even serve as a starting point.
  EXPECT_FALSE(flow.model().hasInitialScrollOffset);
  EXPECT_EQ(flow.model().lastScrollOffsetY, 0);
  EXPECT_FALSE(flow.session().isScrollStopTimerActive());
}

TEST_F(ChromeTest, HidesAfterSixtyPointsDownShowsAfterSixtyUp) {
  collapse();
  flow.session().handleScrollOffsetChange(0);
  scrollTo(-59);
  EXPECT_FALSE(flow.model().isTopBarHidden);
  // A single move of 2 takes the gathered distance from 59 to 61, past the 60 needed.
  scrollTo(-61);
  EXPECT_TRUE(flow.model().isTopBarHidden);
  EXPECT_EQ(posted, QStringList{"FlowTopBarHiddenChanged=true"});
  EXPECT_TRUE(flow.session().isScrollStopTimerActive());

  // 500 further down, then up: the 500 are gathered first, so 560 up are needed.
  scrollTo(-561);
  scrollTo(-2);  // 559 up
  EXPECT_TRUE(flow.model().isTopBarHidden);
  clock += 0.05;
  // The gathered distance stands at -500 + 559 = 59, so this move of 2 makes it 61 and the bar
  // returns.
  flow.session().handleScrollOffsetChange(0);
  EXPECT_FALSE(flow.model().isTopBarHidden);
  EXPECT_EQ(posted.last(), "FlowTopBarHiddenChanged=false");
}

TEST_F(ChromeTest, SmallMovesNeverCountAndTogglesKeepAGap) {
  collapse();
  flow.session().handleScrollOffsetChange(0);
  // Thirty moves of 1.5 cover 45 points and none is gathered. The last offset must still follow
  // them, or the difference would grow into a move that counts.
  scrollTo(-45, 1.5);
  EXPECT_FALSE(flow.model().isTopBarHidden);
  EXPECT_EQ(flow.model().scrollDeltaAccumulator, 0);

  // Within 0.18 s of a toggle the other way waits; the first accepted offset after the gap toggles.
  scrollTo(-120, 30);
  ASSERT_TRUE(flow.model().isTopBarHidden);
  // The bar hid at -105, after two moves of 30, and gathering restarted at 0. The last 15 down
  // give -15, so 80 up make 65: enough to toggle, but held back and kept.
  flow.session().handleScrollOffsetChange(-40);  // 80 up at once, 0.05 s after the toggle
  EXPECT_TRUE(flow.model().isTopBarHidden);
  EXPECT_EQ(flow.model().scrollDeltaAccumulator, 65);
  clock += 0.2;
  flow.session().handleScrollOffsetChange(-37);
  EXPECT_FALSE(flow.model().isTopBarHidden);
}

TEST_F(ChromeTest, CollapseAndExpandWalkTwoSteps) {
  flow.session().collapseChromeStep();
  EXPECT_TRUE(flow.model().isSidebarCollapsed);
  EXPECT_FALSE(flow.model().isItemBarCollapsed);
  flow.session().collapseChromeStep();
  EXPECT_TRUE(flow.model().isItemBarCollapsed);
  // With both parts collapsed a further step still posts the top bar notification, though
  // isTopBarHidden stays false throughout.
  flow.session().collapseChromeStep();
  EXPECT_EQ(posted, (QStringList{"FlowSidebarHiddenChanged=true", "FlowTopBarHiddenChanged=true",
                                 "FlowTopBarHiddenChanged=true"}));
  EXPECT_FALSE(flow.model().isTopBarHidden);

  posted.clear();
  flow.model().isTopBarHidden = true;
  // Expanding goes in the reverse order, item bar first, and also clears a top bar hidden by
  // scrolling.
  flow.session().expandChromeStep();
  EXPECT_FALSE(flow.model().isItemBarCollapsed);
  EXPECT_FALSE(flow.model().isTopBarHidden);
  flow.session().expandChromeStep();
  EXPECT_FALSE(flow.model().isSidebarCollapsed);
  // Unlike collapsing, a step with nothing left to expand posts nothing.
  flow.session().expandChromeStep();
  EXPECT_EQ(posted, (QStringList{"FlowTopBarHiddenChanged=false", "FlowSidebarHiddenChanged=false"}));
}

TEST_F(ChromeTest, BackToTopRevealsAndScrollsEvenWhenNothingIsCollapsed) {
  int scrolls = 0;
  QObject::connect(&flow.session(), &FlowSession::scrollToTopRequested, [&] { ++scrolls; });
  flow.session().scrollToTopAndReveal();
  EXPECT_EQ(posted, QStringList{"FlowTopBarHiddenChanged=false"});
  EXPECT_EQ(scrolls, 1);
}

TEST_F(ChromeTest, ToastShowsAfterScrollingStopsAndGoesAgain) {
  collapse();
  flow.session().handleScrollOffsetChange(0);
  // 30 points are too few to hide the bar. The toast follows real time, not the test clock, so the
  // waits below run the event loop.
  flow.session().handleScrollOffsetChange(-30);
  EXPECT_FALSE(flow.model().showScrollProgressToast);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return flow.model().showScrollProgressToast.get(); }, 1000));
  ASSERT_TRUE(TestSupport::waitUntil([&] { return !flow.model().showScrollProgressToast; }, 2000));
}

TEST_F(ChromeTest, SidebarToggledByTheWindow) {
  auto& nc = NotificationCenter::defaultCenter();
  nc.post("FlowSidebarManuallyToggled", QVariant(), {{"visible", false}});
  EXPECT_TRUE(flow.model().isSidebarCollapsed);
  // A QVariant holding the text "no" converts to true, which would show the sidebar. It stays
  // collapsed because a value that is not a bool is ignored.
  nc.post("FlowSidebarManuallyToggled", QVariant(), {{"visible", "no"}});
  EXPECT_TRUE(flow.model().isSidebarCollapsed);
  nc.post("FlowSidebarManuallyToggled", QVariant(), {{"visible", true}});
  EXPECT_FALSE(flow.model().isSidebarCollapsed);
}

// An observer hears every write of its fields, the same value too, and
// nothing else.
TEST(FlowModelTest, ObserversHearOnlyTheirFields) {
  FlowModel model;
  QObject receiver;
  int heard = 0;
  model.observe(&receiver, {FlowModel::Field::isTopBarHidden, FlowModel::Field::visibleCount}, [&] { ++heard; });
  model.lastScrollOffsetY = 40;
  model.imageItems = FlowFixtures::fakeItems(2);
  EXPECT_EQ(heard, 0);
  // The field is false already, and the write is heard all the same; the two writes of 7 bring the
  // count to 3.
  model.isTopBarHidden = false;
  model.visibleCount = 7;
  model.visibleCount = 7;
  EXPECT_EQ(heard, 3);
  EXPECT_EQ(model.shownList().size(), 2);
  // shownList switches to the flow mode list, which nothing has filled here.
  model.isFlowMode = true;
  EXPECT_TRUE(model.shownList().isEmpty());
}
