// The favourite PNG waterfall: column rules, layout from the pictures' sizes,
// stale answers, virtualised thumbnails, and the drag source.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QScrollBar>
#include <QThread>
#include <QUrl>
#include <cmath>
#include <limits>
#include <functional>
#include <memory>

#include "AllowBlocking.h"
#include "HandMadePng.h"
#include "TestSupport.h"
#include "platform/UserDefaults.h"
#include "platform/ImageSource.h"
#include "repertoire/FavPNGThumbnails.h"
#include "repertoire/views/FavPNGWaterfallView.h"
#include "services/images/ThumbnailCache.h"
#include "services/images/ThumbnailDecoders.h"
#include "services/images/ThumbnailService.h"

namespace {
using State = FavPNGWaterfallView::ItemState;

QString writePng(const QString& dir, const QString& name, QSize size, QColor color = Qt::red) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(color);
  const QString path = dir + "/" + name;
  EXPECT_TRUE(image.save(path, "PNG"));
  return path;
}

QString writeBytes(const QString& dir, const QString& name, const QByteArray& bytes) {
  const QString path = dir + "/" + name;
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
  return path;
}

class FavPNGWaterfall : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = TestSupport::makeTempDir(QStringLiteral("favpng"));
    ThumbnailCache::shared().removeAll();
  }
  // A shown view whose available width (viewport less padding) is `width`.
  std::unique_ptr<FavPNGWaterfallView> makeView(double width, int height = 700) {
    auto view = std::make_unique<FavPNGWaterfallView>();
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->resize(int(width + 2 * FavPNGWaterfallView::kPaddingH), height);
    view->show();
    return view;
  }
  static bool settled(const FavPNGWaterfallView& v) {
    if (!v.thumbnails().headersComplete()) return false;
    for (int i = 0; i < v.pngFiles().size(); ++i)
      if (v.itemState(i) == State::placeholder) return false;
    return v.visibleThumbnailsLoaded();
  }
  QString dir;
};
}  // namespace

TEST(FavPNGWaterfallRules, ColumnCountFollowsWidthWithinTwoToTwelve) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double width;
    int columns;
  } cases[] = {{1000, 4}, {900, 4},       {1200, 5}, {427.9, 2},  {428, 2},
               {646, 3},  {645.9, 2},     {2608, 12}, {2607.9, 11}, {1e9, 12},
               {inf, 12}, {0, 2},         {-500, 2},  {std::nan(""), 2}};
  for (const auto& c : cases)
    EXPECT_EQ(FavPNGWaterfallView::columnCountFor(c.width, 210, 8), c.columns) << "width " << c.width;
  // No division by a zero or negative unit.
  EXPECT_EQ(FavPNGWaterfallView::columnCountFor(1000, 0, 0), 2);
  EXPECT_EQ(FavPNGWaterfallView::columnCountFor(1000, -10, 2), 2);
}

TEST(FavPNGWaterfallRules, FilesAreDealtRoundRobin) {
  EXPECT_EQ(FavPNGWaterfallView::itemsForColumn(7, 3, 0), QList<int>({0, 3, 6}));
  EXPECT_EQ(FavPNGWaterfallView::itemsForColumn(7, 3, 1), QList<int>({1, 4}));
  EXPECT_EQ(FavPNGWaterfallView::itemsForColumn(7, 3, 2), QList<int>({2, 5}));
  // Fewer files than columns: one each in the first columns, the rest empty.
  EXPECT_EQ(FavPNGWaterfallView::itemsForColumn(2, 4, 1), QList<int>({1}));
  EXPECT_TRUE(FavPNGWaterfallView::itemsForColumn(2, 4, 2).isEmpty());
  EXPECT_TRUE(FavPNGWaterfallView::itemsForColumn(0, 2, 0).isEmpty());
  EXPECT_TRUE(FavPNGWaterfallView::itemsForColumn(5, 2, 2).isEmpty());
}

