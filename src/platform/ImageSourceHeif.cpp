/*
 * Decodes HEIF pictures and makes reduced copies of them. openHeif() comes first: it fills the
 * context, the primary image handle and the EXIF data that the other methods use. Before any
 * pixels are decoded, heifStreamsWithinBudget() weighs the size declared by the coded streams.
 * heifBestThumbnail() then picks an embedded thumbnail or the primary image and passes it to
 * heifThumbnail(), which averages the YCbCr planes itself and falls back to decodeHeif() plus
 * scaling where it cannot. Failures leave a null image, with the reason usually in `error`.
 */
#include <QFile>
#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/ImageSourcePrivate.h"

// HEIC/HEIF through libheif. Images come out upright: their rotation lives in
// the container.

namespace {

// YCbCr planes to RGB for one output pixel (ITU matrices, 8-bit values).
struct YccToRgb {
  // These are the BT.601 weights, used unless the picture's colour profile names BT.709.
  double kr = 0.299, kb = 0.114;
  bool fullRange = true;
  QRgb operator()(double y, double cb, double cr) const {
    if (!fullRange) {
      // Limited range keeps luma in 16..235 and chroma in 16..240. Luma 235 becomes 219 * 255 /
      // 219 = 255 and luma 16 becomes 0.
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
    // Luma is kr * r + kg * g + kb * b, so green follows once red and blue are known; that is why
    // it is computed last.
    const double g = (y - kr * r - kb * b) / kg;
    // Valid YCbCr triples can lie outside the RGB cube, so results below 0 or above 255 are
    // expected and must be clamped.
    auto clamp8 = [](double v) { return std::clamp(int(std::lround(v)), 0, 255); };
    return qRgb(clamp8(r), clamp8(g), clamp8(b));
  }
};

}  // namespace

bool ImageSource::Private::openHeif() {
  if (heifPrimary) return true;
  // A context without a primary handle means that an earlier call failed; the file is not read
  // again.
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
    // A null heifPrimary is how later calls recognise the failure, so it must not keep a leftover
    // value.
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
      // Compared in 64 bits, so a huge offset cannot wrap round and pass. With size 1000 and skip
      // 6 the TIFF data starts at byte 10 and is 1000 - 4 - 6 = 990 bytes long.
      if (4 + qint64(skip) < qint64(size)) {
        try {
          Exiv2::ExifParser::decode(heifExif, reinterpret_cast<const Exiv2::byte*>(block.constData()) + 4 + skip,
                                    uint32_t(size - 4 - skip));
        } catch (const std::exception&) {
          // Damaged EXIF does not make the picture unusable: partly decoded values are dropped and
          // the method still succeeds.
          heifExif.clear();
        }
      }
    }
  }
  return true;
}

// The verdict and its message are kept after the first call, as finding the size means parsing the
// file's boxes. The message is copied to `error` on each refusal, since other calls may have
// changed it in between.
bool ImageSource::Private::heifStreamsWithinBudget() {
  if (!heifStreamsOk) {
    QFile file(path);
    const std::optional<QSize> coded =
        file.open(QIODevice::ReadOnly) ? imagesource::heifCodedSize(file) : std::optional<QSize>();
    // If the file cannot be opened or its boxes parsed, an invalid QSize is passed on and
    // streamWithinBudget() settles the matter.
    heifStreamsOk = imagesource::streamWithinBudget(path, coded.value_or(QSize()), false, &streamsError);
  }
  if (!*heifStreamsOk) error = streamsError;
  return *heifStreamsOk;
}

// Decodes the HEIF image `handle` as 8-bit RGB(A), upright.
QImage ImageSource::Private::decodeHeif(heif_image_handle* handle) {
  if (!heifStreamsWithinBudget()) return {};
  const bool alpha = heif_image_handle_has_alpha_channel(handle);
  heif_image* img = nullptr;
  heif_error err = heif_decode_image(handle, &img, heif_colorspace_RGB,
                                     alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr);
  if (err.code != heif_error_Ok || !img) {
    error = QString::fromUtf8(err.message);
    return {};
  }
  int stride = 0;
  // The plane belongs to img and is gone after heif_image_release(), so it must be read before
  // that.
  const uint8_t* plane = heif_image_get_plane_readonly(img, heif_channel_interleaved, &stride);
  QImage out;
  if (plane)
    out = imagesource::fromRgbBuffer(plane, heif_image_get_width(img, heif_channel_interleaved),
                        heif_image_get_height(img, heif_channel_interleaved), stride, alpha);
  heif_image_release(img);
  if (out.isNull()) error = QStringLiteral("HEIF image has no pixel data");
  return out;
}

