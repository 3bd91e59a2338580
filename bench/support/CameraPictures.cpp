#include "CameraPictures.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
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

namespace {

QByteArray jpeg(const QImage& img, int quality) {
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  QImageWriter w(&buffer, "jpeg");
  w.setQuality(quality);
  w.write(img);
  return buffer.data();
}

// `main` with `preview` appended and, after the leading APPn segments (where
// cameras put it), an APP2 segment holding the MP index: a little-endian MP
// header, one IFD with the version, the number of pictures (2) and their
// MPEntry records (attribute, size, offset from the MP header; the primary
// picture's offset is 0).
QByteArray withMpfPreview(const QByteArray& main, const QByteArray& preview) {
  QByteArray h;
  auto u16 = [&](quint32 v) { h.append(char(v & 0xFF)).append(char(v >> 8 & 0xFF)); };
  auto u32 = [&](quint32 v) { u16(v & 0xFFFF), u16(v >> 16); };
  const quint32 entries = 8 + 2 + 3 * 12 + 4, headerSize = entries + 2 * 16, segment = 2 + 2 + 4 + headerSize;
  qint64 at = 2;
  while (at + 4 <= main.size() && quint8(main[at + 1]) >= 0xE0 && quint8(main[at + 1]) <= 0xEF)
    at += 2 + (quint8(main[at + 2]) << 8 | quint8(main[at + 3]));
  const quint32 mainSize = quint32(main.size()) + segment;
  h.append("II*\0", 4), u32(8), u16(3);
  u16(0xB000), u16(7), u32(4), h.append("0100");
  u16(0xB001), u16(4), u32(1), u32(2);
  u16(0xB002), u16(7), u32(32), u32(entries), u32(0);
  u32(0x20030000), u32(mainSize), u32(0), u32(0);                                        // representative primary
  u32(0x00010001), u32(quint32(preview.size())), u32(mainSize - quint32(at + 8)), u32(0);  // large thumbnail
  QByteArray app2("\xFF\xE2", 2);
  app2.append(char((segment - 2) >> 8)).append(char((segment - 2) & 0xFF)).append("MPF\0", 4).append(h);
  return main.left(at) + app2 + main.mid(at) + preview;
}

}  // namespace

// The noise is what makes camera files large and slow to decode.
void generateCamera(const QString& dir, int count, QSize size, const QString& sources, QSize preview) {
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
    QByteArray bytes = jpeg(img, 92);
    if (preview.isValid())
      bytes = withMpfPreview(bytes, jpeg(img.scaled(preview, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), 90));
    QFile f(QDir(dir).filePath(fileName(i)));
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
      std::fprintf(stderr, "  cannot write %s\n", qPrintable(f.fileName()));
      std::exit(1);
    }
  });
}

}  // namespace BenchPictures
