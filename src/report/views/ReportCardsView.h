#pragma once
#include <QDateTime>
#include <QFont>
#include <QList>
#include <QSizeF>
#include <QWidget>
#include <optional>

#include "report/AssistantReportData.h"

class ReportChartView;
class ShootingClockView;

// Text of one font within a line of a card.
struct ReportCardsRun {
  QString text;
  QFont font;
};

// Sizes of the report area W x H: three card rows of R with gaps of 4, cards
// half of the 40 % card column wide, figures of S.
struct ReportCardsLayout {
  double rowHeight = 0;   // R = (H - 8) / 3
  double cardWidth = 0;   // W * 0.4 * 0.5
  double figureSize = 0;  // S = min(W * 0.2 - 16, R - 8)
  static ReportCardsLayout forArea(QSizeF area);
};

// The texts the cards show, as the report gives them.
namespace ReportCardsText {
QString shots(const AssistantReportData& report);  // "valid / estimated"
// Valid and estimated shots per minute of the per-day shooting spans, "%.1f".
std::pair<QString, QString> rates(const AssistantReportData& report);
QString density(const AssistantReportData& report);  // "%.1f"
QString count(qint64 n);                              // "n 张"
}  // namespace ReportCardsText

// The report area: statistics cards on the left (shots and the shooting
// clock, landscape and portrait figures, rates) and the focal chart on the
// right. Paints from the report it is given; reads no file.
class ReportCardsView : public QWidget {
  Q_OBJECT
 public:
  explicit ReportCardsView(QWidget* parent = nullptr);

  void setReport(const AssistantReportData& report);
  // The EXIF capture times of the list's first and last file, for the clock.
  void setShootDates(const std::optional<QDateTime>& start, const std::optional<QDateTime>& end);
  const AssistantReportData& report() const { return m_report; }

  ShootingClockView* clock() const { return m_clock; }
  ReportChartView* chart() const { return m_chart; }
  // The six cells, row by row; the clock lies in the second.
  QRectF cellRect(int index) const;
  // Each line of text as drawn: what it says and where.
  struct TextLine {
    QString text;
    QRectF bounds;
    double baseline = 0;
  };
  QList<TextLine> textLines() const;

  QSize sizeHint() const override { return {768, 480}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct PlacedRun {
    QString text;
    QFont font;
    QPointF at;  // on the baseline
  };
  static QList<PlacedRun> placeBlock(const QList<QList<ReportCardsRun>>& lines, const QRectF& cell,
                                     double spacing);
  QList<PlacedRun> placedText() const;
  QRectF figurePlate(const QRectF& cell, bool landscape) const;
  void place();
  void paintCell(class QPainter& p, const QRectF& cell) const;

  AssistantReportData m_report;
  std::optional<QDateTime> m_start;
  std::optional<QDateTime> m_end;
  ShootingClockView* m_clock;
  ReportChartView* m_chart;
};
