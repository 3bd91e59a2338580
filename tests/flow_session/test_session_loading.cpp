// The flow's session without a screen: folder loads, flow mode, folder levels
// and a restore's pending values.
#include <gtest/gtest.h>

#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "AllowBlocking.h"
#include "HeldFiles.h"
#include "OrdinaryUser.h"
#include "SessionFixtures.h"
#include "flow/FlowViewMemoryManager.h"
#include "platform/NotificationCenter.h"

using namespace SessionFixtures;

namespace {
class FlowSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    openAtLaunch();
    forgetFlowDefaults();
    home = TestSupport::makeTempDir("home");
    pictures(home, 2);
    pictures(home + "/A", 2, "a_");
    pictures(home + "/A/inner", 1, "i_");
    pictures(home + "/B", 3, "b_");
    UserDefaults::standard().set("QEL_HomeDirectoryPath", home);
  }
  void TearDown() override { forgetFlowDefaults(); }
  QString home;
};
}  // namespace

// A folder that cannot be read is told by its path and why: whose it is when
// another user's folder refuses.
TEST_F(FlowSessionTest, AFolderThatCannotBeReadNamesItsPathAndWhy) {
  TestSupport::runAsOrdinaryUser(
      [](const QString& folder) {
        pictures(folder + "/theirs", 1);
        QFile::setPermissions(folder + "/theirs", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
      },
      [this](const QString& prepared) {
        const QString own = home + "/A";
        AllowBlocking::call([&] { return QFile::setPermissions(own, QFileDevice::WriteOwner); });
        struct Case {
          QString folder;
          QString why;
        };
        std::vector<Case> cases = {{own, "没有权限"}};
        if (TestSupport::othersFiles()) cases.push_back({prepared + "/theirs", "它属于用户 root，当前用户没有读取权限"});
        for (const Case& c : cases) {
          SCOPED_TRACE(c.folder.toStdString());
          FlowSession session;
          session.loadDirectory(QUrl::fromLocalFile(c.folder));
          ASSERT_TRUE(loaded(session));
          EXPECT_EQ(session.model().loadError.get(), "无法读取文件夹“" + c.folder + "”（" + c.why + "）。");
        }
        AllowBlocking::call([&] {
          return QFile::setPermissions(own, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        });
      });
}

// Quick loads one after another: the lists stay until an answer comes, and
// only the newest is shown (one "FlowViewLoaded", one set of lists).
TEST_F(FlowSessionTest, TheNewestOfQuickLoadsIsShown) {
  FlowSession session;
  int posted = 0, relayouts = 0;
  NotificationCenter::defaultCenter().addObserver("FlowViewLoaded", &session, [&](const Notification&) { ++posted; });
  QObject::connect(&session, &FlowSession::contentChanged, [&] { ++relayouts; });
  session.loadDirectory(QUrl::fromLocalFile(home + "/A"));
  session.loadDirectory(QUrl::fromLocalFile(home + "/B"));
  EXPECT_TRUE(session.isLoadingFolder());
  EXPECT_TRUE(session.model().imageItems->isEmpty());  // nothing read on the GUI thread
  ASSERT_TRUE(loaded(session));
  ASSERT_TRUE(laneDrained());
  EXPECT_EQ(names(session.model().imageItems), (QStringList{"b_0001.jpg", "b_0002.jpg", "b_0003.jpg"}));
  EXPECT_EQ(session.model().visibleCount, 3);
  EXPECT_EQ(posted, 1);
  EXPECT_GE(relayouts, 1);
  NotificationCenter::defaultCenter().removeObservers(&session);
}

TEST_F(FlowSessionTest, AFailedLoadShowsWhyAndEmptiesTheLists) {
  FlowSession session;
  session.loadHomeDirectory();
  ASSERT_TRUE(loaded(session));
  EXPECT_EQ(folderNames(session.model().topicFolders), (QStringList{"A", "B"}));
  session.loadDirectory(QUrl::fromLocalFile(home + "/gone"));
  ASSERT_TRUE(loaded(session));
  EXPECT_FALSE(session.model().loadError->isEmpty());
  EXPECT_TRUE(session.model().topicFolders->isEmpty());
  EXPECT_TRUE(session.model().imageItems->isEmpty());
  EXPECT_EQ(session.model().visibleCount, 0);
  // A good load clears the error again.
  session.loadDirectory(QUrl::fromLocalFile(home));
  ASSERT_TRUE(loaded(session));
  EXPECT_TRUE(session.model().loadError->isEmpty());

  // Without HOME there is nothing to load and nothing waits.
  UserDefaults::standard().remove("QEL_HomeDirectoryPath");
  session.loadHomeDirectory();
  EXPECT_FALSE(session.isLoadingFolder());
  EXPECT_TRUE(session.model().topicFolders->isEmpty());
  EXPECT_EQ(session.locationTitle(), "未设置 HOME 目录");
}

// A HOME bookmark of another folder (a script changed one key): the flow
// lists the HOME its path names, whose name the title shows.
TEST_F(FlowSessionTest, AHomeBookmarkOfAnotherFolderIsNotFollowed) {
  const QString other = TestSupport::makeTempDir("other");
  pictures(other + "/Elsewhere", 1);
  const auto bookmark = AllowBlocking::call([&] { return Bookmark::create(other); });
  UserDefaults::standard().set("QEL_HomeDirectoryBookmark", bookmark.value());
  FlowSession session;
  session.loadHomeDirectory();
  ASSERT_TRUE(loaded(session));
  EXPECT_EQ(folderNames(session.model().topicFolders), (QStringList{"A", "B"}));
}

// A file whose name is not valid UTF-8 is left out as the browse modes leave
// it out: the folder card counts what the folder holds, the folder lists the
// rest, and the flow says so in the browse modes' words, naming the folder,
// once each time the folder is arrived at.
TEST_F(FlowSessionTest, NamesThatDoNotDecodeAreLeftOutCountedAndTold) {
  const QString shoot = home + "/A";
  const QByteArray raw = QFile::encodeName(shoot) + "/IMG_\xff\xfe_bad.jpg";
  const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ::close(fd);
  // A folder whose name does not decode is left out too: no path reaches it.
  ASSERT_EQ(::mkdir((QFile::encodeName(home) + "/bad_\xff").constData(), 0755), 0);
  ASSERT_EQ(::mkdir((QFile::encodeName(home) + "/B/bad_\xfe").constData(), 0755), 0);

  FlowSession session;
  QList<QPair<QString, QString>> told;
  QStringList titles;
  QObject::connect(&session, &FlowSession::leftOut, [&](const QString& path, const QString& title, const QString& message) {
    told.append({path, message});
    titles << title;
  });
  session.loadHomeDirectory();
  ASSERT_TRUE(loaded(session));
  EXPECT_EQ(folderNames(session.model().topicFolders), (QStringList{"A", "B"}));
  // A card counts what its folder holds, as the directory map does: names
  // that do not decode too.
  EXPECT_EQ(session.model().topicFolders.get()[0].imageCount, 3);
  EXPECT_EQ(session.model().topicFolders.get()[0].subfolderCount, 1);
  EXPECT_EQ(session.model().topicFolders.get()[1].subfolderCount, 1);
  // HOME's folder card that no path reaches is told, not left out in silence.
  ASSERT_EQ(told.size(), 1);
  EXPECT_TRUE(told[0].second.startsWith("1 个文件夹未显示：名称不是有效的 UTF-8")) << told[0].second.toStdString();
  EXPECT_EQ(titles, QStringList{"部分文件夹未显示"}) << "only a folder was left out";
  told.clear();

  session.openFolderCard(QUrl::fromLocalFile(shoot));
  ASSERT_TRUE(loaded(session));
  EXPECT_EQ(names(session.model().imageItems), (QStringList{"a_0001.jpg", "a_0002.jpg"}));
  ASSERT_EQ(told.size(), 1);
  EXPECT_EQ(told[0].first, shoot);
  EXPECT_TRUE(told[0].second.startsWith("1 张图像未显示：文件名不是有效的 UTF-8。\n在文件管理器中给这些文件重命名后，即可在这里看到。"))
      << told[0].second.toStdString();
  EXPECT_TRUE(told[0].second.contains(shoot));
  EXPECT_EQ(titles.last(), "部分图像未显示");

  // A reload of the folder shown says nothing new; arriving again does.
  session.reloadCurrentFolder();
  ASSERT_TRUE(loaded(session));
  EXPECT_EQ(told.size(), 1);
  session.goUpOneLevel();
  ASSERT_TRUE(loaded(session));
  EXPECT_EQ(told.size(), 2);
  session.openFolderCard(QUrl::fromLocalFile(shoot));
  ASSERT_TRUE(loaded(session));
  EXPECT_EQ(told.size(), 3);

  // Flow mode streams what the folder lists.
  session.goUpOneLevel();
  ASSERT_TRUE(loaded(session));
  session.enterFlowMode();
  ASSERT_TRUE(TestSupport::waitUntil([&] { return session.model().isFlowMode.get(); }, 30000));
  for (const ImageItem& item : session.shownList()) EXPECT_TRUE(QFileInfo::exists(item.url.toLocalFile()));
  EXPECT_EQ(session.shownList().size(), 2 + 3 + 2);
}

// Down into folder cards and back up: titles, the remembered folder and the
// lists of each level.
TEST_F(FlowSessionTest, FolderLevelsAndTheirTitles) {
  FlowSession session;
  session.loadHomeDirectory();
  ASSERT_TRUE(loaded(session));
  EXPECT_EQ(session.upButtonTitle(), std::nullopt);
  session.openFolderCard(QUrl::fromLocalFile(home + "/A"));
  ASSERT_TRUE(loaded(session));
  EXPECT_EQ(session.locationTitle(), home + " ➡️ A");
  EXPECT_EQ(session.upButtonTitle(), "⬆️ HOME");
  EXPECT_EQ(FlowViewMemoryManager::shared().currentFolderPath(), home + "/A");
  EXPECT_EQ(folderNames(session.model().topicFolders), QStringList{"inner"});
  session.openFolderCard(QUrl::fromLocalFile(home + "/A/inner"));
  ASSERT_TRUE(loaded(session));
  EXPECT_EQ(session.upButtonTitle(), "⬆️ A");
  session.goUpOneLevel();
  ASSERT_TRUE(loaded(session));
  EXPECT_EQ(shown(session), home + "/A");
  session.goUpOneLevel();
  ASSERT_TRUE(loaded(session));
  EXPECT_FALSE(session.model().currentFolderURL->has_value());
  EXPECT_EQ(folderNames(session.model().topicFolders), (QStringList{"A", "B"}));

  // From the directory map into a folder and back to the map.
  session.toggleFlowMapMode();
  EXPECT_EQ(session.flowModeBadge(), "模式2·DIR-MAP");
  EXPECT_EQ(session.mapRootPath(), home);
  session.selectMapDirectory(home + "/B");
  session.openMapDirectory(home + "/B");
  EXPECT_FALSE(session.model().isFlowMapMode);
  EXPECT_TRUE(session.model().enteredFromFlowMap);
  ASSERT_TRUE(loaded(session));
  EXPECT_EQ(names(session.model().imageItems).size(), 3);
  session.returnToFlowMap();
  EXPECT_TRUE(session.model().isFlowMapMode);
  EXPECT_EQ(session.model().flowMapSelectedPath.get(), home + "/B");
}

// The favourites channel covers the flow and the map alike: the switch is not
// offered there and does nothing, so the badge stays true and leaving the
// channel shows what was shown before it.
TEST_F(FlowSessionTest, TheMapSwitchWaitsOutTheFavouritesChannel) {
  for (const bool mapBefore : {false, true}) {
    SCOPED_TRACE(mapBefore ? "from the map" : "from the flow");
    FlowSession session;
    if (mapBefore) session.toggleFlowMapMode();
    const QString badge = session.flowModeBadge();
    EXPECT_TRUE(session.offersFlowMapSwitch());
    session.openFavourChannel();
    ASSERT_TRUE(session.model().isFavourChannelActive);
    EXPECT_FALSE(session.offersFlowMapSwitch());
    session.toggleFlowMapMode();
    EXPECT_EQ(session.model().isFlowMapMode, mapBefore);
    EXPECT_EQ(session.flowModeBadge(), badge);
    session.openFavourChannel();  // chosen again: left
    EXPECT_FALSE(session.model().isFavourChannelActive);
    EXPECT_EQ(session.model().isFlowMapMode, mapBefore);
    EXPECT_TRUE(session.offersFlowMapSwitch());
    session.toggleFlowMapMode();
    EXPECT_EQ(session.model().isFlowMapMode, !mapBefore);
  }
}

// Flow mode reads every topic folder on the folder-load lane; a stream that
// comes back after flow mode was left is not shown.
TEST_F(FlowSessionTest, FlowModeStreamsTheTopicFoldersOffTheGuiThread) {
  FlowSession session;
  session.loadHomeDirectory();
  ASSERT_TRUE(loaded(session));
  session.enterFlowMode();
  EXPECT_FALSE(session.model().isFlowMode);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return session.model().isFlowMode.get(); }, 30000));
  EXPECT_EQ(session.shownList().size(), 2 + 3 + 2);  // A's own pictures, B's, then HOME's
  session.exitFlowMode();
  EXPECT_TRUE(session.model().flowModeImageItems->isEmpty());
  EXPECT_EQ(session.shownList().size(), 2);

  session.enterFlowMode();
  session.exitFlowMode();
  ASSERT_TRUE(laneDrained());
  EXPECT_FALSE(session.model().isFlowMode);
  EXPECT_TRUE(session.model().flowModeImageItems->isEmpty());

  // Another folder asked for meanwhile: the stream of the old one is dropped.
  session.enterFlowMode();
  session.openFolderCard(QUrl::fromLocalFile(home + "/B"));
  ASSERT_TRUE(loaded(session));
  ASSERT_TRUE(laneDrained());
  EXPECT_FALSE(session.model().isFlowMode);
  EXPECT_EQ(session.shownList().size(), 3);
}

