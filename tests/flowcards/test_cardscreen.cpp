// The flow's cards driven as a user would, offscreen. Pictures for a person to
// look at are written when QEL_SHOT_DIR names a folder.
#include <gtest/gtest.h>

#include <QCursor>
#include <QMessageBox>
#include <QScrollBar>
#include <QTest>

#include "AllowBlocking.h"
#include "flow/cards/FoldCardTrash.h"
#include "CardsFixtures.h"
#include "favourites/FavourManager.h"
#include "flow/views/FlowScrollArea.h"
#include "flow/views/FlowScrollAreaCards.h"
#include "flow/views/FlowView.h"
#include "flow/cards/views/FoldCardActions.h"
#include "flow/cards/FoldCardDeleteHistoryManager.h"
#include "flow/cards/FoldCardSelectionManager.h"
#include "flow/cards/views/ImageCardEmoji.h"
#include "flow/cards/views/ImageCardHoverTool.h"
#include "flow/cards/views/ImageCardView.h"
#include "services/images/GridThumbnailLoader.h"
#include "platform/UserDefaults.h"

namespace {
void shoot(QWidget& w, const QString& name) {
  const QString dir = qEnvironmentVariable("QEL_SHOT_DIR");
  if (dir.isEmpty()) return;
  QTest::qWait(50);
  w.grab().save(dir + "/" + name + ".png");
}

class CardScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    root = TestSupport::makeTempDir("HOME");
    UserDefaults::standard().set("QEL_HomeDirectoryPath", root);
    // The pointer stays where the last test left it, and QTest's moves reach a
    // window only when it changes place: start it outside every window.
    QCursor::setPos(0, 0);
    auto& s = FoldCardSelectionManager::shared();
    if (s.isSelectionMode) s.toggleSelectionMode();
  }
  void TearDown() override {
    UserDefaults::standard().remove("QEL_HomeDirectoryPath");
    auto& s = FoldCardSelectionManager::shared();
    if (s.isSelectionMode) s.toggleSelectionMode();
  }
  void show(FlowView& flow) {
    flow.resize(1200, 800);
    flow.show();
    flow.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&flow));
    // The restore's folder load runs on a worker: the tests act on what it shows.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !flow.session().isLoadingFolder(); }, 30000));
  }
  // The centre of image card `i`'s thumbnail area, in viewport coordinates.
  QPoint cardPoint(FlowScrollArea& area, FlowView& flow, int i) {
    const ImageItem& item = flow.session().shownList()[i];
    const QRectF a = ImageCardView{item.url, item.size, item.tagNames}.thumbnailArea(area.imageFrames()[i]);
    return (a.center() - QPointF(0, area.verticalScrollBar()->value())).toPoint();
  }
  QString root;
};
}  // namespace

TEST_F(CardScreen, OrientedCardsHoverToolMarkKeysAndBadges) {
  for (int o = 1; o <= 8; ++o) ASSERT_TRUE(CardsFixtures::orientedFile(root + QStringLiteral("/o%1.jpg").arg(o), o));
  FlowView flow;
  show(flow);
  FlowScrollArea& area = *flow.scrollArea();
  ASSERT_EQ(area.imageFrames().size(), 8);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return area.imageLoader().heldCount() == 8; }));
  for (int i = 0; i < 8; ++i) {
    const QString name = flow.session().shownList()[i].url.fileName();
    SCOPED_TRACE(name.toStdString());
    EXPECT_EQ(CardsFixtures::quadrants(area.imageLoader().image(name)), "RGBY");
  }
  shoot(flow, "cards-oriented");

  // Resting on a card brings the toolbar; "w" marks it SSS in the store.
  const QString path = flow.session().shownList()[2].url.toLocalFile();
  QTest::mouseMove(area.viewport(), cardPoint(area, flow, 2));
  EXPECT_EQ(area.cards().hoveredIndex(), 2);
  ImageCardHoverTool& tool = area.cards().hoverTool();
  ASSERT_TRUE(TestSupport::waitUntil([&] { return tool.showToolbar; }, 2000));
  QTest::keyClick(&area, Qt::Key_W);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return tool.favourType == FavourType(FavourType::sss); }, 2000));
  EXPECT_EQ(AllowBlocking::call([&] { return FavourManager::shared().fetchRecord(path); })->favourType, FavourType::sss);
  shoot(flow, "cards-hover-tool");

  // The type button opens the selector over the card.
  const QRectF toolArea = ImageCardView{flow.session().shownList()[2].url, flow.session().shownList()[2].size, {}}.thumbnailArea(
      area.imageFrames()[2]);
  const QPointF typeButton = ImageCardHoverTool::toolbarRect(toolArea).center() -
                             QPointF(0, area.verticalScrollBar()->value());
  QTest::mouseClick(area.viewport(), Qt::LeftButton, {}, typeButton.toPoint());
  EXPECT_TRUE(tool.showTypeSelector);
  shoot(flow, "cards-type-selector");
  QTest::keyClick(&area, Qt::Key_R);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return !tool.showTypeSelector; }, 2000));

  // Leaving the card: the badge shows the stored mark.
  QTest::mouseMove(area.viewport(), QPoint(2, 2));
  EXPECT_EQ(area.cards().hoveredIndex(), -1);
  EXPECT_FALSE(tool.showToolbar);
  ImageCardEmoji* badge = area.cards().badge(path);
  ASSERT_TRUE(badge);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return badge->badgeText() == QString("A"); }, 2000));
  QTest::keyClick(&area, Qt::Key_Q);  // the tool is gone: no mark key is caught
  TestSupport::spin(20);
  EXPECT_EQ(AllowBlocking::call([&] { return FavourManager::shared().fetchRecord(path); })->favourType, FavourType::a);
  shoot(flow, "cards-badge");
  AllowBlocking::call([&] { return FavourManager::shared().deleteRecord(FavourManager::standardizedPath(path)); });
}

