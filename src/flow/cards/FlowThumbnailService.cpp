/*
 * Reads a file's stored orientation and turns images upright by it, with the JPG entry point
 * sharing the BMP one's code.
 */
#include "flow/cards/FlowThumbnailService.h"

#include "platform/ImageSource.h"

quint32 ImageRotateBMP::orientation(const QString& path) {
  ImageSource source(path);
  if (!source.isValid()) return 1;
  const ImageSource::Properties& props = source.properties();
  return props.hasOrientation ? static_cast<quint32>(props.orientation) : 1;
}

QImage ImageRotateBMP::applyOrientation(const QImage& image, quint32 orientation) {
  // Checked while still unsigned, so the cast below only sees 1 to 8.
  if (orientation < 1 || orientation > 8) return image;
  return ImageSource::applyOrientation(image, static_cast<int>(orientation));
}

QImage ImageRotateJPG::applyExifOrientation(const QImage& image, quint32 orientation) {
  return ImageRotateBMP::applyOrientation(image, orientation);
}
