// The flow driven offscreen with keys and clicks: auto-scroll, the directory
// map mode, the top bar and the overlays. Pictures for a person to look at
// are written when QEL_SHOT_DIR names a folder.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>

#include "Flow2Fixtures.h"
#include "flow/views/FlowAutoScroll.h"
#include "flow/views/FlowColumnOverlay.h"
#include "flow/views/FlowOverlayPanels.h"
#include "flow/views/FlowScrollArea.h"
#include "flow/views/FlowTopBar.h"
#include "flow/views/FlowView.h"
#include "flow/dirmap/views/FlowMapRowsView.h"
#include "flow/dirmap/FlowMapState.h"
#include "flow/dirmap/views/FlowMapView.h"

using namespace Flow2;

namespace {
void shoot(QWidget& w, const QString& name) { FlowFixtures::shoot(w, name, 150); }

class FlowScreen2Test : public ::testing::Test {
 protected:
  void SetUp() override {
    forgetFlowDefaults();
    root = TestSupport::makeTempDir("screen2");
    UserDefaults::standard().set("QEL_HomeDirectoryPath", root);
  }
  void TearDown() override { forgetFlowDefaults(); }
  void show(FlowView& flow) {
    flow.resize(1100, 760);
    flow.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&flow));
    // The restore's folder load runs on a worker: the tests act on what it shows.
    ASSERT_TRUE(FlowFixtures::loaded(flow, 30000));
  }
  QString root;
};
}  // namespace

TEST(FlowAutoScroll, StepsAreCappedAndStopAtTheEnd) {
  QAbstractScrollArea area;
  area.verticalScrollBar()->setRange(0, 100);
  int stops = 0;
  FlowAutoScrollBridge bridge(&area, [&] { ++stops; });
  bridge.setPixelsPerSecond(240);
  bridge.setRunning(true);
  bridge.step(1.0 / 120);  // 2 points a frame at 120 Hz
  EXPECT_EQ(area.verticalScrollBar()->value(), 2);
  bridge.step(1.0 / 30);  // at 30 Hz the cap of 4 points holds
  EXPECT_EQ(area.verticalScrollBar()->value(), 6);
  for (int i = 0; i < 100; ++i) bridge.step(1.0 / 60);
  EXPECT_EQ(area.verticalScrollBar()->value(), 100);
  bridge.setPixelsPerSecond(-50);
  EXPECT_EQ(bridge.pixelsPerSecond(), 0);
  // Input anywhere stops it once; the event goes on.
  bridge.setPixelsPerSecond(240);
  QWidget other;
  QTest::mouseClick(&other, Qt::LeftButton);
  QTest::keyClick(&other, Qt::Key_A);
  EXPECT_EQ(stops, 1);
  EXPECT_FALSE(bridge.isActive());
}

TEST_F(FlowScreen2Test, KeysScrollTheFlowAndTheFirstInputStopsIt) {
  for (int i = 0; i < 80; ++i) FlowFixtures::picture(root + QStringLiteral("/p_%1.jpg").arg(i, 3, 10, QChar('0')));
  FlowView flow;
  show(flow);
  QScrollBar* bar = flow.scrollArea()->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 200);
  QTest::keyClick(flow.scrollArea(), Qt::Key_G);
  EXPECT_TRUE(flow.model().isAutoScrollRunning);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return bar->value() >= 40; }, 3000));
  QTest::mouseClick(flow.scrollArea()->viewport(), Qt::RightButton, {}, QPoint(500, 300));
  EXPECT_FALSE(flow.model().isAutoScrollRunning);
  // Typed into the window, g toggles once: on, then off.
  flow.focusFlow();
  QTest::keyClick(flow.windowHandle(), Qt::Key_G);
  EXPECT_TRUE(flow.model().isAutoScrollRunning);
  QTest::keyClick(flow.windowHandle(), Qt::Key_G);
  EXPECT_FALSE(flow.model().isAutoScrollRunning);
  const int stoppedAt = bar->value();
  TestSupport::spin(100);
  EXPECT_EQ(bar->value(), stoppedAt);
}

