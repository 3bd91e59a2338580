#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QScrollBar>
#include <QTest>

#include "BrowseFixtures.h"
#include "GridWalk.h"
#include "ModeHost.h"
#include "TestSupport.h"
#include "state/QELModeState.h"
#include "browse/mode1/BrowseAreaView1.h"
#include "browse/mode1/ImageThumbnailView1.h"
#include "browse/mode1/QELMode1View.h"
#include "browse/common/PreviewImage.h"
#include "browse/common/ThumbnailCellPainter.h"
#include "services/images/ThumbnailCache.h"

using TestSupport::LogCapture;
using Anchor = BrowseAreaView1::ScrollAnchor;

namespace {

QString browse(const QString& message) { return QStringLiteral("[MODE1-BROWSE] ") + message; }

struct GridHost {
  QELModeState state;
  QList<int> taps;
  BrowseAreaView1* grid;
  QWidget window;

  GridHost(int count, double browseWidth, const QString& folder = QStringLiteral("/nowhere"), int height = 400) {
    state.availableBrowseWidth = browseWidth;
    state.originalFolderPath = folder;
    state.imageFiles = BrowseFixtures::names(count);
    grid = new BrowseAreaView1(state, [this](int i) { taps << i; }, &window);
    grid->setGeometry(0, 0, int(browseWidth), height);
    window.resize(int(browseWidth), height);
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    TestSupport::spin(20);
  }
  void select(std::optional<int> index) {
    state.selectedImageIndex = index;
    TestSupport::spin(20);
  }
};

}  // namespace

TEST(BrowseGrid, ColumnsComeFromTheBrowseWidthUpToTheChosenNumber) {
  QELModeState state;
  BrowseAreaView1 grid(state, {});
  state.imagesPerRow = 20;
  for (auto [width, columns] : {std::pair{800.0, 6}, {700.0, 5}, {200.0, 1}, {100.0, 1}, {5000.0, 20}}) {
    state.availableBrowseWidth = width;
    EXPECT_EQ(grid.columnCount(), columns) << width;
  }
  // The toolbar's "每行图像" menu: a wide window shows the chosen number.
  state.imagesPerRow = 8;
  EXPECT_EQ(grid.columnCount(), 8);
}

TEST(BrowseGrid, KeepsTheSelectedRowWhollyInViewWithTheLeastScroll) {
  // One row at a time down and up, page steps, first and last, in windows from
  // one row high to many: the selected cell never leaves the screen.
  for (const QSize size : {QSize(700, 400), QSize(700, 120), QSize(1200, 900), QSize(300, 650)}) {
    SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
    GridHost host(150, size.width(), QStringLiteral("/nowhere"), size.height());
    host.select(0);
    const int perRow = host.grid->gridLayout().columns();
    const auto [first, last] = host.grid->rowsOnScreen();
    GridWalk::Grid g{[&](int i) { host.select(i); }, [&](int i) { return GridWalk::rowRect(host.grid->gridLayout(), i); },
                     [&] { return host.grid->scrollTargetY(); }, [&] { return host.grid->viewport()->height(); },
                     [&] { return int(host.grid->scrollRequests().size()); }, ThumbnailGridLayout::kSpacing / 2};
    GridWalk::walk(g, GridWalk::steps(150, perRow, std::max(1, last - first + 1)));
  }
}

