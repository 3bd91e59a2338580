#include "flow/cards/FlowThumbnailService.h"

#include <QPainter>
#include <QTransform>
#include <cmath>

#include "platform/ImageSource.h"
#include "services/images/GridThumbnailLoader.h"

namespace {

// The integer part of a finite positive size; 0 refuses the request.
int pixelLimit(double maxPixelSize) {
  if (!std::isfinite(maxPixelSize) || maxPixelSize < 1.0) return 0;
  return maxPixelSize > 65535.0 ? 65535 : static_cast<int>(maxPixelSize);
}

QImage storedThumbnail(ImageSource& source, double maxPixelSize) {
  const int limit = pixelLimit(maxPixelSize);
  if (limit == 0 || !source.isValid()) return {};
  return source.thumbnail(limit, /*applyOrientation=*/false);
}

QImage drawn(const QImage& source, QSize canvas, const QTransform& transform) {
  QImage out(canvas, QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.setTransform(transform);
  p.drawImage(0, 0, source);
  return out;
}

}  // namespace

QImage FlowThumbnailService::loadThumbnail(const QString& path, double maxPixelSize) {
  const QString ext = path.section(QLatin1Char('.'), -1).toLower();
  const bool hasExt = path.section(QLatin1Char('/'), -1).contains(QLatin1Char('.'));
  if (hasExt && (ext == QLatin1String("bmp") || ext == QLatin1String("tif") || ext == QLatin1String("tiff")))
    return ImageRotateBMP::orientedBitmapThumbnail(path, maxPixelSize);
  return thumbnail(path, maxPixelSize);
}

QImage FlowThumbnailService::thumbnail(const QString& path, double maxPixelSize) {
  ImageSource source(path);
  QImage image = storedThumbnail(source, maxPixelSize);
  if (image.isNull()) return {};
  const ImageSource::Properties& props = source.properties();
  if (!props.hasOrientation) return image;
  return ImageRotateJPG::applyExifOrientation(image, static_cast<quint32>(props.orientation));
}

quint32 ImageRotateBMP::orientation(const QString& path) {
  ImageSource source(path);
  if (!source.isValid()) return 1;
  const ImageSource::Properties& props = source.properties();
  return props.hasOrientation ? static_cast<quint32>(props.orientation) : 1;
}

QImage ImageRotateBMP::rotate(const QImage& image, double degrees) {
  if (image.isNull()) return {};
  const double w = image.width(), h = image.height();
  const double theta = degrees * M_PI / 180.0;
  const double c = std::abs(std::cos(theta)), s = std::abs(std::sin(theta));
  const QSize canvas(static_cast<int>(std::lround(w * c + h * s)), static_cast<int>(std::lround(w * s + h * c)));
  QTransform t;
  t.translate(canvas.width() / 2.0, canvas.height() / 2.0);
  // Screen y grows downwards, so counter-clockwise is a negative Qt angle.
  t.rotate(-degrees);
  t.translate(-w / 2.0, -h / 2.0);
  return drawn(image, canvas, t);
}

QImage ImageRotateBMP::flip(const QImage& image, bool horizontal, bool vertical) {
  if (image.isNull()) return {};
  return image.mirrored(horizontal, vertical);
}

QImage ImageRotateBMP::applyOrientation(const QImage& image, quint32 orientation) {
  if (orientation < 1 || orientation > 8) return image;
  return ImageSource::applyOrientation(image, static_cast<int>(orientation));
}

QImage ImageRotateBMP::orientedBitmapThumbnail(const QString& path, double maxPixelSize) {
  ImageSource source(path);
  QImage image = storedThumbnail(source, maxPixelSize);
  if (image.isNull()) return {};
  const ImageSource::Properties& props = source.properties();
  return applyOrientation(image, props.hasOrientation ? static_cast<quint32>(props.orientation) : 1);
}

QImage ImageRotateJPG::applyExifOrientation(const QImage& image, quint32 orientation) {
  return ImageRotateBMP::applyOrientation(image, orientation);
}

QSize ImageRotateJPG::displaySize(const QString& path, int width, int height) {
  if (ImageRotateBMP::orientation(path) <= 8) return {width, height};
  return {std::max(width, height), std::min(width, height)};
}

void FlowThumbnailService::feed(GridThumbnailLoader& loader, int maxPixelSize, const QString& cacheTag) {
  loader.setLoader([maxPixelSize](const QString& path) { return loadThumbnail(path, maxPixelSize); }, cacheTag);
}
