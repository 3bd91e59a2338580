#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <cmath>
#include <vector>

#include "platform/ImageSourcePrivate.h"

// Scaled decoding and reduction of decoded pictures.

namespace imagesource {

bool isPaletteFormat(QImage::Format format) {
  return format == QImage::Format_Mono || format == QImage::Format_MonoLSB || format == QImage::Format_Indexed8;
}

QImage fullColour(const QImage& image) {
  if (!isPaletteFormat(image.format())) return image;
  return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
}

QSize fitInside(QSize size, int maxPixelSize) {
  if (size.isEmpty() || maxPixelSize <= 0) return size;
  const int longSide = std::max(size.width(), size.height());
  if (longSide <= maxPixelSize) return size;
  const double f = double(maxPixelSize) / longSide;
  return QSize(std::max(1, int(std::lround(size.width() * f))), std::max(1, int(std::lround(size.height() * f))));
}

// Averages k x k blocks; reads every source pixel once. Big reductions go
// through this before the (much slower) smooth scaling does the last step.
static QImage boxShrink(const QImage& source, int k) {
  QImage src = source;
  const bool alpha = src.hasAlphaChannel();
  if (src.format() != QImage::Format_RGB32 && src.format() != QImage::Format_ARGB32_Premultiplied)
    src = src.convertToFormat(alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
  const int w = src.width() / k, h = src.height() / k;
  if (w < 1 || h < 1) return source;
  QImage out(w, h, src.format());
  std::vector<quint32> sums(size_t(w) * 4);
  const quint32 area = quint32(k) * quint32(k);
  for (int oy = 0; oy < h; ++oy) {
    std::fill(sums.begin(), sums.end(), 0u);
    for (int dy = 0; dy < k; ++dy) {
      const QRgb* line = reinterpret_cast<const QRgb*>(src.constScanLine(oy * k + dy));
      for (int ox = 0; ox < w; ++ox) {
        quint32* s = &sums[size_t(ox) * 4];
        const QRgb* p = line + ox * k;
        for (int dx = 0; dx < k; ++dx) {
          const QRgb v = p[dx];
          s[0] += (v >> 24) & 0xff;
          s[1] += (v >> 16) & 0xff;
          s[2] += (v >> 8) & 0xff;
          s[3] += v & 0xff;
        }
      }
    }
    QRgb* o = reinterpret_cast<QRgb*>(out.scanLine(oy));
    for (int ox = 0; ox < w; ++ox) {
      const quint32* s = &sums[size_t(ox) * 4];
      o[ox] = ((s[0] / area) << 24) | ((s[1] / area) << 16) | ((s[2] / area) << 8) | (s[3] / area);
    }
  }
  return out;
}

QImage scaledToFit(const QImage& source, int maxPixelSize) {
  if (source.isNull()) return source;
  const QImage image = fullColour(source);
  const QSize target = fitInside(image.size(), maxPixelSize);
  if (target == image.size()) return image;
  const int most = std::min(image.width() / target.width(), image.height() / target.height());
  int k = most / 2;
  // Qt hands a smooth scale of this many source pixels or more to its shared
  // pool, where a thumbnail's rows would queue ahead of the selected
  // picture's. A small picture shrinks as far as it can and stays on this
  // thread.
  constexpr qint64 kSharedPoolSplitPixels = 2 * 65536;
  const auto area = [&image](int by) { return qint64(image.width() / by) * (image.height() / by); };
  if (k < 1 || area(k) >= kSharedPoolSplitPixels) {
    if (most >= 2 && area(most) < kSharedPoolSplitPixels) k = most;
  }
  const QImage start = k >= 2 ? boxShrink(image, k) : image;
  return start.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// The part of an embedded thumbnail that shows the main image: cameras pad
// 3:2 pictures with black bars to fill a 160x120 thumbnail.
static QRect contentRect(QSize thumb, QSize main) {
  const QRect full(QPoint(0, 0), thumb);
  if (main.isEmpty() || thumb.isEmpty()) return full;
  const double a = double(main.width()) / main.height();
  const double t = double(thumb.width()) / thumb.height();
  if (std::abs(t / a - 1.0) < 0.03) return full;
  if (t > a) {
    const int w = std::max(1, int(std::lround(thumb.height() * a)));
    return QRect((thumb.width() - w) / 2, 0, w, thumb.height());
  }
  const int h = std::max(1, int(std::lround(thumb.width() / a)));
  return QRect(0, (thumb.height() - h) / 2, thumb.width(), h);
}

// True when everything of `image` outside `keep` is one flat dark colour.
static bool outsideIsBars(const QImage& image, const QRect& keep) {
  const QImage img = image.convertToFormat(QImage::Format_RGB32);
  int minV = 255, maxV = 0;
  for (int y = 0; y < img.height(); ++y) {
    const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
    for (int x = 0; x < img.width(); ++x) {
      if (keep.contains(x, y)) continue;
      const int v = qGray(line[x]);
      minV = std::min(minV, v);
      maxV = std::max(maxV, v);
    }
  }
  return maxV - minV <= 24 && maxV <= 64;
}

// About 3 bytes a pixel of the whole picture, whatever the output's size.
bool isProgressiveJpeg(const QByteArray& b) {
  qint64 pos = 2;
  while (pos + 4 <= b.size() && quint8(b[pos]) == 0xFF) {
    const quint8 marker = quint8(b[pos + 1]);
    if (marker == 0xFF) {
      ++pos;
      continue;
    }
    if (marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE) return true;
    if ((marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) || marker == 0xDA)
      return false;
    pos += 2 + ((quint8(b[pos + 2]) << 8) | quint8(b[pos + 3]));
  }
  return false;
}

QSize encodedSize(const QByteArray& data) {
  QBuffer buffer;
  buffer.setData(data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  return reader.size();
}

// An embedded picture whose shape is not the sensor's is usable only padded
// with bars (a camera's small thumbnail); whether it is, its pixels tell.
// Larger than this, they are looked at in a reduced read before the picture
// is decoded whole, and one that cannot be read reduced is not decoded at all.
constexpr qint64 kPaddedWholeDecodePixels = 1'000'000;

// Whether `data`, stated as `size`, holds its content at `content` with flat
// dark bars around it, judged from a read at most 256 pixels on its long side.
static bool barsAroundInReducedRead(const QByteArray& data, QSize size, const QRect& content) {
  QBuffer buffer;
  buffer.setData(data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAutoTransform(false);
  const QSize reduced = fitInside(size, 256);
  reader.setScaledSize(reduced);
  const QImage img = fullColour(reader.read());
  if (img.isNull()) return false;
  const double fx = double(img.width()) / size.width(), fy = double(img.height()) / size.height();
  // A pixel's edge on each side: a reduced read blurs the border between picture and bar.
  const QRect inReduced(int(std::floor(content.x() * fx)) - 1, int(std::floor(content.y() * fy)) - 1,
                        int(std::ceil(content.width() * fx)) + 2, int(std::ceil(content.height() * fy)) + 2);
  return outsideIsBars(img, inReduced);
}

// Decodes an embedded picture so that its content (bars removed) is at most
// `maxPixelSize` on the long side; null when its content is smaller than
// `minLongSide`, it is over the budget or it cannot be decoded.
QImage decodeEmbedded(Embedded& e, QSize mainSize, int maxPixelSize, int minLongSide, const QString& label) {
  if (e.size.isEmpty()) return {};
  // No camera embeds a preview this large: a hostile file, not worth fetching.
  if (qint64(e.size.width()) * e.size.height() > ImageSource::pixelBudget() / 4) return {};
  QBuffer buffer;
  buffer.setData(e.bytes());
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAutoTransform(false);
  // The size the container gave is only a hint: the stream's own header says
  // what the decoder will allocate, and is budgeted as that file alone would be.
  const QSize stated = reader.size();
  const bool scales = reader.format() == "jpeg" && !isProgressiveJpeg(e.data.left(512 * 1024));
  if (!streamWithinBudget(label, stated, maxPixelSize > 0 && !scales, nullptr)) return {};
  e.size = stated;
  const QRect content = contentRect(e.size, mainSize);
  const int contentLong = std::max(content.width(), content.height());
  if (contentLong < minLongSide) return {};
  // Not the sensor's shape: only bars would make it usable. A large one is
  // looked at reduced first (a baseline JPEG reads small cheaply), never
  // decoded whole to be thrown away.
  if (content.size() != e.size && qint64(e.size.width()) * e.size.height() > kPaddedWholeDecodePixels &&
      !(scales && barsAroundInReducedRead(e.data, e.size, content)))
    return {};
  const double f = maxPixelSize > 0 && contentLong > maxPixelSize ? double(maxPixelSize) / contentLong : 1.0;
  if (f < 1.0 && !isPaletteFormat(reader.imageFormat()))
    reader.setScaledSize(QSize(std::max(1, int(std::lround(e.size.width() * f))),
                               std::max(1, int(std::lround(e.size.height() * f)))));
  QImage img = fullColour(reader.read());
  if (img.isNull()) return {};
  if (content.size() != e.size) {
    const QRect scaled(int(std::lround(content.x() * f)), int(std::lround(content.y() * f)),
                       std::max(1, int(std::lround(content.width() * f))),
                       std::max(1, int(std::lround(content.height() * f))));
    if (!outsideIsBars(img, scaled)) return {};  // squeezed, not padded: not usable
    img = img.copy(scaled.intersected(img.rect()));
  }
  return scaledToFit(img, maxPixelSize);
}

QImage fromRgbBuffer(const unsigned char* data, int width, int height, int bytesPerLine, bool alpha) {
  QImage wrapped(data, width, height, bytesPerLine, alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
  return wrapped.copy();
}

}  // namespace imagesource

namespace {

// Set on a thread whose decode was cut short on purpose: the JPEG reader's
// "premature end of data" warning is then expected, not news.
thread_local bool t_readCut = false;
QtMessageHandler g_previousHandler = nullptr;

void quietCutReads(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (t_readCut && context.category && std::strcmp(context.category, "qt.gui.imageio.jpeg") == 0) return;
  if (g_previousHandler) g_previousHandler(type, context, message);
}

// The file as the reader sees it: reads fail once the flag is up, so the
// decoder runs out of data and stops instead of finishing a picture nobody
// will look at.
class CancellableFile : public QFile {
 public:
  CancellableFile(const QString& path, const std::atomic<bool>* cancel) : QFile(path), m_cancel(cancel) {
    static std::once_flag installed;
    if (cancel) std::call_once(installed, [] { g_previousHandler = qInstallMessageHandler(quietCutReads); });
    t_readCut = false;
  }

 protected:
  qint64 readData(char* data, qint64 maxSize) override {
    if (m_cancel && m_cancel->load(std::memory_order_relaxed)) {
      t_readCut = true;
      return -1;
    }
    return QFile::readData(data, maxSize);
  }

 private:
  const std::atomic<bool>* m_cancel;
};

}  // namespace

QImage ImageSource::Private::readerDecode(int maxPixelSize, bool fast, bool keepPalette) {
  CancellableFile file(path, cancel);
  if (!file.open(QIODevice::ReadOnly)) {
    error = file.errorString();
    return {};
  }
  QImageReader reader(&file, imagesource::qtFormatName(format));
  reader.setAutoTransform(false);
  const QSize size = reader.size();
  // Only baseline JPEG decodes straight to the reduced size; every other
  // reader holds the whole picture first.
  bool holdsWhole = format != Format::jpeg;
  if (!holdsWhole) {
    QFile head(path);
    holdsWhole = head.open(QIODevice::ReadOnly) && imagesource::isProgressiveJpeg(head.read(512 * 1024));
  }
  if (!imagesource::streamWithinBudget(path, size, maxPixelSize > 0 && holdsWhole, &error)) return {};
  // A palette picture comes back from a scaled read still in its palette,
  // dithered: it is read whole and scaled in full colour below.
  // A reader that cannot decode at a size has Qt scale the whole picture
  // smoothly, over its shared pool: read whole, then shrink it here.
  if (maxPixelSize > 0 && size.isValid() && !imagesource::isPaletteFormat(reader.imageFormat()) &&
      reader.supportsOption(QImageIOHandler::ScaledSize)) {
    const QSize target = imagesource::fitInside(size, maxPixelSize);
    if (target != size) reader.setScaledSize(target);
  }
  if (fast) reader.setQuality(49);  // JPEG: fast IDCT and plain upsampling; nobody sees it at thumbnail size
  QImage img = reader.read();
  if (cancel && cancel->load()) {
    error = QStringLiteral("cancelled");
    return {};
  }
  if (img.isNull()) {
    error = reader.errorString();
    return {};
  }
  if (maxPixelSize > 0) return imagesource::scaledToFit(img, maxPixelSize);
  return keepPalette ? img : imagesource::fullColour(img);
}
