// Palette and 1-bit pictures shrunk by every decode path look like a smooth
// scaling of their colours, as the same picture stored in full colour does:
// no stipple, no dither speckle.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <functional>
#include <optional>

#include "HandMadePng.h"
#include "TestSupport.h"
#include "platform/Dispatch.h"
#include "platform/ImageSource.h"
#include "services/images/PreviewDecoder.h"
#include "services/images/ThumbnailDecoders.h"
#include "services/images/ThumbnailService.h"

namespace {

constexpr int kWidth = 240, kHeight = 160;

QString writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return {};
  return path;
}

// How far `shown` is from a smooth scaling of `full` to its size: the mean
// and the largest difference of a colour channel.
struct Distance {
  double mean = 0;
  int largest = 0;
};
Distance distance(const QImage& shown, const QImage& full) {
  const QImage a = shown.convertToFormat(QImage::Format_RGB32);
  const QImage b = full.convertToFormat(QImage::Format_RGB32)
                       .scaled(a.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  Distance d;
  qint64 sum = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      for (const int diff : {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q)}) {
        sum += std::abs(diff);
        d.largest = std::max(d.largest, std::abs(diff));
      }
    }
  d.mean = double(sum) / (3.0 * a.width() * a.height());
  return d;
}

// A grid cell's thumbnail, made afresh by the thumbnail service.
QImage gridCell(const QString& path) {
  ThumbnailService::Request r;
  r.path = path;
  r.force = true;
  std::optional<QImage> made;
  ThumbnailService::shared().request(r, [&made](const ThumbnailService::Result& result) {
    Dispatch::mainAsync([&made, image = result.image] { made = image; });
  });
  if (!TestSupport::waitUntil([&] { return made.has_value(); })) return {};
  return *made;
}

// The ways a picture is shrunk for the screen: the repertoire's waterfall,
// the grids' thumbnails, the flow's cards and the previews.
struct Path {
  const char* name;
  std::function<QImage(const QString&)> shrink;
};
const Path kPaths[] = {
    {"waterfall", [](const QString& p) { return ThumbnailDecoders::favouriteFrame(p, QSize(60, 40), 0); }},
    {"grid", gridCell},
    {"flow", [](const QString& p) { return ThumbnailDecoders::upright(p, 90); }},
    {"preview", [](const QString& p) { return PreviewDecoder::decode(p, 100).image; }},
};

}  // namespace

TEST(PaletteScaling, PalettePicturesShrinkLikeTheirColours) {
  const QString dir = TestSupport::makeTempDir(QStringLiteral("palette"));
  for (const int bits : {1, 2, 4, 8}) {
    SCOPED_TRACE(bits);
    // A checkerboard of 2x2 cells, each a colour of a full palette at random;
    // 1 bit: black and white, the stipple's worst case.
    QRandomGenerator random{quint32(bits)};
    const int entries = 1 << bits;
    QList<QRgb> palette;
    for (int i = 0; i < entries; ++i)
      palette << (bits == 1 ? (i ? qRgb(255, 255, 255) : qRgb(0, 0, 0))
                            : qRgb(random.bounded(256), random.bounded(256), random.bounded(256)));
    QList<int> cells;
    for (int i = 0; i < (kWidth / 2) * (kHeight / 2); ++i) cells << random.bounded(entries);
    const auto index = [&](int x, int y) { return cells[(y / 2) * (kWidth / 2) + x / 2]; };
    const QString indexed = writeFile(dir + QStringLiteral("/p%1.png").arg(bits),
                                      TestSupport::handMadePng(kWidth, kHeight, 3, bits, palette, index));
    ASSERT_FALSE(indexed.isEmpty());
    // Its decoded colours, and the same picture stored in full colour.
    const QImage full = QImage(indexed).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(full.size(), QSize(kWidth, kHeight));
    ASSERT_EQ(full.pixel(3, 1), palette[index(3, 1)]);
    const QString truecolour = dir + QStringLiteral("/t%1.png").arg(bits);
    ASSERT_TRUE(full.save(truecolour, "PNG"));

    for (const Path& path : kPaths) {
      SCOPED_TRACE(path.name);
      for (const QString& file : {truecolour, indexed}) {
        SCOPED_TRACE(file.toStdString());
        const QImage shown = path.shrink(file);
        ASSERT_FALSE(shown.isNull());
        ASSERT_LT(shown.width(), kWidth);
        const Distance d = distance(shown, full);
        EXPECT_LT(d.mean, 2.0);
        EXPECT_LE(d.largest, 16);
      }
    }
  }
}
