// Image files from a card: properties, metadata values, thumbnails and full
// decodes through every backend. The first byte picks the file name's
// extension (it decides TIFF against TIFF-based RAW).
#include <QBuffer>
#include <QDir>
#include <functional>
#include <QImage>
#include <QImageWriter>

#include "FuzzSupport.h"
#include "MpfFixture.h"
#include "ImageFixtures.h"
#include "platform/ImageSource.h"

namespace {
const char* const kSuffixes[] = {"jpg", "png", "tif", "cr2", "dng", "nef", "heic", "gif", "bmp", "webp"};

QByteArray encode(const QImage& image, const char* format) {
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  writer.write(image);
  return buffer.data();
}
}  // namespace

QList<QByteArray> fuzz::seeds() {
  QImage img(24, 16, QImage::Format_RGB32);
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) img.setPixel(x, y, qRgb(x * 10, y * 15, (x + y) * 5));
  QList<QByteArray> out;
  // Prefix byte: index into kSuffixes.
  out << char(0) + encode(img, "jpeg") << char(1) + encode(img, "png") << char(2) + encode(img, "tiff")
      << char(7) + encode(img, "gif") << char(8) + encode(img, "bmp");
  // A camera's JPEG with its large preview and the MP index that finds it.
  out << char(0) + MpfFixture::withPreview(encode(img, "jpeg"), encode(img.scaled(12, 8), "jpeg")).bytes;

  // Files as cameras write them, made by the image tests' own writers: EXIF
  // with a maker, dates, an orientation and a thumbnail in IFD1; a TIFF
  // turned by its orientation; a HEIC with a thumbnail item and an Exif item
  // of the same camera values (when libheif has an encoder here); a DNG whose IFD0 holds the JPEG preview (read as
  // each TIFF-based RAW suffix).
  const QImage scene = Fixtures::scene(QSize(64, 48));
  const QString folder = QDir::homePath() + QStringLiteral("/seeds");
  QDir().mkpath(folder);
  auto made = [&](const QString& name, const std::function<bool(const QString&)>& write) {
    const QString path = folder + QLatin1Char('/') + name;
    return write(path) ? fuzz::readFile(path) : QByteArray();
  };
  Fixtures::JpegOptions camera;
  camera.orientation = 6;
  camera.thumbnailSize = QSize(32, 24);
  camera.make = QStringLiteral("QEL Optics");
  camera.model = QStringLiteral("Q-1");
  camera.dateTimeOriginal = QStringLiteral("2026:12:16 21:12:17");
  camera.offsetTimeOriginal = QStringLiteral("+08:00");
  camera.focalLength = 35;
  const QByteArray jpeg = made(QStringLiteral("camera.jpg"), [&](const QString& p) { return Fixtures::writeJpeg(p, scene, camera); });
  const QByteArray tiff = made(QStringLiteral("turned.tif"), [&](const QString& p) { return Fixtures::writeTiff(p, scene, 8); });
  const QByteArray heic = made(QStringLiteral("a.heic"), [&](const QString& p) {
    return Fixtures::writeHeic(p, scene, 24, 60, Fixtures::exifTiff(camera));
  });
  // Its preview is larger than the thumbnail asked for, so it is fetched.
  const QByteArray dng = made(QStringLiteral("a.dng"), [&](const QString& p) {
    return Fixtures::writeDng(p, QSize(32, 24), Fixtures::scene(QSize(240, 180)), 3);
  });
  if (!jpeg.isEmpty()) out << char(0) + jpeg;
  if (!tiff.isEmpty()) out << char(2) + tiff;
  if (!heic.isEmpty()) out << char(6) + heic;
  if (!dng.isEmpty()) out << char(3) + dng << char(4) + dng << char(5) + dng;
  return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::setUpOnce();
  // Small budget: the fuzzer looks for crashes, not for slow honest decodes.
  ImageSource::setPixelBudget(4 * 1000 * 1000);
  if (size < 1) return 0;
  const char* suffix = kSuffixes[data[0] % std::size(kSuffixes)];
  const QString path = fuzz::writeTemp(QByteArray(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1)),
                                       QString::fromLatin1(suffix));
  {
    ImageSource source(path);
    source.properties();
    source.metadataValue(QStringLiteral("Exif.Photo.ISOSpeedRatings"));
    source.metadataValue(QStringLiteral("Xmp.dc.subject"));
    source.thumbnail(160);
    source.cameraPreview(8);
  }
  ImageSource::decode(path, true);
  return 0;
}
