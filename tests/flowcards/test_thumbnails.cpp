// Upright card thumbnails: the eight EXIF orientations, bitmaps and TIFF, failures;
// the drawing operation that turns a stored image.
#include <gtest/gtest.h>

#include "AllowBlocking.h"
#include "CardsFixtures.h"
#include "platform/ImageSource.h"
#include "services/images/ThumbnailDecoders.h"

using CardsFixtures::quadrants;

TEST(FlowThumbnails, EveryOrientationIsShownUpright) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  const QString dir = TestSupport::makeTempDir("orient");
  for (int o = 1; o <= 8; ++o) {
    SCOPED_TRACE(o);
    const QString path = dir + QStringLiteral("/o%1.jpg").arg(o);
    ASSERT_TRUE(CardsFixtures::orientedFile(path, o));
    // The limit of 800 is above both sides, so nothing is scaled. The size must be 60 x 40 for all
    // eight values, although 5 to 8 are stored with the sides swapped.
    const QImage thumb = ThumbnailDecoders::upright(path, 800);
    EXPECT_EQ(thumb.size(), QSize(60, 40));
    // Size alone cannot tell orientation 1 from 3, a half turn, so the order of the coloured
    // quarters decides.
    EXPECT_EQ(quadrants(thumb), "RGBY");
    // The properties keep the stored number even though the thumbnail is already turned.
    EXPECT_EQ(ImageSource(path).properties().orientation, o);
  }
}

TEST(FlowThumbnails, SizeLimitAndStoredOrientation) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  const QString dir = TestSupport::makeTempDir("limit");
  // A camera held upright: stored 600 x 400, shown 400 x 600.
  const QString path = dir + "/upright.jpg";
  QDir().mkpath(dir);
  ASSERT_TRUE(CardsFixtures::storedFor(CardsFixtures::upright(400, 600), 6).save(path, nullptr, 95));
  // The tag goes in after save, because saving writes the file afresh.
  ASSERT_TRUE(ImageMetadataWriter::writeOrientation(path, 6));
  const QImage thumb = ThumbnailDecoders::upright(path, 300);
  // The longer shown side, 600, is brought to 300, a factor of one half, so 400 becomes 200.
  EXPECT_EQ(thumb.size(), QSize(200, 300));
  EXPECT_EQ(quadrants(thumb), "RGBY");

  // A PNG without orientation comes back exactly as stored.
  const QString png = dir + "/plain.png";
  const QImage stored = CardsFixtures::upright(30, 20);
  ASSERT_TRUE(stored.save(png));
  // QImage equality compares the pixel format too, so the result is converted first. The check
  // holds only while the fixture image is RGB32.
  EXPECT_EQ(ThumbnailDecoders::upright(png, 800).convertToFormat(QImage::Format_RGB32), stored);
}

TEST(FlowThumbnails, BitmapsAndTiffTurnLikeEveryFormat) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  const QString dir = TestSupport::makeTempDir("bitmap");
  const QString tiff = dir + "/SCAN.TIFF";
  ASSERT_TRUE(CardsFixtures::storedFor(CardsFixtures::upright(), 8).save(tiff, "TIFF"));
  ASSERT_TRUE(ImageMetadataWriter::writeOrientation(tiff, 8));
  EXPECT_EQ(quadrants(ThumbnailDecoders::upright(tiff, 800)), "RGBY");

  const QString bmp = dir + "/OLD.BMP";
  ASSERT_TRUE(CardsFixtures::upright().save(bmp, "BMP"));
  // The limit applies to the longer side; 20 follows from the 3:2 shape.
  const QImage image = ThumbnailDecoders::upright(bmp, 30);
  EXPECT_EQ(image.size(), QSize(30, 20));
  EXPECT_EQ(quadrants(image), "RGBY");
  // No orientation was written to the bitmap, and hasOrientation reports that apart from the
  // orientation value.
  EXPECT_FALSE(ImageSource(bmp).properties().hasOrientation);
}

TEST(FlowThumbnails, FailuresGiveNoImage) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  const QString dir = TestSupport::makeTempDir("fail");
  for (const QString& name : {QStringLiteral("missing.jpg"), QStringLiteral("missing.tif")}) {
    SCOPED_TRACE(name.toStdString());
    EXPECT_TRUE(ThumbnailDecoders::upright(dir + "/" + name, 800).isNull());
  }
  EXPECT_TRUE(ThumbnailDecoders::upright(dir + "/missing.bmp", 800).isNull());
  EXPECT_FALSE(ImageSource(dir + "/missing.jpg").isValid());
  QFile text(dir + "/notes.jpg");
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  // This file exists and has a picture's suffix, so the failure has to come from its content.
  text.write("not a picture");
  text.close();
  EXPECT_TRUE(ThumbnailDecoders::upright(dir + "/notes.jpg", 800).isNull());
  const QString ok = dir + "/ok.png";
  ASSERT_TRUE(CardsFixtures::upright().save(ok));
  // The file is a good picture, so the size alone causes the failure. NaN compares false with
  // everything, so a plain "size <= 0" test would let it through.
  for (double size : {0.0, -5.0, std::nan("")}) EXPECT_TRUE(ThumbnailDecoders::upright(ok, size).isNull());
}

TEST(FlowThumbnails, OrientationsOutsideTheTableLeaveThePicture) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  const QImage u = CardsFixtures::upright();
  // EXIF defines 1 to 8, so 0 and 9 are the nearest values outside the range.
  for (int o : {0, 9, 1000}) {
    SCOPED_TRACE(o);
    EXPECT_EQ(ImageSource::applyOrientation(u, o), u);
  }
}
