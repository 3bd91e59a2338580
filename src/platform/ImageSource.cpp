/*
 * Recognises a picture's format from its first 32 bytes and sends each request to the decoder for
 * that format. The constructor settles readability and format, properties() fills in size and
 * orientation on first use, and the decoding calls weigh that size against the pixel budget before
 * they decode anything. Their result is turned by the stored orientation last, and only on
 * request. The decoding calls share one error text, cleared at the start and again on success,
 * while the budget and the record of pictures already logged as too large belong to the whole
 * process.
 */
#include "platform/ImageSource.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMutex>
#include <QSet>
#include <QTransform>
#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>

#include "platform/Blocking.h"
#include "platform/ImageBytes.h"
#include "platform/ImageFormats.h"
#include "platform/ImageSourcePrivate.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

// Format sniffing and the public calls; each backend lives in its own file
// (ImageSourceExif, ImageSourceHeif, ImageSourceRaw, ImageSourceScaling).

namespace imagesource {

// Both the constructor and ImageBytes::decode come through here first. Threads that arrive while
// the setup is running wait in call_once until it is complete.
void initLibrariesOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::XmpParser::initialize();  // not thread-safe on first use
    Exiv2::enableBMFF(true);
    heif_init(nullptr);
    // The pixel budget decides what is decoded, from each stream's own
    // header. Qt's default 256 MB would still refuse every picture over
    // 64 MP (a 100 MP camera's JPEG is 407 MB decoded), so its limit sits
    // above the default budget's 800 MB.
    if (QImageReader::allocationLimit() < 1024) QImageReader::setAllocationLimit(1024);
  });
}

// Null for HEIF, RAW and unknown data tells callers that no Qt reader is to be used: properties()
// then skips its last size lookup and ImageBytes::decode refuses the data.
const char* qtFormatName(ImageSource::Format f) {
  switch (f) {
    case ImageSource::Format::jpeg: return "jpeg";
    case ImageSource::Format::png: return "png";
    case ImageSource::Format::gif: return "gif";
    case ImageSource::Format::bmp: return "bmp";
    case ImageSource::Format::tiff: return "tiff";
    case ImageSource::Format::webp: return "webp";
    default: return nullptr;
  }
}

// Zero means nothing was set by setPixelBudget, and pixelBudget() then looks at the user defaults.
// Atomic because it is shared by all sources, whatever thread they run on.
std::atomic<qint64> g_pixelBudget{0};

// A side of zero or less counts as zero, so an unknown size passes; streamWithinBudget refuses it
// instead. The product is taken in 64 bits because 50000×50000 is 2,500,000,000, more than a
// 32-bit int holds. A picture exactly at the limit is allowed.
bool withinBudget(const QString& path, QSize size, qint64 limit, QString* error) {
  const qint64 pixels = qint64(std::max(size.width(), 0)) * std::max(size.height(), 0);
  if (pixels <= limit) return true;
  if (error) *error = QStringLiteral("the picture is too large to decode (%1×%2)").arg(size.width()).arg(size.height());
  // The error text is set on each refusal, but the log line appears once per path for the life of
  // the process. The lock guards the set against decodes on other threads.
  static QMutex mutex;
  static QSet<QString> reported;
  QMutexLocker lock(&mutex);
  if (!reported.contains(path)) {
    reported.insert(path);
    Log::line(QStringLiteral("ImageSource - ⚠️ 图像像素过多，不生成缩略图和预览: %1 (%2×%3)")
                  .arg(path)
                  .arg(size.width())
                  .arg(size.height()));
  }
  return false;
}

// Sides of zero pass isValid(), negative ones do not. With `reducedFromWhole` only a quarter of
// the budget applies: 50 million pixels of the default 200 million.
bool streamWithinBudget(const QString& label, QSize stated, bool reducedFromWhole, QString* error) {
  if (!stated.isValid()) {
    if (error) *error = QStringLiteral("cannot read the picture's size");
    return false;
  }
  return withinBudget(label, stated, ImageSource::pixelBudget() / (reducedFromWhole ? 4 : 1), error);
}

}  // namespace imagesource

