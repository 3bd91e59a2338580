/*
 * Paints a shooting report as a grid of six framed cells over the left 40% of the widget, with a
 * clock child widget in one cell and a chart child widget over the right 60%. The setters store
 * the report and the shoot dates and hand them to the children, while cell geometry is worked out
 * afresh from the widget's current size whenever it is needed. Text goes through one path:
 * placedText() builds the blocks, placeBlock() shrinks and centres them, and both paintEvent() and
 * textLines() read the result, so the reported lines match what is drawn.
 */
#include "report/views/ReportCardsView.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <limits>

#include "core/LabelColors.h"
#include "report/views/ReportChartView.h"
#include "report/views/ShootingClockView.h"
#include "ui/ChromeWidgets.h"
#include "ui/SystemColors.h"

ReportCardsLayout ReportCardsLayout::forArea(QSizeF area) {
  ReportCardsLayout l;
  // The 8 is the two gaps between three rows, so it must stay twice kReportCardsRowGap. An area of
  // 1000 x 308 gives rows of 100, a card width of 200 and a figure size of min(184, 92) = 92.
  l.rowHeight = (area.height() - 8) / 3;
  l.cardWidth = area.width() * 0.4 * 0.5;
  // Goes negative in a very small area; figurePlate() turns that into an empty rectangle.
  l.figureSize = std::min(l.cardWidth - 16, l.rowHeight - 8);
  return l;
}

namespace ReportCardsText {
QString shots(const AssistantReportData& report) {
  return QString::number(report.validShutters) + QStringLiteral(" / ") + QString::number(report.estimatedShots);
}

std::pair<QString, QString> rates(const AssistantReportData& report) {
  // The cards divide by the per-day spans, not by first-to-last.
  const qint64 m = report.scheduleDurationMinutes;
  // A span under one minute yields "0.0" for both rates instead of a division by zero. With 90
  // valid and 300 estimated shots over 60 minutes the pair is "1.5" and "5.0".
  const double r1 = m >= 1 ? double(report.validShutters) / double(m) : 0;
  const double r2 = m >= 1 ? double(report.estimatedShots) / double(m) : 0;
  return {QString::asprintf("%.1f", r1), QString::asprintf("%.1f", r2)};
}

QString density(const AssistantReportData& report) { return QString::asprintf("%.1f", report.density); }

QString count(qint64 n) { return QString::number(n) + QStringLiteral(" 张"); }
}  // namespace ReportCardsText

namespace {
constexpr double kReportCardsRowGap = 4;
constexpr double kCellGap = 4;
constexpr double kColumnGap = 8;

QFont reportCardsTitleFont() { return ChromeFonts::system(20); }
QFont valueFont() { return ChromeFonts::system(20, QFont::ExtraLight); }
QFont reportCardsSmallFont() { return ChromeFonts::system(12, QFont::ExtraLight); }

constexpr double kTextInset = 4;  // between a cell's edge and its text

using Run = ReportCardsRun;
using ReportLine = QList<Run>;

// Sums the advances run by run, just as placeBlock() steps x, so a line centred by this width ends
// where its last run ends.
double lineWidth(const ReportLine& runs) {
  double w = 0;
  for (const Run& r : runs) w += QFontMetricsF(r.font).horizontalAdvance(r.text);
  return w;
}
double reportLineHeight(const ReportLine& runs) {
  double h = 0;
  for (const Run& r : runs) h = std::max(h, QFontMetricsF(r.font).height());
  return h;
}
double lineAscent(const ReportLine& runs) {
  double a = 0;
  for (const Run& r : runs) a = std::max(a, QFontMetricsF(r.font).ascent());
  return a;
}

// The block at `scale`: runs above `floor` pixels shrink, never below it;
// runs at or below it keep their size.
QList<ReportLine> scaledLines(const QList<ReportLine>& lines, double scale, int floor) {
  // Starts from the lines passed in, so callers give a cumulative scale and rounding down never
  // compounds. With a floor of 12, a 20 pixel run becomes 18 at 0.9 and 12 at 0.5.
  QList<ReportLine> out = lines;
  for (ReportLine& line : out)
    for (Run& r : line)
      if (r.font.pixelSize() > floor)
        r.font.setPixelSize(std::max({1, floor, int(std::floor(r.font.pixelSize() * scale))}));
  return out;
}

// The size of the block's smallest text: its units.
int smallestSize(const QList<ReportLine>& lines) {
  // An empty block returns this maximum.
  int least = std::numeric_limits<int>::max();
  for (const ReportLine& line : lines)
    for (const Run& r : line) least = std::min(least, r.font.pixelSize());
  return least;
}
}  // namespace

