// The report cards' sizes and texts, and the focal chart's bars.
#include <gtest/gtest.h>

#include "PaintRecorder.h"
#include "TestSupport.h"
#include "report/views/ReportCardsView.h"
#include "report/views/ReportChartView.h"
#include "report/views/ShootingClockView.h"
#include "ui/ChromeWidgets.h"

using ReportChartItems::Series;

namespace {
LensBucket bucket(std::initializer_list<std::pair<qint64, qint64>> entries) {
  LensBucket b;
  for (const auto& [mm, n] : entries) b.entries.append({mm, n});
  return b;
}

// 24 and 35 mm five times each, 85 mm twice, three files of a camera without
// a focal length; the model picked 35 mm twice, the photographer 24 mm once.
AssistantReportData shoot() {
  AssistantReportData r;
  r.validShutters = 15;
  r.estimatedShots = 20;
  r.lensAll.wide = bucket({{24, 5}});
  r.lensAll.standard = bucket({{35, 5}});
  r.lensAll.portrait = bucket({{85, 2}});
  r.lensAll.unknownByCamera = {{QStringLiteral("Canon EOS R5"), 3}};
  r.lensRed.standard = bucket({{35, 2}});
  r.lensBlue.wide = bucket({{24, 1}});
  return r;
}

struct BarRow {
  QString label;
  Series series;
  qint64 count;
  bool emphasised;
};
std::vector<BarRow> rows(const ReportChartView& chart) {
  std::vector<BarRow> out;
  for (const auto& b : chart.bars())
    out.push_back({ReportChartItems::label(chart.items()[b.item]), b.series, b.count, b.emphasised});
  return out;
}
}  // namespace

TEST(ReportCards, LayoutOfTheArea) {
  struct Case {
    QSizeF area;
    double row, card, figure;
  };
  const std::vector<Case> cases = {{{1000, 608}, 200, 200, 184}, {{500, 308}, 100, 100, 84}, {{1000, 158}, 50, 200, 42}};
  for (const auto& c : cases) {
    const auto l = ReportCardsLayout::forArea(c.area);
    EXPECT_DOUBLE_EQ(l.rowHeight, c.row) << c.area.width() << "x" << c.area.height();
    EXPECT_DOUBLE_EQ(l.cardWidth, c.card);
    EXPECT_DOUBLE_EQ(l.figureSize, c.figure);
  }
}

TEST(ReportCards, TextsDivideByTheDailySpans) {
  struct Case {
    qint64 valid, estimated, schedule, duration;
    double density;
    QString shots, r1, r2, dens;
  };
  const std::vector<Case> cases = {
      {100, 150, 40, 10, 1.5, "100 / 150", "2.5", "3.8", "1.5"},
      {120, 120, 0, 30, 1.0, "120 / 120", "0.0", "0.0", "1.0"},
      {0, 0, 0, 0, 0, "0 / 0", "0.0", "0.0", "0.0"},
  };
  for (const auto& c : cases) {
    AssistantReportData r;
    r.validShutters = c.valid;
    r.estimatedShots = c.estimated;
    r.scheduleDurationMinutes = c.schedule;
    r.durationMinutes = c.duration;
    r.density = c.density;
    EXPECT_EQ(ReportCardsText::shots(r), c.shots);
    EXPECT_EQ(ReportCardsText::rates(r), std::make_pair(c.r1, c.r2)) << c.valid << "/" << c.schedule;
    EXPECT_EQ(ReportCardsText::density(r), c.dens);
  }
  EXPECT_EQ(ReportCardsText::count(7), "7 张");
}