TEST_F(FlowScreen2Test, DirectoryMapModeAndTheWayBack) {
  FlowFixtures::pictures(root + "/A/B", 2);
  FlowFixtures::pictures(root + "/A/C", 2);
  FlowFixtures::pictures(root + "/D", 2);
  FlowView flow;
  show(flow);
  FlowTopBar& top = *flow.topBar();
  EXPECT_EQ(top.modeButton()->text(), "模式1·FLOW");
  EXPECT_FALSE(top.upButton()->isVisible());
  EXPECT_FALSE(top.backToMapButton()->isVisible());
  shoot(flow, "flow2-home");

  top.modeButton()->click();
  EXPECT_TRUE(flow.model().isFlowMapMode);
  EXPECT_EQ(top.modeButton()->text(), "模式2·DIR-MAP");
  ASSERT_NE(flow.mapView(), nullptr);
  EXPECT_TRUE(flow.mapView()->isVisible());
  ASSERT_TRUE(TestSupport::waitUntil([&] { return flow.mapView()->rows()->hasTree(); }));
  shoot(flow, "flow2-map");

  // A click marks A/B, a double click opens A/C; back returns with the mark.
  flow.session().selectMapDirectory(root + "/A/B");
  flow.session().openMapDirectory(root + "/A/C");
  EXPECT_FALSE(flow.model().isFlowMapMode);
  EXPECT_EQ(flow.model().currentFolderURL.get()->toLocalFile(), root + "/A/C");
  EXPECT_TRUE(top.backToMapButton()->isVisible());
  ASSERT_TRUE(FlowFixtures::loaded(flow));
  EXPECT_EQ(flow.model().imageItems->size(), 2);
  top.backToMapButton()->click();
  EXPECT_TRUE(flow.model().isFlowMapMode);
  EXPECT_EQ(flow.model().flowMapSelectedPath.get(), root + "/A/B");
  EXPECT_EQ(flow.mapView()->state().rootPath(), root + "/A/C");
  // Going up in the map mode hands the map the new folder.
  flow.session().goUpOneLevel();
  EXPECT_TRUE(flow.model().isFlowMapMode);
  ASSERT_TRUE(FlowFixtures::loaded(flow));
  EXPECT_EQ(flow.mapView()->state().rootPath(), root + "/A");
  flow.session().openMapDirectory(root + "/A/C");
  // Leaving the map keeps the folder; the up arrow goes up.
  top.backToMapButton()->click();
  top.modeButton()->click();
  EXPECT_TRUE(top.backToMapButton()->isHidden());
  QTest::keyClick(flow.scrollArea(), Qt::Key_Up);
  EXPECT_EQ(flow.model().currentFolderURL.get()->toLocalFile(), root + "/A");
}

TEST_F(FlowScreen2Test, MapWithoutHomeIsEmptyButTheBadgeSwitches) {
  UserDefaults::standard().remove("QEL_HomeDirectoryPath");
  FlowView flow;
  show(flow);
  flow.session().toggleFlowMapMode();
  EXPECT_EQ(flow.mapView(), nullptr);
  EXPECT_EQ(flow.topBar()->modeButton()->text(), "模式2·DIR-MAP");
  flow.session().toggleFlowMapMode();
  EXPECT_EQ(flow.topBar()->modeButton()->text(), "模式1·FLOW");

  // The favourites channel does not offer the switch; leaving it brings it back.
  flow.session().openFavourChannel();
  EXPECT_TRUE(flow.topBar()->modeButton()->isHidden());
  flow.session().openFavourChannel();
  EXPECT_FALSE(flow.topBar()->modeButton()->isHidden());
  EXPECT_EQ(flow.topBar()->modeButton()->text(), "模式1·FLOW");
}

TEST_F(FlowScreen2Test, OverlaysOnScreen) {
  FlowFixtures::pictures(root + "/A", 3);
  FlowFixtures::pictures(root, 12);
  setToolbar({toolbarItem("1"), toolbarItem("3")});
  FlowView flow;
  show(flow);
  // The channel-home offer over the flow.
  flow.model().channelHomeNavLastFolderName = QStringLiteral("2024-06 婚礼");
  flow.session().startChannelHomeNavCountdown(QStringLiteral("客户"));
  ChannelHomeNavPanel& offer = *flow.overlay()->channelHomeNav();
  EXPECT_TRUE(offer.isVisible());
  EXPECT_TRUE(offer.homeButton()->text().contains("去【客户】主页"));
  EXPECT_TRUE(offer.homeButton()->text().endsWith("⏱️ 8秒"));
  shoot(flow, "flow2-offer");
  flow.session().tickChannelHomeNavCountdown();
  EXPECT_TRUE(offer.homeButton()->text().endsWith("⏱️ 7秒"));

  // The badge after a digit while the item bar is collapsed.
  flow.model().isSidebarCollapsed = true;
  flow.session().collapseChromeStep();
  QTest::keyClick(flow.scrollArea(), Qt::Key_3);
  EXPECT_TRUE(flow.overlay()->repertoireBadge()->isVisible());
  shoot(flow, "flow2-badge");

  // The icon panel.
  ChannelItem channel = channelFor(root + "/A", "A");
  flow.session().showEmojiSelection(channel, QPointF(300, 220));
  EXPECT_TRUE(flow.overlay()->emojiOverlay()->isVisible());
  shoot(flow, "flow2-emoji");
}