// Lines stacked with `spacing`, the block centred in `cell`. A block the
// cell cannot hold is drawn smaller: first its larger texts, down to the
// size of its smallest (a unit beside a figure keeps its size), then, where
// that is not enough, as a whole. A figure is never cut.
QList<ReportCardsView::PlacedRun> ReportCardsView::placeBlock(const QList<ReportLine>& lines, const QRectF& cell,
                                                              double spacing) {
  const QRectF room = cell.adjusted(kTextInset, kTextInset, -kTextInset, -kTextInset);
  const int smallest = smallestSize(lines);
  QList<ReportLine> shown = lines;
  double width = 0, total = 0, gap = spacing;
  // Refreshes `width` and `total`, which fit() and the final centring read, so it has to run after
  // each change to `shown` or `gap`. An empty room counts as fitting; otherwise a collapsed cell
  // would drive the text down to one pixel.
  const auto measure = [&] {
    width = 0;
    total = gap * std::max<qsizetype>(0, shown.size() - 1);
    for (const ReportLine& line : shown) {
      width = std::max(width, lineWidth(line));
      total += reportLineHeight(line);
    }
    return (width <= room.width() && total <= room.height()) || room.isEmpty();
  };
  // The ratio is only an estimate, since fonts round to whole pixels and some runs may be held at
  // the floor, hence the loops. The 0.97 cap makes every step take at least a pixel off a run that
  // can still shrink, and 0.5 limits how far one step goes. A 230 wide block in a 200 wide room
  // gives 0.87, taking 20 pixels to 17.
  const auto fit = [&] {
    return std::clamp(std::min(room.width() / std::max(width, 1.0), room.height() / std::max(total, 1.0)), 0.5, 0.97);
  };
  // The larger texts first.
  double scale = 1;
  // Ends the first pass once shrinking can change nothing more; a block in a single size goes
  // straight to the second pass.
  const auto allAtFloor = [&] {
    return std::all_of(shown.begin(), shown.end(), [&](const ReportLine& line) {
      return std::all_of(line.begin(), line.end(), [&](const Run& r) { return r.font.pixelSize() <= smallest; });
    });
  };
  for (int step = 0; step < 60 && !measure() && !allAtFloor(); ++step) {
    scale *= fit();
    shown = scaledLines(lines, scale, smallest);
  }
  // Then everything together.
  const QList<ReportLine> floor = shown;
  scale = 1;
  // A floor of 0 lets the units shrink too, and the gap follows the same scale, which is relative
  // to the first pass's result.
  for (int step = 0; step < 60 && !measure(); ++step) {
    scale *= fit();
    shown = scaledLines(floor, scale, 0);
    gap = spacing * scale;
  }
  QList<PlacedRun> out;
  double y = cell.center().y() - total / 2;
  for (const ReportLine& line : shown) {
    double x = cell.center().x() - lineWidth(line) / 2;
    // All runs of a line share the baseline of the tallest ascent, so a small unit stands level
    // with its figure. textLines() relies on this to join them.
    const double baseline = y + lineAscent(line);
    for (const Run& r : line) {
      out.append({r.text, r.font, QPointF(x, baseline)});
      x += QFontMetricsF(r.font).horizontalAdvance(r.text);
    }
    y += reportLineHeight(line) + gap;
  }
  return out;
}

ReportCardsView::ReportCardsView(QWidget* parent) : QWidget(parent) {
  m_clock = new ShootingClockView(this);
  m_chart = new ReportChartView(this);
}

// The chart gets the report before place() reads its size hint. The clock gets the dates last set,
// so this and setShootDates() may be called in either order.
void ReportCardsView::setReport(const AssistantReportData& report) {
  m_report = report;
  m_chart->setReport(report);
  m_clock->setShoot(m_start, m_end, report.durationMinutes);
  place();
  update();
}

void ReportCardsView::setShootDates(const std::optional<QDateTime>& start, const std::optional<QDateTime>& end) {
  m_start = start;
  m_end = end;
  m_clock->setShoot(start, end, m_report.durationMinutes);
}

// Cells count row by row, two to a row, from 0 to 5. In a 1000 x 308 view each is 194 wide, so
// cell 3 starts at (198, 104), and the right column ends at 392, 8 short of the chart.
QRectF ReportCardsView::cellRect(int index) const {
  const ReportCardsLayout l = ReportCardsLayout::forArea(size());
  const double column = width() * 0.4 - kColumnGap;
  const double cellWidth = std::max(0.0, (column - kCellGap) / 2);
  const int row = index / 2;
  const int col = index % 2;
  return QRectF(col * (cellWidth + kCellGap), row * (l.rowHeight + kReportCardsRowGap), cellWidth, std::max(0.0, l.rowHeight));
}

void ReportCardsView::place() {
  // The inset keeps the clock off the cell's painted outline.
  m_clock->setGeometry(cellRect(1).adjusted(2, 2, -2, -2).toRect());
  const double chartWidth = width() * 0.6;
  // The chart takes its hinted height, capped at the view's, and is centred vertically.
  const int chartHeight = std::min(m_chart->sizeHint().height(), height());
  m_chart->setGeometry(QRectF(width() - chartWidth, (height() - chartHeight) / 2.0, chartWidth, chartHeight).toRect());
}

