// Creative mode's grid and its cells: scrolling, effects, display rotation
// and thumbnail reloads.
#include <gtest/gtest.h>

#include <QDir>
#include <QImageWriter>
#include <QScrollBar>

#include "GridWalk.h"
#include "ModeHost.h"
#include "TestSupport.h"
#include "state/QELModeState.h"
#include "browse/effects/UIEffectBrowserNotifyManager.h"
#include "browse/mode11/BrowseAreaView11.h"
#include "browse/mode11/ImageThumbnailView11.h"
#include "browse/mode11/QELMode11View.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "services/images/GridThumbnailLoader.h"
#include "services/images/ThumbnailCache.h"

using TestSupport::spin;
using TestSupport::waitUntil;
using Anchor = GridScrollRules::Anchor;

namespace {

QStringList names(int count) {
  QStringList out;
  for (int i = 1; i <= count; ++i) out << QStringLiteral("IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0'));
  return out;
}

QString makeFolder(int count, QSize size, const QString& hint) {
  const QString dir = TestSupport::makeTempDir(hint);
  for (const QString& name : names(count)) {
    QImage img(size, QImage::Format_RGB32);
    img.fill(QColor(210, 210, 210));
    QImageWriter(QDir(dir).filePath(name), "jpeg").write(img);
  }
  return dir;
}

// Log lines, kept while the fixture lives.
struct LogCapture {
  QStringList lines;
  LogCapture() {
    Log::setSink([this](const QString& l) { lines << l; });
  }
  ~LogCapture() { Log::setSink({}); }
  int count(const QString& line) const { return int(lines.count(line)); }
};

// Four cells a row, a window of a few rows.
struct GridFixture {
  QELModeState state;
  UIEffectBrowserNotifyManager effects;
  QList<int> taps;
  BrowseAreaView11 grid{state, [this](int i) { taps << i; }};
  double now = 1000;

  GridFixture(const QString& folder, int count) {
    state.availableBrowseWidth = 32 + 128 * 4;
    grid.setEffectManager(effects);
    grid.setClockForTesting([this] { return now; });
    grid.resize(544, 300);
    grid.show();
    state.originalFolderPath = std::optional<QString>(folder);
    state.imageFiles = names(count);
    spin(30);
    grid.clearScrollRequests();
  }
  QString path(int i) const { return GridThumbnailLoader::cacheKey(*state.originalFolderPath.get(), names(i + 1)[i]); }
  void select(std::optional<int> i) {
    state.selectedImageIndex = i;
    spin(20);
  }
  bool loaded(int i) { return grid.loader().phase(names(i + 1)[i]) == GridThumbnailLoader::Phase::loaded; }
  // Posts a notice and lets the grid take it from the main queue.
  void notify(const QVariant& filePath) {
    NotificationCenter::defaultCenter().post(QStringLiteral("ThumbnailNeedsReload"), {},
                                             {{QStringLiteral("filePath"), filePath}});
    QCoreApplication::sendPostedEvents(qApp, QEvent::MetaCall);
  }
};

}  // namespace

TEST(CreativeGrid, SelectionKeepsTheCellInViewAndDrivesTheEffects) {
  GridFixture f(QStringLiteral("/nonexistent/shoot"), 80);
  ASSERT_EQ(f.state.effectiveImagesPerRow(), 4);
  const struct {
    std::optional<int> to;
    int target;  // -1: no scroll
    Anchor anchor;
    bool active;
  } steps[] = {
      {10, 10, Anchor::center, true},  // first selection: centred
      {14, -1, Anchor::center, true},  // next row, on screen
      {15, -1, Anchor::center, true},  // same row
      {2, 2, Anchor::top, true},       // above the screen
      {41, 41, Anchor::bottom, true},  // far below
      {200, -1, Anchor::center, true}, // beyond the list: effects only
      {std::nullopt, -1, Anchor::center, false},
      {5, 5, Anchor::center, true},    // first again after clearing
      {-1, -1, Anchor::center, false},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.to ? *s.to : -99);
    f.effects.stopSequence();
    f.grid.clearScrollRequests();
    f.select(s.to);
    if (s.target < 0) {
      EXPECT_TRUE(f.grid.scrollRequests().isEmpty());
    } else {
      ASSERT_EQ(f.grid.scrollRequests().size(), 1);
      EXPECT_EQ(f.grid.scrollRequests()[0].target, s.target);
      EXPECT_EQ(f.grid.scrollRequests()[0].anchor, s.anchor);
    }
    EXPECT_EQ(f.effects.isEffectActive(), s.active);
  }

