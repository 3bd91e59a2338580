/*
 * Builds JPEG files that carry a second, smaller picture listed in an index, then checks which of
 * the two a pane-sized decode returns. Each file starts from a description of the preview, is
 * assembled in memory, may be damaged byte by byte, and is written to disk before it is decoded.
 * Size alone can't tell the source, since both pictures are scaled to the pane, so the checks go
 * by palette. The last test sends the same files through the preload service, where a first load
 * has to set the pane size before neighbours are preloaded.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <functional>
#include <optional>

#include "ImageFixtures.h"
#include "MpfFixture.h"
#include "TestSupport.h"
#include "platform/ImageSource.h"
#include "services/images/PreviewDecoder.h"
#include "services/images/PreviewPreloadService.h"

// The camera's large preview beside a JPEG's main picture: the main picture
// is drawn in the main palette, the preview in the thumb palette, so the
// colours tell which one a decode took.

namespace {

// 3:2, the shape a preview has to match, and longer than the largest pane used here (600), so the
// main picture can always fill the pane.
const QSize kMain(1200, 800);

// One folder for the whole process, made on the first call; files saved under the same name
// replace each other.
QString dir() {
  static const QString d = TestSupport::makeTempDir(QStringLiteral("camera-preview"));
  return d;
}

QByteArray jpegBytes(const QImage& image) {
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpeg");
  writer.setQuality(90);
  writer.write(image);
  return buffer.data();
}

// The defaults describe a preview that is accepted. Cases fill the fields by position, so their
// order matters: {QSize(480, 320), 1, true} sets the preview size, orientation and byte order.
struct Camera {
  QSize preview = QSize(480, 320);  // upright
  int orientation = 1;
  bool bigEndian = false;
  quint32 type = MpfFixture::kLargeThumbnail;
};

// A main picture with an EXIF block, its preview stored the same way.
MpfFixture::File cameraFile(const Camera& c) {
  // Rewritten on every call; its bytes are read back before returning, so no result depends on the
  // file afterwards.
  const QString main = dir() + "/main.jpg";
  Fixtures::JpegOptions o;
  o.orientation = c.orientation;
  EXPECT_TRUE(Fixtures::writeJpeg(main, Fixtures::scene(kMain), o));
  // Drawn upright, then turned into its stored form, so the one orientation value in the main
  // picture rights both.
  const QImage preview = Fixtures::storedFor(Fixtures::scene(c.preview, Fixtures::thumbPalette()), c.orientation);
  return MpfFixture::withPreview(Fixtures::readAll(main), jpegBytes(preview), c.bigEndian, c.type);
}

QString save(const QString& name, const QByteArray& bytes) {
  const QString path = dir() + "/" + name + ".jpg";
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
  return path;
}

int longSide(const QImage& img) { return std::max(img.width(), img.height()); }

}  // namespace

// The pane's decode takes the preview when it is at least the pane's size
// and shows the main picture's frame; otherwise it decodes the picture.
TEST(CameraPreview, TakenOnlyWhenItCoversThePaneAndAgreesWithThePicture) {
  const struct {
    const char* name;
    Camera camera;
    int pane;
    bool preview;
  } cases[] = {
      {"fits", {}, 400, true},
      {"big-endian index", {QSize(480, 320), 1, true}, 400, true},
      {"exactly the pane's size", {}, 480, true},
      {"cut to whole blocks", {QSize(476, 320)}, 400, true},
      {"smaller than the pane", {}, 600, false},
      {"another shape", {QSize(480, 360)}, 400, false},
      {"a little off the frame", {QSize(480, 328)}, 400, false},
      {"a turned copy", {QSize(320, 480)}, 300, false},
      {"a picture of another kind", {QSize(480, 320), 1, false, 0x00020002}, 400, false},
  };
  // At 3:2, 320 rows call for 480 columns: 476 is 4 short and still accepted. 480 columns call for
  // 320 rows: 328 is 8 over and refused. A preview of exactly 480 serves a 480 pane, but not one
  // of 600.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = save(c.name, cameraFile(c.camera).bytes);
    const auto r = PreviewDecoder::decode(path, c.pane);
    ASSERT_FALSE(r.image.isNull());
    EXPECT_EQ(longSide(r.image), c.pane);
    EXPECT_TRUE(Fixtures::looksUpright(r.image, c.preview ? Fixtures::thumbPalette() : Fixtures::mainPalette()));
    EXPECT_EQ(ImageSource(path).cameraPreview(c.pane).isNull(), !c.preview);
  }
}

// The preview has no orientation of its own: the main picture's turns it.
TEST(CameraPreview, TheMainPicturesOrientationTurnsIt) {
  for (int orientation : {3, 6, 8}) {
    SCOPED_TRACE(orientation);
    const QString path = save(QString("turned%1").arg(orientation), cameraFile({QSize(480, 320), orientation}).bytes);
    const auto r = PreviewDecoder::decode(path, 400);
    EXPECT_EQ(r.orientation, orientation);
    EXPECT_EQ(r.rotationAngle, PreviewDecoder::angle(orientation));
    // 480x320 reduced to 400 gives 320 * 400 / 480 = 266.7, rounded to 267. For 6 and 8 the stored
    // pixels lie on their side, so the sides swap; the decode reports the turn and leaves it to
    // the caller.
    EXPECT_EQ(r.image.size(), orientation == 3 ? QSize(400, 267) : QSize(267, 400));  // as stored
    EXPECT_TRUE(Fixtures::looksUpright(ImageSource::applyOrientation(r.image, orientation), Fixtures::thumbPalette()));
  }
}

// Whatever the index says, nothing is read outside the file or the index,
// and the pane shows the picture itself.
TEST(CameraPreview, ADamagedIndexFallsBackToThePicture) {
  using MpfFixture::File;
  // Each case changes a fresh file in place. In a preview's entry the size is at +4 and the offset
  // at +8, counted from tiffStart, not from the start of the file.
  const struct {
    const char* name;
    std::function<void(File&)> damage;
  } cases[] = {
      {"offset past the file", [](File& f) { put32(f, f.previewEntry + 8, quint32(f.bytes.size())); }},
      {"offset that wraps", [](File& f) { put32(f, f.previewEntry + 8, 0xFFFFFFF0u); }},
      {"size past the file", [](File& f) { put32(f, f.previewEntry + 4, quint32(f.bytes.size() - f.previewStart + 1)); }},
      {"points back at the index", [](File& f) { put32(f, f.previewEntry + 8, 0); }},
      {"off by two bytes", [](File& f) { put32(f, f.previewEntry + 8, quint32(f.previewStart - f.tiffStart - 2)); }},
      {"file truncated", [](File& f) { f.bytes.chop(100); }},
      {"preview cut short, size to match",
       [](File& f) {
         // The size is corrected after the cut, so it fits the file again and a bounds check alone
         // would pass; what remains wrong is the missing end of the JPEG stream.
         f.bytes.chop(100);
         put32(f, f.previewEntry + 4, quint32(f.bytes.size() - f.previewStart));
       }},
      {"absurd number of pictures", [](File& f) { put32(f, f.imageCount, 0x10000000u); }},
      {"one picture only", [](File& f) { put32(f, f.imageCount, 1); }},
      {"entries disagree with the count", [](File& f) { put32(f, f.entryBytes, 48); }},
      {"entries outside the index", [](File& f) { put32(f, f.entriesOffset, 0xFFFF0000u); }},
      {"absurd number of tags", [](File& f) { put16(f, f.tagCount, 0xFFFF); }},
      {"index cut short",
       [](File& f) {
         // A JPEG segment length is big-endian and counts its own two bytes. 14 leaves room for
         // the signature and the 8-byte header, but for no tags.
         f.bytes[f.segmentLength] = 0;
         f.bytes[f.segmentLength + 1] = 2 + 4 + 8;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool bigEndian : {false, true}) {
      File file = cameraFile({QSize(480, 320), 1, bigEndian});
      c.damage(file);
      const QString path = save(QString("%1-%2").arg(c.name).arg(bigEndian), file.bytes);
      EXPECT_TRUE(ImageSource(path).cameraPreview(400).isNull());
      const auto r = PreviewDecoder::decode(path, 400);
      EXPECT_EQ(longSide(r.image), 400);
      EXPECT_TRUE(Fixtures::looksUpright(r.image, Fixtures::mainPalette()));
    }
  }
}

// Through the pane's own way: the shown picture and its preloads take the
// preview at a pane it covers; a larger pane gets the picture itself.
TEST(CameraPreview, ThePaneAndItsPreloadsTakeItWhenItCoversThePane) {
  const QString folder = TestSupport::makeTempDir(QStringLiteral("camera-pane"));
  const QByteArray bytes = cameraFile({}).bytes;
  QStringList names;
  for (int i = 0; i < 3; ++i) {
    names << QString("%1.jpg").arg(i);
    QFile f(folder + "/" + names.last());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  PreviewPreloadService service;
  // Makes the callback-based load blocking. If no result arrives in time it returns a null image,
  // so the size checks fail instead of reading an empty optional.
  auto show = [&](int index, int pane) {
    std::optional<PreviewDecoder::Result> shown;
    service.load({folder, index, names[index], std::nullopt, pane, {}},
                 [&](const PreviewDecoder::Result& r, int) { shown = r; });
    EXPECT_TRUE(TestSupport::waitUntil([&] { return shown.has_value(); }));
    return shown ? shown->image : QImage();
  };
  const QImage first = show(0, 400);
  EXPECT_EQ(longSide(first), 400);
  EXPECT_TRUE(Fixtures::looksUpright(first, Fixtures::thumbPalette()));
  // No pane size is passed here; the 400 expected below comes from the load before it, so show(0,
  // 400) has to run first.
  service.preloadAdjacent(0, names, folder, std::nullopt, NavigationDirection::next);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return service.loadingKeys().isEmpty(); }));
  const QImage preloaded = service.preloadedImage(PreviewPreloadService::key(folder, 1, names[1]));
  EXPECT_EQ(longSide(preloaded), 400);
  EXPECT_TRUE(Fixtures::looksUpright(preloaded, Fixtures::thumbPalette()));

  // 600 is more than the preview's 480, so a result prepared for the 400 pane won't do and the
  // main picture is needed.
  const QImage larger = show(2, 600);
  EXPECT_EQ(longSide(larger), 600);
  EXPECT_TRUE(Fixtures::looksUpright(larger, Fixtures::mainPalette()));
}