// A value from setPixelBudget wins, then the user default in megapixels, then 200. A stored 50
// gives 50,000,000 pixels; a stored 0 or negative number counts as not set.
qint64 ImageSource::pixelBudget() {
  if (const qint64 set = imagesource::g_pixelBudget.load(); set > 0) return set;
  const QString key = QStringLiteral("QEL_MaxDecodeMegapixels");
  const qint64 mp = UserDefaults::standard().contains(key) ? UserDefaults::standard().integer(key) : 0;
  return (mp > 0 ? mp : 200) * 1000 * 1000;
}

// Zero or a negative number removes the override, so the user default applies again.
void ImageSource::setPixelBudget(qint64 pixels) { imagesource::g_pixelBudget.store(std::max<qint64>(pixels, 0)); }

// The pointer is kept, not the flag's current value, so the flag has to outlive its use by this
// source.
void ImageSource::setCancelFlag(const std::atomic<bool>* flag) { d->cancel = flag; }

// An unknown size is stored as 0×0 and so does not exceed the budget.
bool ImageSource::exceedsPixelBudget() {
  const Properties& p = properties();
  return qint64(p.pixelWidth) * p.pixelHeight > pixelBudget();
}

// Codes 5 to 8 include a quarter turn, which swaps the sides: 6000×4000 with code 6 is shown as
// 4000×6000.
QSize ImageSource::Properties::orientedSize() const {
  if (orientation >= 5 && orientation <= 8) return QSize(pixelHeight, pixelWidth);
  return QSize(pixelWidth, pixelHeight);
}

// The image handle is released before the context it was taken from. Each pointer is tested
// because a source may never have opened that backend.
ImageSource::Private::~Private() {
  if (heifPrimary) heif_image_handle_release(heifPrimary);
  if (heifCtx) heif_context_free(heifCtx);
  if (raw) raw->recycle();
}

// Failure is not thrown: it stays in the error text and isValid(). A directory or unreadable file
// is never sniffed, so its format remains unknown.
ImageSource::ImageSource(const QString& path) : d(std::make_unique<Private>()) {
  Blocking::assertAllowed("ImageSource::ImageSource");
  imagesource::initLibrariesOnce();
  d->path = path;
  QFileInfo info(path);
  d->readable = info.isFile() && info.isReadable();
  d->format = d->readable ? formatOf(path) : Format::unknown;
  if (!d->readable)
    d->error = QStringLiteral("cannot read the file");
  else if (d->format == Format::unknown)
    d->error = QStringLiteral("unknown image format");
}

// Defaulted here, where Private is a complete type, which unique_ptr needs to delete it.
ImageSource::~ImageSource() = default;

const QString& ImageSource::path() const { return d->path; }
ImageSource::Format ImageSource::format() const { return d->format; }
bool ImageSource::isValid() const { return d->readable && d->format != Format::unknown; }
QString ImageSource::errorString() const { return d->error; }

bool ImageSource::isRawExtension(const QString& suffix) { return ImageFormats::isRawExtension(suffix); }

// A file that cannot be opened gives the same answer as an unrecognised one. The longest signature
// tested is 15 bytes, so 32 are enough.
ImageSource::Format ImageSource::formatOf(const QString& path) {
  Blocking::assertAllowed("ImageSource::formatOf");
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return Format::unknown;
  return imagesource::formatOfHead(f.read(32), QFileInfo(path).suffix().toLower());
}

// The content decides, and the suffix only separates RAW files from plain TIFF, whose headers can
// be identical. That test must come before the TIFF one: "II*" and a zero byte is RAW with suffix
// "dng" but TIFF with "tif" or no suffix.
ImageSource::Format imagesource::formatOfHead(const QByteArray& h, const QString& suffix) {
  using Format = ImageSource::Format;
  // Reads past the end give 0, so short data cannot be indexed out of range.
  auto at = [&](int i) { return i < h.size() ? quint8(h[i]) : 0; };
  if (h.size() >= 3 && at(0) == 0xFF && at(1) == 0xD8 && at(2) == 0xFF) return Format::jpeg;
  if (h.startsWith("\x89PNG")) return Format::png;
  if (h.startsWith("GIF8")) return Format::gif;
  if (h.startsWith("BM")) return Format::bmp;
  if (h.startsWith("RIFF") && h.mid(8, 4) == "WEBP") return Format::webp;
  // The brand follows the box type at byte 8. A brand that is neither CR3 nor in the HEIF list
  // ends the search as unknown.
  if (h.size() >= 12 && h.mid(4, 4) == "ftyp") {
    const QByteArray brand = h.mid(8, 4);
    if (brand == "crx ") return Format::raw;  // CR3
    if (ImageFormats::heifBrands().contains(brand)) return Format::heif;
    return Format::unknown;
  }
  const bool tiffLike = h.startsWith("II") || h.startsWith("MM");
  if (tiffLike && ImageSource::isRawExtension(suffix)) return Format::raw;  // CR2, NEF, DNG, ARW, ORF ("IIRO"), RW2 ("IIU")
  // The explicit length 4 keeps the zero byte in the comparison. Without it "MM\0*" would shrink
  // to "MM" and match far too much.
  if (h.startsWith(QByteArray("II*\0", 4)) || h.startsWith(QByteArray("MM\0*", 4))) return Format::tiff;
  if (h.startsWith("FUJIFILMCCD-RAW")) return Format::raw;
  return Format::unknown;
}