// A HEIF image reduced to at most `maxPixelSize`, upright. Works on the
// decoder's YCbCr planes and converts only the reduced picture to RGB: the
// full-size colour conversion and scaling cost more than the decoding.
QImage ImageSource::Private::heifThumbnail(heif_image_handle* handle, int maxPixelSize) {
  if (!heifStreamsWithinBudget()) return {};
  // The averaging below handles only colour planes; a picture with transparency takes the full
  // RGBA decode.
  if (heif_image_handle_has_alpha_channel(handle)) return imagesource::scaledToFit(decodeHeif(handle), maxPixelSize);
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
  // The profile of the decoded image is preferred, then that of the handle. Either call allocates
  // the profile, so it is freed below.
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
  const QSize target = imagesource::fitInside(QSize(w, h), maxPixelSize);
  if (py && pcb && pcr && w > 0 && h > 0 && heif_image_get_width(img, heif_channel_Cb) > 0) {
    // Area average over the output pixel's block; chroma at half resolution.
    const int tw = target.width(), th = target.height();
    // Brings deeper samples to the 8-bit scale: with 10 bits shift is 4, so 512 becomes 128. The
    // fraction is kept until the final rounding.
    const double shift = bits > 8 ? double(1 << (bits - 8)) : 1.0;
    auto sample = [&](const uint8_t* plane, int stride, int x, int y) -> double {
      // Samples above 8 bits take two bytes each, but the stride counts bytes, so the row offset
      // is added before the cast.
      return bits > 8 ? reinterpret_cast<const uint16_t*>(plane + size_t(y) * stride)[x] / shift
                      : plane[size_t(y) * stride + x];
    };
    out = QImage(tw, th, QImage::Format_RGB32);
    // Both chroma planes are read with the same coordinates, so the smaller width and height of
    // the two bound the loop.
    const int cw = std::min(heif_image_get_width(img, heif_channel_Cb), heif_image_get_width(img, heif_channel_Cr));
    const int ch = std::min(heif_image_get_height(img, heif_channel_Cb), heif_image_get_height(img, heif_channel_Cr));
    for (int oy = 0; oy < th; ++oy) {
      const int y0 = int(qint64(oy) * h / th), y1 = std::max(y0 + 1, int(qint64(oy + 1) * h / th));
      QRgb* line = reinterpret_cast<QRgb*>(out.scanLine(oy));
      for (int ox = 0; ox < tw; ++ox) {
        // Blocks meet without gap or overlap: for w = 1000 and tw = 300, pixel 1 covers columns 3
        // to 5 and pixel 2 starts at 6. The max keeps at least one column in each block, and the
        // 64-bit product avoids overflow.
        const int x0 = int(qint64(ox) * w / tw), x1 = std::max(x0 + 1, int(qint64(ox + 1) * w / tw));
        double ys = 0;
        for (int y = y0; y < y1; ++y)
          for (int x = x0; x < x1; ++x) ys += sample(py, sy, x, y);
        double cbs = 0, crs = 0;
        int n = 0;
        // Halves the luma block, rounding its end up: luma rows 3 to 5 (y0 = 3, y1 = 6) use chroma
        // rows 1 and 2.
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
  // Reached with a null picture when a plane was missing or empty; the full RGB decode is tried
  // instead.
  if (out.isNull()) return imagesource::scaledToFit(decodeHeif(handle), maxPixelSize);
  return out;
}

// The smallest embedded thumbnail whose long side is at least `minLongSide`,
// reduced to `maxPixelSize`; else the primary image reduced.
QImage ImageSource::Private::heifBestThumbnail(int maxPixelSize, int minLong) {
  if (!openHeif()) return {};
  const int n = heif_image_handle_get_number_of_thumbnails(heifPrimary);
  std::vector<heif_item_id> ids(std::max(n, 0));
  // The list is filled by the library, so ids must already have n entries.
  if (n > 0) heif_image_handle_get_list_of_thumbnail_IDs(heifPrimary, ids.data(), n);
  heif_image_handle* best = nullptr;
  int bestLong = 0;
  for (heif_item_id id : ids) {
    heif_image_handle* t = nullptr;
    if (heif_image_handle_get_thumbnail(heifPrimary, id, &t).code != heif_error_Ok) continue;
    const int l = std::max(heif_image_handle_get_width(t), heif_image_handle_get_height(t));
    // A thumbnail item is decoded whole before it is reduced.
    const QSize size(heif_image_handle_get_width(t), heif_image_handle_get_height(t));
    // With long sides 320, 640 and 1280 and a minimum of 512, the first is too small, 640 is kept,
    // and 1280 is released because it is larger than the best so far.
    if (l >= minLong && (!best || l < bestLong) && imagesource::streamWithinBudget(path, size, true, nullptr)) {
      // Each handle obtained in this loop is owned here: it is released when refused or replaced,
      // and the last best one after its decode.
      if (best) heif_image_handle_release(best);
      best = t;
      bestLong = l;
    } else {
      heif_image_handle_release(t);
    }
  }
  QImage img;
  if (best) {
    img = heifThumbnail(best, maxPixelSize);
    heif_image_handle_release(best);
  }
  // Also reached when the chosen thumbnail failed to decode, not only when none was large enough.
  if (img.isNull()) {
    // The primary image is decoded whole before it is reduced.
    const QSize size(heif_image_handle_get_width(heifPrimary), heif_image_handle_get_height(heifPrimary));
    // A quarter of the budget applies to this whole decode: a budget of 200 megapixels allows a
    // primary image of 50.
    if (!imagesource::withinBudget(path, size, ImageSource::pixelBudget() / 4, &error)) return {};
    img = heifThumbnail(heifPrimary, maxPixelSize);
  }
  return img;
}
