// Creative mode's preview picture: the display rotation on top of the
// picture's own angle, and the fit that follows the turned shape.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QPainter>
#include <memory>

#include "AllowBlocking.h"
#include "TestSupport.h"
#include "browse/mode11/PreviewImageView11.h"
#include "platform/ImageMetadataWriter.h"
#include "services/images/PreviewPreloadService.h"

namespace {

// A light picture whose stored top-left corner is red, so a turn shows where
// that corner went.
bool writePicture(const QString& path, QSize size, int orientation) {
  QImage img(size, QImage::Format_RGB32);
  img.fill(QColor(200, 200, 200));
  QPainter(&img).fillRect(QRect(0, 0, size.width() / 5, size.height() / 5), Qt::red);
  QImageWriter writer(path, "jpeg");
  writer.setQuality(85);
  if (!writer.write(img)) return false;
  return orientation <= 1 || AllowBlocking::call([&] { return ImageMetadataWriter::writeOrientation(path, orientation); });
}

// A large flat picture in grey (a grey JPEG keeps the fixture light).
bool writeLargeGrey(const QString& path, QSize size) {
  QImage img(size, QImage::Format_Grayscale8);
  img.fill(200);
  QImageWriter writer(path, "jpeg");
  return writer.write(img);
}

std::unique_ptr<PreviewImageView11> showPicture(const QString& folder, const QString& name, double rotationOverride,
                                                QSize area) {
  auto view = std::make_unique<PreviewImageView11>(name, folder, std::nullopt, PreviewPreloadService::shared(), 0,
                                                   rotationOverride);
  view->resize(area);
  view->show();
  TestSupport::waitUntil([&] { return view->display() == PreviewImage::Display::image; }, 10000);
  return view;
}

// What reached the screen: the bounding box of the picture's light pixels and
// the centre of its red corner.
struct Painted {
  QRect picture;
  QPointF redCorner;
};
Painted painted(QWidget& view) {
  const QImage shot = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
  Painted out;
  double sx = 0, sy = 0;
  int reds = 0;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) {
      const QColor c = shot.pixelColor(x, y);
      if (c.red() > 150 && c.green() < 90 && c.blue() < 90) {
        sx += x;
        sy += y;
        ++reds;
      }
      if (std::max({c.red(), c.green(), c.blue()}) > 120) out.picture |= QRect(x, y, 1, 1);
    }
  if (reds) out.redCorner = QPointF(sx / reds, sy / reds);
  return out;
}

}  // namespace

TEST(CreativePreviewImage, TurnsByTheOverrideOnTopOfItsOwnAngleAndFitsTheTurnedShape) {
  const QString dir = TestSupport::makeTempDir(QStringLiteral("turns"));
  for (int o : {1, 3, 6})
    ASSERT_TRUE(writePicture(QDir(dir).filePath(QStringLiteral("O%1.JPG").arg(o)), QSize(600, 400), o));

  enum Corner { topLeft, topRight, bottomLeft, bottomRight };
  const struct {
    int orientation;
    double rotationOverride;
    QSize area;
    QSizeF shown;
    Corner red;  // where the stored top-left corner ends up
  } cases[] = {
      {1, 0, {500, 500}, {500, 1000.0 / 3}, topLeft},
      {1, -90, {500, 500}, {1000.0 / 3, 500}, bottomLeft},   // a quarter turn anticlockwise
      {3, -90, {500, 500}, {1000.0 / 3, 500}, topRight},     // 180 - 90: a quarter turn clockwise
      {6, -90, {500, 500}, {500, 1000.0 / 3}, topLeft},      // 90 - 90: as stored
      {6, 0, {500, 500}, {1000.0 / 3, 500}, topRight},
      {1, 180, {500, 500}, {500, 1000.0 / 3}, bottomRight},
      {1, -270, {500, 500}, {1000.0 / 3, 500}, topRight},
      {1, -450, {500, 500}, {1000.0 / 3, 500}, bottomLeft},  // rotate-left pressed five times
      {1, 0, {200, 600}, {200, 400.0 / 3}, topLeft},         // tall and narrow: fills the width
      {1, 0, {800, 200}, {300, 200}, topLeft},               // wide and low: fills the height
      {1, -90, {800, 200}, {400.0 / 3, 200}, bottomLeft},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "orientation " << c.orientation << ", override " << c.rotationOverride
                                    << ", area " << c.area.width() << "x" << c.area.height());
    auto view = showPicture(dir, QStringLiteral("O%1.JPG").arg(c.orientation), c.rotationOverride, c.area);
    ASSERT_EQ(view->display(), PreviewImage::Display::image);
    const QRectF rect = view->imageRect();
    EXPECT_NEAR(rect.width(), c.shown.width(), 0.5);
    EXPECT_NEAR(rect.height(), c.shown.height(), 0.5);
    EXPECT_NEAR(rect.center().x(), c.area.width() / 2.0, 0.5);
    EXPECT_NEAR(rect.center().y(), c.area.height() / 2.0, 0.5);

    const Painted p = painted(*view);
    EXPECT_NEAR(p.picture.width(), c.shown.width(), 2);
    EXPECT_NEAR(p.picture.height(), c.shown.height(), 2);
    const QPointF centre = QRectF(p.picture).center();
    const bool right = p.redCorner.x() > centre.x(), bottom = p.redCorner.y() > centre.y();
    EXPECT_EQ(right ? (bottom ? bottomRight : topRight) : (bottom ? bottomLeft : topLeft), c.red)
        << p.redCorner.x() << "," << p.redCorner.y();
  }
}

