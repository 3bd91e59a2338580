#pragma once
#include <QImage>
#include <QString>

// Drawing operations that turn a stored image upright. (Upright thumbnails
// of files: ThumbnailDecoders::upright.)
struct ImageRotateBMP {
  // The file's EXIF/TIFF orientation; 1 when it cannot be read.
  static quint32 orientation(const QString& path);
  // 1..8 as EXIF defines them (5 transpose, 7 transverse); anything else as is.
  static QImage applyOrientation(const QImage& image, quint32 orientation);
};

struct ImageRotateJPG {
  static QImage applyExifOrientation(const QImage& image, quint32 orientation);
};
