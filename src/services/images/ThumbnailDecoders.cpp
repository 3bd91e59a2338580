#include "services/images/ThumbnailDecoders.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "platform/ImageBytes.h"
#include "platform/ImageSource.h"

namespace ThumbnailDecoders {

namespace {

// The integer part of a finite positive size; 0 refuses the request.
int pixelLimit(double maxPixelSize) {
  if (!std::isfinite(maxPixelSize) || maxPixelSize < 1.0) return 0;
  return maxPixelSize > 65535.0 ? 65535 : static_cast<int>(maxPixelSize);
}

}  // namespace

QImage upright(const QString& path, double maxPixelSize) {
  const int limit = pixelLimit(maxPixelSize);
  if (limit == 0) return {};
  ImageSource source(path);
  if (!source.isValid()) return {};
  // Every format the same way (bitmaps and TIFF included): the stored copy,
  // then the turn the file states.
  const QImage image = source.thumbnail(limit, /*applyOrientation=*/false);
  if (image.isNull()) return {};
  const ImageSource::Properties& props = source.properties();
  if (!props.hasOrientation || props.orientation < 1 || props.orientation > 8) return image;
  return ImageSource::applyOrientation(image, props.orientation);
}

QImage favouriteFrame(const QString& path, QSize target, double radius) {
  if (target.isEmpty()) return {};
  // Decoded at about the frame's size; small pictures come whole and are
  // scaled up below.
  QImage picture = ImageSource(path).thumbnail(std::max(target.width(), target.height()), true,
                                               ImageSource::EmbeddedThumbnails::ignore);
  if (picture.isNull()) return {};
  // Palette PNGs come as 1-bit or indexed images; a 1-bit one would be taken
  // as a stipple mask by the brush below, so the colours are made plain first.
  picture.convertTo(QImage::Format_ARGB32_Premultiplied);
  if (picture.size() != target)
    picture = picture.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  QImage out(target, QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.setPen(Qt::NoPen);
  p.setBrush(QBrush(picture));
  p.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(target)), radius, radius);
  p.end();
  return out;
}

QImage downloaded(const QByteArray& encoded, const QString& label) { return ImageBytes::decode(encoded, label); }

}  // namespace ThumbnailDecoders
