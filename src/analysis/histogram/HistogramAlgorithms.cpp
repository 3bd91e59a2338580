#include "analysis/histogram/HistogramAlgorithms.h"

#include <QFileInfo>
#include <QPainter>
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <vector>

#include "platform/ImageSource.h"
#include "platform/Log.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

struct Stages {
  double src = 0, img = 0;
};

// Counts an upright decoded picture: steps from the conversion buffer on.
std::optional<HistogramData> countPicture(const QImage& picture, int binCount, Clock::time_point start,
                                          const Stages& stages, const QString& name) {
  if (binCount < 1) return std::nullopt;
  const int w = picture.width();
  const int h = picture.height();
  if (w < 1 || h < 1) return std::nullopt;

  // A zero-filled premultiplied RGBA buffer (bytes R, G, B, A); drawing over
  // it turns transparent pixels black, whatever colour they stored.
  auto t0 = Clock::now();
  QImage buffer(w, h, QImage::Format_RGBA8888_Premultiplied);
  if (buffer.isNull()) return std::nullopt;
  buffer.fill(0);
  auto t1 = Clock::now();
  {
    QPainter painter(&buffer);
    painter.drawImage(QRect(0, 0, w, h), picture);
  }
  auto t2 = Clock::now();

  // One pass, every pixel; the bin of each byte value comes from a table.
  std::array<int, 256> binOf{};
  for (int v = 0; v < 256; ++v) binOf[size_t(v)] = std::min(binCount - 1, v * binCount / 256);
  std::vector<qint64> red(size_t(binCount), 0), green(size_t(binCount), 0), blue(size_t(binCount), 0);
  const uchar* bytes = buffer.constBits();
  const qsizetype length = buffer.sizeInBytes();
  for (qsizetype i = 0; i + 2 < length; i += 4) {
    ++red[size_t(binOf[bytes[i]])];
    ++green[size_t(binOf[bytes[i + 1]])];
    ++blue[size_t(binOf[bytes[i + 2]])];
  }
  HistogramData data;
  data.binCount = binCount;
  data.red.reserve(binCount);
  data.green.reserve(binCount);
  data.blue.reserve(binCount);
  for (int b = 0; b < binCount; ++b) {
    data.red.append(double(red[size_t(b)]));
    data.green.append(double(green[size_t(b)]));
    data.blue.append(double(blue[size_t(b)]));
  }
  auto t3 = Clock::now();
  const double loop = seconds(t2, t3);
  const qsizetype pixels = length / 4;
  Log::line(QString::asprintf("PERF-HISTOGRAM-v01a-loop: pixels=%d, processed=%d, time=%.3fs, avg=%.1fns/pixel",
                              int(pixels), int(pixels), loop, loop * 1e9 / double(pixels)));

  qint64 peak = 0;
  for (const auto* channel : {&red, &green, &blue})
    if (!channel->empty()) peak = std::max(peak, *std::max_element(channel->begin(), channel->end()));
  data.maxValue = double(peak);
  auto t4 = Clock::now();

  Log::line(QString::asprintf(
      "PERF-HISTOGRAM-v01a: src=%.3fs, img=%.3fs, ctx=%.3fs, draw=%.3fs, loop=%.3fs, max=%.3fs, total=%.3fs (%s)",
      stages.src, stages.img, seconds(t0, t1), seconds(t1, t2), loop, seconds(t3, t4), seconds(start, t4),
      name.toUtf8().constData()));
  return data;
}

}  // namespace

std::optional<HistogramData> computeHistogramV01a(const QString& path, int binCount) {
  const auto start = Clock::now();
  const QString name = QFileInfo(path).fileName();
  Stages stages;
  ImageSource source(path);
  if (!source.isValid()) return std::nullopt;
  source.properties();  // the header read, timed apart from the decode
  auto t1 = Clock::now();
  stages.src = seconds(start, t1);
  // The picture's own pixels: an EXIF or HEIF thumbnail may predate an edit.
  const QImage picture =
      source.thumbnail(kHistogramMaxPixelSize, true, ImageSource::EmbeddedThumbnails::ignore);
  auto t2 = Clock::now();
  stages.img = seconds(t1, t2);
  if (picture.isNull()) return std::nullopt;
  return countPicture(picture, binCount, start, stages, name);
}

std::optional<HistogramData> computeHistogramV01a(const QImage& image, int binCount) {
  if (image.isNull()) return std::nullopt;
  return countPicture(image, binCount, Clock::now(), Stages{}, QString());
}

QVector<double> smoothHistogram(const QVector<double>& values) {
  static constexpr double kKernel[5] = {0.06136, 0.24477, 0.38774, 0.24477, 0.06136};
  const qsizetype n = values.size();
  if (n < 5) return values;
  QVector<double> out(n);
  for (qsizetype i = 0; i < n; ++i) {
    double sum = 0, weight = 0;
    for (int k = -2; k <= 2; ++k) {
      const qsizetype j = i + k;
      if (j < 0 || j >= n) continue;
      sum += kKernel[k + 2] * values[j];
      weight += kKernel[k + 2];
    }
    out[i] = sum / weight;
  }
  return out;
}

QVector<double> applyLogGamma(const QVector<double>& values) {
  if (values.isEmpty()) return values;
  QVector<double> logs(values.size());
  double peak = 0;
  for (qsizetype i = 0; i < values.size(); ++i) {
    logs[i] = std::log1p(values[i]);
    peak = i == 0 ? logs[i] : std::max(peak, logs[i]);
  }
  if (!(peak > 0)) return values;
  for (double& v : logs) v = std::pow(v / peak, 0.65);
  return logs;
}

QVector<double> normalizeToPeak(const QVector<double>& values) {
  if (values.isEmpty()) return values;
  const double peak = *std::max_element(values.begin(), values.end());
  if (!(peak > 0)) return values;
  QVector<double> out(values.size());
  for (qsizetype i = 0; i < values.size(); ++i) out[i] = values[i] / peak;
  return out;
}

QVector<double> normalizeChannel(const QVector<double>& values, double maxValue) {
  QVector<double> out(values.size(), 0.0);
  if (maxValue > 0)
    for (qsizetype i = 0; i < values.size(); ++i) out[i] = values[i] / maxValue;
  return out;
}

HistogramEnhancedData computeHistogramV01b(const QVector<double>& red, const QVector<double>& green,
                                           const QVector<double>& blue, double maxValue) {
  auto display = [](const QVector<double>& c) {
    return c.isEmpty() ? c : normalizeToPeak(applyLogGamma(smoothHistogram(c)));
  };
  HistogramEnhancedData out;
  out.displayRed = display(red);
  out.displayGreen = display(green);
  out.displayBlue = display(blue);
  out.normalizedRed = normalizeChannel(red, maxValue);
  out.normalizedGreen = normalizeChannel(green, maxValue);
  out.normalizedBlue = normalizeChannel(blue, maxValue);
  out.maxValue = maxValue;
  return out;
}
