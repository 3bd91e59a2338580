// Upright flow thumbnails: the eight EXIF orientations, the bitmap path and failures.
#include <gtest/gtest.h>

#include "CardsFixtures.h"
#include "flow/cards/FlowThumbnailService.h"

using CardsFixtures::quadrants;

TEST(FlowThumbnails, EveryOrientationIsShownUpright) {
  const QString dir = TestSupport::makeTempDir("orient");
  for (int o = 1; o <= 8; ++o) {
    SCOPED_TRACE(o);
    const QString path = dir + QStringLiteral("/o%1.jpg").arg(o);
    ASSERT_TRUE(CardsFixtures::orientedFile(path, o));
    const QImage general = FlowThumbnailService::loadThumbnail(path, 800);
    EXPECT_EQ(general.size(), QSize(60, 40));
    EXPECT_EQ(quadrants(general), "RGBY");
    // The bitmap path turns by the same table.
    EXPECT_EQ(quadrants(ImageRotateBMP::orientedBitmapThumbnail(path, 800)), "RGBY");
    EXPECT_EQ(ImageRotateBMP::orientation(path), quint32(o));
  }
}

TEST(FlowThumbnails, SizeLimitAndStoredOrientation) {
  const QString dir = TestSupport::makeTempDir("limit");
  // A camera held upright: stored 600 x 400, shown 400 x 600.
  const QString path = dir + "/upright.jpg";
  QDir().mkpath(dir);
  ASSERT_TRUE(CardsFixtures::storedFor(CardsFixtures::upright(400, 600), 6).save(path, nullptr, 95));
  ASSERT_TRUE(ImageMetadataWriter::writeOrientation(path, 6));
  const QImage thumb = FlowThumbnailService::thumbnail(path, 300);
  EXPECT_EQ(thumb.size(), QSize(200, 300));
  EXPECT_EQ(quadrants(thumb), "RGBY");
  // The card height reads the stored size as given for orientations 1..8.
  EXPECT_EQ(ImageRotateJPG::displaySize(path, 400, 600), QSize(400, 600));

  // A PNG without orientation comes back exactly as stored.
  const QString png = dir + "/plain.png";
  const QImage stored = CardsFixtures::upright(30, 20);
  ASSERT_TRUE(stored.save(png));
  EXPECT_EQ(FlowThumbnailService::loadThumbnail(png, 800).convertToFormat(QImage::Format_RGB32), stored);
}

TEST(FlowThumbnails, BitmapPathTakesUpperCaseExtensions) {
  const QString dir = TestSupport::makeTempDir("bitmap");
  const QString tiff = dir + "/SCAN.TIFF";
  ASSERT_TRUE(CardsFixtures::storedFor(CardsFixtures::upright(), 8).save(tiff, "TIFF"));
  ASSERT_TRUE(ImageMetadataWriter::writeOrientation(tiff, 8));
  EXPECT_EQ(quadrants(FlowThumbnailService::loadThumbnail(tiff, 800)), "RGBY");

  const QString bmp = dir + "/OLD.BMP";
  ASSERT_TRUE(CardsFixtures::upright().save(bmp, "BMP"));
  const QImage image = FlowThumbnailService::loadThumbnail(bmp, 30);
  EXPECT_EQ(image.size(), QSize(30, 20));
  EXPECT_EQ(quadrants(image), "RGBY");
  EXPECT_EQ(ImageRotateBMP::orientation(bmp), 1u);
}

TEST(FlowThumbnails, FailuresGiveNoImage) {
  const QString dir = TestSupport::makeTempDir("fail");
  for (const QString& name : {QStringLiteral("missing.jpg"), QStringLiteral("missing.tif")}) {
    SCOPED_TRACE(name.toStdString());
    EXPECT_TRUE(FlowThumbnailService::loadThumbnail(dir + "/" + name, 800).isNull());
  }
  EXPECT_TRUE(FlowThumbnailService::thumbnail(dir + "/missing.jpg", 800).isNull());
  EXPECT_TRUE(ImageRotateBMP::orientedBitmapThumbnail(dir + "/missing.bmp", 800).isNull());
  EXPECT_EQ(ImageRotateBMP::orientation(dir + "/missing.jpg"), 1u);
  QFile text(dir + "/notes.jpg");
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  text.write("not a picture");
  text.close();
  EXPECT_TRUE(FlowThumbnailService::loadThumbnail(dir + "/notes.jpg", 800).isNull());
  const QString ok = dir + "/ok.png";
  ASSERT_TRUE(CardsFixtures::upright().save(ok));
  for (double size : {0.0, -5.0, std::nan("")}) EXPECT_TRUE(FlowThumbnailService::loadThumbnail(ok, size).isNull());
}

TEST(FlowThumbnails, DrawingOperations) {
  const QImage u = CardsFixtures::upright();
  // A positive angle turns counter-clockwise on screen: the top-right corner goes to the top-left.
  const QImage ccw = ImageRotateBMP::rotate(u, 90);
  EXPECT_EQ(ccw.size(), QSize(40, 60));
  EXPECT_EQ(quadrants(ccw), "GYRB");
  EXPECT_EQ(quadrants(ImageRotateBMP::rotate(u, -90)), "BRYG");
  EXPECT_EQ(quadrants(ImageRotateBMP::flip(u, true, false)), "GRYB");
  EXPECT_EQ(quadrants(ImageRotateBMP::flip(u, false, true)), "BYRG");
  EXPECT_EQ(ImageRotateBMP::flip(u, false, false), u);
  for (quint32 o : {0u, 9u, 1000u}) {
    SCOPED_TRACE(o);
    EXPECT_EQ(ImageRotateJPG::applyExifOrientation(u, o), u);
  }
}