// The reference points into this source and is valid only as long as it lives. Later calls return
// the cached values without touching the file.
const ImageSource::Properties& ImageSource::properties() {
  if (d->propsLoaded) return d->props;
  Blocking::assertAllowed("ImageSource::properties");
  // Set before the work, so a file that fails to parse is not read again on each call.
  d->propsLoaded = true;
  Properties& p = d->props;
  p.format = d->format;
  if (!isValid()) return p;

  if (d->format == Format::heif) {
    if (d->openHeif()) {
      p.pixelWidth = heif_image_handle_get_width(d->heifPrimary);
      p.pixelHeight = heif_image_handle_get_height(d->heifPrimary);
    }
  } else if (Exiv2::Image* img = d->exivImage()) {
    p.pixelWidth = img->pixelWidth();
    p.pixelHeight = img->pixelHeight();
  }

  d->readExifProperties(p);

  // The RAW reader runs only when the steps above left the size, orientation or make missing.
  if (d->format == Format::raw && (p.pixelWidth <= 0 || p.pixelHeight <= 0 || !p.hasOrientation || p.make.isEmpty()))
    d->readRawProperties(p);

  // If either side is missing both are reset, so callers see a whole size or 0×0.
  if (p.pixelWidth <= 0 || p.pixelHeight <= 0) {
    p.pixelWidth = p.pixelHeight = 0;
    if (const char* fmt = imagesource::qtFormatName(d->format)) {
      QImageReader reader(d->path, fmt);
      const QSize s = reader.size();
      if (s.isValid()) {
        p.pixelWidth = s.width();
        p.pixelHeight = s.height();
      }
    }
  }
  return p;
}

// Decodes in stages, each tried only while the previous ones gave a null image.
QImage ImageSource::thumbnail(int maxPixelSize, bool applyOrientationFlag, EmbeddedThumbnails embedded) {
  Blocking::assertAllowed("ImageSource::thumbnail");
  d->error.clear();
  if (!isValid()) {
    d->error = d->readable ? QStringLiteral("unknown image format") : QStringLiteral("cannot read the file");
    return {};
  }
  const Properties& p = properties();
  const QSize mainSize(p.pixelWidth, p.pixelHeight);
  if (!imagesource::withinBudget(d->path, mainSize, pixelBudget(), &d->error)) return {};
  const int mainLong = std::max(p.pixelWidth, p.pixelHeight);
  // The wanted long side never exceeds the picture's own: 512 stays 512 for a 6000×4000 picture
  // but becomes 300 for a 300×200 one. With an unknown size the request stands as it is.
  const int minLong = mainLong > 0 ? std::min(maxPixelSize, mainLong) : maxPixelSize;
  const bool useEmbedded = embedded == EmbeddedThumbnails::use;
  QImage img;

  switch (d->format) {
    case Format::jpeg:
    case Format::tiff:
    case Format::png:
    case Format::webp:
      if (useEmbedded)
        for (imagesource::Embedded& e : d->embeddedPictures()) {
          img = imagesource::decodeEmbedded(e, mainSize, maxPixelSize, minLong, d->path);
          if (!img.isNull()) break;
        }
      if (img.isNull()) img = d->readerDecode(maxPixelSize, true);
      break;
    case Format::gif:
    case Format::bmp:
      img = d->readerDecode(maxPixelSize, true);
      break;
    case Format::heif:
      // No thumbnail item is that large: the primary image is reduced.
      img = d->heifBestThumbnail(maxPixelSize, useEmbedded ? minLong : std::numeric_limits<int>::max());
      break;
    // Embedded pictures are tried here whatever `embedded` says. The half-size decode of the
    // sensor data is the last resort.
    case Format::raw:
      for (imagesource::Embedded& e : d->embeddedPictures()) {
        img = imagesource::decodeEmbedded(e, mainSize, maxPixelSize, minLong, d->path);
        if (!img.isNull()) break;
      }
      if (img.isNull()) img = d->rawLibThumbnail(mainSize, maxPixelSize, minLong);
      if (img.isNull()) img = imagesource::scaledToFit(d->rawHalfSize(), maxPixelSize);
      break;
    case Format::unknown:
      break;
  }
  // A reason left by a backend is kept; the general text only fills an empty one.
  if (img.isNull()) {
    if (d->error.isEmpty()) d->error = QStringLiteral("cannot decode the image");
    return {};
  }
  // An earlier stage may have left an error although a later one succeeded.
  d->error.clear();
  return applyOrientationFlag ? applyOrientation(img, p.orientation) : img;
}

