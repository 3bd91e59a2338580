#pragma once
// Shared by the ImageSource*.cpp files only: the state of one open file and
// the helpers that more than one backend uses.
#include <QByteArray>
#include <QIODevice>
#include <QImage>
#include <QList>
#include <QRect>
#include <QSize>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop
#include <libheif/heif.h>
#include <libraw/libraw.h>

#include "platform/ImageSource.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"  // exiv2 0.27 hands out std::auto_ptr

namespace imagesource {

void initLibrariesOnce();

// Qt's plugin name for the formats QImageReader decodes; null for the others.
const char* qtFormatName(ImageSource::Format f);

// The format from a file's first 32 bytes and its lower-case suffix (which
// only tells a TIFF-based RAW file from a TIFF).
ImageSource::Format formatOfHead(const QByteArray& head, const QString& suffix);

// An encoded picture inside the file (EXIF thumbnail, RAW preview).
struct Embedded {
  QByteArray data;  // an encoded image (JPEG or TIFF); fetched on first use when empty
  QSize size;
  std::function<QByteArray()> fetch;
  const QByteArray& bytes() {
    if (data.isEmpty() && fetch) data = fetch();
    return data;
  }
};

// The large previews a JPEG's MP index points to (ImageSourceMpf.cpp), each
// checked to lie after the index and inside the file; none when the index is
// missing or damaged.
struct FileRange {
  qint64 start = 0;
  qint64 size = 0;
};
QList<FileRange> mpfLargePreviews(QIODevice& file);
// The same aspect ratio within 1 % (a camera's block rounding).
bool sameShape(QSize a, QSize b);

// Scaling (ImageSourceScaling.cpp).
// Palette and 1-bit pictures: Qt scales them inside their palette
// (re-quantised and dithered), so they are made full colour first.
bool isPaletteFormat(QImage::Format format);
QImage fullColour(const QImage& image);
QSize fitInside(QSize size, int maxPixelSize);
QImage scaledToFit(const QImage& image, int maxPixelSize);
QSize encodedSize(const QByteArray& data);
// `label` names the file in the budget's log line.
QImage decodeEmbedded(Embedded& e, QSize mainSize, int maxPixelSize, int minLongSide, const QString& label);
QImage fromRgbBuffer(const unsigned char* data, int width, int height, int bytesPerLine, bool alpha);

// True when `pixels` may be decoded under `limit`; else logs the picture
// once per run (ImageSource.cpp).
bool withinBudget(const QString& path, QSize size, qint64 limit, QString* error);
// Whether a decode may start: the size the stream's own header states (a
// container's word for it may lie) against the pixel budget, a quarter of it
// when the decoder holds the whole picture to make a reduced copy. A stream
// whose size cannot be read is refused as well.
bool streamWithinBudget(const QString& label, QSize stated, bool reducedFromWhole, QString* error);
// A progressive JPEG (from its first bytes): its decoder keeps every
// coefficient of the whole picture however small the output.
bool isProgressiveJpeg(const QByteArray& head);

// The largest picture a HEIF file's coded streams declare in their decoder
// configurations (HEVC's sequence parameter sets, AV1's sequence headers):
// what the decoder allocates, whatever an item's 'ispe' box says. 0x0 when
// none is stated; nothing when the boxes cannot be read
// (ImageSourceHeifStreams.cpp).
std::optional<QSize> heifCodedSize(QIODevice& file);
// The same from one 'hvcC' or 'av1C' box's payload.
std::optional<QSize> hevcConfigSize(const QByteArray& hvcC);
std::optional<QSize> av1ConfigSize(const QByteArray& av1C);

// A DNG's JPEG preview unwrapped from the small TIFF exiv2 hands over
// (ImageSourceRaw.cpp).
QByteArray unwrapJpegStrip(const QByteArray& tiff);

}  // namespace imagesource

struct ImageSource::Private {
  QString path;
  Format format = Format::unknown;
  bool readable = false;
  QString error;

  bool propsLoaded = false;
  Properties props;

  // EXIF (ImageSourceExif.cpp)
  bool exivTried = false;
  Exiv2::Image::AutoPtr exiv;
  Exiv2::ExifData heifExif;  // EXIF of a HEIF file, read through libheif
  Exiv2::Image* exivImage();
  const Exiv2::ExifData* exifData();
  void readExifProperties(Properties& p);
  // Embedded pictures of the file, smallest first (EXIF thumbnail, RAW previews).
  QList<imagesource::Embedded> embeddedPictures();

  // HEIF (ImageSourceHeif.cpp)
  heif_context* heifCtx = nullptr;
  heif_image_handle* heifPrimary = nullptr;
  bool openHeif();
  // Every coded stream of the file within the budget (read once).
  std::optional<bool> heifStreamsOk;
  QString streamsError;
  bool heifStreamsWithinBudget();
  QImage decodeHeif(heif_image_handle* handle);
  QImage heifThumbnail(heif_image_handle* handle, int maxPixelSize);
  QImage heifBestThumbnail(int maxPixelSize, int minLongSide);

  // RAW (ImageSourceRaw.cpp)
  std::unique_ptr<LibRaw> raw;
  bool rawOpened = false;
  QImage rawHalf;
  LibRaw* openRaw();
  void readRawProperties(Properties& p);
  QImage rawLibThumbnail(QSize mainSize, int maxPixelSize, int minLongSide);
  QImage rawHalfSize();

  // Qt's readers (ImageSourceScaling.cpp)
  const std::atomic<bool>* cancel = nullptr;
  // `keepPalette`: a whole decode left in the file's palette format.
  QImage readerDecode(int maxPixelSize, bool fast, bool keepPalette = false);

  ~Private();
};
