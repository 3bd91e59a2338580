// Channel selection, the way back from the favourites channel, the
// channel-home offer, the icon panel and the restore when the flow is shown.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include "AllowBlocking.h"
#include "Flow2Fixtures.h"
#include "flow/views/FlowColumnOverlay.h"
#include "flow/views/FlowOverlayPanels.h"
#include "flow/views/FlowScrollArea.h"
#include "favourites/FavourManager.h"
#include "flow/views/ChannelFavourView.h"
#include "flow/views/FlowTopBar.h"
#include "flow/views/FlowView.h"
#include "flow/FlowViewMemoryManager.h"
#include "flow/channels/views/ChannelBar.h"

using namespace Flow2;

namespace {
class FlowChannelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    forgetFlowDefaults();
    home = TestSupport::makeTempDir("home");
    FlowFixtures::pictures(home, 3);
    aRoot = TestSupport::makeTempDir("chanA");
    FlowFixtures::pictures(aRoot + "/x", 130);
    FlowFixtures::pictures(aRoot + "/y", 2);
    bRoot = TestSupport::makeTempDir("chanB");
    FlowFixtures::pictures(bRoot, 2);
    a = channelFor(aRoot, "Alpha");
    b = channelFor(bRoot, "Beta");
    ChannelStore::saveCustomChannels({a, b});
    UserDefaults::standard().set("QEL_HomeDirectoryPath", home);
  }
  void TearDown() override { forgetFlowDefaults(); }
  QString positionOf(const ChannelItem& c) {
    return FlowViewMemoryManager::shared().loadChannelPositions().value(FlowViewMemoryManager::idText(c.id));
  }
  static QString shown(const FlowView& flow) {
    return flow.model().currentFolderURL->has_value() ? flow.model().currentFolderURL.get()->toLocalFile() : flow.session().rootURL().toLocalFile();
  }
  QString home, aRoot, bRoot;
  ChannelItem a, b;
};
}  // namespace

// Leaving channel A from its sub-folder x for channel B remembers x for A,
// and B's own selection starts at its top folder.
TEST_F(FlowChannelsTest, SelectingAChannelSavesTheOldPositionUnderTheOldId) {
  FlowView flow;
  flow.session().restoreOnAppear();
  ASSERT_TRUE(FlowFixtures::loaded(flow));
  ChannelBarModel& bar = flow.channelBar()->model();
  bar.select(a);
  ASSERT_TRUE(FlowFixtures::loaded(flow));
  EXPECT_EQ(shown(flow), aRoot);
  flow.session().openFolderCard(QUrl::fromLocalFile(aRoot + "/x"));
  bar.select(b);
  ASSERT_TRUE(FlowFixtures::loaded(flow));
  EXPECT_EQ(positionOf(a), aRoot + "/x");
  EXPECT_EQ(positionOf(b), "");
  EXPECT_EQ(UserDefaults::standard().string("FlowView_SelectedChannelId"), FlowViewMemoryManager::idText(b.id));
  EXPECT_FALSE(UserDefaults::standard().contains("FlowView_CurrentFolderPath"));
  EXPECT_EQ(shown(flow), bRoot);
}

TEST_F(FlowChannelsTest, OpeningAChannelFolderRefreshesItsBookmarkOnce) {
  FlowView flow;
  flow.session().restoreOnAppear();
  ASSERT_TRUE(FlowFixtures::loaded(flow));
  int saves = 0;
  QObject guard;
  QObject::connect(&UserDefaults::standard(), &UserDefaults::changed, &guard, [&](const QString& key) {
    if (key == "QEL_CustomChannels") ++saves;
  });
  flow.channelBar()->model().select(b);
  ASSERT_TRUE(FlowFixtures::loaded(flow));
  EXPECT_EQ(saves, 1);
  EXPECT_TRUE(flow.model().hasStartedAccess);
  EXPECT_EQ(Bookmark::accessCount(bRoot), 1);
  flow.channelBar()->model().select(a);  // the previous access is stopped
  ASSERT_TRUE(FlowFixtures::loaded(flow));
  EXPECT_EQ(Bookmark::accessCount(bRoot), 0);
}

