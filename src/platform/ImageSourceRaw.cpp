#include <QFile>
#include <algorithm>

#include "platform/ImageSourcePrivate.h"

// Camera RAW files through LibRaw: properties exiv2 lacks, LibRaw's embedded
// preview and the half-size development.

namespace imagesource {

// exiv2 hands a DNG's JPEG preview over wrapped in a small TIFF. When that
// TIFF holds one JPEG strip, the JPEG itself is returned (it decodes scaled).
QByteArray unwrapJpegStrip(const QByteArray& tiff) {
  if (tiff.size() < 8) return tiff;
  const bool le = tiff.startsWith("II");
  if (!le && !tiff.startsWith("MM")) return tiff;
  auto num = [&](qint64 at, int width) -> qint64 {
    if (at < 0 || at + width > tiff.size()) return -1;
    quint32 v = 0;
    for (int i = 0; i < width; ++i) {
      const quint32 b = quint8(tiff[int(at + i)]);
      v |= le ? b << (8 * i) : b << (8 * (width - 1 - i));
    }
    return v;
  };
  const qint64 ifd = num(4, 4);
  const qint64 n = num(ifd, 2);
  qint64 compression = -1, offset = -1, length = -1;
  for (qint64 i = 0; i < n; ++i) {
    const qint64 e = ifd + 2 + 12 * i;
    const qint64 tag = num(e, 2), type = num(e + 2, 2), count = num(e + 4, 4);
    if (tag < 0 || count != 1) continue;
    const qint64 value = type == 3 ? num(e + 8, 2) : num(e + 8, 4);
    if (tag == 259) compression = value;
    if (tag == 273) offset = value;
    if (tag == 279) length = value;
  }
  if ((compression != 6 && compression != 7) || offset < 0 || length < 4 || offset + length > tiff.size() ||
      quint8(tiff[int(offset)]) != 0xFF || quint8(tiff[int(offset + 1)]) != 0xD8)
    return tiff;
  return tiff.mid(int(offset), int(length));
}

}  // namespace imagesource

LibRaw* ImageSource::Private::openRaw() {
  if (rawOpened) return raw.get();
  rawOpened = true;
  raw = std::make_unique<LibRaw>(LIBRAW_OPIONS_NO_DATAERR_CALLBACK);
  if (raw->open_file(QFile::encodeName(path).constData()) != LIBRAW_SUCCESS) {
    error = QStringLiteral("LibRaw cannot open the file");
    raw.reset();
  }
  return raw.get();
}

// What exiv2 could not tell about a RAW file, from LibRaw. LibRaw opens a RAW
// file slowly compared with exiv2: only called for what exiv2 lacks.
void ImageSource::Private::readRawProperties(Properties& p) {
  LibRaw* r = openRaw();
  if (!r) return;
  if (r->imgdata.sizes.width > 0 && (p.pixelWidth <= 0 || p.pixelHeight <= 0)) {
    p.pixelWidth = r->imgdata.sizes.width;
    p.pixelHeight = r->imgdata.sizes.height;
  }
  if (!p.hasOrientation) {
    switch (r->imgdata.sizes.flip) {
      case 3: p.orientation = 3; p.hasOrientation = true; break;
      case 5: p.orientation = 8; p.hasOrientation = true; break;
      case 6: p.orientation = 6; p.hasOrientation = true; break;
      default: break;
    }
  }
  if (p.make.isEmpty()) p.make = QString::fromUtf8(r->imgdata.idata.make);
  if (p.model.isEmpty()) p.model = QString::fromUtf8(r->imgdata.idata.model);
  if (p.lensModel.isEmpty()) p.lensModel = QString::fromUtf8(r->imgdata.lens.Lens).trimmed();
  if (!p.focalLength && r->imgdata.other.focal_len > 0) p.focalLength = r->imgdata.other.focal_len;
  if (!p.dateTimeOriginal && r->imgdata.other.timestamp > 0)
    p.dateTimeOriginal = QDateTime::fromSecsSinceEpoch(r->imgdata.other.timestamp);
}

// LibRaw's own choice of embedded preview.
QImage ImageSource::Private::rawLibThumbnail(QSize mainSize, int maxPixelSize, int minLongSide) {
  LibRaw* r = openRaw();
  if (!r) return {};
  // Any other preview is allocated at the size LibRaw read from the file; a
  // JPEG one is budgeted from its own header below.
  const libraw_thumbnail_t& declared = r->imgdata.thumbnail;
  if (declared.tformat != LIBRAW_THUMBNAIL_JPEG &&
      !imagesource::streamWithinBudget(path, QSize(declared.twidth, declared.theight), true, nullptr))
    return {};
  if (r->unpack_thumb() != LIBRAW_SUCCESS) return {};
  int err = 0;
  libraw_processed_image_t* t = r->dcraw_make_mem_thumb(&err);
  if (!t) return {};
  QImage out;
  if (t->type == LIBRAW_IMAGE_JPEG) {
    imagesource::Embedded e;
    e.data = QByteArray(reinterpret_cast<const char*>(t->data), int(t->data_size));
    e.size = imagesource::encodedSize(e.data);
    out = imagesource::decodeEmbedded(e, mainSize, maxPixelSize, minLongSide, path);
  } else if (t->type == LIBRAW_IMAGE_BITMAP && t->colors == 3 && t->bits == 8) {
    QImage bmp = imagesource::fromRgbBuffer(t->data, t->width, t->height, t->width * 3, false);
    if (std::max(bmp.width(), bmp.height()) >= minLongSide) out = imagesource::scaledToFit(bmp, maxPixelSize);
  }
  LibRaw::dcraw_clear_mem(t);
  return out;
}

// Developed sensor image at half size, pixels as stored (no flip). LibRaw
// develops a file once per open, so the result is kept.
QImage ImageSource::Private::rawHalfSize() {
  if (!rawHalf.isNull()) return rawHalf;
  LibRaw* r = openRaw();
  if (!r) return {};
  // What LibRaw will unpack, from its own reading of the file: the size
  // exiv2 reported and the budget was checked against may be another IFD's.
  const QSize sensor(r->imgdata.sizes.raw_width, r->imgdata.sizes.raw_height);
  if (!imagesource::streamWithinBudget(path, sensor, false, &error)) return {};
  r->imgdata.params.half_size = 1;
  r->imgdata.params.user_flip = 0;
  r->imgdata.params.use_camera_wb = 1;
  r->imgdata.params.output_bps = 8;
  if (r->unpack() != LIBRAW_SUCCESS || r->dcraw_process() != LIBRAW_SUCCESS) {
    error = QStringLiteral("LibRaw cannot develop the file");
    return {};
  }
  int err = 0;
  libraw_processed_image_t* img = r->dcraw_make_mem_image(&err);
  if (!img) {
    error = QStringLiteral("LibRaw cannot develop the file");
    return {};
  }
  QImage out;
  if (img->type == LIBRAW_IMAGE_BITMAP && img->colors == 3 && img->bits == 8)
    out = imagesource::fromRgbBuffer(img->data, img->width, img->height, img->width * 3, false);
  LibRaw::dcraw_clear_mem(img);
  rawHalf = out;
  return out;
}
