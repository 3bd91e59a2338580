#pragma once
#include <QByteArray>
#include <QString>
#include <optional>

#include "browse/common/PreviewImage.h"

class PreviewPreloadService;

// Creative mode's preview picture: the dark modes' picture on black at 0.9,
// turned by the user's display rotation of the file (degrees, clockwise) on
// top of its EXIF orientation. The fit counts that rotation in its
// quarter-turn test, so a RAW turned by rotate-left is shown upright and
// undistorted.
class PreviewImageView11 : public PreviewImage {
  Q_OBJECT
 public:
  explicit PreviewImageView11(PreviewPreloadService& preloadService, QWidget* parent = nullptr);
  // A view for one selection; it loads once it is first shown, at the size
  // its layout gave it.
  PreviewImageView11(const QString& imageFileName, const QString& folderPath,
                     const std::optional<QByteArray>& folderBookmarkData, PreviewPreloadService& preloadService,
                     int currentIndex, double rotationOverride, QWidget* parent = nullptr);

  static Style style();

  // Turns the picture in place: nothing is loaded again.
  void setRotationOverride(double degrees) { setExtraRotation(degrees); }
  double rotationOverride() const { return extraRotation(); }
  // The turn on screen: the picture's own angle plus the override.
  double displayAngle() const { return rotationAngle() + rotationOverride(); }

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  struct Pending {
    QString fileName;
    QString folderPath;
    std::optional<QByteArray> bookmarkData;
    int index = -1;
  };
  std::optional<Pending> m_pending;
};