TEST(BrowseGrid, LogsWhetherTheTargetRowIsOnScreen) {
  GridHost host(40, 700);  // 5 columns, rows 0..3 wholly on screen
  ASSERT_EQ(host.grid->columnCount(), 5);
  {
    LogCapture log;
    host.select(std::nullopt);
    host.select(0);
    EXPECT_TRUE(log.contains(browse("首次加载，居中滚动到索引: 0")));
  }
  const auto [first, last] = host.grid->rowsOnScreen();
  ASSERT_EQ(first, 0);
  ASSERT_GE(last, 2);
  const struct {
    int from, to;
    QString line;
    bool scrolls;
  } cases[] = {
      {7, 8, browse("同行导航，不滚动"), false},
      {9, 10, browse("精确边缘检测：目标行2在可视区域内(0-%1)，方向向下，只移动光标，不滚动").arg(last), false},
      {5, (last + 1) * 5, browse("精确边缘检测：目标行%1不在可视区域内(0-%2)，方向向下，触发滚动到索引: %3")
                              .arg(last + 1).arg(last).arg((last + 1) * 5), true},
      {5, 40, browse("索引无效，不滚动 - 索引: 40, 图像数量: 40"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line.toStdString());
    host.grid->verticalScrollBar()->setValue(0);
    host.select(c.from);
    host.grid->clearScrollRequests();
    LogCapture log;
    host.select(c.to);
    EXPECT_TRUE(log.contains(c.line));
    EXPECT_EQ(host.grid->scrollRequests().size(), c.scrolls ? 1 : 0);
    if (c.scrolls && !host.grid->scrollRequests().isEmpty()) {
      EXPECT_EQ(host.grid->scrollRequests()[0].anchor, Anchor::bottom);
    }
  }
}

TEST(BrowseGrid, ScrollsAnimatedToTheAnchor) {
  GridHost host(200, 700);
  host.select(0);
  host.select(50);  // row 0 -> 10: scrolls down, bottom anchor
  QScrollBar* bar = host.grid->verticalScrollBar();
  EXPECT_TRUE(host.grid->isScrollAnimating());
  ASSERT_TRUE(TestSupport::waitUntil([&] { return !host.grid->isScrollAnimating(); }, 2000));
  // Row 10 ends at the bottom edge, half a gap below it.
  EXPECT_EQ(bar->value(), host.grid->gridLayout().keepSpan(10).bottom - host.grid->viewport()->height());
  EXPECT_TRUE(host.grid->viewport()->rect().contains(host.grid->thumbnailRectInViewport(50)));

  host.select(5);  // back up: top anchor
  ASSERT_TRUE(TestSupport::waitUntil([&] { return !host.grid->isScrollAnimating(); }, 2000));
  EXPECT_EQ(bar->value(), host.grid->gridLayout().keepSpan(1).top);
}

TEST(BrowseGrid, ListChangeScrollsToTheSelectionAfterADelay) {
  GridHost host(40, 700);
  host.select(12);
  host.grid->clearScrollRequests();
  LogCapture log;
  QElapsedTimer clock;
  clock.start();
  host.state.imageFiles.modify([](QStringList& l) { l.removeFirst(); });
  TestSupport::spin(20);
  EXPECT_TRUE(log.contains(browse("图像文件列表更新: 40 -> 39")));
  EXPECT_TRUE(log.contains(browse("图像加载完成后滚动到索引: 12")));
  // Not before the 100 ms delay (a loaded machine may already be past it).
  if (clock.elapsed() < 90) { EXPECT_TRUE(host.grid->scrollRequests().isEmpty()); }
  ASSERT_TRUE(TestSupport::waitUntil([&] { return !host.grid->scrollRequests().isEmpty(); }, 1000));
  EXPECT_EQ(host.grid->scrollRequests()[0].target, 12);
  EXPECT_EQ(host.grid->scrollRequests()[0].anchor, Anchor::center);
}

// The accessory (the shell's way back) shows under the empty view only.
TEST(BrowseGrid, LoadingAndEmptyViews) {
  GridHost host(10, 700);
  auto* accessory = new QWidget();
  accessory->setMinimumSize(80, 26);
  host.grid->setEmptyAccessory(accessory);
  EXPECT_EQ(accessory->parentWidget(), host.grid->viewport());
  EXPECT_EQ(host.grid->content(), BrowseAreaView1::Content::cells);
  EXPECT_FALSE(accessory->isVisible());
  LogCapture log;
  host.state.isLoadingImages = true;
  TestSupport::spin(20);
  EXPECT_EQ(host.grid->content(), BrowseAreaView1::Content::loading);  // even with files
  EXPECT_TRUE(log.contains(QStringLiteral("BrowseAreaView - 加载状态更新: false -> true")));
  host.state.isLoadingImages = false;
  host.state.imageFiles = QStringList();
  TestSupport::spin(20);
  EXPECT_EQ(host.grid->content(), BrowseAreaView1::Content::empty);
  EXPECT_EQ(host.grid->indexAt(QPoint(50, 50)), -1);
  EXPECT_TRUE(accessory->isVisible());
  const QRect viewport = host.grid->viewport()->rect();
  EXPECT_TRUE(viewport.contains(accessory->geometry()));
  EXPECT_GT(accessory->geometry().top(), viewport.center().y());
  EXPECT_NEAR(accessory->geometry().center().x(), viewport.adjusted(50, 50, -50, -50).center().x(), 1);
  host.state.isLoadingImages = true;
  TestSupport::spin(20);
  EXPECT_FALSE(accessory->isVisible());
  host.grid->setEmptyAccessory(nullptr);
  host.state.isLoadingImages = false;
  TestSupport::spin(20);
  EXPECT_FALSE(accessory->isVisible());
}

TEST(BrowseGrid, ClickSelectsAndTheFirstLabelMovesNothing) {
  GridHost host(20, 700);
  const int plainTop = host.grid->cellRect(5).top();
  const int plainHeight = host.grid->contentHeight();
  host.state.fileTags = QMap<QString, QStringList>{{"IMG_0002.JPG", {"红色", "Work"}}};
  TestSupport::spin(20);
  // The tagged cell grows by the 4 + 8 of its swatch row into room every row keeps.
  EXPECT_EQ(host.grid->cellRect(1).height(), 92);
  EXPECT_EQ(host.grid->cellRect(0).top(), BrowseAreaView1::kPadding);
  EXPECT_EQ(host.grid->cellRect(5).top(), plainTop);
  EXPECT_EQ(host.grid->contentHeight(), plainHeight);

  const QPoint p = host.grid->thumbnailRectInViewport(7).center();
  QTest::mouseClick(host.grid->viewport(), Qt::LeftButton, {}, p);
  EXPECT_EQ(host.taps, QList<int>{7});
  // Between cells nothing is hit.
  const QRect a = host.grid->thumbnailRectInViewport(7);
  QTest::mouseClick(host.grid->viewport(), Qt::LeftButton, {}, QPoint(a.right() + 3, a.center().y()));
  EXPECT_EQ(host.taps, QList<int>{7});
}

TEST(BrowseGrid, ThumbnailsLoadOnlyVisibleCellsAndFailuresShowThePlaceholder) {
  const QString dir = BrowseFixtures::makeJpegFolder(300, QStringLiteral("grid"), QSize(240, 160));
  QFile::remove(QDir(dir).filePath("IMG_0003.JPG"));  // deleted after listing
  ThumbnailCache::shared().removeAll();
  GridHost host(300, 700, dir);
  // Named values, not a structured binding: the lambda below captures them,
  // which clang 14 does not allow for bindings.
  const std::pair<int, int> visible = host.grid->visibleRange();
  const int first = visible.first, last = visible.second;
  ASSERT_EQ(first, 0);
  ASSERT_GT(last, 10);
  GridThumbnailLoader& loader = host.grid->loader();
  const QStringList names = BrowseFixtures::names(300);
  ASSERT_TRUE(TestSupport::waitUntil(
      [&] {
        for (int i = first; i <= last; ++i)
          if (loader.phase(names[i]) == ImageThumbnailView1::Phase::loading) return false;
        return true;
      },
      15000));
  EXPECT_EQ(loader.phase(names[2]), ImageThumbnailView1::Phase::failed);
  EXPECT_EQ(loader.phase(names[0]), ImageThumbnailView1::Phase::loaded);
  EXPECT_TRUE(ThumbnailCache::shared().image(GridThumbnailLoader::cacheKey(dir, names[0])).has_value());
  // Only the cells on screen were asked for: once every load has answered,
  // nothing of the row below the screen (or further) was decoded.
  ASSERT_TRUE(TestSupport::waitUntil([&] { return loader.pendingCount() == 0; }, 15000));
  for (int i : {last + 1, last + 5, 290})
    EXPECT_FALSE(ThumbnailCache::shared().image(GridThumbnailLoader::cacheKey(dir, names[i])).has_value()) << i;
  EXPECT_LE(loader.heldCount(), 3 * (last - first + 1) + 10);
}

// 150 pictures culled near the end: another tab, "每行图像" from 10 to 8,
// leaving full screen or the page built anew leave the selected cell on
// screen.
TEST(BrowseGrid, ReLayoutsKeepTheSelectionOnScreen) {
  const QString dir = BrowseFixtures::makeJpegFolder(150, QStringLiteral("relayout1"), QSize(64, 48));
  ModeHost<QELMode1View> host(QSize(2000, 900));
  ASSERT_TRUE(host.open(dir, 150));
  GridWalk::walkPageChanges(host, {145, 140, 75, 2}, ThumbnailGridLayout::kSpacing / 2);
}

// A picture that is nearly all transparent (a wallpaper) over mode 1's light
// grid: the cell and the preview show a checkerboard of mid greys under it,
// not the grid's own white; an opaque picture covers the backdrop.
TEST(BrowseGrid, TransparentPicturesShowOverACheckerboard) {
  QImage wallpaper(200, 200, QImage::Format_ARGB32_Premultiplied);
  wallpaper.fill(Qt::transparent);
  for (int y = 0; y < 200; ++y)  // 10 % of it: a white band
    for (int x = 90; x < 110; ++x) wallpaper.setPixelColor(x, y, Qt::white);
  const QColor light(Qt::white);  // the light grid's ground
  const auto isChecker = [](QColor c) {
    return c == ThumbnailCellPainter::kCheckerLight || c == ThumbnailCellPainter::kCheckerDark;
  };

  QImage canvas(100, 100, QImage::Format_RGB32);
  canvas.fill(light);
  {
    QPainter p(&canvas);
    ThumbnailCellPainter::Cell cell;
    cell.image = wallpaper;
    cell.phase = ThumbnailCellPainter::Phase::loaded;
    ThumbnailCellPainter::paint(p, QPointF(10, 10), cell, 0, ImageThumbnailView1::palette());
  }
  // Two neighbouring squares of the board, away from the line.
  const QColor a = canvas.pixelColor(10 + 20, 10 + 40), b = canvas.pixelColor(10 + 20 + 6, 10 + 40);
  EXPECT_TRUE(isChecker(a) && isChecker(b)) << a.name().toStdString() << " " << b.name().toStdString();
  EXPECT_NE(a, b);
  EXPECT_EQ(canvas.pixelColor(10 + 40, 10 + 40), QColor(Qt::white));  // the picture's own pixels on top

  QImage opaque(200, 200, QImage::Format_RGB32);
  opaque.fill(Qt::red);
  canvas.fill(light);
  {
    QPainter p(&canvas);
    ThumbnailCellPainter::Cell cell;
    cell.image = opaque;
    cell.phase = ThumbnailCellPainter::Phase::loaded;
    ThumbnailCellPainter::paint(p, QPointF(10, 10), cell, 0, ImageThumbnailView1::palette());
  }
  EXPECT_EQ(canvas.pixelColor(10 + 20, 10 + 40), QColor(Qt::red));

  QImage preview(300, 300, QImage::Format_RGB32);
  preview.fill(light);
  {
    QPainter p(&preview);
    PreviewImage::drawUpright(p, QRectF(50, 50, 200, 200), wallpaper, 1, 0);
  }
  EXPECT_TRUE(isChecker(preview.pixelColor(80, 150))) << preview.pixelColor(80, 150).name().toStdString();
}