// A minimised window has not left the flow: the offer, the slot badge and the
// toast keep counting. A real hide stops them; showing again restarts the
// timer of every panel still on screen.
TEST_F(FlowScreen2Test, MinimisingKeepsTheTimersRunning) {
  FlowFixtures::pictures(root, 3);
  FlowView flow;
  show(flow);
  flow.session().startChannelHomeNavCountdown(QStringLiteral("客户"));
  flow.session().flashRepertoireNumberIndicator(2);
  flow.session().showScrollProgressToastBriefly();
  flow.showMinimized();
  TestSupport::spin(20);
  EXPECT_TRUE(flow.session().isChannelHomeNavTimerActive());
  EXPECT_TRUE(flow.session().isRepertoireIndicatorTimerActive());
  ASSERT_TRUE(TestSupport::waitUntil([&] { return !flow.model().showScrollProgressToast; }, 3000));
  flow.showNormal();
  TestSupport::spin(20);

  flow.session().showScrollProgressToastBriefly();
  flow.hide();
  EXPECT_FALSE(flow.session().isChannelHomeNavTimerActive());
  EXPECT_FALSE(flow.session().isRepertoireIndicatorTimerActive());
  TestSupport::spin(900);  // longer than the toast's time: nothing counted it
  EXPECT_TRUE(flow.model().showScrollProgressToast);
  flow.show();
  EXPECT_TRUE(flow.session().isChannelHomeNavTimerActive());
  EXPECT_TRUE(flow.session().isRepertoireIndicatorTimerActive());
  ASSERT_TRUE(TestSupport::waitUntil([&] { return !flow.model().showScrollProgressToast; }, 3000));
}

// The map hides the flow: "g" starts nothing there, and no auto-scroll runs under it.
TEST_F(FlowScreen2Test, GInTheMapModeLeavesTheHiddenFlowAlone) {
  for (int i = 0; i < 80; ++i) FlowFixtures::picture(root + QStringLiteral("/p_%1.jpg").arg(i, 3, 10, QChar('0')));
  FlowFixtures::pictures(root + "/A", 1);
  FlowView flow;
  show(flow);
  QScrollBar* bar = flow.scrollArea()->verticalScrollBar();
  ASSERT_TRUE(TestSupport::waitUntil([&] { return bar->maximum() > 200; }));
  flow.session().toggleFlowMapMode();
  ASSERT_TRUE(flow.mapView() && flow.mapView()->isVisible());
  QKeyEvent g(QEvent::KeyPress, Qt::Key_G, Qt::NoModifier, QStringLiteral("g"));
  EXPECT_FALSE(flow.handleKey(&g));
  QTest::keyClick(flow.windowHandle(), Qt::Key_G);
  EXPECT_FALSE(flow.model().isAutoScrollRunning);
  flow.session().setAutoScrollRunning(true);
  EXPECT_FALSE(flow.autoScroll()->isActive());
  TestSupport::spin(100);
  EXPECT_EQ(bar->value(), 0);
  flow.session().setAutoScrollRunning(false);

  // Back on the flow, "g" scrolls it again.
  flow.session().toggleFlowMapMode();
  flow.focusFlow();
  EXPECT_TRUE(flow.handleKey(&g));
  EXPECT_TRUE(flow.model().isAutoScrollRunning);
  EXPECT_TRUE(flow.autoScroll()->isActive());
  ASSERT_TRUE(TestSupport::waitUntil([&] { return bar->value() > 0; }, 3000));
  flow.session().setAutoScrollRunning(false);
}