TEST_F(FavPNGWaterfall, ItemsTakeTheirPicturesHeightsAndUnreadableOnesStaySquare) {
  const QStringList files = {
      writePng(dir, "fav-20250101-100000-000.png", QSize(40, 80)),   // 0: column 0, portrait
      writePng(dir, "fav-20250101-100001-000.png", QSize(80, 40)),   // 1: column 1, landscape
      writeBytes(dir, "fav-20250101-100002-000.png", "not a png"),  // 2: column 2
      dir + "/fav-missing.png",                                      // 3: column 3
      writePng(dir, "fav-20250101-100004-000.png", QSize(60, 60)),  // 4: below 0
  };
  auto view = makeView(1000);
  ASSERT_EQ(view->columnCount(), 4);
  view->setPngFiles(files);
  // Before any size is known every item is a square.
  for (int i = 0; i < files.size(); ++i) EXPECT_EQ(view->itemRect(i).size(), QSize(210, 210)) << i;
  ASSERT_TRUE(TestSupport::waitUntil([&] { return settled(*view); }));

  const int top = int(FavPNGWaterfallView::kPaddingV + FavPNGWaterfallView::kStripHeight);
  EXPECT_EQ(view->itemRect(0), QRect(12, top, 210, 420));
  EXPECT_EQ(view->itemRect(1), QRect(12 + 218, top, 210, 105));
  EXPECT_EQ(view->itemRect(2), QRect(12 + 2 * 218, top, 210, 210));
  EXPECT_EQ(view->itemRect(3), QRect(12 + 3 * 218, top, 210, 210));
  EXPECT_EQ(view->itemRect(4), QRect(12, top + 420 + 8, 210, 210));
  EXPECT_EQ(view->itemState(0), State::loaded);
  EXPECT_EQ(view->itemState(2), State::failed);
  EXPECT_EQ(view->itemState(3), State::failed);

  // The picture is painted inside its frame, the unreadable one as a gray square.
  const QImage shot = view->viewport()->grab().toImage();
  const QColor inside = shot.pixelColor(view->itemRect(0).center());
  EXPECT_GT(inside.red(), 200);
  EXPECT_LT(inside.green(), 60);
  const QColor placeholder = shot.pixelColor(view->itemRect(2).center());
  EXPECT_LT(std::abs(placeholder.red() - placeholder.blue()), 20);
  // A file dropped from the unreadable list: a drag still carries its URL.
  std::unique_ptr<QMimeData> data(view->makeDragItem(3));
  ASSERT_TRUE(data);
  EXPECT_EQ(data->urls(), QList<QUrl>{QUrl::fromLocalFile(files[3])});
}

TEST_F(FavPNGWaterfall, WidthChangesTheColumnsButANewListKeepsThem) {
  QStringList files;
  for (int i = 0; i < 6; ++i) files << writePng(dir, QString("fav-%1.png").arg(i), QSize(60, 60));
  auto view = makeView(900);
  view->setPngFiles(files);
  EXPECT_EQ(view->columnCount(), 4);
  EXPECT_EQ(view->itemRect(5).x(), 12 + 218);  // column 1
  view->resize(1200 + 24, 700);
  QCoreApplication::processEvents();
  EXPECT_EQ(view->columnCount(), 5);
  EXPECT_EQ(view->itemRect(5).x(), 12);  // column 0 now
  EXPECT_EQ(view->itemRect(4).x(), 12 + 4 * 218);

  view->setPngFiles(files.mid(0, 3));
  EXPECT_EQ(view->columnCount(), 5);
  EXPECT_EQ(view->pngFiles().size(), 3);

  // A width that fits one column still gives two.
  view->resize(100, 700);
  QCoreApplication::processEvents();
  EXPECT_EQ(view->columnCount(), 2);
  EXPECT_EQ(view->itemRect(1).x(), 12 + 218);
}

TEST_F(FavPNGWaterfall, ANewListDropsTheOldListsLateAnswers) {
  const QString tall = writePng(dir, "fav-tall.png", QSize(40, 80));
  auto view = makeView(1000);
  view->setPngFiles({tall});
  // The old list's header and thumbnail finish on the workers but are not
  // delivered before the next list is set.
  QThread::msleep(300);
  view->setPngFiles({dir + "/fav-gone.png"});
  QCoreApplication::processEvents();  // delivers what the old list left queued
  EXPECT_EQ(view->itemRect(0).size(), QSize(210, 210));
  ASSERT_TRUE(TestSupport::waitUntil([&] { return settled(*view); }));
  TestSupport::spin(100);
  EXPECT_EQ(view->itemState(0), State::failed);
  EXPECT_EQ(view->itemRect(0).size(), QSize(210, 210));
}

