// The flow's session without a screen: channels, the channel-home offer, the
// icon panel, the repertoire slot keys and the layer clean-up.
#include <gtest/gtest.h>

#include <QVariantMap>

#include "HeldFiles.h"
#include "SessionFixtures.h"
#include "flow/FlowViewMemoryManager.h"
#include "flow/channels/ChannelStore.h"
#include "platform/NotificationCenter.h"

using namespace SessionFixtures;

namespace {
class FlowSessionChannels : public ::testing::Test {
 protected:
  void SetUp() override {
    openAtLaunch();
    forgetFlowDefaults();
    home = TestSupport::makeTempDir("home");
    pictures(home, 2);
    aRoot = TestSupport::makeTempDir("chanA");
    pictures(aRoot + "/x", 2);
    bRoot = TestSupport::makeTempDir("chanB");
    pictures(bRoot, 3);
    a = channelFor(aRoot, "Alpha");
    b = channelFor(bRoot, "Beta");
    ChannelStore::saveCustomChannels({a, b});
    UserDefaults::standard().set("QEL_HomeDirectoryPath", home);
  }
  void TearDown() override { forgetFlowDefaults(); }
  QString positionOf(const ChannelItem& c) {
    return FlowViewMemoryManager::shared().loadChannelPositions().value(FlowViewMemoryManager::idText(c.id));
  }
  QString home, aRoot, bRoot;
  ChannelItem a, b;
};
}  // namespace

// Channel A's sub-folder is remembered when the bar moves to B; from the
// favourites channel, A comes back at that sub-folder with the offer to go
// to A's top folder, which counts down and goes there.
TEST_F(FlowSessionChannels, ChannelsRememberWhereTheReaderStood) {
  FlowSession session;
  int barRedraws = 0;
  QObject::connect(&session, &FlowSession::channelsReloaded, [&] { ++barRedraws; });
  session.restoreOnAppear();
  EXPECT_GE(barRedraws, 1);
  ASSERT_TRUE(loaded(session));
  EXPECT_EQ(session.model().selectedChannel.get()->id, a.id);  // the first channel, chosen for the reader

  session.selectChannel(a);
  ASSERT_TRUE(loaded(session));
  EXPECT_EQ(shown(session), aRoot);
  session.openFolderCard(QUrl::fromLocalFile(aRoot + "/x"));
  ASSERT_TRUE(loaded(session));
  session.takeSelectionFromBar(b);  // the bar's own write, then its choice
  session.selectChannel(b);
  ASSERT_TRUE(loaded(session));
  EXPECT_EQ(positionOf(a), aRoot + "/x");
  EXPECT_EQ(shown(session), bRoot);
  EXPECT_EQ(session.model().imageItems->size(), 3);

  session.openFavourChannel();
  EXPECT_TRUE(session.model().isFavourChannelActive);
  session.handleChannelBarSelection(a);
  EXPECT_FALSE(session.model().isFavourChannelActive);
  ASSERT_TRUE(loaded(session));
  EXPECT_EQ(shown(session), aRoot + "/x");
  EXPECT_EQ(session.rootURL().toLocalFile(), aRoot);
  EXPECT_TRUE(session.model().showChannelHomeNav);
  EXPECT_EQ(session.model().channelHomeNavChannelTitle.get(), "Alpha");
  EXPECT_EQ(session.model().channelHomeNavCountdown, 8);
  EXPECT_TRUE(session.isChannelHomeNavTimerActive());
  session.tickChannelHomeNavCountdown();
  EXPECT_EQ(session.model().channelHomeNavCountdown, 7);
  session.returnToChannelHome();
  EXPECT_FALSE(session.model().showChannelHomeNav);
  EXPECT_FALSE(session.isChannelHomeNavTimerActive());
  ASSERT_TRUE(loaded(session));
  EXPECT_EQ(shown(session), aRoot);
  EXPECT_TRUE(positionOf(a).isEmpty());
}

