/*
 * Draws a report's focal length counts as a grouped bar chart with title, legend, grid and axis
 * labels. setReport derives the items, their counts per series and the top-three sets once and
 * stores them; relayout then turns them into bar rectangles, and does so again after a resize.
 * paintEvent draws the stored bars but works out the axes afresh through chartGeometry, so bars
 * and grid agree only while relayout has run for the current data and widget size.
 */
#include "report/views/ReportChartView.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "core/LabelColors.h"
#include "ui/ChromeWidgets.h"
#include "ui/SystemColors.h"

using ReportChartItems::Series;

namespace {
constexpr double kPadding = 16;
constexpr double kTitleGap = 4 + 12;  // title's own bottom padding, then the stack's spacing
constexpr double kChartHeight = 360;
constexpr double kMaxBarWidth = 20;
constexpr double kLegendHeight = 16;
constexpr double kLegendGap = 10;

// Used both to measure in chartGeometry and to draw in paintEvent; with two different fonts the
// reserved label room would no longer fit the text.
QFont axisFont() { return ChromeFonts::system(10); }
QFont chartCountFont(bool emphasised) {
  return emphasised ? ChromeFonts::system(14, QFont::Bold) : ChromeFonts::system(8);
}

// 1, 2 or 5 times a power of ten, so that about four steps cover `span`.
qint64 niceStep(qint64 span) {
  // The floor of 1 keeps log10 defined and the magnitude at 1 or more when the chart has no files.
  const double raw = std::max(1.0, double(span) / 4.0);
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  // Span 130 gives raw 32.5 and magnitude 10, so 5 * 10 = 50 is the first step that reaches it.
  // The 10.0 serves raw values above 5 magnitudes: span 37 gives raw 9.25 and step 10.
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * magnitude >= raw) return std::max<qint64>(1, qint64(m * magnitude));
  // Reached only if rounding in log10 leaves 10 * magnitude just short of raw.
  return qint64(10 * magnitude);
}
}  // namespace

