#pragma once
#include <QImage>
#include <QSize>
#include <QString>

class GridThumbnailLoader;

// Small upright thumbnails read straight from image files, for the flow's
// cards, the board composer and the roll index images. Decoded at the asked
// size; nothing is cached here (callers that redraw keep their own copy).
// Every failure gives a null image. Safe on any thread.
struct FlowThumbnailService {
  // BMP and TIFF (any case) take the bitmap path, everything else the general one.
  static QImage loadThumbnail(const QString& path, double maxPixelSize);
  // General path: the thumbnail as stored, turned upright when the file
  // states an orientation.
  static QImage thumbnail(const QString& path, double maxPixelSize);
  // The loader's cells read their thumbnails here, at that size: the body its
  // worker runs stays in the engine.
  static void feed(GridThumbnailLoader& loader, int maxPixelSize, const QString& cacheTag);
};

// Drawing operations that turn a stored image upright, and the BMP/TIFF path.
struct ImageRotateBMP {
  // The file's EXIF/TIFF orientation; 1 when it cannot be read.
  static quint32 orientation(const QString& path);
  // Rotated about its centre on a canvas that holds all of it; a positive
  // angle turns counter-clockwise on screen.
  static QImage rotate(const QImage& image, double degrees);
  static QImage flip(const QImage& image, bool horizontal, bool vertical);
  // 1..8 as EXIF defines them (5 transpose, 7 transverse); anything else as is.
  static QImage applyOrientation(const QImage& image, quint32 orientation);
  static QImage orientedBitmapThumbnail(const QString& path, double maxPixelSize);
};

struct ImageRotateJPG {
  static QImage applyExifOrientation(const QImage& image, quint32 orientation);
  // Width and height as given; for an orientation value above 8 the larger
  // side becomes the width.
  static QSize displaySize(const QString& path, int width, int height);
};