// SPACE's record brings the folder back with its shown count and offset,
// once the load is in.
TEST_F(FlowSessionTest, ARestoreAppliesItsCountAndOffsetAfterTheLoad) {
  pictures(home + "/many", 90, "m_");
  FlowRepertoireSwitchManager::shared().saveState(-420, 75, home + "/many", std::nullopt);
  FlowSession session;
  QList<double> scrolls;
  QObject::connect(&session, &FlowSession::scrollToPositionRequested, [&](double v) { scrolls << v; });
  session.restoreOnAppear();
  // Stored once the folder is found still there, before its load.
  ASSERT_TRUE(TestSupport::waitUntil([&] { return session.model().pendingVisibleCount->has_value(); }, 30000));
  EXPECT_EQ(session.model().pendingVisibleCount.get(), 75);
  ASSERT_TRUE(loaded(session));
  EXPECT_EQ(shown(session), home + "/many");
  EXPECT_EQ(session.model().visibleCount, 75);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return !session.model().pendingScrollPosition->has_value(); }, 10000));
  EXPECT_EQ(scrolls, QList<double>{-420});
  EXPECT_EQ(session.model().lastScrollOffsetY, -420);
  EXPECT_TRUE(session.model().hasInitialScrollOffset);
}

// Whether the remembered folder is still there is asked on a worker: a card
// that answers late holds neither the window nor the restore, which lands
// once the card answers.
TEST_F(FlowSessionTest, ARestoreLooksForItsFolderOffTheGuiThread) {
  FlowRepertoireSwitchManager::shared().saveState(-40, 2, home + "/B", std::nullopt);
  FlowSession session;
  {
    TestSupport::HeldFiles card(home + "/B");
    session.restoreOnAppear();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return card.waiting() > 0; }));
    EXPECT_TRUE(session.isLoadingFolder());
    EXPECT_EQ(card.guiThreadPaths(), QStringList());
    card.release();
    ASSERT_TRUE(loaded(session));
    EXPECT_EQ(card.guiThreadPaths(), QStringList());
  }
  EXPECT_EQ(shown(session), home + "/B");
  EXPECT_EQ(names(session.model().imageItems), (QStringList{"b_0001.jpg", "b_0002.jpg", "b_0003.jpg"}));
}

