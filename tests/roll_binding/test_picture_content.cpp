// What a picture is for its roll: a turn of ours keeps it the same picture,
// any other change makes another; the roll's records of this and earlier
// versions are matched by one rule; a content known from before is read
// again once the file was written, whatever its size and time say.
#include <gtest/gtest.h>

#include <QColor>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <functional>
#include <vector>

#include "BareTiff.h"
#include "TestSupport.h"
#include "core/PictureContent.h"
#include "platform/ImageMetadataWriter.h"
#include "roll/client/RollIndexImages.h"
#include "roll/client/RollSynToCosAction.h"
#include "services/images/ImageRotateService.h"

using TestSupport::makeTempDir;

namespace {

bool saveJpeg(const QString& path, int hue, const char* format = "JPG") {
  QImage image(120, 80, QImage::Format_RGB32);
  image.fill(QColor::fromHsv(hue, 180, 200));
  QPainter(&image).drawText(10, 30, QString::number(hue));
  return image.save(path, format);
}

bool writeAll(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A TIFF structure as a RAW file has it: IFD0 with its orientation, then the
// sensor data (`data`), never read by the orientation patch.
QByteArray rawLike(quint16 orientation, const QByteArray& data) {
  QByteArray b("II*\0", 4);
  const auto u16 = [&](quint16 v) { b.append(char(v & 0xFF)).append(char(v >> 8)); };
  const auto u32 = [&](quint32 v) {
    for (int i = 0; i < 4; ++i) b.append(char((v >> (8 * i)) & 0xFF));
  };
  u32(8);
  u16(2);
  u16(0x0100), u16(3), u32(1), u32(64);           // ImageWidth
  u16(0x0112), u16(3), u32(1), u32(orientation);  // Orientation
  u32(0);
  return b + data;
}

// Our in-place patch of a RAW file's orientation, as the rotation makes it.
bool patchRaw(const QString& path, int orientation) {
  QFile f(path);
  if (!f.open(QIODevice::ReadWrite)) return false;
  const auto field = ImageMetadataWriter::findOrientationField(f.read(4096));
  return field.status == ImageMetadataWriter::OrientationField::Status::found &&
         ImageMetadataWriter::writeOrientationField(f, field, orientation);
}

bool turn(const QString& path, int orientation) { return ImageMetadataWriter::writeOrientation(path, orientation); }

}  // namespace

TEST(PictureContent, OurTurnsKeepThePictureAnyOtherChangeMakesAnother) {
  const QString dir = makeTempDir("content");
  struct Case {
    const char* what;
    std::function<bool(const QString&)> make;
    std::function<bool(const QString&)> change;
    bool samePicture;
    bool sameBytes;
  };
  const std::vector<Case> cases = {
      {"a JPEG without Exif turned (the Exif block added)", [](const QString& p) { return saveJpeg(p, 10); },
       [](const QString& p) { return turn(p, 6); }, true, false},
      {"a JPEG turned again in place", [](const QString& p) { return saveJpeg(p, 20) && turn(p, 6); },
       [](const QString& p) { return turn(p, 3); }, true, false},
      {"a JPEG copied elsewhere", [](const QString& p) { return saveJpeg(p, 30); },
       [](const QString& p) {
         return QFile::copy(p, p + ".copy") && QFile::remove(p) && QFile::rename(p + ".copy", p);
       },
       true, true},
      {"a JPEG saved over with other pixels", [](const QString& p) { return saveJpeg(p, 40); },
       [](const QString& p) { return saveJpeg(p, 41); }, false, false},
      {"a RAW file turned in place", [](const QString& p) { return writeAll(p, rawLike(1, QByteArray(300, 'r'))); },
       [](const QString& p) { return patchRaw(p, 8); }, true, false},
      {"a RAW file with other sensor data",
       [](const QString& p) { return writeAll(p, rawLike(1, QByteArray(300, 'r'))); },
       [](const QString& p) { return writeAll(p, rawLike(1, QByteArray(299, 'r') + 's')); }, false, false},
      {"a PNG saved over", [](const QString& p) { return saveJpeg(p, 50, "PNG"); },
       [](const QString& p) { return saveJpeg(p, 51, "PNG"); }, false, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const QString path = dir + QStringLiteral("/p%1").arg(++n);
    ASSERT_TRUE(c.make(path)) << c.what;
    const PictureContent before = PictureContent::of(path);
    ASSERT_TRUE(c.change(path)) << c.what;
    const PictureContent after = PictureContent::of(path);
    ASSERT_FALSE(before.isEmpty()) << c.what;
    EXPECT_EQ(after.samePicture(before), c.samePicture) << c.what;
    EXPECT_EQ(after.file == before.file, c.sameBytes) << c.what;
    // What a record keeps of it reads back as it was.
    EXPECT_EQ(PictureContent::fromText(after.text()), after) << c.what;
    EXPECT_EQ(PictureContent::fromTail(QStringLiteral("JPG/x#y.jpg_12#") + after.text()), after) << c.what;
  }
  EXPECT_TRUE(PictureContent::of(dir + "/p7").image.isEmpty());  // a PNG is its bytes
  EXPECT_TRUE(PictureContent::of(dir + "/none").isEmpty());
}

// A turn of ours that writes more than an orientation value (a BMP's pixels,
// a TIFF given its orientation entry, then turned again in place) keeps the
// picture: the content written is recorded as it. Any copy of those bytes is
// that picture; another program's save over them is another.
TEST(PictureContent, OurRewriteOfAnyFormatKeepsThePicture) {
  const QString dir = makeTempDir("rewrite");
  const struct Case {
    const char* what;
    const char* name;
    const char* format;
    int turns;
  } cases[] = {
      {"a BMP turned once", "a.bmp", "BMP", 1},
      {"a BMP turned twice", "b.bmp", "BMP", 2},
      {"a TIFF turned (its entry added), then in place", "c.tif", nullptr, 2},
      {"a TIFF with its entry turned in place", "e.tif", "TIFF", 1},
      {"a JPEG turned twice", "d.jpg", "JPG", 2},
  };
  int hue = 100;
  for (const Case& c : cases) {
    const QString path = dir + "/" + c.name;
    hue += 20;
    ASSERT_TRUE(c.format ? saveJpeg(path, hue, c.format) : TestSupport::writeBareTiff(path, hue)) << c.what;
    const PictureContent before = PictureContent::of(path);
    ASSERT_FALSE(before.isEmpty()) << c.what;
    for (int i = 0; i < c.turns; ++i) {
      ImageRotateService::Failure why = ImageRotateService::Failure::none;
      ASSERT_TRUE(ImageRotateService::shared().rotateFile(path, c.name, &why))
          << c.what << ": " << ImageRotateService::failureText(why).toStdString();
    }
    const PictureContent after = PictureContent::of(path);
    EXPECT_NE(after.file, before.file) << c.what;
    EXPECT_TRUE(after.samePicture(before)) << c.what << ": " << after.text().toStdString() << " / "
                                           << before.text().toStdString();
    // As a record keeps it, and as an index image does.
    EXPECT_EQ(PictureContent::fromText(after.text()), after) << c.what;
    EXPECT_EQ(PictureContent::fromTail(QStringLiteral("JPG/") + c.name + "_12#" + after.text()), after) << c.what;
    ASSERT_TRUE(QFile::copy(path, path + ".copy")) << c.what;
    EXPECT_TRUE(PictureContent::of(path + ".copy").samePicture(before)) << c.what;
    // Another program's save over it is another picture.
    ASSERT_TRUE(c.format ? saveJpeg(path, hue + 7, c.format) : TestSupport::writeBareTiff(path, hue + 7)) << c.what;
    EXPECT_FALSE(PictureContent::of(path).samePicture(before)) << c.what;
  }
}

TEST(PictureContent, EarlierRecordsAndTextsThatAreNoContentRead) {
  const QString hex(64, QLatin1Char('a'));
  const QString other(64, QLatin1Char('b'));
  // An earlier version's record: the whole file only.
  EXPECT_EQ(PictureContent::fromTail("JPG/a.jpg_100#sha256:" + hex), (PictureContent{{}, "sha256:" + hex}));
  EXPECT_EQ(PictureContent::fromTail("JPG/a.jpg_100#image-sha256:" + other + "#sha256:" + hex),
            (PictureContent{"image-sha256:" + other, "sha256:" + hex}));
  for (const QString& none : {QString("JPG/a.jpg_100"), QString("a.jpg_100"), QString("JPG/a#sha256:1.jpg_100"),
                              QString("JPG/a.jpg_100#sha256:" + hex + "0"), QString()}) {
    EXPECT_TRUE(PictureContent::fromTail(none).isEmpty()) << none.toStdString();
    EXPECT_TRUE(PictureContent::fromText(none).isEmpty()) << none.toStdString();
  }
}

TEST(PictureContent, TurnedFromTellsATurnOfOursFromAnotherPicture) {
  const QString dir = makeTempDir("turned");
  const QString jpeg = dir + "/a.jpg";
  const QString bare = dir + "/b.jpg";
  const QString raw = dir + "/c.cr2";
  const QString other = dir + "/d.jpg";
  ASSERT_TRUE(saveJpeg(jpeg, 70) && turn(jpeg, 1));  // an Exif block with its orientation
  ASSERT_TRUE(saveJpeg(bare, 72));                    // none: the turn adds one
  ASSERT_TRUE(writeAll(raw, rawLike(1, QByteArray(500, 'x'))));
  ASSERT_TRUE(saveJpeg(other, 71) && turn(other, 1));
  const QString jpegAsSent = PictureContent::of(jpeg).file;
  const QString bareAsSent = PictureContent::of(bare).file;
  const QString rawAsSent = PictureContent::of(raw).file;

  ASSERT_TRUE(turn(jpeg, 6) && turn(jpeg, 3));  // turned twice
  ASSERT_TRUE(turn(bare, 6));
  ASSERT_TRUE(patchRaw(raw, 8));
  EXPECT_TRUE(PictureContent::turnedFrom(jpeg, jpegAsSent));
  EXPECT_TRUE(PictureContent::turnedFrom(bare, bareAsSent));
  EXPECT_TRUE(PictureContent::turnedFrom(raw, rawAsSent));
  EXPECT_FALSE(PictureContent::turnedFrom(other, jpegAsSent));
  EXPECT_FALSE(PictureContent::turnedFrom(jpeg, rawAsSent));
  EXPECT_FALSE(PictureContent::turnedFrom(other, bareAsSent));
}

TEST(RollFindInRoll, OneRuleForEveryRecordWhateverItsVersion) {
  const QString dir = makeTempDir("rule");
  const QString picture = dir + "/JPG/IMG_1.JPG";
  ASSERT_TRUE(QDir().mkpath(dir + "/JPG"));
  ASSERT_TRUE(saveJpeg(picture, 90) && turn(picture, 1));
  const PictureContent sent = PictureContent::of(picture);
  ASSERT_TRUE(turn(picture, 6));
  const PictureContent now = PictureContent::of(picture);
  ASSERT_TRUE(saveJpeg(dir + "/other.jpg", 91));
  const PictureContent another = PictureContent::of(dir + "/other.jpg");

  const auto record = [](const QString& id, const QString& name, const QString& localFileId) {
    ExistingPic pic;
    pic.picId = id;
    pic.fileName = name;
    pic.localFileId = localFileId;
    return pic;
  };
  struct Case {
    const char* what;
    ExistingPic pic;
    QString content;  // of the picture now; empty: unknown
    bool found;
    bool olderCopy;
    bool toConfirm;  // an earlier version's record: the caller checks for a turn
  };
  const std::vector<Case> cases = {
      {"the same picture renamed and moved, turned since", record("P1", "x.JPG", "day1/x.JPG_5#" + sent.text()),
       now.text(), true, true, false},
      {"the same bytes under another name", record("P2", "x.JPG", "day1/x.JPG_5#" + now.text()), now.text(), true,
       false, false},
      {"an earlier version's record of these bytes", record("P3", "y.JPG", "y.JPG_5#" + now.file), now.text(), true,
       false, false},
      {"this folder's name, another picture saved under it",
       record("P4", "IMG_1.JPG", "JPG/IMG_1.JPG_5#" + another.text()), now.text(), false, false, false},
      {"this folder's name, an earlier version's other bytes",
       record("P5", "IMG_1.JPG", "JPG/IMG_1.JPG_5#" + sent.file), now.text(), true, true, true},
      {"this folder's name, a record without content", record("P6", "IMG_1.JPG", "JPG/IMG_1.JPG_5"), now.text(), true,
       false, false},
      {"this folder's name, the picture's content unknown",
       record("P7", "IMG_1.JPG", "JPG/IMG_1.JPG_5#" + another.text()), QString(), true, false, false},
      {"a sibling folder's picture of the name", record("P8", "IMG_1.JPG", "RAW/IMG_1.JPG_5#" + another.text()),
       now.text(), false, false, false},
  };
  for (const Case& c : cases) {
    const auto found = RollSynToCosAction::findInRoll("JPG", "IMG_1.JPG", c.content, {c.pic});
    ASSERT_EQ(found.has_value(), c.found) << c.what;
    if (!found) continue;
    EXPECT_EQ(found->pic.picId, c.pic.picId) << c.what;
    EXPECT_EQ(found->olderCopy, c.olderCopy) << c.what;
    EXPECT_EQ(!found->turnedFromFile.isEmpty(), c.toConfirm) << c.what;
  }
  // The same picture wins over a name that only looks like it.
  const auto both = RollSynToCosAction::findInRoll(
      "JPG", "IMG_1.JPG", now.text(),
      {record("NAME", "IMG_1.JPG", "JPG/IMG_1.JPG_5#" + sent.file), record("SAME", "z.JPG", "z/z.JPG_1#" + sent.text())});
  ASSERT_TRUE(both);
  EXPECT_EQ(both->pic.picId, "SAME");
  EXPECT_TRUE(both->turnedFromFile.isEmpty());

  // Another file of a picture this run sent (its metadata its own) is a copy
  // of it, not the picture changed after upload; these very bytes win.
  ExistingPic sentNow = record(QString(), "IMG_0.JPG", "JPG/IMG_0.JPG_0#" + sent.text());
  sentNow.sentThisRun = true;
  const auto copy = RollSynToCosAction::findInRoll("JPG", "IMG_1.JPG", now.text(), {sentNow});
  ASSERT_TRUE(copy);
  EXPECT_TRUE(copy->copyOfSent);
  EXPECT_FALSE(copy->olderCopy);
  const auto exact = RollSynToCosAction::findInRoll("JPG", "IMG_1.JPG", now.text(),
                                                    {record("OLD", "x.JPG", "day1/x.JPG_5#" + sent.text()),
                                                     record("NOW", "y.JPG", "day1/y.JPG_5#" + now.text())});
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->pic.picId, "NOW");
  EXPECT_FALSE(exact->olderCopy);
}

// The index image said what the picture was when it was made; an edit that
// keeps the picture's size and modification time is read all the same.
TEST(RollIndexContent, AnEditKeepingSizeAndTimeIsReadAgain) {
  const QString dir = makeTempDir("stamp");
  const QString folder = dir + "/JPG";
  const QString index = dir + "/R-IDX-DIR/JPG";
  ASSERT_TRUE(QDir().mkpath(folder) && QDir().mkpath(index));
  const QString picture = folder + "/IMG_1.JPG";
  ASSERT_TRUE(saveJpeg(picture, 120) && turn(picture, 1));
  const QDateTime shot(QDate(2024, 5, 1), QTime(10, 0, 0));
  const auto setTime = [&] {
    QFile f(picture);
    return f.open(QIODevice::ReadWrite) && f.setFileTime(shot, QFileDevice::FileModificationTime);
  };
  ASSERT_TRUE(setTime());
  QImage small(80, 60, QImage::Format_RGB32);
  small.fill(Qt::gray);
  const PictureContent first = PictureContent::of(picture);
  ASSERT_TRUE(RollIndexAction::saveIndexImage(small, index + "/IMG_1.JPG", RollIndexAction::sourceStamp(picture),
                                              first.text()));
  EXPECT_EQ(RollIndexAction::knownContent(picture, index), first);

  const qint64 size = QFileInfo(picture).size();
  ASSERT_TRUE(turn(picture, 8));  // in place: same size
  ASSERT_TRUE(setTime());
  ASSERT_EQ(QFileInfo(picture).size(), size);
  const PictureContent edited = PictureContent::of(picture);
  ASSERT_NE(edited, first);
  EXPECT_EQ(RollIndexAction::knownContent(picture, index), edited);
}

