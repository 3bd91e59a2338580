#pragma once
#include <QImage>
#include <QString>
#include <QVector>
#include <optional>

// The basic histogram (v01a): red, green and blue counts of every pixel of an
// upright copy of the picture at most 1024 pixels on its long side.
struct HistogramData {
  QVector<double> red;    // pixels per bin; whole numbers
  QVector<double> green;
  QVector<double> blue;
  int binCount = 0;
  double maxValue = 0;    // largest single bin over the three channels

  bool operator==(const HistogramData&) const = default;
};

// The enhanced curves (v01b) derived from the v01a counts.
struct HistogramEnhancedData {
  QVector<double> displayRed;    // smoothed, log-gamma, peak scaled to 1
  QVector<double> displayGreen;
  QVector<double> displayBlue;
  QVector<double> normalizedRed;    // counts / maxValue (one scale for all)
  QVector<double> normalizedGreen;
  QVector<double> normalizedBlue;
  double maxValue = 0;

  bool operator==(const HistogramEnhancedData&) const = default;
};

// The long side v01a counts at.
inline constexpr int kHistogramMaxPixelSize = 1024;

// Decodes `path` at most 1024 pixels on its long side, orientation applied,
// from the image itself, never from an embedded thumbnail (RAW files: their
// camera preview), and counts it into `binCount` bins (at least 1). Nothing when the file
// cannot be decoded. Prints the two "PERF-HISTOGRAM-v01a" lines on success.
// Runs on any thread; never on the GUI thread in the application.
std::optional<HistogramData> computeHistogramV01a(const QString& path, int binCount);
// The same for a picture already decoded (counted at its own size; the timing
// lines name no file and give src and img as 0).
std::optional<HistogramData> computeHistogramV01a(const QImage& image, int binCount);

HistogramEnhancedData computeHistogramV01b(const QVector<double>& red, const QVector<double>& green,
                                           const QVector<double>& blue, double maxValue);

// Five-tap kernel, cut and renormalised at the ends; fewer than 5 values: as is.
QVector<double> smoothHistogram(const QVector<double>& values);
// log(1 + x) scaled to the largest log value, then ^0.65; all zero: as is.
QVector<double> applyLogGamma(const QVector<double>& values);
// Divided by the largest value; empty or no positive value: as is.
QVector<double> normalizeToPeak(const QVector<double>& values);
// Divided by `maxValue`; zeros when `maxValue` is not above 0.
QVector<double> normalizeChannel(const QVector<double>& values, double maxValue);