  // While a delete runs nothing scrolls and the effects stay as they are,
  // and the selection it leaves is not scrolled to afterwards.
  f.select(40);
  f.effects.stopSequence();
  f.grid.clearScrollRequests();
  f.state.isDeleting = true;
  f.select(2);
  f.state.isDeleting = false;
  spin(150);
  EXPECT_TRUE(f.grid.scrollRequests().isEmpty());
  EXPECT_FALSE(f.effects.isEffectActive());

  // Leaving the screen stops the effects; coming back with a selection starts them.
  f.effects.startSequence();
  f.grid.hide();
  EXPECT_FALSE(f.effects.isEffectActive());
  f.grid.show();
  EXPECT_TRUE(f.effects.isEffectActive());

  EXPECT_EQ(BrowseAreaView11::cellID(f.state, 3), QStringLiteral("/nonexistent/shoot-3-IMG_0004.JPG"));
  EXPECT_EQ(BrowseAreaView11::cellID(f.state, 80), QString());
}

TEST(CreativeGrid, HeldArrowKeepsTheSelectionOnScreenInEveryWindow) {
  // The selection crossing the grid one row at a time (faster than the
  // scroll animation), by pages and to both ends: it never leaves the screen
  // and the log never says "on screen" for a cell that is not.
  for (const QSize size : {QSize(544, 300), QSize(544, 140), QSize(1100, 800), QSize(300, 500)}) {
    SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
    GridFixture f(QStringLiteral("/nonexistent/shoot"), 177);
    f.state.availableBrowseWidth = size.width();
    f.grid.resize(size);
    spin(30);
    f.select(0);
    const int perRow = f.grid.gridLayout().columns();
    const auto [first, last] = f.grid.rowsOnScreen();
    GridWalk::Grid g{[&](int i) { f.select(i); }, [&](int i) { return GridWalk::rowRect(f.grid.gridLayout(), i); },
                     [&] { return f.grid.scrollTargetY(); }, [&] { return f.grid.viewport()->height(); },
                     [&] { return int(f.grid.scrollRequests().size()); }, BrowseAreaView11::kSpacing / 2};
    GridWalk::walk(g, GridWalk::steps(177, perRow, std::max(1, last - first + 1)));
  }
}

TEST(CreativeGrid, ANewListScrollsTheSelectionToTheCentreLater) {
  GridFixture f(QStringLiteral("/nonexistent/shoot"), 80);
  f.select(30);
  f.grid.clearScrollRequests();

  f.state.imageFiles = names(60);
  spin(20);
  EXPECT_TRUE(f.grid.scrollRequests().isEmpty());  // not yet: 0.1 s later
  ASSERT_TRUE(waitUntil([&] { return !f.grid.scrollRequests().isEmpty(); }));
  ASSERT_EQ(f.grid.scrollRequests().size(), 1);
  EXPECT_EQ(f.grid.scrollRequests()[0].target, 30);
  EXPECT_EQ(f.grid.scrollRequests()[0].anchor, Anchor::center);

  // A bulk update does not scroll; nor does a list change without a selection.
  f.grid.clearScrollRequests();
  f.state.isBulkListUpdate = true;
  f.state.imageFiles = names(70);
  spin(250);
  f.state.isBulkListUpdate = false;
  f.select(std::nullopt);
  f.state.imageFiles = names(50);
  spin(250);
  EXPECT_TRUE(f.grid.scrollRequests().isEmpty());

  // The captured index no longer in the list when the scroll is due: skipped.
  f.select(45);
  f.grid.clearScrollRequests();
  f.state.imageFiles = names(48);
  spin(20);
  f.state.imageFiles = names(10);
  spin(250);
  EXPECT_TRUE(f.grid.scrollRequests().isEmpty());
}

