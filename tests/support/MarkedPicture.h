#pragma once
// A test picture whose four corners carry distinct colours, and the search
// for them in a grabbed frame: a picture drawn whole shows all four inside
// its pane; one cut by a neighbour or by the pane's edge loses some.
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QString>
#include <QStringList>
#include <cstdlib>

#include "platform/ImageMetadataWriter.h"

namespace MarkedPicture {

struct Corner {
  const char* name;
  QColor color;
};

// Top left, top right, bottom left, bottom right, as the picture is stored.
inline const Corner* corners() {
  static const Corner c[4] = {{"TL", QColor(235, 20, 20)},
                              {"TR", QColor(20, 205, 40)},
                              {"BL", QColor(25, 60, 235)},
                              {"BR", QColor(245, 225, 15)}};
  return c;
}

// The picture: grey, each corner a block a sixth of each side.
inline QImage make(QSize size) {
  QImage img(size, QImage::Format_RGB32);
  img.fill(QColor(128, 128, 128));
  QPainter p(&img);
  const int w = std::max(1, size.width() / 6), h = std::max(1, size.height() / 6);
  const QRect blocks[4] = {{0, 0, w, h},
                           {size.width() - w, 0, w, h},
                           {0, size.height() - h, w, h},
                           {size.width() - w, size.height() - h, w, h}};
  for (int i = 0; i < 4; ++i) p.fillRect(blocks[i], corners()[i].color);
  return img;
}

// Saved as a JPEG, with an EXIF orientation when it is not 1.
inline bool save(const QString& path, QSize size, int orientation = 1) {
  if (!make(size).save(path, "JPG", 95)) return false;
  return orientation <= 1 || ImageMetadataWriter::writeOrientation(path, orientation);
}

inline bool near(QRgb pixel, const QColor& c) {
  return std::abs(qRed(pixel) - c.red()) <= 50 && std::abs(qGreen(pixel) - c.green()) <= 50 &&
         std::abs(qBlue(pixel) - c.blue()) <= 50;
}

// The corners of which `frame` shows no patch (three pixels wide and tall)
// inside `area`.
inline QStringList missing(const QImage& frame, const QRect& area) {
  const QImage img = frame.convertToFormat(QImage::Format_RGB32);
  const QRect r = area.intersected(img.rect());
  bool seen[4] = {false, false, false, false};
  const auto at = [&](int x, int y) { return reinterpret_cast<const QRgb*>(img.constScanLine(y))[x]; };
  for (int y = r.top() + 1; y < r.bottom(); ++y)
    for (int x = r.left() + 1; x < r.right(); ++x)
      for (int i = 0; i < 4; ++i) {
        const QColor c = corners()[i].color;
        if (seen[i] || !near(at(x, y), c)) continue;
        seen[i] = near(at(x - 1, y - 1), c) && near(at(x + 1, y + 1), c) && near(at(x + 1, y - 1), c) &&
                  near(at(x - 1, y + 1), c);
      }
  QStringList out;
  for (int i = 0; i < 4; ++i)
    if (!seen[i]) out << QString::fromLatin1(corners()[i].name);
  return out;
}

}  // namespace MarkedPicture