// The folder shown is renamed under the flow: a favourite key on one of its
// cards is refused by the store (no file at that path), the window says why,
// fav.db keeps nothing and the flow reloads, showing the folder is gone.
TEST_F(CardScreen, AFavouriteOnACardWhoseFolderWasRenamedIsRefusedToldAndReloads) {
  for (int i = 1; i <= 2; ++i) ASSERT_TRUE(CardsFixtures::orientedFile(root + QStringLiteral("/day/d%1.jpg").arg(i), 1));
  FlowView flow;
  show(flow);
  flow.session().openFolderCard(QUrl::fromLocalFile(root + "/day"));
  ASSERT_TRUE(TestSupport::waitUntil([&] { return !flow.session().isLoadingFolder(); }, 30000));
  FlowScrollArea& area = *flow.scrollArea();
  ASSERT_EQ(area.imageFrames().size(), 2);
  const QString path = flow.session().shownList()[0].url.toLocalFile();
  QTest::mouseMove(area.viewport(), cardPoint(area, flow, 0));
  ImageCardHoverTool& tool = area.cards().hoverTool();
  ASSERT_TRUE(TestSupport::waitUntil([&] { return tool.showToolbar && !tool.hasPendingWork(); }, 2000));

  ASSERT_TRUE(QDir(root).rename("day", "day renamed"));
  QTest::keyClick(&area, Qt::Key_A);
  QMessageBox* box = nullptr;
  ASSERT_TRUE(TestSupport::waitUntil([&] { return (box = flow.findChild<QMessageBox*>("favourWriteRefused")); }, 5000));
  EXPECT_EQ(box->text(), "收藏未能保存");
  EXPECT_TRUE(box->informativeText().contains("d1.jpg")) << box->informativeText().toStdString();
  ASSERT_TRUE(TestSupport::waitUntil([&] { return !tool.hasPendingWork(); }, 5000));
  EXPECT_FALSE(tool.isFavour);
  EXPECT_FALSE(tool.favourType.has_value());
  EXPECT_FALSE(AllowBlocking::call([&] { return FavourManager::shared().fetchRecord(path); }).has_value());
  // Reloaded: the folder it showed is gone, and the flow says so instead of its cards.
  ASSERT_TRUE(TestSupport::waitUntil([&] { return !flow.model().loadError->isEmpty(); }, 30000));
  EXPECT_TRUE(flow.session().shownList().isEmpty());
  box->close();
}

