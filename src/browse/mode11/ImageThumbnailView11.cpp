/*
 * Decides when a grid cell reloads its thumbnail and turns the picture for drawing. `displayImage`
 * adds the stored angle to the caller's and keeps one turned copy, keyed by the image's cache key
 * and the total turn.
 */
#include "browse/mode11/ImageThumbnailView11.h"

#include <QTransform>
#include <cmath>

bool ImageThumbnailView11::namesFile(const QVariantMap& userInfo, const QString& fullImagePath) {
  const auto it = userInfo.constFind(QStringLiteral("filePath"));
  if (it == userInfo.constEnd() || it->typeId() != QMetaType::QString) return false;
  return it->toString() == fullImagePath;
}

QImage ImageThumbnailView11::turned(const QImage& image, double degrees) {
  // The remainder keeps its sign: -450 becomes -90, which still counts as a quarter turn.
  const double d = std::fmod(degrees, 360.0);
  if (image.isNull() || d == 0) return image;
  // Quarter turns are exact; any other angle is drawn smoothly.
  const bool quarter = std::fmod(d, 90.0) == 0;
  return image.transformed(QTransform().rotate(d), quarter ? Qt::FastTransformation : Qt::SmoothTransformation);
}

// A refused notice leaves the time alone. The reloading flag is not set here, so the caller must
// follow with `beginReload`.
bool ImageThumbnailView11::acceptReload(double now) {
  if (m_isReloading) return false;
  if (now - m_lastReloadTimestamp < kReloadSpacing) return false;
  m_lastReloadTimestamp = now;
  return true;
}

void ImageThumbnailView11::setAngle(const QImage& image, double degrees) {
  m_angleSource = image.cacheKey();
  m_angle = degrees;
}

QImage ImageThumbnailView11::displayImage(const QImage& image, double rotationOverride) {
  const double by = m_angle + rotationOverride;
  if (image.isNull() || std::fmod(by, 360.0) == 0) return image;
  if (m_turnedSource != image.cacheKey() || m_turnedBy != by || m_turned.isNull()) {
    m_turned = turned(image, by);
    m_turnedSource = image.cacheKey();
    m_turnedBy = by;
  }
  return m_turned;
}

// Reload state and time stay, so the spacing still holds for the next picture.
void ImageThumbnailView11::forgetPicture() {
  m_angleSource = 0;
  m_angle = 0;
  m_turned = QImage();
  m_turnedSource = 0;
}
