#pragma once
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <array>

#include "report/AssistantReportData.h"

// The focal chart's data, a pure function of one report: its items in chart
// order, each item's count per series, the top three of each series and the
// bar labels.
namespace ReportChartItems {

struct ChartItem {
  enum class Kind { focal = 0, cam = 1 };
  Kind kind = Kind::focal;
  qint64 focalMm = 0;  // focal
  QString camera;      // cam

  static ChartItem focal(qint64 mm) { return {Kind::focal, mm, {}}; }
  static ChartItem cam(const QString& name) { return {Kind::cam, 0, name}; }
  bool isFocal() const { return kind == Kind::focal; }
  // Camera names compare canonically (NFC).
  bool operator==(const ChartItem& other) const;
};
size_t qHash(const ChartItem& item, size_t seed = 0);

enum class Series { all = 0, red = 1, green = 2, blue = 3 };

// Focal lengths of lensAll ascending, then every camera name of all series ascending.
QList<ChartItem> allItems(const AssistantReportData& report);
// Counts in the order all, red, green, blue (green 0 without lensGreen).
std::array<qint64, 4> seriesCounts(const AssistantReportData& report, const ChartItem& item);
// Higher count first; ties: focal before cam, smaller focal, smaller name.
QList<ChartItem> ranked(const AssistantReportData& report, const QList<ChartItem>& items, Series series);
// At most three items; empty for green without lensGreen.
QSet<ChartItem> top3(const AssistantReportData& report, const QList<ChartItem>& items, Series series);

struct Top3Sets {
  QSet<ChartItem> all, red, green, blue;
};
Top3Sets top3Sets(const AssistantReportData& report, const QList<ChartItem>& items);

// "35" or "CAM:5" / "CAM:X".
QString label(const ChartItem& item);

// Ascending camera-name order (Unicode scalar values after NFC).
bool cameraNameLess(const QString& a, const QString& b);

}  // namespace ReportChartItems
