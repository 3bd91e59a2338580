// Hiding the top bar and sidebar while scrolling, and the chrome steps.
#include <gtest/gtest.h>

#include "FlowFixtures.h"
#include "flow/views/FlowView.h"
#include "platform/NotificationCenter.h"

namespace {
class ChromeTest : public ::testing::Test {
 protected:
  ChromeTest() {
    flow.setClockForTesting([this] { return clock; });
    auto& nc = NotificationCenter::defaultCenter();
    for (const char* name : {"FlowTopBarHiddenChanged", "FlowSidebarHiddenChanged"})
      nc.addObserver(name, &flow, [this](const Notification& n) {
        posted << n.name + "=" + (n.userInfo.value("hidden").toBool() ? "true" : "false");
      });
  }
  void collapse() {
    flow.isSidebarCollapsed = true;
    flow.isItemBarCollapsed = true;
  }
  // Scrolls to `offset` in steps of at most `step`, the clock moving 0.05 s per step.
  void scrollTo(double offset, double step = 10) {
    double at = flow.lastScrollOffsetY;
    while (std::abs(offset - at) > 1e-9) {
      at += std::clamp(offset - at, -step, step);
      clock += 0.05;
      flow.handleScrollOffsetChange(at);
    }
  }
  FlowView flow;
  double clock = 1000;
  QStringList posted;
};
}  // namespace

TEST_F(ChromeTest, ExpandedItemBarIgnoresScrolling) {
  flow.handleScrollOffsetChange(-500);
  EXPECT_FALSE(flow.hasInitialScrollOffset);
  EXPECT_EQ(flow.lastScrollOffsetY, 0);
  EXPECT_FALSE(flow.isScrollStopTimerActive());
}

TEST_F(ChromeTest, HidesAfterSixtyPointsDownShowsAfterSixtyUp) {
  collapse();
  flow.handleScrollOffsetChange(0);
  scrollTo(-59);
  EXPECT_FALSE(flow.isTopBarHidden);
  scrollTo(-61);
  EXPECT_TRUE(flow.isTopBarHidden);
  EXPECT_EQ(posted, QStringList{"FlowTopBarHiddenChanged=true"});
  EXPECT_TRUE(flow.isScrollStopTimerActive());

  // 500 further down, then up: the 500 are gathered first, so 560 up are needed.
  scrollTo(-561);
  scrollTo(-2);  // 559 up
  EXPECT_TRUE(flow.isTopBarHidden);
  clock += 0.05;
  flow.handleScrollOffsetChange(0);
  EXPECT_FALSE(flow.isTopBarHidden);
  EXPECT_EQ(posted.last(), "FlowTopBarHiddenChanged=false");
}

TEST_F(ChromeTest, SmallMovesNeverCountAndTogglesKeepAGap) {
  collapse();
  flow.handleScrollOffsetChange(0);
  scrollTo(-45, 1.5);
  EXPECT_FALSE(flow.isTopBarHidden);
  EXPECT_EQ(flow.scrollDeltaAccumulator, 0);

  // Within 0.18 s of a toggle the other way waits; the first accepted offset after the gap toggles.
  scrollTo(-120, 30);
  ASSERT_TRUE(flow.isTopBarHidden);
  flow.handleScrollOffsetChange(-40);  // 80 up at once, 0.05 s after the toggle
  EXPECT_TRUE(flow.isTopBarHidden);
  EXPECT_EQ(flow.scrollDeltaAccumulator, 65);
  clock += 0.2;
  flow.handleScrollOffsetChange(-37);
  EXPECT_FALSE(flow.isTopBarHidden);
}

TEST_F(ChromeTest, CollapseAndExpandWalkTwoSteps) {
  flow.collapseChromeStep();
  EXPECT_TRUE(flow.isSidebarCollapsed);
  EXPECT_FALSE(flow.isItemBarCollapsed);
  flow.collapseChromeStep();
  EXPECT_TRUE(flow.isItemBarCollapsed);
  flow.collapseChromeStep();
  EXPECT_EQ(posted, (QStringList{"FlowSidebarHiddenChanged=true", "FlowTopBarHiddenChanged=true",
                                 "FlowTopBarHiddenChanged=true"}));
  EXPECT_FALSE(flow.isTopBarHidden);

  posted.clear();
  flow.isTopBarHidden = true;
  flow.expandChromeStep();
  EXPECT_FALSE(flow.isItemBarCollapsed);
  EXPECT_FALSE(flow.isTopBarHidden);
  flow.expandChromeStep();
  EXPECT_FALSE(flow.isSidebarCollapsed);
  flow.expandChromeStep();
  EXPECT_EQ(posted, (QStringList{"FlowTopBarHiddenChanged=false", "FlowSidebarHiddenChanged=false"}));
}

TEST_F(ChromeTest, BackToTopRevealsAndScrollsEvenWhenNothingIsCollapsed) {
  int scrolls = 0;
  QObject::connect(&flow, &FlowView::scrollToTopRequested, [&] { ++scrolls; });
  flow.scrollToTopAndReveal();
  EXPECT_EQ(posted, QStringList{"FlowTopBarHiddenChanged=false"});
  EXPECT_EQ(scrolls, 1);
}

TEST_F(ChromeTest, ToastShowsAfterScrollingStopsAndGoesAgain) {
  collapse();
  flow.handleScrollOffsetChange(0);
  flow.handleScrollOffsetChange(-30);
  EXPECT_FALSE(flow.showScrollProgressToast);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return flow.showScrollProgressToast; }, 1000));
  ASSERT_TRUE(TestSupport::waitUntil([&] { return !flow.showScrollProgressToast; }, 2000));
}

TEST_F(ChromeTest, SidebarToggledByTheWindow) {
  auto& nc = NotificationCenter::defaultCenter();
  nc.post("FlowSidebarManuallyToggled", QVariant(), {{"visible", false}});
  EXPECT_TRUE(flow.isSidebarCollapsed);
  nc.post("FlowSidebarManuallyToggled", QVariant(), {{"visible", "no"}});
  EXPECT_TRUE(flow.isSidebarCollapsed);
  nc.post("FlowSidebarManuallyToggled", QVariant(), {{"visible", true}});
  EXPECT_FALSE(flow.isSidebarCollapsed);
}
