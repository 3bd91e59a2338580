#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QImageIOHandler>
#include <QSize>
#include <QString>
#include <QTransform>
#include <atomic>
#include <memory>
#include <optional>

#include "platform/ImageFormats.h"

// The one way the application reads image files: properties, EXIF values,
// thumbnails and full decodes.
//
// Formats: JPEG, PNG, GIF, BMP, TIFF and WebP (Qt's image plugins), HEIC/HEIF
// (libheif) and camera RAW files (LibRaw, with exiv2 to find embedded
// previews). The format is recognised from the file's first bytes; the
// extension only decides between TIFF and a TIFF-based RAW file.
//
// Orientation. `Properties::orientation` is the EXIF/TIFF code 1..8 that turns
// the decoded pixels upright (6: turn 90° clockwise, 8: 90° counter-clockwise,
// 3: 180°, 2/4/5/7 mirrored). Decodes return the pixels as stored unless asked
// to apply it. HEIF images come out of libheif already upright (their rotation
// lives in the container), so their orientation is always 1.
//
// Thumbnails at most N pixels on the long side take, in this order: the EXIF
// thumbnail or an embedded preview whose long side is at least N (black bars
// that cameras add to fit 4:3 thumbnails are cut away), or a scaled decode of
// the image (JPEG decodes at 1/2, 1/4 or 1/8 directly; RAW files decode at
// half size). Images smaller than N are returned at their own size. Asked to
// ignore embedded thumbnails, JPEG, PNG, TIFF, WebP and HEIF files always
// take the scaled decode, as an editor may have left their thumbnail stale;
// RAW files still take their camera preview, their only rendered picture.
// Decodes are never in a palette or 1-bit format: such pictures (PNG, GIF,
// BMP) come in full colour, read whole and scaled smoothly, so that nothing
// scales them inside their palette (storedPixels() alone keeps the palette).
//
// Pixel budget: a picture whose stated size exceeds pixelBudget() is never
// decoded (no thumbnail, no image: errorString() says why, and the picture is
// logged once per run), so a small file declaring a huge size cannot take
// gigabytes and minutes. Decoders that hold the whole picture while making a
// reduced copy (all but JPEG's DCT scaling, RAW previews and HEIF thumbnails)
// get a quarter of it for thumbnails, as three thumbnails decode at once.
//
// Threads: one ImageSource object is used by one thread at a time; any number
// of objects may be used on different threads at once. The static functions
// may be called from any thread.
class ImageSource {
 public:
  using Format = ImageFormat;

  struct Properties {
    Format format = Format::unknown;
    // The main image as stored, before orientation; 0 when unknown. For RAW
    // files the size of the developed sensor image.
    int pixelWidth = 0;
    int pixelHeight = 0;
    int orientation = 1;          // 1..8, see above
    bool hasOrientation = false;  // the file states an orientation
    // Camera clock times; offset-aware when the file gives an offset, else
    // local time.
    std::optional<QDateTime> dateTimeOriginal;   // shutter release
    std::optional<QDateTime> dateTimeDigitized;
    std::optional<QDateTime> dateTime;           // last change of the file
    QString make;
    QString model;
    QString lensModel;
    std::optional<double> focalLength;       // millimetres
    std::optional<int> focalLengthIn35mm;    // millimetres, 35 mm equivalent

    // Pixel size as displayed (width and height swapped for 5..8).
    QSize orientedSize() const;
  };

  explicit ImageSource(const QString& path);
  ~ImageSource();
  ImageSource(const ImageSource&) = delete;
  ImageSource& operator=(const ImageSource&) = delete;

  const QString& path() const;
  Format format() const;
  // The file exists, is readable and its format is one of the above.
  bool isValid() const;
  // Why the last call failed; empty after a success.
  QString errorString() const;

  // Read once and kept by this object.
  const Properties& properties();
  // Any metadata value by its exiv2 key ("Exif.Photo.ISOSpeedRatings",
  // "Xmp.dc.subject", ...), as text; empty when absent.
  QString metadataValue(const QString& key);

  enum class EmbeddedThumbnails { use, ignore };

  // Null image on failure (see errorString()).
  QImage thumbnail(int maxPixelSize, bool applyOrientation = true,
                   EmbeddedThumbnails embedded = EmbeddedThumbnails::use);
  // The camera's own large preview of a JPEG (the second picture its MP
  // index names, stored after the main one), decoded to at most
  // `maxPixelSize` on its long side: only when it is at least that large and
  // shows the main picture's frame (the same shape within a camera's block
  // rounding; a turned or cropped copy is refused). As stored: the main
  // picture's orientation applies to it. Null when there is none that fits,
  // the index is damaged or the main picture is over the pixel budget; the
  // caller then decodes the picture itself.
  QImage cameraPreview(int maxPixelSize);
  // The whole image. RAW: the largest embedded preview when it is at least
  // 1024 pixels (or half the sensor image) on its long side, else a half-size
  // decode.
  QImage image(bool applyOrientation = false);
  // The whole image with its pixels as the file keeps them (a palette
  // picture keeps its palette; orientation not applied): for writing the same
  // file again (a BMP turned), never for showing or scaling.
  QImage storedPixels();

  // One-call forms of the above.
  static Properties readProperties(const QString& path);
  static QImage createThumbnail(const QString& path, int maxPixelSize, bool applyOrientation = true);
  static QImage decode(const QString& path, bool applyOrientation = false);

  // A decode through Qt's readers (JPEG, PNG, TIFF, ...) stops reading the
  // file soon after `*flag` turns true and returns a null image
  // ("cancelled"), so a superseded preview frees its thread at once. The
  // flag must outlive this object; nullptr: never.
  void setCancelFlag(const std::atomic<bool>* flag);

  // The stated size exceeds the pixel budget: the picture is not decoded.
  bool exceedsPixelBudget();
  // Pixels: the setting "QEL_MaxDecodeMegapixels" (default 200) unless set
  // here; 0 goes back to the setting.
  static qint64 pixelBudget();
  static void setPixelBudget(qint64 pixels);

  // An EXIF date ("yyyy:MM:dd HH:mm:ss") with its OffsetTime ("+08:00"):
  // offset-aware when the offset is one a clock keeps, else local time.
  static std::optional<QDateTime> exifDate(const QString& value, const QString& offset);

  static Format formatOf(const QString& path);
  static bool isRawExtension(const QString& suffix);  // ImageFormats::rawExtensions()
  // The one table of what an orientation code does to the stored pixels:
  // mirror and flip first, then a quarter turn clockwise (1 or out of range:
  // nothing). Every decode, thumbnail and preview, in every mode, turns
  // pictures by it, the mirrored codes included.
  static QImageIOHandler::Transformations orientationTransformations(int orientation);
  // The same as a linear map of the stored picture about its centre onto the
  // upright one, for drawing with a painter.
  static QTransform orientationTransform(int orientation);
  // Turns `image` upright for the orientation code (1 or out of range: as is).
  static QImage applyOrientation(const QImage& image, int orientation);

 private:
  struct Private;
  std::unique_ptr<Private> d;
};
