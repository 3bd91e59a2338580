// The HOME tab's flow driven as a user would, offscreen. Pictures for a person
// to look at are written when QEL_SHOT_DIR names a folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <QScrollBar>
#include <QTest>

#include "AllowBlocking.h"
#include "FlowFixtures.h"
#include "flow/views/FlowScrollArea.h"
#include "flow/views/FlowColumnOverlay.h"
#include "flow/views/FlowTopBar.h"
#include "flow/channels/views/ChannelBar.h"
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include "flow/views/FlowView.h"
#include "flow/cards/FoldCardSelectionManager.h"
#include "services/images/GridThumbnailLoader.h"
#include "platform/FileTags.h"
#include "platform/UserDefaults.h"

using FlowFixtures::loaded;
using FlowFixtures::shoot;

namespace {
class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = TestSupport::makeTempDir("HOME");
    UserDefaults::standard().set("QEL_HomeDirectoryPath", root);
  }
  void TearDown() override { UserDefaults::standard().remove("QEL_HomeDirectoryPath"); }
  void show(FlowView& flow) {
    flow.resize(1200, 800);
    flow.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&flow));
    ASSERT_TRUE(loaded(flow));
    TestSupport::spin(20);
  }
  QString root;
};
}  // namespace

TEST_F(ScreenTest, HomeShowsKeywordsFoldersAndMasonryAndOpensFolders) {
  for (const char* shoot : {"2024-06 婚礼", "2024-07 街拍", "Studio"}) FlowFixtures::pictures(root + "/" + shoot, 4);
  QDir().mkpath(root + "/_ VIP outfit_heel spring day");
  QDir().mkpath(root + "/_ drink 下午茶");
  ASSERT_TRUE(AllowBlocking::call([&] { return FileTags::writeTags(root + "/Studio", {"red", "客户"}); }));
  for (int i = 0; i < 90; ++i)
    FlowFixtures::picture(root + QStringLiteral("/own_%1.jpg").arg(i, 3, 10, QChar('0')), i % 3 ? 60 : 40, i % 3 ? 40 : 60);

  FlowView flow;
  show(flow);
  FlowScrollArea& area = *flow.scrollArea();
  using S = FlowScrollArea::Section;
  EXPECT_EQ(area.sections(), (QList<S>{S::keywords, S::folders, S::images}));
  EXPECT_EQ(area.keywordLabels().size(), 2);
  EXPECT_EQ(area.folderCells().size(), 3);
  EXPECT_EQ(area.imageFrames().size(), 60);
  EXPECT_GE(area.masonryColumns(), 4);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return area.imageLoader().heldCount() > 0; }));
  TestSupport::spin(300);
  shoot(flow, "flow-home");

  // Scrolling to the end pages in the rest.
  area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
  TestSupport::spin(20);
  EXPECT_EQ(flow.model().visibleCount, 90);

  // The sort buttons re-sort and go back to the first page.
  area.verticalScrollBar()->setValue(0);
  ASSERT_TRUE(area.activate("sort:文件"));
  EXPECT_EQ(flow.model().visibleCount, 60);
  // The order comes from the sort's worker.
  EXPECT_TRUE(TestSupport::waitUntil([&] { return flow.model().imageItems->first().url.fileName() == "own_089.jpg"; }))
      << flow.model().imageItems->first().url.fileName().toStdString();

  // Narrowing lowers the columns without paging; widening pages 20 more.
  flow.resize(700, 800);
  TestSupport::spin(20);
  EXPECT_EQ(area.masonryColumns(), 2);
  EXPECT_EQ(flow.model().visibleCount, 60);
  flow.resize(1200, 800);
  TestSupport::spin(20);
  EXPECT_EQ(flow.model().visibleCount, 80);

  // Double click on a folder card opens it; the top bar offers the way up.
  area.verticalScrollBar()->setValue(0);
  const QPoint cell = area.folderCells()[1].center().toPoint() - QPoint(0, 20);
  QTest::mouseDClick(area.viewport(), Qt::LeftButton, {}, cell);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return flow.model().currentFolderURL->has_value(); }));
  EXPECT_EQ(flow.model().currentFolderURL.get()->fileName(), "2024-07 街拍");
  ASSERT_TRUE(loaded(flow));
  EXPECT_EQ(area.sections(), QList<S>{S::images});
  EXPECT_TRUE(flow.topBar()->upButton()->isVisible());
  shoot(flow, "flow-folder");
  flow.topBar()->upButton()->click();
  EXPECT_FALSE(flow.model().currentFolderURL->has_value());
  ASSERT_TRUE(loaded(flow));

  // Flow mode: the grid goes, the stream and its footer come.
  ASSERT_TRUE(area.activate("flow"));
  // The stream is made on the loader's worker.
  ASSERT_TRUE(TestSupport::waitUntil([&] { return flow.model().isFlowMode.get(); }));
  TestSupport::spin(20);
  EXPECT_EQ(area.sections(), (QList<S>{S::keywords, S::folders, S::images, S::footer}));
  EXPECT_TRUE(area.folderCells().isEmpty());
  EXPECT_EQ(flow.model().flowModeImageItems->size(), 102);
  shoot(flow, "flow-mode");
  ASSERT_TRUE(area.activate("footerRestore"));
  EXPECT_FALSE(flow.model().isFlowMode);

  // Selection mode: clicks pick cards, the header counts them.
  ASSERT_TRUE(area.activate("select"));
  QTest::mouseClick(area.viewport(), Qt::LeftButton, {}, area.folderCells()[0].center().toPoint());
  // A single click acts once the double-click time has passed.
  ASSERT_TRUE(TestSupport::waitUntil([&] { return FoldCardSelectionManager::shared().selectedFolders->size() == 1; }));
  shoot(flow, "flow-selection");
  FoldCardSelectionManager::shared().toggleSelectionMode();
  EXPECT_TRUE(FoldCardSelectionManager::shared().selectedFolders->isEmpty());
}