// The restores bring back the folder the reader left, with channels present:
// at start-up the first channel is selected while HOME is shown, so a folder
// of HOME is remembered under that channel and must not turn into the
// channel's top folder; a folder inside the channel keeps the channel as root.
TEST_F(FlowSessionChannels, RestoresComeBackToTheRememberedFolderWithChannelsPresent) {
  pictures(home + "/sub", 4, "s_");
  struct Case {
    const char* what;
    bool switchRecord;
    QString folder;
    QString root;
    int count;  // pictures shown after the record's 3, in that folder
  };
  const QList<Case> cases{{"switch record, HOME folder", true, home + "/sub", home, 3},
                          {"switch record, channel folder", true, aRoot + "/x", aRoot, 2},
                          {"channel memory, HOME folder", false, home + "/sub", home, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forgetFlowDefaults();
    ChannelStore::saveCustomChannels({a, b});
    UserDefaults::standard().set("QEL_HomeDirectoryPath", home);
    if (c.switchRecord) {
      FlowRepertoireSwitchManager::shared().saveState(-120, 3, c.folder, a.id);
    } else {
      FlowViewMemoryManager::shared().saveSelection(a.id, c.folder);
    }
    const int accessBefore = Bookmark::accessCount(aRoot);
    FlowSession session;
    QList<double> scrolls;
    QObject::connect(&session, &FlowSession::scrollToPositionRequested, [&](double v) { scrolls << v; });
    session.restoreOnAppear();
    ASSERT_TRUE(loaded(session));
    EXPECT_EQ(session.model().selectedChannel.get()->id, a.id);
    EXPECT_EQ(shown(session), c.folder);
    EXPECT_EQ(session.rootURL().toLocalFile(), c.root);
    // no access left open on a root not shown
    EXPECT_EQ(Bookmark::accessCount(aRoot) - accessBefore, c.root == aRoot ? 1 : 0);
    if (!c.switchRecord) continue;
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !session.model().pendingScrollPosition->has_value(); }, 10000));
    EXPECT_EQ(scrolls, QList<double>{-120});
    EXPECT_EQ(session.model().visibleCount, c.count);
  }
}

// A channel's folder is resolved and its access started on a worker: a card
// that answers late holds the window nowhere, and the channel is shown, with
// one access open, once it answers.
TEST_F(FlowSessionChannels, AChannelFolderIsFoundOffTheGuiThread) {
  FlowSession session;
  session.loadChannels();
  {
    TestSupport::HeldFiles card(bRoot);
    session.selectChannel(b);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return card.waiting() > 0; }));
    EXPECT_TRUE(session.isLoadingFolder());
    card.release();
    ASSERT_TRUE(loaded(session));
    EXPECT_EQ(card.guiThreadPaths(), QStringList());
  }
  EXPECT_EQ(shown(session), bRoot);
  EXPECT_EQ(session.model().imageItems->size(), 3);
  EXPECT_EQ(Bookmark::accessCount(bRoot), 1);
  session.selectChannel(a);  // a choice overtaken before its answer keeps no access open
  session.selectChannel(b);
  ASSERT_TRUE(loaded(session));
  ASSERT_TRUE(laneDrained());
  EXPECT_EQ(Bookmark::accessCount(aRoot), 0);
  EXPECT_EQ(Bookmark::accessCount(bRoot), 1);
}

// A channel whose folder was deleted says the folder is gone, and what the
// last folder showed goes, rather than staying as if it were the channel's.
TEST_F(FlowSessionChannels, AChannelWhoseFolderWentSaysSo) {
  FlowSession session;
  session.loadChannels();
  session.selectChannel(b);
  ASSERT_TRUE(loaded(session));
  ASSERT_EQ(session.model().imageItems->size(), 3);
  ASSERT_TRUE(QDir(aRoot).removeRecursively());
  session.takeSelectionFromBar(a);
  session.selectChannel(a);
  ASSERT_TRUE(loaded(session));
  EXPECT_EQ(session.model().loadError.get(), "文件夹“" + QFileInfo(aRoot).fileName() + "”不存在。");
  EXPECT_TRUE(session.model().imageItems->isEmpty());
  EXPECT_TRUE(session.model().topicFolders->isEmpty());
}

// The icon panel changes the chosen channel's icon in the model and the store.
TEST_F(FlowSessionChannels, TheIconPanelChangesAndStoresTheIcon) {
  FlowSession session;
  session.loadChannels();
  session.showEmojiSelection(b, QPointF(10, 20));
  EXPECT_TRUE(session.model().showingEmojiSelection);
  session.selectEmoji(99);  // not on the panel: nothing changes
  EXPECT_TRUE(session.model().showingEmojiSelection);
  session.selectEmoji(2);
  EXPECT_FALSE(session.model().showingEmojiSelection);
  EXPECT_FALSE(session.model().channelToChangeEmoji->has_value());
  const QString icon = channelIconPalette().at(2);
  EXPECT_EQ(session.model().channels->at(1).icon, icon);
  EXPECT_EQ(ChannelStore::loadCustomChannels().at(1).icon, icon);
  EXPECT_EQ(ChannelStore::loadCustomChannels().at(0).icon, a.icon);
}