// Back from the favourites channel: the remembered sub-folder is shown, the
// channel's own folder stays its root and its stored bookmark is untouched.
TEST_F(FlowChannelsTest, ReturnFromFavouritesKeepsTheChannelRoot) {
  FlowView flow;
  flow.session().restoreOnAppear();
  ASSERT_TRUE(FlowFixtures::loaded(flow));
  ChannelBarModel& bar = flow.channelBar()->model();
  bar.select(a);
  ASSERT_TRUE(FlowFixtures::loaded(flow));
  flow.session().openFolderCard(QUrl::fromLocalFile(aRoot + "/x"));
  const QByteArray storedBookmark = *ChannelStore::loadCustomChannels().first().bookmarkData;
  bar.chooseFavourites();
  EXPECT_TRUE(flow.model().isFavourChannelActive);
  ASSERT_NE(flow.favourView(), nullptr);  // the favourites take the content area
  bar.select(a);
  ASSERT_TRUE(FlowFixtures::loaded(flow));
  EXPECT_FALSE(flow.model().isFavourChannelActive);
  EXPECT_EQ(flow.favourView(), nullptr);
  ASSERT_TRUE(FlowFixtures::loaded(flow));
  EXPECT_EQ(shown(flow), aRoot + "/x");
  EXPECT_EQ(flow.session().rootURL().toLocalFile(), aRoot);
  EXPECT_EQ(flow.session().upButtonTitle(), "⬆️ HOME");
  EXPECT_EQ(*ChannelStore::loadCustomChannels().first().bookmarkData, storedBookmark);
  EXPECT_EQ(AllowBlocking::call([&] { return Bookmark::resolve(storedBookmark); })->path, aRoot);

  // The offer names the folder and counts down from 8.
  EXPECT_TRUE(flow.model().showChannelHomeNav);
  EXPECT_EQ(flow.model().channelHomeNavCountdown, 8);
  EXPECT_EQ(flow.model().channelHomeNavLastFolderName.get(), "x");
  flow.session().returnToChannelHome();
  ASSERT_TRUE(FlowFixtures::loaded(flow));
  EXPECT_FALSE(flow.model().showChannelHomeNav);
  EXPECT_FALSE(flow.session().isChannelHomeNavTimerActive());
  EXPECT_EQ(shown(flow), aRoot);
  EXPECT_EQ(positionOf(a), "");
}

TEST_F(FlowChannelsTest, FavouritesFromTheRootForgetsThePosition) {
  FlowView flow;
  flow.session().restoreOnAppear();
  ASSERT_TRUE(FlowFixtures::loaded(flow));
  ChannelBarModel& bar = flow.channelBar()->model();
  FlowViewMemoryManager::shared().saveChannelPosition(b.id, bRoot);
  bar.select(a);
  ASSERT_TRUE(FlowFixtures::loaded(flow));
  bar.chooseFavourites();
  EXPECT_EQ(positionOf(a), "");
  // A remembered folder deleted on disk: the ordinary selection.
  FlowViewMemoryManager::shared().saveChannelPosition(b.id, bRoot + "/gone");
  bar.select(b);
  ASSERT_TRUE(FlowFixtures::loaded(flow));
  EXPECT_FALSE(flow.model().showChannelHomeNav);
  EXPECT_EQ(shown(flow), bRoot);
}

// The favourites channel is no folder: it offers no way up (button or key),
// the flow it covers stays where it was, and choosing 已收藏 again while it
// shows goes back to that flow.
TEST_F(FlowChannelsTest, FavouritesOfferNoWayUpAndASecondChoiceLeavesThem) {
  FlowView flow;
  flow.resize(1000, 700);
  flow.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&flow));
  ASSERT_TRUE(FlowFixtures::loaded(flow));
  ChannelBarModel& bar = flow.channelBar()->model();
  bar.select(a);
  ASSERT_TRUE(FlowFixtures::loaded(flow));
  flow.session().openFolderCard(QUrl::fromLocalFile(aRoot + "/x"));
  ASSERT_TRUE(FlowFixtures::loaded(flow));
  const QString breadcrumb = flow.session().locationTitle();
  EXPECT_EQ(breadcrumb, aRoot + " ➡️ x");
  auto* up = flow.topBar()->upButton();
  EXPECT_FALSE(up->isHidden());

  bar.chooseFavourites();
  ASSERT_TRUE(flow.model().isFavourChannelActive);
  EXPECT_EQ(flow.session().upButtonTitle(), std::nullopt);
  EXPECT_TRUE(up->isHidden());
  QKeyEvent upKey(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
  EXPECT_FALSE(flow.handleKey(&upKey)) << "the key goes on, as where there is no way up";
  flow.session().goUpOneLevel();
  EXPECT_EQ(shown(flow), aRoot + "/x");
  EXPECT_EQ(flow.session().locationTitle(), breadcrumb);
  EXPECT_TRUE(flow.model().isFavourChannelActive);
  FlowFixtures::shoot(flow, "flow2-favourites-top-bar");

  bar.chooseFavourites();
  EXPECT_FALSE(flow.model().isFavourChannelActive);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return flow.favourView() == nullptr; }));
  EXPECT_EQ(shown(flow), aRoot + "/x");
  EXPECT_EQ(flow.session().locationTitle(), breadcrumb);
  EXPECT_EQ(flow.session().upButtonTitle(), "⬆️ HOME");
  EXPECT_FALSE(up->isHidden());
  EXPECT_EQ(flow.model().selectedChannel.get()->id, a.id);
  FlowFixtures::shoot(flow, "flow2-back-from-favourites");
}

