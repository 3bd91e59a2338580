/*
 * Writes pictures with known size, orientation and metadata to disk, reads them back through
 * ImageSource and checks metadata, thumbnails and full decodes; the last two tests need no file
 * and exercise orientation and date parsing directly. Embedded thumbnails are painted in a palette
 * of their own, so looksUpright tells both whether a result is turned correctly and whether it
 * came from the thumbnail or from the main picture. The tests share nothing but one temporary
 * directory, so they can run in any order as long as their file names stay distinct.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "ImageFixtures.h"
#include "TestSupport.h"
#include "platform/ImageSource.h"

using Fixtures::looksUpright;

namespace {

QString imagesourceDir() {
  // The static makes the directory once, on the first call; later calls from any test get the same
  // path. A new test must pick a file name no other test writes, and nobody may create
  // nothing.jpg, which has to stay missing.
  static const QString d = TestSupport::makeTempDir(QStringLiteral("imagesource"));
  return d;
}

int imagesourceLongSide(const QImage& img) { return std::max(img.width(), img.height()); }

}  // namespace

TEST(ImageSource, ReadsCameraValues) {
  const QString jpeg = imagesourceDir() + "/values.jpg";
  Fixtures::JpegOptions o;
  o.orientation = 6;
  o.make = "QEL";
  o.model = "Test Camera";
  o.dateTimeOriginal = "2024:05:06 07:08:09";
  o.focalLength = 35.5;
  ASSERT_TRUE(Fixtures::writeJpeg(jpeg, Fixtures::scene(QSize(600, 400)), o));
  // A HEIC keeps them in its Exif item (its turn lives in the container).
  const QString heic = imagesourceDir() + "/values.heic";
  Fixtures::JpegOptions heicValues = o;
  // The copied options still carry the JPEG's orientation 6; clearing it keeps the Exif block from
  // stating a turn that the container does not have.
  heicValues.orientation = 0;
  ASSERT_TRUE(Fixtures::writeHeic(heic, Fixtures::scene(QSize(64, 48)), 0, 60, Fixtures::exifTiff(heicValues)));

  for (const QString& path : {jpeg, heic}) {
    SCOPED_TRACE(path.toStdString());
    ImageSource source(path);
    ASSERT_TRUE(source.isValid());
    const ImageSource::Properties& p = source.properties();
    EXPECT_EQ(p.make, "QEL");
    EXPECT_EQ(p.model, "Test Camera");
    ASSERT_TRUE(p.dateTimeOriginal.has_value());
    EXPECT_EQ(p.dateTimeOriginal->toString("yyyy-MM-dd HH:mm:ss"), "2024-05-06 07:08:09");
    ASSERT_TRUE(p.focalLength.has_value());
    EXPECT_DOUBLE_EQ(*p.focalLength, 35.5);
    EXPECT_EQ(source.metadataValue("Exif.Image.Model"), "Test Camera");
    // The fixture options set no ISO value: a tag without one reads as an empty string, and the
    // source stays usable.
    EXPECT_EQ(source.metadataValue("Exif.Photo.ISOSpeedRatings"), "");
  }

  ImageSource source(jpeg);
  const ImageSource::Properties& p = source.properties();
  EXPECT_EQ(p.format, ImageSource::Format::jpeg);
  // Stored turned for orientation 6: the file holds 400x600 pixels.
  EXPECT_EQ(p.pixelWidth, 400);
  EXPECT_EQ(p.pixelHeight, 600);
  // Orientation 6 is a quarter turn, so the stored 400x600 swaps its sides to 600x400, the shape
  // of the scene that was written.
  EXPECT_EQ(p.orientedSize(), QSize(600, 400));
  EXPECT_EQ(p.orientation, 6);
  EXPECT_TRUE(p.hasOrientation);
  EXPECT_EQ(ImageSource(heic).properties().format, ImageSource::Format::heif);
}

TEST(ImageSource, MissingAndForeignFilesFailCleanly) {
  // Opening a missing file gives an object that can still be asked for pictures: it reports itself
  // invalid, returns null images and keeps an error text.
  ImageSource missing(imagesourceDir() + "/nothing.jpg");
  EXPECT_FALSE(missing.isValid());
  EXPECT_TRUE(missing.thumbnail(160).isNull());
  EXPECT_FALSE(missing.errorString().isEmpty());

  // The name claims JPEG but the content is plain text, so an unknown format shows that the
  // extension alone does not decide it.
  const QString text = imagesourceDir() + "/notes.jpg";
  QFile f(text);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("not an image at all");
  f.close();
  ImageSource foreign(text);
  EXPECT_EQ(foreign.format(), ImageSource::Format::unknown);
  EXPECT_TRUE(foreign.image().isNull());

  // JPEG data cut short after its header.
  const QString cut = imagesourceDir() + "/cut.jpg";
  ASSERT_TRUE(Fixtures::writeJpeg(cut, Fixtures::scene(QSize(300, 200))));
  // The bytes must be read before the file is opened again below, because Truncate empties it at
  // once.
  QByteArray bytes = Fixtures::readAll(cut).left(700);
  QFile c(cut);
  ASSERT_TRUE(c.open(QIODevice::WriteOnly | QIODevice::Truncate));
  c.write(bytes);
  c.close();
  ImageSource broken(cut);
  // Either outcome is accepted for damaged data: no picture, or a partial one no wider than the
  // limit. The null check comes first, so the width is looked at only when there is a picture.
  EXPECT_TRUE(broken.thumbnail(160).isNull() || broken.thumbnail(160).width() <= 160);
}

// Every orientation, with and without an EXIF thumbnail, comes out upright
// and within the size; without the flag the pixels stay as stored.
TEST(ImageSource, JpegThumbnailsAreUprightForEveryOrientation) {
  const QImage upright = Fixtures::scene(QSize(900, 600));
  for (int orientation = 1; orientation <= 8; ++orientation) {
    for (bool withThumb : {false, true}) {
      SCOPED_TRACE(QString("orientation %1, thumbnail %2").arg(orientation).arg(withThumb).toStdString());
      const QString path = imagesourceDir() + QString("/o%1-%2.jpg").arg(orientation).arg(withThumb);
      Fixtures::JpegOptions o;
      o.orientation = orientation;
      // Cameras make the thumbnail in the shape of the stored pixels.
      if (withThumb) o.thumbnailSize = orientation >= 5 ? QSize(120, 160) : QSize(160, 120);
      ASSERT_TRUE(Fixtures::writeJpeg(path, upright, o));

      const QImage thumb = ImageSource::createThumbnail(path, 160);
      ASSERT_FALSE(thumb.isNull());
      EXPECT_EQ(imagesourceLongSide(thumb), 160);
      EXPECT_GT(thumb.width(), thumb.height());  // the landscape scene, upright
      // The palette shows the source of the pixels: with an embedded thumbnail the result has to
      // carry its colours, without one those of the main scene.
      EXPECT_TRUE(looksUpright(thumb, withThumb ? Fixtures::thumbPalette() : Fixtures::mainPalette()));

      // Passing false leaves the pixels as stored. For orientation 6 that is a portrait of about
      // 107x160, which applyOrientation turns into the 160x107 of the upright thumbnail; only the
      // sizes are compared.
      const QImage stored = ImageSource::createThumbnail(path, 160, false);
      EXPECT_EQ(ImageSource::applyOrientation(stored, orientation).size(), thumb.size());
    }
  }
}

TEST(ImageSource, EmbeddedThumbnailOnlyWhenLargeEnough) {
  const QString path = imagesourceDir() + "/embedded.jpg";
  Fixtures::JpegOptions o;
  o.orientation = 1;
  o.thumbnailSize = QSize(160, 120);  // 4:3 with bars around the 3:2 picture
  ASSERT_TRUE(Fixtures::writeJpeg(path, Fixtures::scene(QSize(1200, 800)), o));

  const QImage small = ImageSource::createThumbnail(path, 160);
  EXPECT_TRUE(looksUpright(small, Fixtures::thumbPalette()));
  // The bars are cut away: the shape is the picture's.
  EXPECT_EQ(small.width(), 160);
  // A 3:2 picture 160 wide is 160 * 800 / 1200 = 106.7 high, so about 13 of the 120 embedded rows
  // are bars. The tolerance of 1 allows for rounding at the cut.
  EXPECT_NEAR(small.height(), 107, 1);
  // This pixel would lie in the top bar if the bars were still there; a dark sum here means the
  // crop failed.
  const QColor corner = small.pixelColor(1, 1);
  EXPECT_GT(corner.red() + corner.green() + corner.blue(), 150);

  const QImage fromEmbeddedSmaller = ImageSource::createThumbnail(path, 100);
  EXPECT_TRUE(looksUpright(fromEmbeddedSmaller, Fixtures::thumbPalette()));
  EXPECT_EQ(imagesourceLongSide(fromEmbeddedSmaller), 100);

  // Too small for 320: decoded from the image itself.
  const QImage large = ImageSource::createThumbnail(path, 320);
  EXPECT_TRUE(looksUpright(large, Fixtures::mainPalette()));
  // 320 * 800 / 1200 = 213.3, rounded to 213.
  EXPECT_EQ(large.size(), QSize(320, 213));
}

// Told to ignore embedded thumbnails (they may predate an edit), JPEG and
// HEIF decode the picture itself; a RAW file still shows its camera preview.
TEST(ImageSource, IgnoringEmbeddedThumbnailsDecodesThePicture) {
  const QImage upright = Fixtures::scene(QSize(900, 600));
  Fixtures::JpegOptions o;
  o.orientation = 6;
  // The stored shape of a 160x107 thumbnail under orientation 6, already 3:2 and so without bars.
  o.thumbnailSize = QSize(107, 160);
  struct Case {
    QString name;
    std::function<bool(const QString&)> write;
    bool hasThumbnail;
  };
  const std::vector<Case> cases = {
      {"stale.jpg", [&](const QString& p) { return Fixtures::writeJpeg(p, upright, o); }, true},
      {"stale.heic", [&](const QString& p) { return Fixtures::writeHeic(p, upright, 240); }, true},
      {"camera.dng", [&](const QString& p) { return Fixtures::writeDng(p, QSize(900, 600), upright, 1); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    const QString path = imagesourceDir() + "/" + c.name;
    ASSERT_TRUE(c.write(path));
    ImageSource source(path);
    // First proves that the embedded thumbnail is used by default; otherwise the check with ignore
    // could pass without showing anything.
    if (c.hasThumbnail) { ASSERT_TRUE(looksUpright(source.thumbnail(160), Fixtures::thumbPalette())); }
    const QImage own = source.thumbnail(160, true, ImageSource::EmbeddedThumbnails::ignore);
    ASSERT_FALSE(own.isNull()) << source.errorString().toStdString();
    EXPECT_TRUE(looksUpright(own));
    EXPECT_EQ(own.size(), QSize(160, 107));
  }
}

TEST(ImageSource, SmallImagesAreNotEnlarged) {
  const QString path = imagesourceDir() + "/tiny.png";
  ASSERT_TRUE(Fixtures::writeQt(path, Fixtures::scene(QSize(90, 60)), "png"));
  // The requested 160 is an upper limit, not a target, so a 90x60 picture keeps its size.
  EXPECT_EQ(ImageSource::createThumbnail(path, 160).size(), QSize(90, 60));
}

// One picture of each listed kind yields an upright thumbnail and a preview.
TEST(ImageSource, EveryFormatShowsItsPicture) {
  const QImage upright = Fixtures::scene(QSize(640, 480));
  struct Case {
    QString name;
    std::function<bool(const QString&)> write;
    ImageSource::Format format;
    int orientation;  // what properties() reports
  };
  // The writers capture the scene by reference and run only inside the loop below, while it is
  // still alive. The TIFF and the first DNG are stored turned, so they also cover orientation
  // outside JPEG.
  const std::vector<Case> cases = {
      {"a.png", [&](const QString& p) { return Fixtures::writeQt(p, upright, "png"); }, ImageSource::Format::png, 1},
      {"a.gif", [&](const QString& p) { return Fixtures::writeQt(p, upright, "gif"); }, ImageSource::Format::gif, 1},
      {"a.bmp", [&](const QString& p) { return Fixtures::writeQt(p, upright, "bmp"); }, ImageSource::Format::bmp, 1},
      {"a.webp", [&](const QString& p) { return Fixtures::writeQt(p, upright, "webp"); }, ImageSource::Format::webp, 1},
      {"a.tif", [&](const QString& p) { return Fixtures::writeTiff(p, upright, 8); }, ImageSource::Format::tiff, 8},
      {"a.heic", [&](const QString& p) { return Fixtures::writeHeic(p, upright); }, ImageSource::Format::heif, 1},
      {"thumbed.heic", [&](const QString& p) { return Fixtures::writeHeic(p, upright, 240); }, ImageSource::Format::heif, 1},
      {"preview.dng", [&](const QString& p) { return Fixtures::writeDng(p, QSize(800, 600), upright, 6); },
       ImageSource::Format::raw, 6},
      {"bare.dng", [&](const QString& p) { return Fixtures::writeDng(p, QSize(400, 300), QImage(), 1); },
       ImageSource::Format::raw, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    const QString path = imagesourceDir() + "/" + c.name;
    ASSERT_TRUE(c.write(path));
    ImageSource source(path);
    ASSERT_TRUE(source.isValid());
    EXPECT_EQ(source.format(), c.format);
    EXPECT_EQ(source.properties().orientation, c.orientation);
    EXPECT_GT(source.properties().pixelWidth, 0);

    const QImage thumb = source.thumbnail(160);
    ASSERT_FALSE(thumb.isNull()) << source.errorString().toStdString();
    EXPECT_LE(imagesourceLongSide(thumb), 160);
    // The lower bound is a little loose, yet still rules out a needlessly small result; each
    // source here is larger than 160.
    EXPECT_GE(imagesourceLongSide(thumb), 150);
    if (c.name == "thumbed.heic") {
      EXPECT_TRUE(looksUpright(thumb, Fixtures::thumbPalette()));
    } else if (c.name != "bare.dng") {  // a grey ramp
      EXPECT_TRUE(looksUpright(thumb));
    }

    const QImage full = source.image(true);
    ASSERT_FALSE(full.isNull()) << source.errorString().toStdString();
    // The bare DNG holds no scene, so there are no palette colours to compare and a non-null
    // decode is enough.
    if (c.name != "bare.dng") { EXPECT_TRUE(looksUpright(full)); }
  }
}

TEST(ImageSource, RawWithoutPreviewDecodesAtHalfSize) {
  const QString path = imagesourceDir() + "/half.dng";
  ASSERT_TRUE(Fixtures::writeDng(path, QSize(400, 300), QImage(), 1));
  ImageSource source(path);
  EXPECT_EQ(source.properties().make, "QEL");
  const QImage full = source.image();
  ASSERT_FALSE(full.isNull());
  // With no preview to show, the sensor data is decoded at half of 400x300 on each side.
  EXPECT_EQ(full.size(), QSize(200, 150));
}

TEST(ImageSource, ApplyOrientationMatchesTheCodes) {
  const QImage upright = Fixtures::scene(QSize(60, 40));
  for (int o = 1; o <= 8; ++o) {
    SCOPED_TRACE(o);
    // storedFor lays the scene out as a file with that code would hold it, and applyOrientation
    // has to undo exactly that for each of the eight EXIF codes.
    EXPECT_TRUE(looksUpright(ImageSource::applyOrientation(Fixtures::storedFor(upright, o), o)));
  }
}

TEST(ImageSource, ExifDatesTakeOnlyOffsetsAClockKeeps) {
  // Accepted offsets have a sign, two-digit hours and minutes, and may have blanks around them: "
  // +05:45 " gives 5 * 3600 + 2700 = 20700 seconds. Rejected are hours or minutes out of range, a
  // second sign, a blank inside and a missing sign.
  const struct {
    const char* offset;
    std::optional<int> secondsAhead;  // none: local time
  } cases[] = {
      {"+08:00", 8 * 3600}, {"-03:30", -(3 * 3600 + 1800)}, {"+14:00", 14 * 3600}, {" +05:45 ", 5 * 3600 + 2700},
      {"", std::nullopt},   {"+99:00", std::nullopt},       {"+-1:30", std::nullopt}, {"+08:75", std::nullopt},
      {"+ 8:00", std::nullopt}, {"08:00", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    const auto date = ImageSource::exifDate("2026:12:16 21:12:17", c.offset);
    // A bad offset does not cost the date: it is still returned, as local time.
    ASSERT_TRUE(date);
    // The clock reading stays as written in either case; the offset is attached to it, not added
    // to it.
    EXPECT_EQ(date->time(), QTime(21, 12, 17));
    if (c.secondsAhead) {
      EXPECT_EQ(date->timeSpec(), Qt::OffsetFromUTC);
      EXPECT_EQ(date->offsetFromUtc(), *c.secondsAhead);
    } else {
      EXPECT_EQ(date->timeSpec(), Qt::LocalTime);
    }
  }
  // An impossible month or a blanked-out date gives no value at all, even beside a valid offset.
  EXPECT_FALSE(ImageSource::exifDate("2026:13:16 21:12:17", "+08:00"));
  EXPECT_FALSE(ImageSource::exifDate("    :  :     :  :  ", ""));
}
