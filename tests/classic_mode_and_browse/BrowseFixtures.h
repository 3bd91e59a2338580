/*
 * Makes numbered JPEG pictures on disk for browse tests, and the matching file name lists for
 * tests that need no files. The folder maker calls the picture writer once per number, and both
 * name builders use the same pattern, so a list lines up with a folder of equal count.
 */
#pragma once
#include <QColor>
#include <QDir>
#include <QFont>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QString>
#include <QStringList>

#include "AllowBlocking.h"
#include "TestSupport.h"
#include "platform/ImageMetadataWriter.h"

namespace BrowseFixtures {

// A real JPEG: a colour field with its number written large, so screenshots
// show which picture is where.
inline bool writeJpeg(const QString& path, int number, QSize size = QSize(640, 427), int orientation = 0) {
  QImage img(size, QImage::Format_RGB32);
  // Steps the hue by 37 degrees so neighbours differ: 9 gives 333, 10 wraps from 370 to 10.
  img.fill(QColor::fromHsv((number * 37) % 360, 140, 210));
  {
    // The inner scope ends the painter before the image is encoded.
    QPainter p(&img);
    p.setPen(Qt::white);
    QFont f;
    f.setPixelSize(size.height() / 3);
    f.setBold(true);
    p.setFont(f);
    p.drawText(img.rect(), Qt::AlignCenter, QString::number(number));
    p.fillRect(QRect(0, 0, size.width() / 6, size.height() / 6), Qt::black);  // marks the stored top-left
  }
  QImageWriter writer(path, "jpeg");
  writer.setQuality(80);
  if (!writer.write(img)) return false;
  // The tag goes into the finished file, so this must follow the write; the pixels stay unrotated.
  if (orientation > 0) return AllowBlocking::call([&] { return ImageMetadataWriter::writeOrientation(path, orientation); });
  return true;
}

// A folder of `count` JPEGs named IMG_0001.JPG ...
inline QString makeJpegFolder(int count, const QString& hint = QStringLiteral("shoot"), QSize size = QSize(640, 427)) {
  const QString dir = TestSupport::makeTempDir(hint);
  for (int i = 1; i <= count; ++i)
    writeJpeg(QDir(dir).filePath(QStringLiteral("IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0'))), i, size);
  return dir;
}

// Touches no disk; index 0 holds IMG_0001.JPG, and a count of 0 gives an empty list.
inline QStringList names(int count) {
  QStringList out;
  for (int i = 1; i <= count; ++i) out << QStringLiteral("IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0'));
  return out;
}

}  // namespace BrowseFixtures