// Back from the favourites channel the breadcrumb is the chosen channel's: a
// channel without a folder of its own lives in HOME (the folder of the channel
// shown before is no longer the root), and a remembered folder that is not
// below the channel's folder (the channel was pointed elsewhere) is not
// shown under it.
TEST_F(FlowChannelsTest, BackFromFavouritesTheBreadcrumbIsTheChosenChannels) {
  FlowFixtures::pictures(home + "/sub", 2);
  ChannelItem homeChannel;
  homeChannel.id = QUuid::createUuid();
  homeChannel.title = QStringLiteral("Home");
  homeChannel.icon = QStringLiteral("📘");
  ChannelStore::saveCustomChannels({a, b, homeChannel});
  const struct {
    const char* name;
    ChannelItem channel;
    QString remembered;
    QString root, shownFolder, title;
    std::optional<QString> up;
  } rows[] = {
      {"no folder of its own", homeChannel, home + "/sub", home, home + "/sub", home + " ➡️ sub", "⬆️ HOME"},
      {"pointed elsewhere", b, aRoot + "/y", bRoot, bRoot, bRoot, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FlowView flow;
    flow.session().restoreOnAppear();
    ASSERT_TRUE(FlowFixtures::loaded(flow));
    ChannelBarModel& bar = flow.channelBar()->model();
    bar.select(a);
    ASSERT_TRUE(FlowFixtures::loaded(flow));
    ASSERT_EQ(flow.session().rootURL().toLocalFile(), aRoot);
    bar.chooseFavourites();
    FlowViewMemoryManager::shared().saveChannelPosition(row.channel.id, row.remembered);
    bar.select(row.channel);
    ASSERT_TRUE(FlowFixtures::loaded(flow));
    EXPECT_FALSE(flow.model().isFavourChannelActive);
    EXPECT_EQ(flow.session().rootURL().toLocalFile(), row.root);
    EXPECT_EQ(shown(flow), row.shownFolder);
    EXPECT_EQ(flow.session().locationTitle(), row.title);
    EXPECT_EQ(flow.session().upButtonTitle(), row.up);
    EXPECT_EQ(Bookmark::accessCount(aRoot), 0) << "the channel left keeps no access";
  }
}

TEST_F(FlowChannelsTest, CountdownRunsOutAfterEightStepsWithOneTimer) {
  FlowView flow;
  flow.session().startChannelHomeNavCountdown("Alpha");
  for (int i = 0; i < 3; ++i) flow.session().tickChannelHomeNavCountdown();
  EXPECT_EQ(flow.model().channelHomeNavCountdown, 5);
  flow.session().startChannelHomeNavCountdown("Alpha");
  EXPECT_EQ(flow.model().channelHomeNavCountdown, 8);
  for (int i = 0; i < 7; ++i) flow.session().tickChannelHomeNavCountdown();
  EXPECT_TRUE(flow.model().showChannelHomeNav);
  flow.session().tickChannelHomeNavCountdown();
  EXPECT_FALSE(flow.model().showChannelHomeNav);
  EXPECT_FALSE(flow.session().isChannelHomeNavTimerActive());
}

TEST_F(FlowChannelsTest, IconPanelSetsAndSavesTheIcon) {
  FlowView flow;
  flow.resize(1000, 700);
  flow.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&flow));
  EmojiSelectionOverlay& panel = *flow.overlay()->emojiOverlay();
  flow.session().showEmojiSelection(a, QPointF(300, 200));
  ASSERT_TRUE(panel.isVisible());
  EXPECT_NEAR(panel.panel()->geometry().center().x(), 300, 1);
  EXPECT_NEAR(panel.panel()->geometry().center().y(), 200, 1);
  // A click between the cells keeps it open; the fourth cell of row two is "4️⃣".
  QTest::mouseClick(panel.panel(), Qt::LeftButton, {}, QPoint(4, panel.panel()->height() - 4));
  EXPECT_TRUE(flow.model().showingEmojiSelection);
  QTest::mouseClick(panel.cells().at(9), Qt::LeftButton);
  EXPECT_FALSE(panel.isVisible());
  EXPECT_EQ(ChannelStore::loadCustomChannels().first().icon, QString::fromUtf8("4️⃣"));
  // The backdrop closes without a change.
  flow.session().showEmojiSelection(a, QPointF(300, 200));
  QTest::mouseClick(&panel, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_FALSE(flow.model().showingEmojiSelection);
  EXPECT_FALSE(flow.model().channelToChangeEmoji->has_value());
  // A channel deleted while the panel was open: nothing saved.
  ChannelItem gone = a;
  gone.id = QUuid::createUuid();
  flow.session().showEmojiSelection(gone, QPointF(300, 200));
  flow.session().selectEmoji(1);
  EXPECT_FALSE(flow.model().showingEmojiSelection);
  EXPECT_EQ(ChannelStore::loadCustomChannels().first().icon, QString::fromUtf8("4️⃣"));
}

