#include "CameraPictures.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QtConcurrent/QtConcurrentMap>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace BenchPictures {

QString fileName(int i) { return QStringLiteral("IMG_%1.JPG").arg(i, 5, 10, QLatin1Char('0')); }

int countJpegs(const QString& dir) {
  return int(QDir(dir).entryList({QStringLiteral("IMG_*.JPG")}, QDir::Files).size());
}

// The noise is what makes camera files large and slow to decode.
void generateCamera(const QString& dir, int count, QSize size, const QString& sources) {
  QList<QImage> photos;
  for (const QFileInfo& f : QDir(sources).entryInfoList({QStringLiteral("*.jpg")}, QDir::Files)) {
    if (f.size() < 50 * 1024) continue;  // drawings and icons are not photos
    QImage img(f.filePath());
    if (!img.isNull()) photos << img.convertToFormat(QImage::Format_RGB32);
  }
  if (photos.isEmpty()) {
    std::fprintf(stderr, "  no photos in %s (installed with opencv-doc by scripts/setup.sh)\n", qPrintable(sources));
    std::exit(1);
  }
  QList<int> numbers;
  for (int i = 1; i <= count; ++i)
    if (!QFileInfo::exists(QDir(dir).filePath(fileName(i)))) numbers << i;
  QtConcurrent::blockingMap(numbers, [&](int i) {
    const QImage& photo = photos[i % photos.size()];
    QImage img = photo.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    img = img.copy((img.width() - size.width()) / 2, (img.height() - size.height()) / 2, size.width(), size.height());
    QRandomGenerator rng{quint32(i)};
    for (int y = 0; y < img.height(); ++y) {
      QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(y));
      for (int x = 0; x < img.width(); ++x) {
        const quint32 r = rng.generate();
        // Roughly Gaussian (sum of two uniforms), about ten levels either way
        // per channel: what gives 8-10 MB at quality 92.
        auto n = [&](int shift) { return (int((r >> shift) & 0xF) + int((r >> (shift + 4)) & 0xF) - 15) * 3 / 2; };
        const QRgb v = line[x];
        line[x] = qRgb(std::clamp(qRed(v) + n(0), 0, 255), std::clamp(qGreen(v) + n(8), 0, 255),
                       std::clamp(qBlue(v) + n(16), 0, 255));
      }
    }
    QImageWriter w(QDir(dir).filePath(fileName(i)), "jpeg");
    w.setQuality(92);
    w.write(img);
  });
}

}  // namespace BenchPictures