void ReportCardsView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

void ReportCardsView::paintCell(QPainter& p, const QRectF& cell) const {
  QPainterPath outline;
  // Half a pixel inward puts the one pixel pen on pixel centres and keeps the outline inside the
  // cell.
  outline.addRoundedRect(cell.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
  p.fillPath(outline, SystemColors::controlBackground());
  p.setPen(QPen(LabelColors::withOpacity(LabelColors::gray(), 0.5), 1));
  p.setBrush(Qt::NoBrush);
  p.drawPath(outline);
}

QRectF ReportCardsView::figurePlate(const QRectF& cell, bool landscape) const {
  const double s = ReportCardsLayout::forArea(size()).figureSize;
  if (s <= 0) return {};
  const QRectF square(cell.center().x() - s / 2, cell.center().y() - s / 2, s, s);
  // Both plates have 4:3 sides, as 0.6375 is 0.85 x 0.75. A figure size of 92 gives 78.2 x 58.65,
  // and the landscape one moves down by 92 / 8 - 5 = 6.5.
  const QSizeF plate = landscape ? QSizeF(0.85 * s, 0.6375 * s) : QSizeF(0.6375 * s, 0.85 * s);
  // The landscape plate sits a little low, as a print lies on a table.
  const double dy = landscape ? s / 8 - 5 : 0;
  return QRectF(square.center().x() - plate.width() / 2, square.center().y() - plate.height() / 2 + dy,
                plate.width(), plate.height());
}

// Cells 0 and 4 hold text directly, while 2 and 3 hold it inside their plates. Cell 1 is left to
// the clock.
QList<ReportCardsView::PlacedRun> ReportCardsView::placedText() const {
  QList<PlacedRun> out;
  out << placeBlock({{{QStringLiteral("有效 / 拍摄数"), reportCardsTitleFont()}},
                     {{QString::number(m_report.validShutters), valueFont()},
                      {QStringLiteral(" / "), valueFont()},
                      {QString::number(m_report.estimatedShots), valueFont()}}},
                    cellRect(0), 8);
  for (const bool landscape : {true, false}) {
    const QRectF plate = figurePlate(cellRect(landscape ? 2 : 3), landscape);
    if (plate.isEmpty()) continue;
    const qint64 n = landscape ? m_report.horizontalCount : m_report.verticalCount;
    out << placeBlock({{{landscape ? QStringLiteral("横图") : QStringLiteral("竖图"), ChromeFonts::system(14)}},
                       {{ReportCardsText::count(n), ChromeFonts::system(14, QFont::ExtraLight)}}},
                      plate, 4);
  }
  const auto [r1, r2] = ReportCardsText::rates(m_report);
  out << placeBlock({{{QStringLiteral("选图 / 执行数"), reportCardsTitleFont()}},
                     {{r1, valueFont()}, {QStringLiteral(" / "), valueFont()}, {r2, valueFont()},
                      {QStringLiteral(" 张/分钟"), reportCardsSmallFont()}},
                     {{ReportCardsText::density(m_report), reportCardsSmallFont()},
                      {QStringLiteral(" 倍"), reportCardsSmallFont()}}},
                    cellRect(4), 8);
  return out;
}

QList<ReportCardsView::TextLine> ReportCardsView::textLines() const {
  QList<TextLine> lines;
  for (const PlacedRun& run : placedText()) {
    const QFontMetricsF fm(run.font);
    const QRectF box(run.at.x(), run.at.y() - fm.ascent(), fm.horizontalAdvance(run.text), fm.height());
    // Consecutive runs on one baseline merge, so "90", " / " and "300" come back as "90 / 300"
    // with their boxes united.
    if (!lines.isEmpty() && qFuzzyCompare(lines.last().baseline, run.at.y())) {
      lines.last().text += run.text;
      lines.last().bounds |= box;
    } else {
      lines.append({run.text, box, run.at.y()});
    }
  }
  return lines;
}

void ReportCardsView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Frames go first, then the plates, then the text, since each layer paints over the one before.
  for (int i = 0; i < 6; ++i) paintCell(p, cellRect(i));
  for (const bool landscape : {true, false}) {
    const QRectF plate = figurePlate(cellRect(landscape ? 2 : 3), landscape);
    if (plate.isEmpty()) continue;
    QPainterPath path;
    path.addRoundedRect(plate, 4, 4);
    p.fillPath(path, LabelColors::withOpacity(LabelColors::gray(), 0.5));
  }
  p.setPen(SystemColors::label());
  for (const PlacedRun& run : placedText()) {
    p.setFont(run.font);
    p.drawText(run.at, run.text);
  }
}