ReportChartView::ReportChartView(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

QString ReportChartView::seriesName(Series series) {
  switch (series) {
    case Series::all: return QStringLiteral("全部");
    case Series::red: return QStringLiteral("模特选图");
    case Series::green: return QStringLiteral("模特2选图");
    case Series::blue: return QStringLiteral("摄影师选图");
  }
  // Only a value outside the enum gets here. Without a default case, compilers that check enum
  // switches can point out a series added later.
  return {};
}

QColor ReportChartView::seriesColor(Series series) {
  switch (series) {
    case Series::all: return LabelColors::withOpacity(LabelColors::gray(), 0.6);
    case Series::red: return LabelColors::red();
    case Series::green: return LabelColors::green();
    case Series::blue: return LabelColors::blue();
  }
  return {};
}

// The order matters: counts and top-three sets are built from m_items, and m_counts[i] belongs to
// m_items[i], so relayout may run only once all three are new.
void ReportChartView::setReport(const AssistantReportData& report) {
  m_report = report;
  m_items = ReportChartItems::allItems(report);
  m_counts.clear();
  for (const auto& item : m_items) m_counts.append(ReportChartItems::seriesCounts(report, item));
  m_top3 = ReportChartItems::top3Sets(report, m_items);
  relayout();
  update();
}

// Also fixes the bar columns: relayout gives each series returned here one slot per group. The
// total is listed whenever there are items, even if its counts are zero; a colour needs at least
// one file in some item, and green needs the report's lensGreen as well.
QList<Series> ReportChartView::legendSeries() const {
  QList<Series> out;
  if (m_items.isEmpty()) return out;
  out.append(Series::all);
  for (Series s : {Series::red, Series::green, Series::blue}) {
    if (s == Series::green && !m_report.lensGreen) continue;
    const bool used = std::any_of(m_counts.begin(), m_counts.end(), [s](const auto& c) { return c[int(s)] >= 1; });
    if (used) out.append(s);
  }
  return out;
}

QList<ReportChartView::Bar> ReportChartView::bars() const { return m_bars; }

// The legend, the plot and the category labels share kChartHeight; only padding and title come on
// top of it.
QSize ReportChartView::sizeHint() const {
  const double title = QFontMetricsF(ChromeFonts::headline()).height();
  return {420, int(std::ceil(2 * kPadding + title + kTitleGap + kChartHeight))};
}

QSize ReportChartView::minimumSizeHint() const { return {200, 160}; }

// Caches nothing: relayout and paintEvent each call it and get equal results as long as size,
// items and counts are unchanged.
ReportChartView::Geometry ReportChartView::chartGeometry() const {
  Geometry g;
  qint64 top = 0;
  for (const auto& c : m_counts) top = std::max(top, *std::max_element(c.begin(), c.end()));
  // With a top count of 37 the step is 10, and 37 * 1.15 / 10 = 4.26 rounds up to 5 steps, so the
  // axis ends at 50. With no files step and axis end are both 1, which keeps later divisions by
  // yMax valid.
  g.yStep = niceStep(top);
  // Room above the tallest bar for its count.
  g.yMax = std::max<qint64>(g.yStep, qint64(std::ceil(double(top) * 1.15 / g.yStep)) * g.yStep);

  const QFontMetricsF axis(axisFont());
  const double title = QFontMetricsF(ChromeFonts::headline()).height();
  const double chartTop = kPadding + title + kTitleGap + kLegendHeight + kLegendGap;
  // The axis end has the most digits of the grid values, so its width fits them all. Of the extra
  // 8, paintEvent leaves 6 between number and plot.
  const double yLabelWidth = axis.horizontalAdvance(QString::number(g.yMax)) + 8;
  const double left = kPadding + yLabelWidth;
  const double right = width() - kPadding;
  const double plotWidth = std::max(1.0, right - left);
  g.groupWidth = m_items.isEmpty() ? plotWidth : plotWidth / m_items.size();
  double widest = 0;
  for (const auto& item : m_items) widest = std::max(widest, axis.horizontalAdvance(ReportChartItems::label(item)));
  // One label too wide for its group, with 4 to spare, slants all of them, so the axis keeps a
  // single style.
  g.slantedLabels = widest + 4 > g.groupWidth;
  // At 45 degrees a label needs about 0.71 of its length in height, rounded up here: a widest
  // label of 60 with a font height of 12 takes 43.2 + 12 = 55.2.
  const double labelRoom = g.slantedLabels ? widest * 0.72 + axis.height() : axis.height() + 6;
  const double bottom = height() - kPadding - labelRoom;
  g.plot = QRectF(left, chartTop, plotWidth, std::max(1.0, bottom - chartTop));
  const int columns = std::max<int>(1, int(legendSeries().size()));
  // Bars fill at most 80 % of a group, which leaves a gap between groups. A group of 50 with 4
  // columns gets bars of 10; one of 200 would get 40 and is held at 20.
  g.barWidth = std::min(kMaxBarWidth, g.groupWidth * 0.8 / columns);
  return g;
}

void ReportChartView::relayout() {
  m_bars.clear();
  const Geometry g = chartGeometry();
  const QList<Series> columns = legendSeries();
  const auto inTop3 = [this](Series s, const ReportChartItems::ChartItem& item) {
    switch (s) {
      case Series::all: return m_top3.all.contains(item);
      case Series::red: return m_top3.red.contains(item);
      case Series::green: return m_top3.green.contains(item);
      case Series::blue: return m_top3.blue.contains(item);
    }
    return false;
  };
  for (int i = 0; i < m_items.size(); ++i) {
    const double groupLeft = g.plot.left() + i * g.groupWidth;
    // Centres the full set of columns: three bars of 20 in a group of 100 start 20 from its left
    // edge.
    const double barsLeft = groupLeft + (g.groupWidth - g.barWidth * columns.size()) / 2;
    for (int column = 0; column < columns.size(); ++column) {
      const Series s = columns[column];
      // The enum value of a series is its index in the counts array.
      const qint64 count = m_counts[i][int(s)];
      // The colour series draw a bar only where they have files.
      if (s != Series::all && count < 1) continue;
      // A zero total still gets an entry in m_bars, but with an empty rectangle, which paintEvent
      // does not draw. A skipped colour keeps its column free, so a series stands at the same
      // place in every group.
      const double h = count <= 0 ? 0 : g.plot.height() * double(count) / double(g.yMax);
      const QRectF rect = count <= 0 ? QRectF()
                                     : QRectF(barsLeft + column * g.barWidth, g.plot.bottom() - h, g.barWidth, h);
      m_bars.append({i, s, count, inTop3(s, m_items[i]), rect});
    }
  }
}

// Bar rectangles are in widget coordinates and go stale with the size. Qt repaints after a resize,
// so no update() is needed here.
void ReportChartView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

void ReportChartView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath background;
  background.addRoundedRect(QRectF(rect()), 8, 8);
  p.fillPath(background, SystemColors::controlBackground());

  const QFontMetricsF titleMetrics(ChromeFonts::headline());
  p.setFont(ChromeFonts::headline());
  p.setPen(SystemColors::label());
  p.drawText(QRectF(kPadding, kPadding, width() - 2 * kPadding, titleMetrics.height()),
             Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("镜头的焦段使用情况"));

  const Geometry g = chartGeometry();
  const QFontMetricsF axis(axisFont());

  // Legend above the plot.
  double x = kPadding;
  // chartGeometry starts the plot kLegendHeight + kLegendGap below this same position; change both
  // together.
  const double legendTop = kPadding + titleMetrics.height() + kTitleGap;
  p.setFont(axisFont());
  for (Series s : legendSeries()) {
    p.setPen(Qt::NoPen);
    p.setBrush(seriesColor(s));
    p.drawEllipse(QRectF(x, legendTop + (kLegendHeight - 8) / 2, 8, 8));
    x += 12;
    p.setPen(SystemColors::secondaryLabel());
    const QString name = seriesName(s);
    p.drawText(QRectF(x, legendTop, axis.horizontalAdvance(name) + 2, kLegendHeight), Qt::AlignVCenter, name);
    x += axis.horizontalAdvance(name) + 14;
  }

  // Horizontal grid lines with their values on the leading edge.
  QColor grid = SystemColors::separator();
  // yMax is a multiple of yStep, so the last line falls exactly on the plot's top, and yStep is at
  // least 1, so the loop ends. The zero line is drawn stronger, as the axis.
  for (qint64 v = 0; v <= g.yMax; v += g.yStep) {
    const double y = g.plot.bottom() - g.plot.height() * double(v) / double(g.yMax);
    p.setPen(QPen(v == 0 ? SystemColors::secondaryLabel() : grid, v == 0 ? 1 : 0.8));
    p.drawLine(QPointF(g.plot.left(), y), QPointF(g.plot.right(), y));
    p.setPen(SystemColors::secondaryLabel());
    p.drawText(QRectF(kPadding, y - axis.height() / 2, g.plot.left() - kPadding - 6, axis.height()),
               Qt::AlignRight | Qt::AlignVCenter, QString::number(v));
  }

  // Category lines and labels.
  for (int i = 0; i < m_items.size(); ++i) {
    const double cx = g.plot.left() + (i + 0.5) * g.groupWidth;
    p.setPen(QPen(grid, 0.8));
    // Runs 3 past the zero line as a tick. The bars are painted later and cover it.
    p.drawLine(QPointF(cx, g.plot.top()), QPointF(cx, g.plot.bottom() + 3));
    const QString label = ReportChartItems::label(m_items[i]);
    p.setPen(SystemColors::secondaryLabel());
    if (!g.slantedLabels) {
      p.drawText(QRectF(cx - g.groupWidth / 2, g.plot.bottom() + 5, g.groupWidth, axis.height()), Qt::AlignCenter,
                 label);
    } else {
      p.save();
      // The text box ends at the new origin, so after the turn the label's last letter sits below
      // its group and the rest runs down to the left.
      p.translate(cx + 3, g.plot.bottom() + 6);
      p.rotate(-45);
      p.drawText(QRectF(-axis.horizontalAdvance(label), -axis.height() / 2, axis.horizontalAdvance(label),
                        axis.height()),
                 Qt::AlignRight | Qt::AlignVCenter, label);
      p.restore();
    }
  }

  // Bars, then their counts above them.
  for (const Bar& bar : m_bars) {
    if (bar.rect.isEmpty()) continue;
    QPainterPath shape;
    // Narrow bars get a smaller radius, so that the two corners never meet: a bar 6 wide has
    // corners of 2.
    const double r = std::min(3.0, bar.rect.width() / 3);
    shape.addRoundedRect(bar.rect.adjusted(0, 0, 0, r), r, r);  // rounded top, square foot
    p.save();
    // The shape reaches r below the zero line, and this clip cuts off its lower round corners
    // there. Without the save and restore around it the clip would also hold for the next bars.
    p.setClipRect(QRectF(bar.rect.left(), g.plot.top() - 1, bar.rect.width(), g.plot.height() + 1));
    p.fillPath(shape, seriesColor(bar.series));
    p.restore();
  }
  // A second pass, because a count can be wider than its bar and the next bar would otherwise
  // paint over it.
  for (const Bar& bar : m_bars) {
    if (bar.count < 1) continue;
    const QFont font = chartCountFont(bar.emphasised);
    const QFontMetricsF fm(font);
    const QString text = QString::number(bar.count);
    p.setFont(font);
    p.setPen(bar.series == Series::all ? SystemColors::secondaryLabel() : seriesColor(bar.series));
    const double w = fm.horizontalAdvance(text) + 2;
    p.drawText(QRectF(bar.rect.center().x() - w / 2, bar.rect.top() - fm.height() - 1, w, fm.height()),
               Qt::AlignCenter, text);
  }
}
