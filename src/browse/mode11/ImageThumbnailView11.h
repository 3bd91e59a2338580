#pragma once
#include <QImage>
#include <QString>
#include <QVariantMap>

#include "browse/common/ThumbnailCellPainter.h"

// One cell of the creative grid, as the grid keeps it per listed file: the
// shared painted cell in the dark palette, turned by its file's display
// rotation on top of the thumbnail's own angle, and the rule by which it
// answers a notice that its thumbnail changed on disk (never while its own
// reload runs, at most once per 0.2 s). It holds no image of its own beyond
// the turned copy of the one it last drew.
class ImageThumbnailView11 {
 public:
  static constexpr double kReloadSpacing = 0.2;  // seconds

  static ThumbnailCellPainter::Palette palette() { return ThumbnailCellPainter::darkPalette(); }
  // True when the notice's "filePath" is a string naming exactly this file.
  static bool namesFile(const QVariantMap& userInfo, const QString& fullImagePath);
  // `image` turned clockwise about its centre by `degrees`.
  static QImage turned(const QImage& image, double degrees);

  bool isReloading() const { return m_isReloading; }
  double lastReloadTimestamp() const { return m_lastReloadTimestamp; }

  // A notice for this file at `now` (seconds since 1970): true, and the time
  // kept, when it starts a reload.
  bool acceptReload(double now);
  void beginReload() { m_isReloading = true; }
  // The reload's result arrived (a picture or none).
  void finishReload() { m_isReloading = false; }
  // The running request was dropped: it will never answer, so the cell must
  // not wait for it or it would never reload again.
  void cancelRequest() { m_isReloading = false; }

  // The angle that came with the thumbnail, asked of the cache once per
  // picture; forgotten when a reload starts.
  bool knowsAngleOf(const QImage& image) const { return m_angleSource == image.cacheKey() && !image.isNull(); }
  void setAngle(const QImage& image, double degrees);
  double angle() const { return m_angle; }

  // The picture as drawn: turned by its angle plus `rotationOverride`,
  // the turned copy kept while picture and turn stay the same.
  QImage displayImage(const QImage& image, double rotationOverride);

  void forgetPicture();

 private:
  bool m_isReloading = false;
  double m_lastReloadTimestamp = 0;
  qint64 m_angleSource = 0;
  double m_angle = 0;
  qint64 m_turnedSource = 0;
  double m_turnedBy = 0;
  QImage m_turned;
};
