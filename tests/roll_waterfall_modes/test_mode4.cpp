#include <gtest/gtest.h>

#include <QScrollBar>
#include <QDir>
#include <QFile>

#include "../classic_mode_and_browse/BrowseFixtures.h"
#include "GridWalk.h"
#include "ModeHost.h"
#include "browse/mode4/BrowseAreaView4.h"
#include "browse/mode4/QELMode4View.h"
#include "hotkeys/HotkeyManager.h"

// Labels from the keyboard on disk. Delete, undo and rotate are creative
// mode's: their keys do nothing here (the hotkeys' waterfall key table).
TEST(Mode4Keys, LabelsARealFolderFromTheKeyboard) {
  const QString dir = BrowseFixtures::makeJpegFolder(4, QStringLiteral("cull"));
  ModeHost<QELMode4View> host;
  ASSERT_TRUE(host.open(dir, 4));

  host.type('1');
  EXPECT_EQ(tagsOf(QDir(dir).filePath("IMG_0001.JPG")), QStringList{QStringLiteral("红色")});

  host.press(Qt::Key_Right);
  ASSERT_EQ(host.selectedName(), "IMG_0002.JPG");
  host.type('1');
  EXPECT_EQ(tagsOf(QDir(dir).filePath("IMG_0002.JPG")), QStringList{QStringLiteral("红色")});
  host.type('1');
  EXPECT_TRUE(tagsOf(QDir(dir).filePath("IMG_0002.JPG")).isEmpty());
}

TEST(Mode4Keys, MovesFollowTheGridAndTheTable) {
  const QString dir = BrowseFixtures::makeJpegFolder(14, QStringLiteral("moves"));
  ModeHost<QELMode4View> host;
  ASSERT_TRUE(host.open(dir, 14));
  const int perRow = host.state.effectiveImagesPerRow();
  ASSERT_GT(perRow, 1);
  ASSERT_LT(perRow, 14);

  host.press(Qt::Key_Down);
  EXPECT_EQ(host.selection(), perRow);
  host.press(Qt::Key_Up);
  EXPECT_EQ(host.selection(), 0);
  host.press(Qt::Key_Up);  // no wrap-around
  EXPECT_EQ(host.selection(), 0);
  host.press(Qt::Key_Left);
  EXPECT_EQ(host.selection(), 0);
  EXPECT_EQ(UserDefaults::standard().integer(QStringLiteral("QEL_SelectedImageIndex")), 0);

  // The table decides: red moves to "q", and "1" does nothing any more.
  HotkeyManager& table = HotkeyManager::shared();
  const auto saved = table.hotkey(HotkeyAction::annotateRed);
  table.updateHotkey(Hotkey{QStringLiteral("q"), EventModifiers()}, HotkeyAction::annotateRed);
  host.type('1');
  EXPECT_TRUE(tagsOf(QDir(dir).filePath("IMG_0001.JPG")).isEmpty());
  host.type('q');
  EXPECT_EQ(tagsOf(QDir(dir).filePath("IMG_0001.JPG")), QStringList{QStringLiteral("红色")});
  table.updateHotkey(saved, HotkeyAction::annotateRed);

  // Shift+N is not the configured "n": no step to a sibling folder.
  const auto folder = host.state.originalFolderPath.get();
  host.press(Qt::Key_N, Qt::ShiftModifier);
  TestSupport::spin(50);
  EXPECT_EQ(host.state.originalFolderPath.get(), folder);
}

TEST(Mode4Grid, WindowRuleScrollsOnlyWhenTheRowLeavesTheScreen) {
  const QString dir = BrowseFixtures::makeJpegFolder(120, QStringLiteral("grid"), QSize(64, 48));
  ModeHost<QELMode4View> host(QSize(1200, 700));
  ASSERT_TRUE(host.open(dir, 120));
  BrowseAreaView4* grid = host.view->browseArea();
  TestSupport::spin(200);  // the scroll that follows the load
  TestSupport::waitUntil([&] { return !grid->isScrollAnimating(); });
  grid->clearScrollRequests();
  const int perRow = host.state.effectiveImagesPerRow();
  host.press(Qt::Key_Right);
  EXPECT_TRUE(grid->scrollRequests().isEmpty());
  // Far down: the target row is past the screen, so it is brought up from the bottom.
  host.view->handleImageSelection(perRow * 12);
  host.settle();
  ASSERT_EQ(grid->scrollRequests().size(), 1);
  EXPECT_EQ(grid->scrollRequests().first().anchor, GridScrollRules::Anchor::bottom);
  EXPECT_TRUE(TestSupport::waitUntil([&] { return !grid->isScrollAnimating(); }));
  const QRect cell = grid->squareRectInViewport(perRow * 12);
  EXPECT_TRUE(grid->viewport()->rect().contains(cell)) << cell.y();
}

TEST(Mode4Grid, HeldArrowKeepsTheSelectionOnScreenInEveryWindow) {
  const QString dir = BrowseFixtures::makeJpegFolder(150, QStringLiteral("walk"), QSize(64, 48));
  ModeHost<QELMode4View> host(QSize(1200, 700));
  ASSERT_TRUE(host.open(dir, 150));
  BrowseAreaView4* grid = host.view->browseArea();
  for (const QSize size : {QSize(1200, 700), QSize(900, 420), QSize(1600, 1000), QSize(1400, 300)}) {
    SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
    host.window.resize(size);
    host.settle();
    // Down held one row at a time: each press lands on the next row.
    const int perRow = grid->gridLayout().columns();
    host.view->handleImageSelection(0);
    host.settle();
    for (int i = 0; i < 150 / perRow; ++i) {
      host.press(Qt::Key_Down);
      const int sel = host.selection().value_or(-1);
      const QRect cell = GridWalk::rowRect(grid->gridLayout(), sel);
      ASSERT_GE(cell.top(), grid->scrollTargetY()) << sel;
      ASSERT_LE(cell.bottom(), grid->scrollTargetY() + grid->viewport()->height() - 1)
          << sel << " max " << grid->verticalScrollBar()->maximum() << " value " << grid->verticalScrollBar()->value()
          << " anim " << grid->isScrollAnimating() << " vis " << grid->isVisible();
    }
    const auto [first, last] = grid->rowsOnScreen();
    GridWalk::Grid g{[&](int i) {
                       host.view->handleImageSelection(i);
                       host.settle();
                     },
                     [&](int i) { return GridWalk::rowRect(grid->gridLayout(), i); }, [&] { return grid->scrollTargetY(); },
                     [&] { return grid->viewport()->height(); }, [&] { return int(grid->scrollRequests().size()); }, ThumbnailGridLayout::kSpacing / 2};
    GridWalk::walk(g, GridWalk::steps(150, perRow, std::max(1, last - first + 1)));
  }
}

// 150 pictures culled near the end: another tab, "每行图像", leaving full
// screen or the page built anew leave the selected cell on screen.
TEST(Mode4Grid, ReLayoutsKeepTheSelectionOnScreen) {
  const QString dir = BrowseFixtures::makeJpegFolder(150, QStringLiteral("relayout4"), QSize(64, 48));
  ModeHost<QELMode4View> host(QSize(2000, 900));
  ASSERT_TRUE(host.open(dir, 150));
  GridWalk::walkPageChanges(host, {145, 140, 75, 2}, ThumbnailGridLayout::kSpacing / 2);
}