TEST_F(CardScreen, FolderCardsSelectDeleteAndRestore) {
  for (const char* name : {"Day 1", "Day 2"}) {
    CardsFixtures::orientedFile(root + "/" + name + "/a.jpg", 6);
    CardsFixtures::orientedFile(root + "/" + name + "/b.jpg", 1);
  }
  FlowView flow;
  show(flow);
  FlowScrollArea& area = *flow.scrollArea();
  ASSERT_EQ(area.folderCells().size(), 2);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return area.coverLoader().heldCount() == 4; }));
  auto& selection = FoldCardSelectionManager::shared();
  const QPoint first = area.folderCells()[0].topLeft().toPoint() + QPoint(140, 90);
  const QUrl firstURL = flow.model().topicFolders.get()[0].url;

  // A click selects after the double-click window.
  QTest::mouseClick(area.viewport(), Qt::LeftButton, {}, first);
  EXPECT_FALSE(selection.isSelectionMode);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return selection.isSelectionMode.get(); }, 2000));
  EXPECT_EQ(selection.selectedFolders.get(), QSet<QUrl>{firstURL});
  shoot(flow, "cards-folder-selected");

  // Delete (confirmed) moves it to the Trash; "z" brings it back.
  area.cards().keyboardHandler().confirmDelete = [](int count) { return count == 1; };
  area.setFocus();
  QTest::keyClick(&area, Qt::Key_Delete);
  AllowBlocking::call([&] { return FoldCardTrash::waitForMoves(); });
  EXPECT_FALSE(QFileInfo::exists(firstURL.toLocalFile()));
  ASSERT_TRUE(TestSupport::waitUntil([&] { return area.folderCells().size() == 1; }));
  EXPECT_TRUE(selection.isSelectionMode);
  QTest::keyClick(&area, Qt::Key_Z);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return area.folderCells().size() == 2; }));
  EXPECT_TRUE(QFileInfo::exists(firstURL.toLocalFile() + "/a.jpg"));
  QTest::keyClick(&area, Qt::Key_Escape);
  EXPECT_FALSE(selection.isSelectionMode);

  // A double click opens the folder.
  QTest::mouseDClick(area.viewport(), Qt::LeftButton, {}, first);
  QTest::mouseRelease(area.viewport(), Qt::LeftButton, {}, first);  // else QTest keeps the button held
  ASSERT_TRUE(TestSupport::waitUntil([&] { return flow.model().currentFolderURL->has_value(); }));
  EXPECT_EQ(*flow.model().currentFolderURL.get(), firstURL);
  EXPECT_FALSE(selection.isSelectionMode);
}

// A folder delete takes only the selected cards in front of the user: not a
// selection made elsewhere, nor cards behind the map, the favourites or the
// flow mode, nor those of a flow off screen.
TEST_F(CardScreen, DeleteActsOnlyOnTheCardsOnScreen) {
  // Names of their own: other tests count their folders in the shared Trash.
  for (const char* name : {"Roll 1", "Roll 2"}) CardsFixtures::orientedFile(root + "/" + name + "/a.jpg", 1);
  const QUrl away = QUrl::fromLocalFile(TestSupport::makeTempDir("away"));
  const QUrl roll2 = QUrl::fromLocalFile(root + "/Roll 2");
  auto& selection = FoldCardSelectionManager::shared();
  selection.toggleSelectionMode();
  selection.selectedFolders = QSet<QUrl>{roll2, away};

  const struct {
    const char* name;
    std::function<void(FlowView&)> cover;
  } cases[] = {{"map", [](FlowView& f) { f.session().toggleFlowMapMode(); }},
               {"favourites", [](FlowView& f) { f.session().openFavourChannel(); }},
               {"flow mode",
                [](FlowView& f) {
                  f.session().enterFlowMode();
                  ASSERT_TRUE(TestSupport::waitUntil([&] { return f.model().isFlowMode.get(); }));
                }},
               {"hidden", [](FlowView& f) { f.hide(); }}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FlowView flow;
    show(flow);
    ASSERT_EQ(flow.model().topicFolders->size(), 2);
    FoldCardKeyboardHandler& keys = flow.scrollArea()->cards().keyboardHandler();
    int asked = 0;
    keys.confirmDelete = [&](int) {
      ++asked;
      return true;
    };
    c.cover(flow);
    EXPECT_TRUE(keys.foldersToDelete().isEmpty());
    EXPECT_EQ(FoldCardKeyboardHandler::withSelectionOnScreen(), nullptr);
    keys.requestDelete();
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(QFileInfo::exists(roll2.toLocalFile()));
  }

  FlowView flow;
  show(flow);
  FlowScrollArea& area = *flow.scrollArea();
  FoldCardKeyboardHandler& keys = area.cards().keyboardHandler();
  EXPECT_EQ(FoldCardKeyboardHandler::withSelectionOnScreen(), &keys);
  EXPECT_EQ(keys.foldersToDelete(), QList<QUrl>{roll2});
  QList<int> asked;
  keys.confirmDelete = [&](int count) {
    asked << count;
    return true;
  };
  area.setFocus();
  QTest::keyClick(&area, Qt::Key_Delete);
  AllowBlocking::call([&] { return FoldCardTrash::waitForMoves(); });
  EXPECT_EQ(asked, QList<int>{1});
  EXPECT_FALSE(QFileInfo::exists(roll2.toLocalFile()));
  EXPECT_TRUE(QFileInfo::exists(away.toLocalFile()));
  ASSERT_TRUE(TestSupport::waitUntil([&] { return area.cards().deleteHistory().deleteHistory->size() == 1; }));
  EXPECT_TRUE(QFileInfo::exists(root + "/Roll 1/a.jpg"));
}
