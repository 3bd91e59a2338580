#pragma once
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QStringList>

// Small real picture files for the folder tools.
namespace IndexToolsFixtures {

// A JPEG of `size` in `color`, with a white block in its bottom-right corner
// so a cut-out strip is not plain.
inline QString writeJpeg(const QString& folder, const QString& name, QSize size, QColor color = Qt::darkCyan) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(color);
  if (size.width() > 4 && size.height() > 4) {
    QPainter p(&image);
    p.fillRect(QRect(size.width() * 8 / 10, size.height() * 95 / 100, size.width() / 10, size.height() / 50 + 1), Qt::white);
  }
  const QString path = QDir(folder).filePath(name);
  image.save(path, "JPEG", 90);
  return path;
}

inline void touch(const QString& path, const QByteArray& bytes = "x") {
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write(bytes);
}

inline QStringList filesIn(const QString& folder) {
  QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
  return names;
}

}  // namespace IndexToolsFixtures
