#pragma once
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QString>

#include "AllowBlocking.h"
#include "TestSupport.h"
#include "platform/ImageMetadataWriter.h"

namespace CardsFixtures {

// The upright reference: four quadrants, red top-left, green top-right,
// blue bottom-left, yellow bottom-right; 60 wide, 40 high.
inline QImage upright(int w = 60, int h = 40) {
  QImage u(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool right = x >= w / 2, bottom = y >= h / 2;
      u.setPixelColor(x, y, bottom ? (right ? Qt::yellow : Qt::blue) : (right ? Qt::green : Qt::red));
    }
  return u;
}

// The pixels a camera stores so that EXIF `orientation` shows `display`
// upright, by the EXIF definition of where row 0 and column 0 go.
inline QImage storedFor(const QImage& display, int orientation) {
  const int dw = display.width(), dh = display.height();
  const bool swap = orientation >= 5 && orientation <= 8;
  const int sw = swap ? dh : dw, sh = swap ? dw : dh;
  QImage s(sw, sh, QImage::Format_RGB32);
  for (int y = 0; y < dh; ++y)
    for (int x = 0; x < dw; ++x) {
      int sx = x, sy = y;
      switch (orientation) {
        case 2: sx = sw - 1 - x; break;
        case 3: sx = sw - 1 - x; sy = sh - 1 - y; break;
        case 4: sy = sh - 1 - y; break;
        case 5: sx = y; sy = x; break;                        // transpose
        case 6: sx = y; sy = sh - 1 - x; break;               // turn clockwise to show
        case 7: sx = sw - 1 - y; sy = sh - 1 - x; break;      // transverse
        case 8: sx = sw - 1 - y; sy = x; break;               // turn counter-clockwise to show
        default: break;
      }
      s.setPixelColor(sx, sy, display.pixelColor(x, y));
    }
  return s;
}

// A JPEG (or TIFF by suffix) whose stored pixels and orientation tag show the reference upright.
inline bool orientedFile(const QString& path, int orientation) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  if (!storedFor(upright(), orientation).save(path, nullptr, 100)) return false;
  ScopedAllowBlockingForTesting fixture;
  return ImageMetadataWriter::writeOrientation(path, orientation);
}

// Which quadrant colours an image shows, read at the quadrant centres.
inline QString quadrants(const QImage& image) {
  if (image.isNull()) return QStringLiteral("null");
  auto name = [&](double fx, double fy) {
    const QColor c = image.pixelColor(int(image.width() * fx), int(image.height() * fy));
    if (c.red() > 180 && c.green() > 180 && c.blue() < 90) return QStringLiteral("Y");
    if (c.red() > 180 && c.green() < 90 && c.blue() < 90) return QStringLiteral("R");
    if (c.green() > 180 && c.red() < 90 && c.blue() < 90) return QStringLiteral("G");
    if (c.blue() > 180 && c.red() < 90 && c.green() < 90) return QStringLiteral("B");
    return QStringLiteral("?");
  };
  return name(0.25, 0.25) + name(0.75, 0.25) + name(0.25, 0.75) + name(0.75, 0.75);
}

}  // namespace CardsFixtures