TEST(ReportCards, CellsFillTheColumnAndTheClockGetsTheDuration) {
  ReportCardsView view;
  view.resize(1000, 608);
  AssistantReportData r = shoot();
  r.durationMinutes = 95;
  view.setReport(r);
  const QDateTime start(QDate(2025, 3, 5), QTime(9, 5));
  view.setShootDates(start, start.addSecs(95 * 60));
  EXPECT_EQ(view.clock()->durationMinutes(), 95);
  EXPECT_EQ(view.clock()->start(), start);
  // Three rows of 200 with gaps of 4 fill the height; two cells share 40 % less 8.
  EXPECT_DOUBLE_EQ(view.cellRect(4).bottom(), 608);
  EXPECT_DOUBLE_EQ(view.cellRect(1).right(), 392);
  EXPECT_TRUE(view.cellRect(1).contains(QRectF(view.clock()->geometry())));
  // The chart takes the other 60 %, centred vertically.
  EXPECT_EQ(view.chart()->geometry().left(), 400);
  EXPECT_EQ(view.chart()->geometry().width(), 600);
  EXPECT_EQ(view.chart()->report(), r);
}

// Every line is drawn whole inside its card, however narrow the area the
// window leaves: a cut figure reads as another number.
TEST(ReportCards, EveryLineFitsItsCard) {
  AssistantReportData r = shoot();
  r.validShutters = 12345;
  r.estimatedShots = 67890;
  r.scheduleDurationMinutes = 9500;  // 1.3 / 7.1
  r.horizontalCount = 12000;
  r.verticalCount = 345;
  r.density = 5.5;
  const QStringList expected = {"有效 / 拍摄数", "12345 / 67890", "横图", "12000 张", "竖图", "345 张",
                                "选图 / 执行数", "1.3 / 7.1 张/分钟", "5.5 倍"};
  // The report's area at 900 x 700 beside the side bar, at 1400 x 900, in the
  // lowest window (900 x 460), and smaller still.
  for (const QSize area : {QSize(554, 474), QSize(752, 474), QSize(554, 234), QSize(420, 300), QSize(1900, 1000)}) {
    SCOPED_TRACE(QStringLiteral("%1x%2").arg(area.width()).arg(area.height()).toStdString());
    ReportCardsView view;
    view.resize(area);
    view.setReport(r);
    QStringList texts;
    for (const auto& line : view.textLines()) {
      texts << line.text;
      bool inside = false;
      for (int i = 0; i < 6; ++i) inside |= view.cellRect(i).contains(line.bounds);
      EXPECT_TRUE(inside) << line.text.toStdString() << " at " << line.bounds.x() << "," << line.bounds.y() << " "
                          << line.bounds.width() << "x" << line.bounds.height();
    }
    EXPECT_EQ(texts, expected);
  }
}

TEST(ReportChart, BarsFollowTheItemsAndTheirSeries) {
  ReportChartView chart;
  chart.resize(600, 440);
  chart.setReport(shoot());
  const std::vector<std::tuple<QString, Series, qint64, bool>> expected = {
      {"24", Series::all, 5, true},   {"24", Series::blue, 1, true}, {"35", Series::all, 5, true},
      {"35", Series::red, 2, true},   {"85", Series::all, 2, false}, {"CAM:5", Series::all, 3, true},
  };
  const auto got = rows(chart);
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].label, std::get<0>(expected[i])) << i;
    EXPECT_EQ(got[i].series, std::get<1>(expected[i])) << i;
    EXPECT_EQ(got[i].count, std::get<2>(expected[i])) << i;
    EXPECT_EQ(got[i].emphasised, std::get<3>(expected[i])) << i;
  }
  EXPECT_EQ(chart.legendSeries(), (QList<Series>{Series::all, Series::red, Series::blue}));

  // Groups stand left to right in item order, bars of a group in series order,
  // heights in proportion to the counts, on one base line.
  const auto bars = chart.bars();
  for (int i = 1; i < bars.size(); ++i) EXPECT_GT(bars[i].rect.left(), bars[i - 1].rect.left()) << i;
  EXPECT_NEAR(bars[0].rect.height(), 5 * bars[1].rect.height(), 0.01);
  EXPECT_NEAR(bars[4].rect.height() * 5, bars[2].rect.height() * 2, 0.01);
  for (const auto& b : bars) EXPECT_DOUBLE_EQ(b.rect.bottom(), bars[0].rect.bottom());
  EXPECT_LE(bars[0].rect.width(), 20);
  // Nothing spills out of the view.
  for (const auto& b : bars) EXPECT_TRUE(QRectF(chart.rect()).contains(b.rect)) << b.item;
}