TEST_F(ScreenTest, EmptyHomeAndBarsThatHide) {
  FlowView flow;
  show(flow);
  EXPECT_EQ(flow.scrollArea()->sections(), QList<FlowScrollArea::Section>{FlowScrollArea::Section::empty});
  shoot(flow, "flow-empty");

  FlowFixtures::pictures(root, 200);
  flow.session().reloadCurrentFolder();
  flow.session().collapseChromeStep();
  flow.session().collapseChromeStep();
  EXPECT_FALSE(flow.channelBar()->isVisible());
  auto* bar = flow.scrollArea()->verticalScrollBar();
  ASSERT_TRUE(TestSupport::waitUntil([&] { return bar->maximum() >= 400; }));  // the pictures are laid out
  for (int y = 0; y <= 400; y += 40) {
    bar->setValue(y);
    QTest::qWait(5);
  }
  EXPECT_TRUE(flow.model().isTopBarHidden);
  EXPECT_FALSE(flow.topBar()->isVisible());
  ASSERT_TRUE(TestSupport::waitUntil([&] { return flow.model().showScrollProgressToast.get(); }, 1000));
  shoot(flow, "flow-collapsed");
  flow.session().expandChromeStep();
  EXPECT_TRUE(flow.channelBar()->isVisible());
  EXPECT_TRUE(flow.topBar()->isVisible());
}

// Writes that do not go through the flow's own steps still reach the chrome,
// in the same turn.
TEST_F(ScreenTest, ModelWritesReachTheChromeAtOnce) {
  FlowFixtures::pictures(root, 3);
  FlowView flow;
  show(flow);
  FlowModel& model = flow.model();
  model.isItemBarCollapsed = true;
  EXPECT_FALSE(flow.channelBar()->isVisible());
  EXPECT_TRUE(flow.overlay()->expandButton()->isVisible());
  model.isTopBarHidden = true;
  EXPECT_FALSE(flow.topBar()->isVisible());
  EXPECT_FALSE(flow.overlay()->expandButton()->isVisible());
  model.isItemBarCollapsed = false;
  EXPECT_TRUE(flow.topBar()->isVisible());
  EXPECT_TRUE(flow.channelBar()->isVisible());

  model.isFlowMapMode = true;
  EXPECT_EQ(flow.topBar()->modeButton()->text(), "模式2·DIR-MAP");
  model.isFlowMapMode = false;
  EXPECT_FALSE(flow.topBar()->upButton()->isVisible());
  model.currentFolderURL = QUrl::fromLocalFile(root + "/sub");
  EXPECT_TRUE(flow.topBar()->upButton()->isVisible());

  model.showScrollProgressToast = true;
  EXPECT_TRUE(flow.overlay()->toast()->isVisible());
  EXPECT_EQ(flow.overlay()->toast()->text(), "3/3");
  model.visibleCount = 2;
  EXPECT_EQ(flow.overlay()->toast()->text(), "2/3");
}