// After a restart the flow comes back to the channel, the folder and (when
// SPACE left it) the reading position.
TEST_F(FlowChannelsTest, RestoreAfterARestart) {
  {
    FlowView flow;
    flow.session().restoreOnAppear();
    ASSERT_TRUE(FlowFixtures::loaded(flow));
    flow.channelBar()->model().select(a);
    ASSERT_TRUE(FlowFixtures::loaded(flow));
    flow.session().openFolderCard(QUrl::fromLocalFile(aRoot + "/y"));
  }
  {
    FlowView flow;  // the memory restore
    flow.session().restoreOnAppear();
    ASSERT_TRUE(FlowFixtures::loaded(flow));
    EXPECT_EQ(flow.model().selectedChannel.get()->id, a.id);
    EXPECT_EQ(shown(flow), aRoot + "/y");
    EXPECT_EQ(flow.session().rootURL().toLocalFile(), aRoot);
  }
  FlowRepertoireSwitchManager::shared().saveState(-1200.0, 120, aRoot + "/x", a.id);
  for (int showing = 0; showing < 2; ++showing) {
    SCOPED_TRACE(showing);
    TestSupport::LogCapture log;
    FlowView flow;
    flow.resize(1200, 800);
    flow.show();  // the switch restore, at every showing
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&flow));
    EXPECT_EQ(flow.model().selectedChannel.get()->id, a.id);
    ASSERT_TRUE(FlowFixtures::loaded(flow));  // the folder and the channel's root are found on a worker
    EXPECT_EQ(shown(flow), aRoot + "/x");
    EXPECT_EQ(flow.session().rootURL().toLocalFile(), aRoot);
    EXPECT_EQ(flow.model().visibleCount, 120);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !flow.model().pendingScrollPosition->has_value(); }, 4000));
    EXPECT_EQ(flow.model().lastScrollOffsetY, -1200.0);
    EXPECT_TRUE(flow.model().hasInitialScrollOffset);
    TestSupport::spin(350);  // the 0.3 s scroll animation
    EXPECT_EQ(flow.scrollArea()->verticalScrollBar()->value(), 1200);
    EXPECT_TRUE(log.contains("[flow-repertoire-switch] 📖 恢复频道: Alpha"));
    EXPECT_TRUE(log.contains("[flow-repertoire-switch] 📖 ScrollToPositionHelper: 恢复滚动位置 - 原始值: -1200.0, 目标值: 1200.0"));
  }
}

TEST_F(FlowChannelsTest, SwitchRecordWithoutFolderLoadsHomeAndScrollsNothing) {
  FlowRepertoireSwitchManager::shared().saveState(-300.0, 0, std::nullopt, std::nullopt);
  FlowView flow;
  flow.session().restoreOnAppear();
  ASSERT_TRUE(FlowFixtures::loaded(flow));
  EXPECT_EQ(shown(flow), home);
  EXPECT_FALSE(flow.model().pendingScrollPosition->has_value());
}

// Delayed restore steps belong to the screen: dropping it drops them.
TEST_F(FlowChannelsTest, PendingStepsDieWithTheScreen) {
  FlowRepertoireSwitchManager::shared().saveState(-300.0, 0, aRoot + "/y", a.id);
  TestSupport::LogCapture log;
  auto* flow = new FlowView;
  flow->session().restoreOnAppear();
  // Stored once the folder is found still there.
  ASSERT_TRUE(TestSupport::waitUntil([&] { return flow->model().pendingScrollPosition->has_value(); }));
  delete flow;
  TestSupport::spin(1200);
  EXPECT_EQ(log.lines().filter("设置滚动位置").size(), 0);
}