TEST(ReportChart, GreenBarsOnlyWithTheGreenSeries) {
  AssistantReportData r = shoot();
  ReportChartView chart;
  chart.resize(600, 440);
  chart.setReport(r);
  for (const auto& b : chart.bars()) EXPECT_NE(b.series, Series::green);

  r.lensGreen = LensStats();
  r.lensGreen->portrait = bucket({{85, 1}});
  chart.setReport(r);
  const auto got = rows(chart);
  const auto green = std::find_if(got.begin(), got.end(), [](const BarRow& b) { return b.series == Series::green; });
  ASSERT_NE(green, got.end());
  EXPECT_EQ(green->label, "85");
  EXPECT_TRUE(green->emphasised);
  EXPECT_EQ(chart.legendSeries(), (QList<Series>{Series::all, Series::red, Series::green, Series::blue}));
}

TEST(ReportChart, EmptyReportAndZeroCounts) {
  ReportChartView chart;
  chart.resize(600, 440);
  chart.setReport(AssistantReportData());
  EXPECT_TRUE(chart.items().isEmpty());
  EXPECT_TRUE(chart.bars().isEmpty());
  EXPECT_TRUE(chart.legendSeries().isEmpty());
  EXPECT_FALSE(chart.grab().isNull());

  // A camera known only to the red picks: an empty gray bar and a red one.
  AssistantReportData r;
  r.lensRed.unknownByCamera = {{QStringLiteral("X-T5"), 2}};
  chart.setReport(r);
  const auto got = rows(chart);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].series, Series::all);
  EXPECT_EQ(got[0].count, 0);
  EXPECT_TRUE(chart.bars()[0].rect.isEmpty());
  EXPECT_EQ(got[1].series, Series::red);
  EXPECT_EQ(got[1].label, "CAM:5");
}

TEST(ReportChart, ManyItemsStayInsideANarrowChart) {
  AssistantReportData r;
  r.lensAll.wide = bucket({{10, 1}, {14, 2}, {16, 3}, {17, 4}, {18, 5}, {20, 6}, {24, 7}});
  r.lensAll.standard = bucket({{35, 8}, {40, 9}, {50, 10}});
  r.lensAll.portrait = bucket({{70, 11}, {75, 12}, {85, 13}});
  r.lensAll.tele = bucket({{100, 14}, {135, 15}, {166, 16}, {200, 17}});
  r.lensRed = r.lensAll;
  r.lensBlue = r.lensAll;
  ReportChartView chart;
  chart.resize(360, 440);
  chart.setReport(r);
  ASSERT_EQ(chart.items().size(), 17);
  const auto bars = chart.bars();
  ASSERT_EQ(bars.size(), 51);
  for (int i = 1; i < bars.size(); ++i) EXPECT_GE(bars[i].rect.left(), bars[i - 1].rect.right() - 0.01) << i;
  EXPECT_LE(bars.last().rect.right(), chart.width());
  // The top three of all are the three longest: 135, 166 and 200.
  QStringList top;
  for (const auto& b : bars)
    if (b.series == Series::all && b.emphasised) top << ReportChartItems::label(chart.items()[b.item]);
  EXPECT_EQ(top, (QStringList{"135", "166", "200"}));
}