// The flow tells of pictures it leaves out as the browse modes do, in a
// notice naming the folder, which goes when the flow leaves the folder:
// another folder, the favourites channel, another tab (the flow hidden).
TEST_F(ScreenTest, LeftOutNamesAreToldForTheFolderShownOnly) {
  const QString shoot = root + "/A";
  FlowFixtures::pictures(shoot, 1);
  const int fd = ::open((QFile::encodeName(shoot) + "/IMG_\xff\xfe_bad.jpg").constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ::close(fd);
  FlowView flow;
  show(flow);
  const auto notice = [&flow] {
    QPointer<QMessageBox> found;
    for (QMessageBox* box : flow.findChildren<QMessageBox*>("folderNamesLeftOut"))
      if (box->isVisible()) found = box;
    return found;
  };
  const auto arrive = [&] {
    flow.session().openFolderCard(QUrl::fromLocalFile(shoot));
    return TestSupport::waitUntil([&] { return notice() != nullptr; });
  };
  ASSERT_EQ(flow.model().topicFolders->size(), 1);
  EXPECT_EQ(flow.model().topicFolders.get()[0].imageCount, 2);  // the card counts both
  EXPECT_EQ(notice(), nullptr);

  ASSERT_TRUE(arrive());
  EXPECT_EQ(notice()->text(), "部分图像未显示");
  EXPECT_TRUE(notice()->informativeText().startsWith("1 张图像未显示：文件名不是有效的 UTF-8"));
  EXPECT_TRUE(notice()->informativeText().contains(shoot));
  EXPECT_EQ(flow.model().imageItems->size(), 1);
  flow.session().goUpOneLevel();
  EXPECT_TRUE(TestSupport::waitUntil([&] { return notice() == nullptr; }));

  ASSERT_TRUE(loaded(flow));
  ASSERT_TRUE(arrive());
  flow.session().openFavourChannel();
  EXPECT_TRUE(TestSupport::waitUntil([&] { return notice() == nullptr; }));
  flow.session().openFavourChannel();

  flow.session().goUpOneLevel();
  ASSERT_TRUE(loaded(flow));
  ASSERT_TRUE(arrive());
  flow.hide();
  EXPECT_TRUE(TestSupport::waitUntil([&] { return notice() == nullptr; }));
}

// Another program saves over a picture by rename (the same name, another
// file): the next load of the same folder shows the new picture, on the
// image's card and on the folder card's cover alike.
TEST_F(ScreenTest, TheSameFolderLoadedAgainShowsPicturesSavedOverByAnotherProgram) {
  const auto save = [](const QString& path, const QColor& colour) {
    QImage image(60, 40, QImage::Format_RGB32);
    image.fill(colour);
    const QString temporary = QFileInfo(path).absolutePath() + "/.saving.jpg";
    ASSERT_TRUE(image.save(temporary));
    ASSERT_EQ(::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()), 0);
  };
  const auto isRed = [](const QImage& image) {
    return !image.isNull() && QColor(image.pixel(image.width() / 2, image.height() / 2)).red() > 200;
  };
  save(root + "/own.jpg", Qt::blue);
  QDir().mkpath(root + "/A");
  save(root + "/A/cover.jpg", Qt::blue);
  FlowView flow;
  show(flow);
  FlowScrollArea& area = *flow.scrollArea();
  const auto held = [&] {
    return std::pair{area.imageLoader().image("own.jpg"), area.coverLoader().image("A/cover.jpg")};
  };
  ASSERT_TRUE(TestSupport::waitUntil([&] { return !held().first.isNull() && !held().second.isNull(); }));
  ASSERT_FALSE(isRed(held().first));

  save(root + "/own.jpg", Qt::red);
  save(root + "/A/cover.jpg", Qt::red);
  flow.session().reloadCurrentFolder();
  ASSERT_TRUE(loaded(flow));
  EXPECT_TRUE(TestSupport::waitUntil([&] { return isRed(held().first) && isRed(held().second); }, 5000))
      << "card red: " << isRed(held().first) << ", cover red: " << isRed(held().second);
}