TEST_F(FavPNGWaterfall, AFileChangedOnDiskIsReadAgainUnderANewList) {
  const QString path = writePng(dir, "fav-a.png", QSize(40, 80), Qt::red);
  auto view = makeView(1000);
  view->setPngFiles({path});
  ASSERT_TRUE(TestSupport::waitUntil([&] { return settled(*view); }));
  EXPECT_EQ(view->itemRect(0).height(), 420);

  // Same path, other picture and stamp: neither the carried size nor the
  // cached thumbnail may stay.
  QFile::remove(path);
  QImage wide(QSize(80, 40), QImage::Format_RGB32);
  wide.fill(Qt::blue);
  ASSERT_TRUE(wide.save(path, "PNG"));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  f.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime);
  f.close();
  const QString other = writePng(dir, "fav-b.png", QSize(60, 60));
  view->setPngFiles({path, other});
  EXPECT_EQ(view->itemRect(0).height(), 420);  // carried until read again
  ASSERT_TRUE(TestSupport::waitUntil([&] { return settled(*view) && view->itemRect(0).height() == 105; }));
  TestSupport::spin(50);
  const QColor shown = view->viewport()->grab().toImage().pixelColor(view->itemRect(0).center());
  EXPECT_GT(shown.blue(), 200);
  EXPECT_LT(shown.red(), 60);
}

TEST_F(FavPNGWaterfall, OnlyItemsNearTheScreenGetThumbnails) {
  const QString one = writePng(dir, "fav-one.png", QSize(60, 60));
  QStringList files;
  for (int i = 0; i < 400; ++i) files << one;  // 200 rows of 218 points in two columns
  auto view = makeView(430, 600);
  view->setPngFiles(files);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return settled(*view); }));
  const FavPNGThumbnails& thumbs = view->thumbnails();
  // The screen and about one more either way: a few rows, not 400 items.
  EXPECT_LE(thumbs.heldCount() + thumbs.pendingCount(), 2 * 15);
  EXPECT_GT(view->contentHeight(), 200 * 218);

  view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
  ASSERT_TRUE(TestSupport::waitUntil([&] { return view->visibleThumbnailsLoaded(); }));
  EXPECT_EQ(view->itemState(399), State::loaded);
  EXPECT_NE(view->itemState(0), State::loaded);  // let go far above
  EXPECT_LE(thumbs.heldCount() + thumbs.pendingCount(), 2 * 15);
  EXPECT_EQ(view->itemAt(view->itemRect(398).center()), 398);
}

// Scrolled past before the workers got to it: its request is dropped, not
// decoded. Its picture is tiny and the other one large, so a decode of it
// would be in the cache long before the other is shown.
TEST_F(FavPNGWaterfall, AnItemThatLeftBeforeItsTurnIsNeverDecoded) {
  const QString left = writePng(dir, "fav-left.png", QSize(8, 8));
  const QString stays = writePng(dir, "fav-stays.png", QSize(2000, 2000));
  FavPNGThumbnails thumbs;
  thumbs.setTarget(210, 1);
  thumbs.setFiles({left, stays});
  ASSERT_TRUE(TestSupport::waitUntil([&] { return thumbs.headersComplete(); }));
  struct Suspended {
    Suspended() { ThumbnailService::setWorkersSuspendedForTesting(true); }
    ~Suspended() { ThumbnailService::setWorkersSuspendedForTesting(false); }
  };
  {
    const Suspended suspended;
    thumbs.request({0}, 1);
    EXPECT_EQ(thumbs.phase(0), FavPNGThumbnails::Phase::loading);
    thumbs.request({1}, 1);
    EXPECT_EQ(thumbs.phase(0), FavPNGThumbnails::Phase::none);
  }
  ASSERT_TRUE(TestSupport::waitUntil([&] { return thumbs.phase(1) == FavPNGThumbnails::Phase::loaded; }));
  const QString tag = ThumbnailShape::favouriteFrame(QSize(210, 210), 6).cacheTag();
  EXPECT_TRUE(ThumbnailCache::shared().image(stays + tag).has_value());
  EXPECT_FALSE(ThumbnailCache::shared().image(left + tag).has_value());
  EXPECT_EQ(thumbs.phase(0), FavPNGThumbnails::Phase::none);
}