TEST(CreativeCell, ReloadGateSpacesReloadsAndNeverOverlapsThem) {
  ImageThumbnailView11 cell;
  EXPECT_TRUE(cell.acceptReload(1000.0));
  cell.beginReload();
  EXPECT_FALSE(cell.acceptReload(1001.0));  // own reload still running
  cell.finishReload();
  EXPECT_TRUE(cell.acceptReload(1001.0));
  cell.beginReload();
  cell.cancelRequest();  // a dropped request never answers
  EXPECT_FALSE(cell.isReloading());
  EXPECT_FALSE(cell.acceptReload(1001.1));  // within 0.2 s
  EXPECT_TRUE(cell.acceptReload(1001.25));

  const QString path = QStringLiteral("/a/IMG_1.JPG");
  const struct {
    QVariantMap info;
    bool names;
  } cases[] = {
      {{{QStringLiteral("filePath"), path}}, true},
      {{{QStringLiteral("filePath"), QStringLiteral("/a/IMG_2.JPG")}}, false},
      {{{QStringLiteral("filePath"), path.toUtf8()}}, false},  // not a string
      {{{QStringLiteral("path"), path}}, false},
      {{}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(ImageThumbnailView11::namesFile(c.info, path), c.names);
}

TEST(CreativeGrid, ReloadNoticeMakesTheThumbnailAnewOncePerBurst) {
  const QString dir = makeFolder(6, QSize(64, 48), QStringLiteral("grid11reload"));
  GridFixture f(dir, 6);
  ASSERT_TRUE(waitUntil([&] { return f.loaded(0); }));
  LogCapture log;
  const QString started = QStringLiteral("ImageThumbnailView11 - 开始重载图像: IMG_0001.JPG");
  // A stale picture in the cache must not come back: the reload is forced.
  ThumbnailCache::shared().setImage(QImage(10, 10, QImage::Format_RGB32), f.path(0));

  f.notify(f.path(0));
  f.notify(f.path(0));  // while the first runs
  EXPECT_EQ(log.count(QStringLiteral("ImageThumbnailView11 - 收到重载通知: IMG_0001.JPG")), 1);
  EXPECT_EQ(log.count(started), 1);
  ASSERT_TRUE(waitUntil([&] { return f.loaded(0) && !f.grid.cell(QStringLiteral("IMG_0001.JPG"))->isReloading(); }));
  EXPECT_EQ(f.grid.loader().image(QStringLiteral("IMG_0001.JPG")).size(), QSize(64, 48));

  f.now += 0.1;
  f.notify(f.path(0));  // too soon after the last
  f.notify(f.path(1));  // another file: its own cell only
  f.notify(QByteArray(f.path(0).toUtf8()));
  f.notify(dir + QStringLiteral("/other/IMG_0001.JPG"));
  EXPECT_EQ(log.count(started), 1);
  EXPECT_EQ(log.count(QStringLiteral("ImageThumbnailView11 - 开始重载图像: IMG_0002.JPG")), 1);

  f.now += 0.15;
  f.notify(f.path(0));
  EXPECT_EQ(log.count(started), 2);
  EXPECT_TRUE(waitUntil([&] { return f.loaded(0) && f.loaded(1); }));
}

// A reload dropped because its cell left the screen never answers; the cell
// must still take the next notice.
TEST(CreativeGrid, ACancelledReloadDoesNotBlockTheNextOne) {
  const QString dir = makeFolder(80, QSize(64, 48), QStringLiteral("grid11cancel"));
  GridFixture f(dir, 80);
  ASSERT_TRUE(waitUntil([&] { return f.loaded(0); }));
  LogCapture log;
  const QString name = QStringLiteral("IMG_0001.JPG");

  f.notify(f.path(0));
  ASSERT_TRUE(f.grid.cell(name)->isReloading());
  f.grid.verticalScrollBar()->setValue(f.grid.verticalScrollBar()->maximum());  // before the load starts
  EXPECT_TRUE(waitUntil([&] { return !f.grid.cell(name)->isReloading(); }));
  EXPECT_FALSE(f.loaded(0));

  f.grid.verticalScrollBar()->setValue(0);
  ASSERT_TRUE(waitUntil([&] { return f.loaded(0); }));
  f.now += 1;
  f.notify(f.path(0));
  EXPECT_EQ(log.count(QStringLiteral("ImageThumbnailView11 - 开始重载图像: IMG_0001.JPG")), 2);
  EXPECT_TRUE(waitUntil([&] { return f.loaded(0) && !f.grid.cell(name)->isReloading(); }));
}

// The display rotation is looked up by the file's full path and turns the
// picture within its square.
TEST(CreativeGrid, RotationOverrideTurnsTheThumbnail) {
  const QString dir = makeFolder(1, QSize(640, 427), QStringLiteral("grid11turn"));
  GridFixture f(dir, 1);
  ASSERT_TRUE(waitUntil([&] { return f.loaded(0); }));
  const auto pictureBox = [&] {
    spin(50);
    const QRect square = f.grid.squareRectInViewport(0);
    const QImage shot = f.grid.viewport()->grab(square).toImage().convertToFormat(QImage::Format_RGB32);
    QRect box;
    for (int y = 0; y < shot.height(); ++y)
      for (int x = 0; x < shot.width(); ++x)
        if (qGray(shot.pixel(x, y)) > 150) box |= QRect(x, y, 1, 1);
    return box;
  };
  const QRect plain = pictureBox();
  ASSERT_GT(plain.width(), plain.height() + 10);

  f.state.rotationOverrides = QMap<QString, double>{{QStringLiteral("IMG_0001.JPG"), 90.0}};
  EXPECT_EQ(pictureBox(), plain);  // a bare name is not the key

  f.state.setRotationOverride(90, f.path(0));
  const QRect turned = pictureBox();
  EXPECT_GT(turned.height(), turned.width() + 10);
  EXPECT_LE(turned.height(), ThumbnailCellPainter::kSide);

  // A quarter turn clockwise: the stored top-left corner goes to the top right.
  QImage img(40, 20, QImage::Format_RGB32);
  img.fill(Qt::white);
  img.setPixel(0, 0, qRgb(255, 0, 0));
  const QImage q = ImageThumbnailView11::turned(img, 90);
  ASSERT_EQ(q.size(), QSize(20, 40));
  EXPECT_EQ(q.pixel(19, 0), qRgb(255, 0, 0));
  EXPECT_EQ(ImageThumbnailView11::turned(img, 360).cacheKey(), img.cacheKey());
}

namespace {
struct PassGrid : BrowseAreaView11 {
  using BrowseAreaView11::BrowseAreaView11;
  using BrowseAreaView11::thumbnailPass;
};
}  // namespace

TEST(CreativeGrid, AShorterListBeforeTheRelayoutNeverReadsPastIt) {
  // A thumbnail pass that runs after a shorter listing landed but before the
  // grid laid itself out again must stay inside the list.
  QELModeState state;
  state.availableBrowseWidth = 32 + 128 * 4;
  PassGrid grid(state, [](int) {});
  grid.resize(544, 300);
  grid.show();
  state.originalFolderPath = std::optional<QString>(QStringLiteral("/nonexistent/shoot"));
  state.imageFiles = names(80);
  spin(30);
  grid.verticalScrollBar()->setValue(grid.verticalScrollBar()->maximum());
  spin(30);
  state.imageFiles = names(10);  // the relayout is still queued
  grid.thumbnailPass();
  spin(30);
  EXPECT_LE(grid.verticalScrollBar()->value(), grid.verticalScrollBar()->maximum());
}

// 150 pictures culled near the end: another tab, "每行图像", leaving full
// screen or the page built anew leave the selected cell on screen.
TEST(CreativeGrid, ReLayoutsKeepTheSelectionOnScreen) {
  const QString dir = makeFolder(150, QSize(64, 48), QStringLiteral("relayout11"));
  ModeHost<QELMode11View> host(QSize(2000, 900));
  ASSERT_TRUE(host.open(dir, 150));
  GridWalk::walkPageChanges(host, {145, 140, 75, 2}, BrowseAreaView11::kSpacing / 2);
}
