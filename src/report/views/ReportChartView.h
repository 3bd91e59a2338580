#pragma once
#include <QList>
#include <QRectF>
#include <QWidget>

#include "report/AssistantReportData.h"
#include "report/ReportChartItems.h"

// How often the shoot used each focal length (and each camera whose files
// state none) as grouped bars: all files, then the red, green and blue
// picks. The three most used items of a series get large bold counts.
class ReportChartView : public QWidget {
  Q_OBJECT
 public:
  // One drawn bar, in drawing order (items in chart order, series within).
  struct Bar {
    int item = 0;  // index into items()
    ReportChartItems::Series series = ReportChartItems::Series::all;
    qint64 count = 0;
    bool emphasised = false;  // in the series' top three
    QRectF rect;              // in widget coordinates; empty for a zero count
  };

  explicit ReportChartView(QWidget* parent = nullptr);

  void setReport(const AssistantReportData& report);
  const AssistantReportData& report() const { return m_report; }

  const QList<ReportChartItems::ChartItem>& items() const { return m_items; }
  QList<Bar> bars() const;
  // The series that have at least one bar, in legend order.
  QList<ReportChartItems::Series> legendSeries() const;

  static QString seriesName(ReportChartItems::Series series);
  static QColor seriesColor(ReportChartItems::Series series);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Geometry {
    QRectF plot;      // inside the axes
    double groupWidth = 0;
    double barWidth = 0;
    qint64 yMax = 1;  // value at the plot's top
    qint64 yStep = 1;
    bool slantedLabels = false;
  };
  Geometry chartGeometry() const;
  void relayout();

  AssistantReportData m_report;
  QList<ReportChartItems::ChartItem> m_items;
  QList<std::array<qint64, 4>> m_counts;
  ReportChartItems::Top3Sets m_top3;
  QList<Bar> m_bars;
};