TEST_F(FavPNGWaterfall, DragCarriesTheFileUrlLogsAndShowsAPreview) {
  const QString path = writePng(dir, "fav-20250301-120000-123.png", QSize(40, 80), Qt::red);
  auto view = makeView(1000);
  view->setPngFiles({path, dir + "/fav-missing.png"});
  ASSERT_TRUE(TestSupport::waitUntil([&] { return settled(*view); }));

  {
    TestSupport::LogCapture log;
    std::unique_ptr<QMimeData> data(view->makeDragItem(0));
    ASSERT_TRUE(data);
    EXPECT_EQ(data->urls(), QList<QUrl>{QUrl::fromLocalFile(path)});
    EXPECT_TRUE(log.contains("[RepertoireItemDrag] 开始拖拽: fav-20250301-120000-123.png")) << log.lines().join("\n").toStdString();
  }
  {
    UserDefaults::standard().set("FeatureLog_RepertoireItemDrag", false);
    TestSupport::LogCapture log;
    std::unique_ptr<QMimeData> data(view->makeDragItem(0));
    EXPECT_EQ(data->urls().size(), 1);
    EXPECT_TRUE(log.lines().isEmpty());
    UserDefaults::standard().remove("FeatureLog_RepertoireItemDrag");
  }
  EXPECT_EQ(view->makeDragItem(5), nullptr);

  // 60 x 60 with room for the shadow; the picture in the middle, the
  // "photo" symbol (not the picture) without one; shadow below, none at the corner.
  const QImage withPicture = view->dragPreview(0).toImage();
  const QImage without = view->dragPreview(1).toImage();
  ASSERT_EQ(withPicture.size(), without.size());
  ASSERT_GE(withPicture.width(), 60);
  const QPoint centre(withPicture.width() / 2, withPicture.height() / 2);
  EXPECT_GT(withPicture.pixelColor(centre).red(), 200);
  EXPECT_LT(without.pixelColor(centre).red(), 200);
  const int boxBottom = (withPicture.height() + 60) / 2;
  EXPECT_GT(qAlpha(withPicture.pixel(centre.x(), boxBottom + 1)), 0);
  EXPECT_EQ(qAlpha(withPicture.pixel(0, 0)), 0);
}

TEST(FavPNGThumbnailFiles, TagsNameTheFrameAndTargetsFitTheItem) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  const FavPNGThumbnails::Header a{QSize(400, 800), 1000, 5000};
  const QSize target = FavPNGThumbnails::targetPixels(a.pixelSize, 210, 2);
  EXPECT_EQ(target, QSize(420, 840));
  const QString tag = ThumbnailShape::favouriteFrame(target, 12).cacheTag();
  // "@": the file's removal from the cache takes these copies with it.
  EXPECT_TRUE(tag.startsWith('@'));
  EXPECT_NE(tag, ThumbnailShape::favouriteFrame(FavPNGThumbnails::targetPixels(a.pixelSize, 210, 1), 12).cacheTag());
  EXPECT_NE(tag, ThumbnailShape::favouriteFrame(target, 6).cacheTag());
  // A needle-thin picture asks for a bounded frame.
  EXPECT_LE(FavPNGThumbnails::targetPixels(QSize(1, 100000), 210, 1).height(), 8192);
  EXPECT_EQ(FavPNGThumbnails::targetPixels(QSize(0, 5), 210, 1).height(), 210 * 5);
}