// Passes 0 as the maximum size where thumbnail() passes its limit. For RAW the result may be an
// embedded picture or a half-size decode rather than full resolution.
QImage ImageSource::image(bool applyOrientationFlag) {
  Blocking::assertAllowed("ImageSource::image");
  d->error.clear();
  if (!isValid()) {
    d->error = d->readable ? QStringLiteral("unknown image format") : QStringLiteral("cannot read the file");
    return {};
  }
  const Properties& p = properties();
  if (!imagesource::withinBudget(d->path, QSize(p.pixelWidth, p.pixelHeight), pixelBudget(), &d->error)) return {};
  QImage img;
  switch (d->format) {
    case Format::heif:
      if (d->openHeif()) img = d->decodeHeif(d->heifPrimary);
      break;
    case Format::raw: {
      const QSize mainSize(p.pixelWidth, p.pixelHeight);
      const int mainLong = std::max(p.pixelWidth, p.pixelHeight);
      // Half the main long side, at most 1024: 6000 gives 1024, 1600 gives 800.
      const int minLong = mainLong > 0 ? std::min(1024, mainLong / 2) : 1024;
      QList<imagesource::Embedded> pictures = d->embeddedPictures();
      // Walks the list from its end, opposite to thumbnail(), and stops at the first picture that
      // decodes.
      for (auto it = pictures.rbegin(); it != pictures.rend() && img.isNull(); ++it)
        img = imagesource::decodeEmbedded(*it, mainSize, 0, minLong, d->path);
      if (img.isNull()) img = d->rawLibThumbnail(mainSize, 0, minLong);
      if (img.isNull()) img = d->rawHalfSize();
      break;
    }
    case Format::unknown:
      break;
    default:
      img = d->readerDecode(0, false);
      break;
  }
  if (img.isNull()) {
    if (d->error.isEmpty()) d->error = QStringLiteral("cannot decode the image");
    return {};
  }
  d->error.clear();
  return applyOrientationFlag ? applyOrientation(img, p.orientation) : img;
}

// Orientation is never applied here; the caller gets the pixels as they lie in the file.
QImage ImageSource::storedPixels() {
  Blocking::assertAllowed("ImageSource::storedPixels");
  // Only Qt's readers hand out palette pictures; the others decode as image() does.
  if (d->format == Format::heif || d->format == Format::raw || d->format == Format::unknown) return image(false);
  d->error.clear();
  if (!isValid()) {
    d->error = d->readable ? QStringLiteral("unknown image format") : QStringLiteral("cannot read the file");
    return {};
  }
  const Properties& p = properties();
  if (!imagesource::withinBudget(d->path, QSize(p.pixelWidth, p.pixelHeight), pixelBudget(), &d->error)) return {};
  QImage img = d->readerDecode(0, false, true);
  if (img.isNull() && d->error.isEmpty()) d->error = QStringLiteral("cannot decode the image");
  if (!img.isNull()) d->error.clear();
  return img;
}

// Gives an invalid size when the data has no readable JPEG header.
QSize ImageBytes::jpegSize(const QByteArray& data) {
  QBuffer buffer;
  buffer.setData(data);
  buffer.open(QIODevice::ReadOnly);
  return QImageReader(&buffer, "jpeg").size();
}