// Another program renames pictures while the flow shows the folder: the next
// load shows the folder as it is, in the folder's own list and in flow mode's
// stream, though no folder card changed (neither picture is a cover).
TEST_F(FlowSessionTest, ALoadShowsPicturesAnotherProgramRenamed) {
  pictures(home + "/B", 4, "b_");
  for (const bool flowMode : {false, true}) {
    SCOPED_TRACE(flowMode ? "flow mode" : "the folder's own list");
    const QString from = flowMode ? home + "/B/b_0004.jpg" : home + "/IMG_0002.jpg";
    const QString to = flowMode ? home + "/B/x_renamed.jpg" : home + "/w_renamed.jpg";
    FlowSession session;
    session.loadHomeDirectory();
    ASSERT_TRUE(loaded(session));
    if (flowMode) {
      session.enterFlowMode();
      ASSERT_TRUE(TestSupport::waitUntil([&] { return session.model().isFlowMode.get(); }, 30000));
      ASSERT_TRUE(laneDrained());
    }
    ASSERT_TRUE(names(session.shownList()).contains(QFileInfo(from).fileName()));
    const QList<TopicFolder> cards = session.model().topicFolders;
    ASSERT_TRUE(QFile::rename(from, to));
    session.loadHomeDirectory();
    ASSERT_TRUE(loaded(session));
    // Flow mode's stream answers after the load; a stale one never holds the new name.
    TestSupport::waitUntil([&] { return names(session.shownList()).contains(QFileInfo(to).fileName()); }, 5000);
    if (flowMode) {
      EXPECT_EQ(session.model().topicFolders.get(), cards);
    }
    const QStringList shownNames = names(session.shownList());
    EXPECT_FALSE(shownNames.contains(QFileInfo(from).fileName())) << shownNames.join(", ").toStdString();
    EXPECT_TRUE(shownNames.contains(QFileInfo(to).fileName())) << shownNames.join(", ").toStdString();
    for (const ImageItem& item : session.shownList()) EXPECT_TRUE(QFileInfo::exists(item.url.toLocalFile()));
    ASSERT_TRUE(QFile::rename(to, from));
  }
}