// Digits choose the slot of the favourite copy (the badge only while the item
// bar is folded); SPACE keeps where the flow stood and opens the slot's repertoire.
TEST_F(FlowSessionChannels, DigitsChooseTheSlotAndSpaceOpensItsRepertoire) {
  UserDefaults::standard().set(
      "QEL_RepertoireToolbarItems",
      QVariantList{QVariantMap{{"position", "1"}, {"filePath", "/r/One.kelvra"}, {"fileName", "One"}},
                   QVariantMap{{"position", "3"}, {"filePath", "/r/Three.kelvra"}, {"fileName", "Three"}}});
  auto& memory = FlowViewMemoryManager::shared();
  FlowSession session;
  QVariantMap opened;
  NotificationCenter::defaultCenter().addObserver("NavigateToRepertoireItem", &session,
                                                  [&](const Notification& n) { opened = n.userInfo; });
  {
    // No slot chosen yet: SPACE keeps the place and opens nothing.
    TestSupport::LogCapture log;
    session.handleSpacePress();
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(log.contains("[flow-repertoire-switch] ⚠️ 没有当前打开的 REPERTOIRE 数字"));
  }
  session.switchRepertoireTarget(3);
  EXPECT_EQ(memory.favCopyTargetPosition(), 3);
  EXPECT_FALSE(session.model().showRepertoireNumberIndicator);
  session.model().isItemBarCollapsed = true;
  session.switchRepertoireTarget(5);  // no such slot
  EXPECT_EQ(memory.favCopyTargetPosition(), 3);
  session.switchRepertoireTarget(0);  // the next slot, round to the first
  EXPECT_EQ(memory.favCopyTargetPosition(), 1);
  EXPECT_TRUE(session.model().showRepertoireNumberIndicator);
  EXPECT_EQ(session.model().repertoireNumberIndicator, 1);
  EXPECT_TRUE(session.isRepertoireIndicatorTimerActive());

  session.openFolderCard(QUrl::fromLocalFile(home));
  ASSERT_TRUE(loaded(session));
  session.model().lastScrollOffsetY = -300;
  session.model().hasInitialScrollOffset = true;
  session.handleSpacePress();
  EXPECT_EQ(opened.value("fileName"), "One");
  EXPECT_EQ(opened.value("filePath"), "/r/One.kelvra");
  const auto record = FlowRepertoireSwitchManager::shared().restoreState();
  EXPECT_EQ(record.scrollPosition, -300);
  EXPECT_EQ(record.folderPath, home);
  EXPECT_EQ(record.visibleCount, 2);
  NotificationCenter::defaultCenter().removeObservers(&session);
}

// The layer clean-up runs on its lane, counts each folder and reloads.
TEST_F(FlowSessionChannels, TheLayerCleanUpCountsEachFolderAndReloads) {
  pictures(home + "/Roll/only", 2);
  pictures(home + "/Kept", 1);
  FlowSession session;
  double clock = 1000;
  session.setClockForTesting([&] { return clock; });
  session.loadHomeDirectory();
  ASSERT_TRUE(loaded(session));
  ASSERT_EQ(session.model().topicFolders->size(), 2);
  session.startLayerStructureClean();
  EXPECT_TRUE(session.model().isCleaningLayerStructure);
  EXPECT_EQ(session.model().totalFoldersToCheck, 2);
  clock = 1003.5;
  ASSERT_TRUE(TestSupport::waitUntil([&] { return !session.model().isCleaningLayerStructure.get(); }, 30000));
  EXPECT_EQ(session.model().cleanedFolderCount, 2);
  EXPECT_EQ(session.model().cleanElapsedSeconds, 3);
  ASSERT_TRUE(loaded(session));
  EXPECT_TRUE(QFileInfo::exists(home + "/Roll/IMG_0001.jpg"));
  EXPECT_FALSE(QFileInfo::exists(home + "/Roll/only"));
}