QString ImageBytes::jpegText(const QString& path, const QString& key) {
  Blocking::assertAllowed("ImageBytes::jpegText");
  QImageReader reader(path, "jpeg");
  return reader.text(key);
}

// `label` stands in for a path in the log of oversized pictures. With no suffix to go by,
// TIFF-based RAW data is taken for plain TIFF, while HEIF and other RAW data are refused as
// unknown. The stored orientation is not applied.
QImage ImageBytes::decode(const QByteArray& data, const QString& label, QString* error) {
  imagesource::initLibrariesOnce();
  const auto failed = [error](const QString& why) {
    if (error) *error = why;
    return QImage();
  };
  const char* format = imagesource::qtFormatName(imagesource::formatOfHead(data.left(32), QString()));
  if (!format) return failed(QStringLiteral("unknown image format"));
  QBuffer buffer;
  buffer.setData(data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, format);
  // The stated size decides before any pixel is decoded.
  const QSize size = reader.size();
  if (!size.isValid()) return failed(reader.errorString());
  QString why;
  if (!imagesource::streamWithinBudget(label, size, false, &why)) return failed(why);
  QImage image = reader.read();
  if (image.isNull()) return failed(reader.errorString());
  if (error) error->clear();
  return imagesource::fullColour(image);
}

// Returns a copy, since the cached properties go away with the local source.
ImageSource::Properties ImageSource::readProperties(const QString& path) {
  ImageSource source(path);
  return source.properties();
}

QImage ImageSource::createThumbnail(const QString& path, int maxPixelSize, bool applyOrientationFlag) {
  ImageSource source(path);
  return source.thumbnail(maxPixelSize, applyOrientationFlag);
}

QImage ImageSource::decode(const QString& path, bool applyOrientationFlag) {
  ImageSource source(path);
  return source.image(applyOrientationFlag);
}

// Qt builds these values from three bits: mirror, flip and a quarter turn clockwise, the turn
// coming last. Code 8, a turn by 270 degrees, has all three set, so the functions below need to
// test only those bits. Code 1 and values out of range mean no change.
QImageIOHandler::Transformations ImageSource::orientationTransformations(int orientation) {
  using T = QImageIOHandler::Transformation;
  switch (orientation) {
    case 2: return T::TransformationMirror;
    case 3: return T::TransformationRotate180;
    case 4: return T::TransformationFlip;
    case 5: return T::TransformationFlipAndRotate90;
    case 6: return T::TransformationRotate90;
    case 7: return T::TransformationMirrorAndRotate90;
    case 8: return T::TransformationRotate270;
    default: return T::TransformationNone;
  }
}

// The left factor acts first, so mirroring precedes the turn. For code 6 the point (1, 0) goes to
// (0, 1); for code 8 it becomes (-1, 0), then (0, -1). There is no translation, so a mapped
// picture can lie at negative coordinates until the caller shifts it.
QTransform ImageSource::orientationTransform(int orientation) {
  const QImageIOHandler::Transformations t = orientationTransformations(orientation);
  QTransform m = QTransform::fromScale(t & QImageIOHandler::TransformationMirror ? -1 : 1,
                                       t & QImageIOHandler::TransformationFlip ? -1 : 1);
  // A quarter turn clockwise on screen, where y grows downwards.
  if (t & QImageIOHandler::TransformationRotate90) m = m * QTransform(0, 1, -1, 0, 0, 0);
  return m;
}

// Must keep the same order as orientationTransform(): for code 5, (x, y) is flipped to (x, -y) and
// turned to (y, x), a swap of rows and columns. Turning first would give a different picture.
QImage ImageSource::applyOrientation(const QImage& image, int orientation) {
  const QImageIOHandler::Transformations t = orientationTransformations(orientation);
  if (image.isNull() || t == QImageIOHandler::TransformationNone) return image;
  // Plain pixel moves: mirrored() and Qt's quarter-turn path keep the format.
  QImage out = image.mirrored(t & QImageIOHandler::TransformationMirror, t & QImageIOHandler::TransformationFlip);
  // transformed() moves the result back to the origin itself, so no offset is needed; 900×600
  // becomes 600×900.
  if (t & QImageIOHandler::TransformationRotate90) out = out.transformed(QTransform(0, 1, -1, 0, 0, 0));
  return out;
}