// Fav PNGs are read through the image layer: its pixel budget holds here too.
TEST(FavPNGThumbnailFiles, ThumbnailsComeThroughTheImageLayerAndItsBudget) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  const QString dir = TestSupport::makeTempDir(QStringLiteral("favthumb"));
  QImage png(400, 800, QImage::Format_RGB32);
  png.fill(QColor(30, 140, 60));
  ASSERT_TRUE(png.save(dir + "/fav-a.png", "PNG"));
  const FavPNGThumbnails::Header header = FavPNGThumbnails::readHeader(dir + "/fav-a.png");
  EXPECT_EQ(header.pixelSize, QSize(400, 800));
  const QImage thumb = ThumbnailDecoders::favouriteFrame(dir + "/fav-a.png", QSize(105, 210), 8);
  ASSERT_EQ(thumb.size(), QSize(105, 210));
  EXPECT_EQ(qAlpha(thumb.pixel(0, 0)), 0);  // a rounded corner
  EXPECT_EQ(QColor(thumb.pixel(52, 105)), QColor(30, 140, 60));

  const qint64 saved = ImageSource::pixelBudget();
  ImageSource::setPixelBudget(400 * 800 - 1);
  EXPECT_TRUE(ThumbnailDecoders::favouriteFrame(dir + "/fav-a.png", QSize(105, 210), 8).isNull());
  ImageSource::setPixelBudget(saved);
}

using TestSupport::handMadePng;

// Two-colour pictures come as 1-bit palette PNGs: their thumbnails show the
// picture's own colours in solid halves at every palette depth, scaled or not.
TEST(FavPNGThumbnailFiles, PalettePngsOfEveryDepthKeepTheirColours) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  const QString dir = TestSupport::makeTempDir(QStringLiteral("favdepth"));
  struct Case {
    int bitDepth;
    QRgb left, right;
  };
  const Case cases[] = {{1, qRgb(0, 0, 0), qRgb(255, 255, 255)},
                        {2, qRgb(200, 30, 40), qRgb(20, 90, 220)},
                        {4, qRgb(250, 200, 0), qRgb(0, 120, 60)},
                        {8, qRgb(90, 20, 140), qRgb(240, 240, 230)}};
  const QSize picture(64, 32);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bitDepth);
    // The last entry of a full palette on the right, so every bit of an index counts.
    const int entries = 1 << c.bitDepth;
    QList<QRgb> palette(entries, qRgb(128, 128, 128));
    palette[0] = c.left;
    palette[entries - 1] = c.right;
    const QString path = writeBytes(dir, QStringLiteral("fav-%1bit.png").arg(c.bitDepth),
                                    handMadePng(picture.width(), picture.height(), 3, c.bitDepth, palette,
                                                [&](int x, int) { return x < picture.width() / 2 ? 0 : entries - 1; }));
    ASSERT_EQ(FavPNGThumbnails::readHeader(path).pixelSize, picture);
    for (const QSize target : {picture, QSize(128, 64), QSize(48, 24)}) {
      SCOPED_TRACE(target.width());
      const QImage thumb = ThumbnailDecoders::favouriteFrame(path, target, 4);
      ASSERT_EQ(thumb.size(), target);
      const int w = target.width(), h = target.height();
      // Every pixel of each half's inner part, away from the seam and the corners.
      for (int y = h / 4; y < 3 * h / 4; ++y)
        for (int x = w / 8; x < 3 * w / 8; ++x) {
          ASSERT_EQ(thumb.pixelColor(x, y), QColor(c.left)) << x << "," << y;
          ASSERT_EQ(thumb.pixelColor(x + w / 2, y), QColor(c.right)) << x + w / 2 << "," << y;
        }
    }
  }
}

TEST(FavPNGThumbnailFiles, GreyPngsWithAlphaKeepTheirGreyAndAlpha) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  const QString dir = TestSupport::makeTempDir(QStringLiteral("favgrey"));
  const QString path = writeBytes(dir, QStringLiteral("fav-grey.png"),
                                  handMadePng(40, 20, 4, 8, {}, [](int x, int) { return x < 20 ? 0x40FF : 0xC080; }));
  const QImage thumb = ThumbnailDecoders::favouriteFrame(path, QSize(40, 20), 2);
  ASSERT_EQ(thumb.size(), QSize(40, 20));
  EXPECT_EQ(thumb.pixelColor(8, 10), QColor(0x40, 0x40, 0x40));
  const QColor right = thumb.pixelColor(30, 10);
  EXPECT_NEAR(right.alpha(), 0x80, 1);
  EXPECT_NEAR(right.red(), 0xC0, 2);
  EXPECT_EQ(right.red(), right.blue());
}