// The clock in the report's area beside the side bar of the lowest window
// (900 x 460), of a 900 x 700 one and of a large one, for a shoot of hours
// and one of days: its face (or calendar) and both caption lines are drawn
// whole inside its card, a date range too; in a low card the face gives way.
TEST(ReportCards, TheClockIsWholeAtEveryWindowSize) {
  AssistantReportData r = shoot();
  const QDateTime start(QDate(2024, 5, 18), QTime(9, 5));
  const struct {
    qint64 minutes;
    QDateTime end;
  } shoots[] = {{100, start.addDays(2)}, {6000, start.addDays(4)}};
  for (const auto& shoot : shoots) {
    for (const QSize area : {QSize(554, 234), QSize(554, 474), QSize(1900, 1000)}) {
      SCOPED_TRACE(QStringLiteral("%1 minutes in %2x%3").arg(shoot.minutes).arg(area.width()).arg(area.height()).toStdString());
      r.durationMinutes = shoot.minutes;
      ReportCardsView view;
      view.resize(area);
      view.setReport(r);
      view.setShootDates(start, shoot.end);
      ShootingClockView* clock = view.clock();
      const QStringList captions = clock->captionLines();
      ASSERT_EQ(captions.size(), 2);
      const QRectF own(QPointF(0, 0), QSizeF(clock->size()));
      QString painted;
      int figures = 0;
      for (const PaintRecorder::Mark& m : PaintRecorder::record(clock)) {
        if (m.fillsWidget) continue;
        EXPECT_TRUE(own.adjusted(-1, -1, 1, 1).contains(m.rect))
            << (m.kind == PaintRecorder::Mark::text ? m.words.toStdString() : std::string("a figure")) << " at "
            << m.rect.x() << "," << m.rect.y() << " " << m.rect.width() << "x" << m.rect.height() << " beyond the clock's "
            << clock->width() << "x" << clock->height();
        if (m.kind == PaintRecorder::Mark::text)
          painted += m.words;
        else
          ++figures;
      }
      EXPECT_EQ(painted.remove(' '), QString(captions[0] + captions[1]).remove(' '));
      EXPECT_GT(figures, 0);
    }
  }
}

// What the cards and the clock paint at the report's area beside the side bar
// of a 900 x 700 window and of a large one: the rate's units in their own
// small size (not shrunk with the figures beside them), and both caption
// lines of the clock whole, a date range too.
TEST(ReportCards, UnitsKeepTheirSizeAndTheClocksDatesAreWhole) {
  AssistantReportData r = shoot();
  r.validShutters = 12345;
  r.estimatedShots = 67890;
  r.scheduleDurationMinutes = 9500;
  r.density = 5.5;
  r.durationMinutes = 100;
  const QDateTime start(QDate(2024, 5, 18), QTime(9, 5));
  const QFontMetricsF units(ChromeFonts::system(12, QFont::ExtraLight));
  for (const QSize area : {QSize(554, 474), QSize(1900, 1000)}) {
    SCOPED_TRACE(QStringLiteral("%1x%2").arg(area.width()).arg(area.height()).toStdString());
    ReportCardsView view;
    view.resize(area);
    view.setReport(r);
    view.setShootDates(start, start.addDays(2));
    int unitRuns = 0;
    for (const PaintRecorder::Mark& m : PaintRecorder::record(&view)) {
      if (m.kind != PaintRecorder::Mark::text || !(m.words.contains("分钟") || m.words.contains("倍"))) continue;
      ++unitRuns;
      EXPECT_GE(m.rect.height(), units.ascent() + units.descent() - 0.5) << m.words.toStdString() << " drawn smaller";
    }
    EXPECT_EQ(unitRuns, 2);

    ShootingClockView* clock = view.clock();
    const QStringList captions = clock->captionLines();
    ASSERT_EQ(captions.size(), 2);
    EXPECT_EQ(captions[1], "2024-05-18 to 2024-05-20");
    QString painted;
    const QRectF own(QPointF(0, 0), QSizeF(clock->size()));
    for (const PaintRecorder::Mark& m : PaintRecorder::record(clock)) {
      if (m.kind != PaintRecorder::Mark::text) continue;
      painted += m.words;
      EXPECT_TRUE(own.adjusted(-1, -1, 1, 1).contains(m.rect))
          << m.words.toStdString() << " drawn beyond the clock's " << clock->width() << "x" << clock->height();
    }
    EXPECT_EQ(painted.remove(' '), QString(captions[0] + captions[1]).remove(' '));
    if (const QString dir = qEnvironmentVariable("QEL_SHOT_DIR"); !dir.isEmpty())
      view.grab().save(QStringLiteral("%1/report-cards-%2.png").arg(dir).arg(area.width()));
  }
}
