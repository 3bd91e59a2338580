#include "platform/ImageSource.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <functional>
#include <mutex>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop
#include <libheif/heif.h>
#include <libraw/libraw.h>

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"  // exiv2 0.27 hands out std::auto_ptr

namespace {

void initLibrariesOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::XmpParser::initialize();  // not thread-safe on first use
    Exiv2::enableBMFF(true);
    heif_init(nullptr);
    // Full-size previews of large sensors exceed Qt's default 256 MB.
    if (QImageReader::allocationLimit() < 1024) QImageReader::setAllocationLimit(1024);
  });
}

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

QSize fitInside(QSize size, int maxPixelSize) {
  if (size.isEmpty() || maxPixelSize <= 0) return size;
  const int longSide = std::max(size.width(), size.height());
  if (longSide <= maxPixelSize) return size;
  const double f = double(maxPixelSize) / longSide;
  return QSize(std::max(1, int(std::lround(size.width() * f))), std::max(1, int(std::lround(size.height() * f))));
}

// Averages k x k blocks; reads every source pixel once. Big reductions go
// through this before the (much slower) smooth scaling does the last step.
QImage boxShrink(const QImage& source, int k) {
  QImage src = source;
  const bool alpha = src.hasAlphaChannel();
  if (src.format() != QImage::Format_RGB32 && src.format() != QImage::Format_ARGB32_Premultiplied)
    src = src.convertToFormat(alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
  const int w = src.width() / k, h = src.height() / k;
  if (w < 1 || h < 1) return source;
  QImage out(w, h, src.format());
  std::vector<quint32> sums(size_t(w) * 4);
  const quint32 area = quint32(k) * quint32(k);
  for (int oy = 0; oy < h; ++oy) {
    std::fill(sums.begin(), sums.end(), 0u);
    for (int dy = 0; dy < k; ++dy) {
      const QRgb* line = reinterpret_cast<const QRgb*>(src.constScanLine(oy * k + dy));
      for (int ox = 0; ox < w; ++ox) {
        quint32* s = &sums[size_t(ox) * 4];
        const QRgb* p = line + ox * k;
        for (int dx = 0; dx < k; ++dx) {
          const QRgb v = p[dx];
          s[0] += (v >> 24) & 0xff;
          s[1] += (v >> 16) & 0xff;
          s[2] += (v >> 8) & 0xff;
          s[3] += v & 0xff;
        }
      }
    }
    QRgb* o = reinterpret_cast<QRgb*>(out.scanLine(oy));
    for (int ox = 0; ox < w; ++ox) {
      const quint32* s = &sums[size_t(ox) * 4];
      o[ox] = ((s[0] / area) << 24) | ((s[1] / area) << 16) | ((s[2] / area) << 8) | (s[3] / area);
    }
  }
  return out;
}

QImage scaledToFit(const QImage& image, int maxPixelSize) {
  if (image.isNull()) return image;
  const QSize target = fitInside(image.size(), maxPixelSize);
  if (target == image.size()) return image;
  const int k = std::min(image.width() / target.width(), image.height() / target.height()) / 2;
  const QImage start = k >= 2 ? boxShrink(image, k) : image;
  return start.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// YCbCr planes to RGB for one output pixel (ITU matrices, 8-bit values).
struct YccToRgb {
  double kr = 0.299, kb = 0.114;
  bool fullRange = true;
  QRgb operator()(double y, double cb, double cr) const {
    if (!fullRange) {
      y = (y - 16.0) * 255.0 / 219.0;
      cb = (cb - 128.0) * 255.0 / 224.0;
      cr = (cr - 128.0) * 255.0 / 224.0;
    } else {
      cb -= 128.0;
      cr -= 128.0;
    }
    const double kg = 1.0 - kr - kb;
    const double r = y + 2.0 * (1.0 - kr) * cr;
    const double b = y + 2.0 * (1.0 - kb) * cb;
    const double g = (y - kr * r - kb * b) / kg;
    auto clamp8 = [](double v) { return std::clamp(int(std::lround(v)), 0, 255); };
    return qRgb(clamp8(r), clamp8(g), clamp8(b));
  }
};

// The part of an embedded thumbnail that shows the main image: cameras pad
// 3:2 pictures with black bars to fill a 160x120 thumbnail.
QRect contentRect(QSize thumb, QSize main) {
  const QRect full(QPoint(0, 0), thumb);
  if (main.isEmpty() || thumb.isEmpty()) return full;
  const double a = double(main.width()) / main.height();
  const double t = double(thumb.width()) / thumb.height();
  if (std::abs(t / a - 1.0) < 0.03) return full;
  if (t > a) {
    const int w = std::max(1, int(std::lround(thumb.height() * a)));
    return QRect((thumb.width() - w) / 2, 0, w, thumb.height());
  }
  const int h = std::max(1, int(std::lround(thumb.width() / a)));
  return QRect(0, (thumb.height() - h) / 2, thumb.width(), h);
}

// True when everything of `image` outside `keep` is one flat dark colour.
bool outsideIsBars(const QImage& image, const QRect& keep) {
  const QImage img = image.convertToFormat(QImage::Format_RGB32);
  int minV = 255, maxV = 0;
  for (int y = 0; y < img.height(); ++y) {
    const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
    for (int x = 0; x < img.width(); ++x) {
      if (keep.contains(x, y)) continue;
      const int v = qGray(line[x]);
      minV = std::min(minV, v);
      maxV = std::max(maxV, v);
    }
  }
  return maxV - minV <= 24 && maxV <= 64;
}

struct Embedded {
  QByteArray data;  // an encoded image (JPEG or TIFF); fetched on first use when empty
  QSize size;
  std::function<QByteArray()> fetch;
  const QByteArray& bytes() {
    if (data.isEmpty() && fetch) data = fetch();
    return data;
  }
};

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

QSize encodedSize(const QByteArray& data) {
  QBuffer buffer;
  buffer.setData(data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  return reader.size();
}

// Decodes an embedded picture so that its content (bars removed) is at most
// `maxPixelSize` on the long side; null when its content is smaller than
// `minLongSide` or it cannot be decoded.
QImage decodeEmbedded(Embedded& e, QSize mainSize, int maxPixelSize, int minLongSide) {
  if (e.size.isEmpty()) return {};
  const QRect content = contentRect(e.size, mainSize);
  const int contentLong = std::max(content.width(), content.height());
  if (contentLong < minLongSide) return {};
  const double f = maxPixelSize > 0 && contentLong > maxPixelSize ? double(maxPixelSize) / contentLong : 1.0;
  QBuffer buffer;
  buffer.setData(e.bytes());
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAutoTransform(false);
  if (f < 1.0)
    reader.setScaledSize(QSize(std::max(1, int(std::lround(e.size.width() * f))),
                               std::max(1, int(std::lround(e.size.height() * f)))));
  QImage img = reader.read();
  if (img.isNull()) return {};
  if (content.size() != e.size) {
    const QRect scaled(int(std::lround(content.x() * f)), int(std::lround(content.y() * f)),
                       std::max(1, int(std::lround(content.width() * f))),
                       std::max(1, int(std::lround(content.height() * f))));
    if (!outsideIsBars(img, scaled)) return {};  // squeezed, not padded: not usable
    img = img.copy(scaled.intersected(img.rect()));
  }
  return scaledToFit(img, maxPixelSize);
}

std::optional<QDateTime> parseExifDate(const std::string& value, const std::string& offset) {
  const QString text = QString::fromStdString(value).trimmed();
  if (text.size() < 19) return std::nullopt;
  QDateTime dt = QDateTime::fromString(text.left(19), QStringLiteral("yyyy:MM:dd HH:mm:ss"));
  if (!dt.isValid()) return std::nullopt;
  const QString off = QString::fromStdString(offset).trimmed();
  if (off.size() == 6 && (off[0] == '+' || off[0] == '-') && off[3] == ':') {
    bool okH = false, okM = false;
    const int h = off.mid(1, 2).toInt(&okH), m = off.mid(4, 2).toInt(&okM);
    if (okH && okM) {
      const int secs = (h * 3600 + m * 60) * (off[0] == '-' ? -1 : 1);
      dt = QDateTime(dt.date(), dt.time(), Qt::OffsetFromUTC, secs);
    }
  }
  return dt;
}

std::string exifString(const Exiv2::ExifData& exif, const char* key) {
  auto it = exif.findKey(Exiv2::ExifKey(key));
  if (it == exif.end() || it->count() == 0) return {};
  std::string s = it->toString();
  while (!s.empty() && (s.back() == '\0' || s.back() == ' ')) s.pop_back();
  return s;
}

QImage fromRgbBuffer(const unsigned char* data, int width, int height, int bytesPerLine, bool alpha) {
  QImage wrapped(data, width, height, bytesPerLine, alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
  return wrapped.copy();
}

}  // namespace

QSize ImageSource::Properties::orientedSize() const {
  if (orientation >= 5 && orientation <= 8) return QSize(pixelHeight, pixelWidth);
  return QSize(pixelWidth, pixelHeight);
}

struct ImageSource::Private {
  QString path;
  Format format = Format::unknown;
  bool readable = false;
  QString error;

  bool propsLoaded = false;
  Properties props;

  bool exivTried = false;
  Exiv2::Image::AutoPtr exiv;
  Exiv2::ExifData heifExif;  // EXIF of a HEIF file, read through libheif

  heif_context* heifCtx = nullptr;
  heif_image_handle* heifPrimary = nullptr;

  std::unique_ptr<LibRaw> raw;
  bool rawOpened = false;

  ~Private() {
    if (heifPrimary) heif_image_handle_release(heifPrimary);
    if (heifCtx) heif_context_free(heifCtx);
    if (raw) raw->recycle();
  }

  Exiv2::Image* exivImage() {
    if (exivTried) return exiv.get();
    exivTried = true;
    if (format == Format::gif || format == Format::bmp || format == Format::heif || !readable) return nullptr;
    try {
      exiv = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
      if (exiv.get()) exiv->readMetadata();
    } catch (const std::exception&) {
      exiv.reset();
    }
    return exiv.get();
  }

  const Exiv2::ExifData* exifData() {
    if (format == Format::heif) return openHeif() ? &heifExif : nullptr;
    Exiv2::Image* img = exivImage();
    return img ? &img->exifData() : nullptr;
  }

  bool openHeif() {
    if (heifPrimary) return true;
    if (heifCtx) return false;
    heifCtx = heif_context_alloc();
    heif_error err = heif_context_read_from_file(heifCtx, QFile::encodeName(path).constData(), nullptr);
    if (err.code != heif_error_Ok) {
      error = QString::fromUtf8(err.message);
      return false;
    }
    err = heif_context_get_primary_image_handle(heifCtx, &heifPrimary);
    if (err.code != heif_error_Ok) {
      error = QString::fromUtf8(err.message);
      heifPrimary = nullptr;
      return false;
    }
    heif_item_id exifId = 0;
    if (heif_image_handle_get_list_of_metadata_block_IDs(heifPrimary, "Exif", &exifId, 1) == 1) {
      const size_t size = heif_image_handle_get_metadata_size(heifPrimary, exifId);
      QByteArray block(int(size), Qt::Uninitialized);
      if (size > 4 && heif_image_handle_get_metadata(heifPrimary, exifId, block.data()).code == heif_error_Ok) {
        // The block starts with the offset of the TIFF header after these 4 bytes.
        const quint32 skip = (quint8(block[0]) << 24) | (quint8(block[1]) << 16) | (quint8(block[2]) << 8) | quint8(block[3]);
        if (4 + qint64(skip) < qint64(size)) {
          try {
            Exiv2::ExifParser::decode(heifExif, reinterpret_cast<const Exiv2::byte*>(block.constData()) + 4 + skip,
                                      uint32_t(size - 4 - skip));
          } catch (const std::exception&) {
            heifExif.clear();
          }
        }
      }
    }
    return true;
  }

  LibRaw* openRaw() {
    if (rawOpened) return raw.get();
    rawOpened = true;
    raw = std::make_unique<LibRaw>(LIBRAW_OPIONS_NO_DATAERR_CALLBACK);
    if (raw->open_file(QFile::encodeName(path).constData()) != LIBRAW_SUCCESS) {
      error = QStringLiteral("LibRaw cannot open the file");
      raw.reset();
    }
    return raw.get();
  }

  // Decodes the HEIF image `handle` as 8-bit RGB(A), upright.
  QImage decodeHeif(heif_image_handle* handle) {
    const bool alpha = heif_image_handle_has_alpha_channel(handle);
    heif_image* img = nullptr;
    heif_error err = heif_decode_image(handle, &img, heif_colorspace_RGB,
                                       alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr);
    if (err.code != heif_error_Ok || !img) {
      error = QString::fromUtf8(err.message);
      return {};
    }
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(img, heif_channel_interleaved, &stride);
    QImage out;
    if (plane)
      out = fromRgbBuffer(plane, heif_image_get_width(img, heif_channel_interleaved),
                          heif_image_get_height(img, heif_channel_interleaved), stride, alpha);
    heif_image_release(img);
    if (out.isNull()) error = QStringLiteral("HEIF image has no pixel data");
    return out;
  }

  // A HEIF image reduced to at most `maxPixelSize`, upright. Works on the
  // decoder's YCbCr planes and converts only the reduced picture to RGB: the
  // full-size colour conversion and scaling cost more than the decoding.
  QImage heifThumbnail(heif_image_handle* handle, int maxPixelSize) {
    if (heif_image_handle_has_alpha_channel(handle)) return scaledToFit(decodeHeif(handle), maxPixelSize);
    heif_image* img = nullptr;
    heif_error err = heif_decode_image(handle, &img, heif_colorspace_YCbCr, heif_chroma_420, nullptr);
    if (err.code != heif_error_Ok || !img) {
      error = QString::fromUtf8(err.message);
      return {};
    }
    const int w = heif_image_get_width(img, heif_channel_Y), h = heif_image_get_height(img, heif_channel_Y);
    const int bits = heif_image_get_bits_per_pixel_range(img, heif_channel_Y);
    int sy = 0, scb = 0, scr = 0;
    const uint8_t* py = heif_image_get_plane_readonly(img, heif_channel_Y, &sy);
    const uint8_t* pcb = heif_image_get_plane_readonly(img, heif_channel_Cb, &scb);
    const uint8_t* pcr = heif_image_get_plane_readonly(img, heif_channel_Cr, &scr);
    YccToRgb convert;
    heif_color_profile_nclx* nclx = nullptr;
    if (heif_image_get_nclx_color_profile(img, &nclx).code == heif_error_Ok ||
        heif_image_handle_get_nclx_color_profile(handle, &nclx).code == heif_error_Ok) {
      if (nclx->matrix_coefficients == heif_matrix_coefficients_ITU_R_BT_709_5) {
        convert.kr = 0.2126;
        convert.kb = 0.0722;
      }
      convert.fullRange = nclx->full_range_flag != 0;
      heif_nclx_color_profile_free(nclx);
    }
    QImage out;
    const QSize target = fitInside(QSize(w, h), maxPixelSize);
    if (py && pcb && pcr && w > 0 && h > 0 && heif_image_get_width(img, heif_channel_Cb) > 0) {
      // Area average over the output pixel's block; chroma at half resolution.
      const int tw = target.width(), th = target.height();
      const double shift = bits > 8 ? double(1 << (bits - 8)) : 1.0;
      auto sample = [&](const uint8_t* plane, int stride, int x, int y) -> double {
        return bits > 8 ? reinterpret_cast<const uint16_t*>(plane + size_t(y) * stride)[x] / shift
                        : plane[size_t(y) * stride + x];
      };
      out = QImage(tw, th, QImage::Format_RGB32);
      const int cw = std::min(heif_image_get_width(img, heif_channel_Cb), heif_image_get_width(img, heif_channel_Cr));
      const int ch = std::min(heif_image_get_height(img, heif_channel_Cb), heif_image_get_height(img, heif_channel_Cr));
      for (int oy = 0; oy < th; ++oy) {
        const int y0 = int(qint64(oy) * h / th), y1 = std::max(y0 + 1, int(qint64(oy + 1) * h / th));
        QRgb* line = reinterpret_cast<QRgb*>(out.scanLine(oy));
        for (int ox = 0; ox < tw; ++ox) {
          const int x0 = int(qint64(ox) * w / tw), x1 = std::max(x0 + 1, int(qint64(ox + 1) * w / tw));
          double ys = 0;
          for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) ys += sample(py, sy, x, y);
          double cbs = 0, crs = 0;
          int n = 0;
          for (int y = y0 / 2; y < std::min(ch, std::max(y0 / 2 + 1, (y1 + 1) / 2)); ++y)
            for (int x = x0 / 2; x < std::min(cw, std::max(x0 / 2 + 1, (x1 + 1) / 2)); ++x) {
              cbs += sample(pcb, scb, x, y);
              crs += sample(pcr, scr, x, y);
              ++n;
            }
          line[ox] = convert(ys / ((y1 - y0) * (x1 - x0)), cbs / std::max(n, 1), crs / std::max(n, 1));
        }
      }
    }
    heif_image_release(img);
    if (out.isNull()) return scaledToFit(decodeHeif(handle), maxPixelSize);
    return out;
  }

  // Embedded pictures of the file, smallest first (EXIF thumbnail, RAW previews).
  QList<Embedded> embeddedPictures() {
    QList<Embedded> out;
    Exiv2::Image* img = exivImage();
    if (!img) return out;
    try {
      if (format == Format::raw) {
        auto manager = std::make_shared<Exiv2::PreviewManager>(*img);
        const Exiv2::PreviewPropertiesList list = manager->getPreviewProperties();
        for (const auto& p : list) {
          if (p.mimeType_ != "image/jpeg" && p.mimeType_ != "image/tiff") continue;
          Embedded e;
          e.fetch = [manager, p]() -> QByteArray {
            try {
              Exiv2::PreviewImage preview = manager->getPreviewImage(p);
              const QByteArray data(reinterpret_cast<const char*>(preview.pData()), int(preview.size()));
              return p.mimeType_ == "image/tiff" ? unwrapJpegStrip(data) : data;
            } catch (const std::exception&) {
              return {};
            }
          };
          e.size = p.width_ && p.height_ ? QSize(int(p.width_), int(p.height_)) : encodedSize(e.bytes());
          out.append(e);
        }
      } else {
        Exiv2::ExifThumbC thumb(img->exifData());
        if (std::string(thumb.mimeType()) == "image/jpeg") {
          Exiv2::DataBuf buf = thumb.copy();
          if (buf.size_ > 0) {
            Embedded e;
            e.data = QByteArray(reinterpret_cast<const char*>(buf.pData_), int(buf.size_));
            e.size = encodedSize(e.data);
            out.append(e);
          }
        }
      }
    } catch (const std::exception&) {
    }
    return out;
  }

  // LibRaw's own choice of embedded preview.
  QImage rawLibThumbnail(QSize mainSize, int maxPixelSize, int minLongSide) {
    LibRaw* r = openRaw();
    if (!r || r->unpack_thumb() != LIBRAW_SUCCESS) return {};
    int err = 0;
    libraw_processed_image_t* t = r->dcraw_make_mem_thumb(&err);
    if (!t) return {};
    QImage out;
    if (t->type == LIBRAW_IMAGE_JPEG) {
      Embedded e;
      e.data = QByteArray(reinterpret_cast<const char*>(t->data), int(t->data_size));
      e.size = encodedSize(e.data);
      out = decodeEmbedded(e, mainSize, maxPixelSize, minLongSide);
    } else if (t->type == LIBRAW_IMAGE_BITMAP && t->colors == 3 && t->bits == 8) {
      QImage bmp = fromRgbBuffer(t->data, t->width, t->height, t->width * 3, false);
      if (std::max(bmp.width(), bmp.height()) >= minLongSide) out = scaledToFit(bmp, maxPixelSize);
    }
    LibRaw::dcraw_clear_mem(t);
    return out;
  }

  // Developed sensor image at half size, pixels as stored (no flip). LibRaw
  // develops a file once per open, so the result is kept.
  QImage rawHalf;
  QImage rawHalfSize() {
    if (!rawHalf.isNull()) return rawHalf;
    LibRaw* r = openRaw();
    if (!r) return {};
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
      out = fromRgbBuffer(img->data, img->width, img->height, img->width * 3, false);
    LibRaw::dcraw_clear_mem(img);
    rawHalf = out;
    return out;
  }

  QImage readerDecode(int maxPixelSize, bool fast) {
    QImageReader reader(path, qtFormatName(format));
    reader.setAutoTransform(false);
    const QSize size = reader.size();
    if (maxPixelSize > 0 && size.isValid()) {
      const QSize target = fitInside(size, maxPixelSize);
      if (target != size) reader.setScaledSize(target);
    }
    if (fast) reader.setQuality(49);  // JPEG: fast IDCT and plain upsampling; nobody sees it at thumbnail size
    QImage img = reader.read();
    if (img.isNull()) {
      error = reader.errorString();
      return {};
    }
    return maxPixelSize > 0 ? scaledToFit(img, maxPixelSize) : img;
  }
};

ImageSource::ImageSource(const QString& path) : d(std::make_unique<Private>()) {
  initLibrariesOnce();
  d->path = path;
  QFileInfo info(path);
  d->readable = info.isFile() && info.isReadable();
  d->format = d->readable ? formatOf(path) : Format::unknown;
  if (!d->readable)
    d->error = QStringLiteral("cannot read the file");
  else if (d->format == Format::unknown)
    d->error = QStringLiteral("unknown image format");
}

ImageSource::~ImageSource() = default;

const QString& ImageSource::path() const { return d->path; }
ImageSource::Format ImageSource::format() const { return d->format; }
bool ImageSource::isValid() const { return d->readable && d->format != Format::unknown; }
QString ImageSource::errorString() const { return d->error; }

bool ImageSource::isRawExtension(const QString& suffix) {
  static const QStringList raws = {"cr2", "cr3", "crw", "nef", "nrw", "arw", "srf", "sr2", "dng", "orf", "rw2",
                                   "raf", "pef", "srw", "x3f", "3fr", "iiq", "erf", "mef", "mos", "kdc", "rwl"};
  return raws.contains(suffix.toLower());
}

ImageSource::Format ImageSource::formatOf(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return Format::unknown;
  const QByteArray h = f.read(32);
  const QString suffix = QFileInfo(path).suffix().toLower();
  auto at = [&](int i) { return i < h.size() ? quint8(h[i]) : 0; };
  if (h.size() >= 3 && at(0) == 0xFF && at(1) == 0xD8 && at(2) == 0xFF) return Format::jpeg;
  if (h.startsWith("\x89PNG")) return Format::png;
  if (h.startsWith("GIF8")) return Format::gif;
  if (h.startsWith("BM")) return Format::bmp;
  if (h.startsWith("RIFF") && h.mid(8, 4) == "WEBP") return Format::webp;
  if (h.size() >= 12 && h.mid(4, 4) == "ftyp") {
    const QByteArray brand = h.mid(8, 4);
    if (brand == "crx ") return Format::raw;  // CR3
    static const QList<QByteArray> heif = {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1", "avif"};
    if (heif.contains(brand)) return Format::heif;
    return Format::unknown;
  }
  const bool tiffLike = h.startsWith("II") || h.startsWith("MM");
  if (tiffLike && isRawExtension(suffix)) return Format::raw;  // CR2, NEF, DNG, ARW, ORF ("IIRO"), RW2 ("IIU")
  if (h.startsWith(QByteArray("II*\0", 4)) || h.startsWith(QByteArray("MM\0*", 4))) return Format::tiff;
  if (h.startsWith("FUJIFILMCCD-RAW")) return Format::raw;
  return Format::unknown;
}

const ImageSource::Properties& ImageSource::properties() {
  if (d->propsLoaded) return d->props;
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

  if (const Exiv2::ExifData* exif = d->exifData(); exif && !exif->empty()) {
    try {
      auto o = exif->findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
      if (o != exif->end() && o->count() > 0 && d->format != Format::heif) {
        const long v = o->toLong();
        if (v >= 1 && v <= 8) {
          p.orientation = int(v);
          p.hasOrientation = true;
        }
      }
      p.dateTimeOriginal = parseExifDate(exifString(*exif, "Exif.Photo.DateTimeOriginal"),
                                         exifString(*exif, "Exif.Photo.OffsetTimeOriginal"));
      p.dateTimeDigitized = parseExifDate(exifString(*exif, "Exif.Photo.DateTimeDigitized"),
                                          exifString(*exif, "Exif.Photo.OffsetTimeDigitized"));
      p.dateTime = parseExifDate(exifString(*exif, "Exif.Image.DateTime"), exifString(*exif, "Exif.Photo.OffsetTime"));
      p.make = QString::fromStdString(exifString(*exif, "Exif.Image.Make")).trimmed();
      p.model = QString::fromStdString(exifString(*exif, "Exif.Image.Model")).trimmed();
      p.lensModel = QString::fromStdString(exifString(*exif, "Exif.Photo.LensModel")).trimmed();
      if (p.lensModel.isEmpty()) {
        auto lens = Exiv2::lensName(*exif);
        if (lens != exif->end()) {
          const QString text = QString::fromStdString(lens->print(exif)).trimmed();
          if (!text.isEmpty() && !text.startsWith('(')) p.lensModel = text;  // "(0)": unknown lens id
        }
      }
      auto fl = exif->findKey(Exiv2::ExifKey("Exif.Photo.FocalLength"));
      if (fl != exif->end() && fl->count() > 0) {
        const Exiv2::Rational r = fl->toRational();
        if (r.second != 0 && r.first > 0) p.focalLength = double(r.first) / r.second;
      }
      auto fl35 = exif->findKey(Exiv2::ExifKey("Exif.Photo.FocalLengthIn35mmFilm"));
      if (fl35 != exif->end() && fl35->count() > 0 && fl35->toLong() > 0) p.focalLengthIn35mm = int(fl35->toLong());
    } catch (const std::exception&) {
    }
  }

  // LibRaw opens a RAW file slowly compared with exiv2: only for what exiv2 lacks.
  if (d->format == Format::raw && (p.pixelWidth <= 0 || p.pixelHeight <= 0 || !p.hasOrientation || p.make.isEmpty())) {
    if (LibRaw* r = d->openRaw()) {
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
  }

  if (p.pixelWidth <= 0 || p.pixelHeight <= 0) {
    p.pixelWidth = p.pixelHeight = 0;
    if (const char* fmt = qtFormatName(d->format)) {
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

QString ImageSource::metadataValue(const QString& key) {
  if (!isValid()) return {};
  const std::string k = key.toStdString();
  try {
    if (key.startsWith(QLatin1String("Exif."))) {
      const Exiv2::ExifData* exif = d->exifData();
      if (!exif) return {};
      auto it = exif->findKey(Exiv2::ExifKey(k));
      return it != exif->end() ? QString::fromStdString(it->toString()).trimmed() : QString();
    }
    Exiv2::Image* img = d->exivImage();
    if (!img) return {};
    if (key.startsWith(QLatin1String("Xmp."))) {
      auto it = img->xmpData().findKey(Exiv2::XmpKey(k));
      return it != img->xmpData().end() ? QString::fromStdString(it->toString()) : QString();
    }
    if (key.startsWith(QLatin1String("Iptc."))) {
      auto it = img->iptcData().findKey(Exiv2::IptcKey(k));
      return it != img->iptcData().end() ? QString::fromStdString(it->toString()) : QString();
    }
  } catch (const std::exception&) {
  }
  return {};
}

QImage ImageSource::thumbnail(int maxPixelSize, bool applyOrientationFlag) {
  d->error.clear();
  if (!isValid()) {
    d->error = d->readable ? QStringLiteral("unknown image format") : QStringLiteral("cannot read the file");
    return {};
  }
  const Properties& p = properties();
  const QSize mainSize(p.pixelWidth, p.pixelHeight);
  const int mainLong = std::max(p.pixelWidth, p.pixelHeight);
  const int minLong = mainLong > 0 ? std::min(maxPixelSize, mainLong) : maxPixelSize;
  QImage img;

  switch (d->format) {
    case Format::jpeg:
    case Format::tiff:
    case Format::png:
    case Format::webp:
      for (Embedded& e : d->embeddedPictures()) {
        img = decodeEmbedded(e, mainSize, maxPixelSize, minLong);
        if (!img.isNull()) break;
      }
      if (img.isNull()) img = d->readerDecode(maxPixelSize, true);
      break;
    case Format::gif:
    case Format::bmp:
      img = d->readerDecode(maxPixelSize, true);
      break;
    case Format::heif: {
      if (!d->openHeif()) break;
      const int n = heif_image_handle_get_number_of_thumbnails(d->heifPrimary);
      std::vector<heif_item_id> ids(std::max(n, 0));
      if (n > 0) heif_image_handle_get_list_of_thumbnail_IDs(d->heifPrimary, ids.data(), n);
      heif_image_handle* best = nullptr;
      int bestLong = 0;
      for (heif_item_id id : ids) {
        heif_image_handle* t = nullptr;
        if (heif_image_handle_get_thumbnail(d->heifPrimary, id, &t).code != heif_error_Ok) continue;
        const int l = std::max(heif_image_handle_get_width(t), heif_image_handle_get_height(t));
        if (l >= minLong && (!best || l < bestLong)) {
          if (best) heif_image_handle_release(best);
          best = t;
          bestLong = l;
        } else {
          heif_image_handle_release(t);
        }
      }
      if (best) {
        img = d->heifThumbnail(best, maxPixelSize);
        heif_image_handle_release(best);
      }
      if (img.isNull()) img = d->heifThumbnail(d->heifPrimary, maxPixelSize);
      break;
    }
    case Format::raw:
      for (Embedded& e : d->embeddedPictures()) {
        img = decodeEmbedded(e, mainSize, maxPixelSize, minLong);
        if (!img.isNull()) break;
      }
      if (img.isNull()) img = d->rawLibThumbnail(mainSize, maxPixelSize, minLong);
      if (img.isNull()) img = scaledToFit(d->rawHalfSize(), maxPixelSize);
      break;
    case Format::unknown:
      break;
  }
  if (img.isNull()) {
    if (d->error.isEmpty()) d->error = QStringLiteral("cannot decode the image");
    return {};
  }
  d->error.clear();
  return applyOrientationFlag ? applyOrientation(img, p.orientation) : img;
}

QImage ImageSource::image(bool applyOrientationFlag) {
  d->error.clear();
  if (!isValid()) {
    d->error = d->readable ? QStringLiteral("unknown image format") : QStringLiteral("cannot read the file");
    return {};
  }
  const Properties& p = properties();
  QImage img;
  switch (d->format) {
    case Format::heif:
      if (d->openHeif()) img = d->decodeHeif(d->heifPrimary);
      break;
    case Format::raw: {
      const QSize mainSize(p.pixelWidth, p.pixelHeight);
      const int mainLong = std::max(p.pixelWidth, p.pixelHeight);
      const int minLong = mainLong > 0 ? std::min(1024, mainLong / 2) : 1024;
      QList<Embedded> pictures = d->embeddedPictures();
      for (auto it = pictures.rbegin(); it != pictures.rend() && img.isNull(); ++it)
        img = decodeEmbedded(*it, mainSize, 0, minLong);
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

QImage ImageSource::applyOrientation(const QImage& image, int orientation) {
  if (image.isNull()) return image;
  switch (orientation) {
    case 2: return image.mirrored(true, false);
    case 3: return image.transformed(QTransform().rotate(180));
    case 4: return image.mirrored(false, true);
    case 5: return image.transformed(QTransform().rotate(90)).mirrored(true, false);
    case 6: return image.transformed(QTransform().rotate(90));
    case 7: return image.transformed(QTransform().rotate(90)).mirrored(false, true);
    case 8: return image.transformed(QTransform().rotate(270));
    default: return image;
  }
}