// A 6000 x 4000 RAW stand-in turned by rotate-left is shown as 4000 x 6000:
// in a wide pane it fits the height, not the landscape box turned on end.
TEST(CreativePreviewImage, AQuarterTurnedLargePictureIsNotStretched) {
  const QString dir = TestSupport::makeTempDir(QStringLiteral("large"));
  ASSERT_TRUE(writeLargeGrey(QDir(dir).filePath(QStringLiteral("BIG.JPG")), QSize(6000, 4000)));
  auto view = showPicture(dir, QStringLiteral("BIG.JPG"), -90, QSize(900, 600));
  ASSERT_EQ(view->display(), PreviewImage::Display::image);
  EXPECT_DOUBLE_EQ(view->displayAngle(), -90);
  const QRectF rect = view->imageRect();
  // The decoded copy's sides are whole pixels: its aspect may be off by one.
  EXPECT_NEAR(rect.width(), 400, 1.5);
  EXPECT_NEAR(rect.height(), 600, 0.5);
  const QRect drawn = painted(*view).picture;
  EXPECT_NEAR(drawn.width(), 400, 2);
  EXPECT_NEAR(drawn.height(), 600, 2);
}

// Rotate-left on the shown picture turns it where it is: no loading prompt,
// no second read of the file.
TEST(CreativePreviewImage, ANewOverrideTurnsThePictureInPlace) {
  const QString dir = TestSupport::makeTempDir(QStringLiteral("inplace"));
  const QString path = QDir(dir).filePath(QStringLiteral("RAW1.JPG"));
  ASSERT_TRUE(writePicture(path, QSize(600, 400), 1));
  auto view = showPicture(dir, QStringLiteral("RAW1.JPG"), 0, QSize(500, 500));
  ASSERT_EQ(view->display(), PreviewImage::Display::image);
  const qint64 loaded = view->image().cacheKey();
  const QString identity = view->identity();
  ASSERT_TRUE(QFile::remove(path));  // a second read would now fail

  view->setRotationOverride(-90);
  EXPECT_FALSE(view->isLoading());
  TestSupport::spin(300);
  EXPECT_EQ(view->display(), PreviewImage::Display::image);
  EXPECT_EQ(view->image().cacheKey(), loaded);
  EXPECT_EQ(view->identity(), identity);
  EXPECT_DOUBLE_EQ(view->rotationOverride(), -90);
  const Painted p = painted(*view);
  EXPECT_NEAR(p.picture.width(), 1000.0 / 3, 2);
  EXPECT_NEAR(p.picture.height(), 500, 2);
  EXPECT_GT(p.redCorner.y(), QRectF(p.picture).center().y());  // turned anticlockwise
}

// The view built for a selection loads once shown, at the size it is shown
// at, not at whatever size it had before its layout.
TEST(CreativePreviewImage, LoadsWhenShownAtTheShownSize) {
  const QString dir = TestSupport::makeTempDir(QStringLiteral("shown"));
  ASSERT_TRUE(writePicture(QDir(dir).filePath(QStringLiteral("IMG_1.JPG")), QSize(2400, 1600), 1));
  PreviewImageView11 view(QStringLiteral("IMG_1.JPG"), dir, std::nullopt, PreviewPreloadService::shared(), 0, 0);
  TestSupport::spin(200);
  EXPECT_TRUE(view.identity().isEmpty());
  EXPECT_TRUE(view.image().isNull());

  view.resize(1000, 900);
  view.show();
  EXPECT_EQ(view.identity(), PreviewImage::identityFor(0, QStringLiteral("IMG_1.JPG")));
  ASSERT_TRUE(TestSupport::waitUntil([&] { return view.display() == PreviewImage::Display::image; }, 10000));
  EXPECT_GE(std::max(view.image().width(), view.image().height()), 1000);
}
