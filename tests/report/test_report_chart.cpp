/*
 * Checks how lens and camera counts become chart items, and how those items are labelled, counted
 * per series, ranked and compared. The tests fill report structures by hand, derive the item list
 * from them with allItems, and pass the same report and list on to the count and top-three
 * functions. Ranking and set membership rest on item equality, hashing and name order, which the
 * last test covers on their own.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "report/ReportChartItems.h"

using namespace ReportChartItems;

namespace {

// Portrait entries and the total counters keep their defaults, so results here come from the entry
// lists and the camera map alone.
LensStats stats(QList<LensEntry> wide, QList<LensEntry> standard, QList<LensEntry> tele,
                QMap<QString, qint64> cameras = {}) {
  LensStats s;
  s.wide.entries = wide;
  s.standard.entries = standard;
  s.tele.entries = tele;
  s.unknownByCamera = cameras;
  return s;
}

QStringList labels(const QList<ChartItem>& items) {
  QStringList out;
  for (const auto& i : items) out << label(i);
  return out;
}

}  // namespace

TEST(ReportChartItems, ItemsCountsAndLabels) {
  AssistantReportData r;
  r.lensAll = stats({{24, 5}}, {{35, 5}, {50, 2}}, {{200, 1}}, {{"Canon EOS R5", 3}, {"Leica", 1}});
  r.lensRed = stats({}, {{85, 9}}, {}, {{"ILCE-7M4", 2}, {"Fujifilm", 1}});  // 85 only here: no item
  r.lensBlue = stats({{24, 1}}, {}, {});
  const QList<ChartItem> items = allItems(r);
  // Focal items come from lensAll, but cameras are gathered from red as well: ILCE-7M4 and
  // Fujifilm appear although lensAll lacks them. Cameras follow the focal lengths in name order,
  // and a name without digits is labelled CAM:X.
  EXPECT_EQ(labels(items), (QStringList{"24", "35", "50", "200", "CAM:5", "CAM:X", "CAM:74", "CAM:X"}));
  EXPECT_EQ(items[5], ChartItem::cam("Fujifilm"));
  EXPECT_EQ(items[7], ChartItem::cam("Leica"));
  EXPECT_FALSE(items[5] == items[7]) << "two CAM:X cameras stay distinct";

  // The array order is all, red, green, blue. Green is unset at this point and counts as 0; once
  // it is set below, the third slot becomes 4.
  EXPECT_EQ(seriesCounts(r, ChartItem::focal(24)), (std::array<qint64, 4>{5, 0, 0, 1}));
  EXPECT_EQ(seriesCounts(r, ChartItem::cam("ILCE-7M4")), (std::array<qint64, 4>{0, 2, 0, 0}));
  // Counting does not depend on the item list: 85 has no item, yet its red count is found.
  EXPECT_EQ(seriesCounts(r, ChartItem::focal(85)), (std::array<qint64, 4>{0, 9, 0, 0}));
  r.lensGreen = stats({{24, 4}}, {}, {});
  EXPECT_EQ(seriesCounts(r, ChartItem::focal(24)), (std::array<qint64, 4>{5, 0, 4, 1}));
}

TEST(ReportChartItems, TopThreeRanking) {
  AssistantReportData r;
  r.lensAll = stats({{24, 5}}, {{35, 5}, {50, 2}}, {{200, 1}}, {{"B cam", 5}, {"A cam", 2}});
  r.lensRed = stats({}, {}, {}, {{"B cam", 1}, {"A cam", 1}});
  const QList<ChartItem> items = allItems(r);

  // Equal counts: focal before cam, smaller focal first, then names.
  EXPECT_EQ(labels(ranked(r, items, Series::all)).mid(0, 3), (QStringList{"24", "35", "CAM:X"}));
  EXPECT_EQ(ranked(r, items, Series::all)[2], ChartItem::cam("B cam"));
  EXPECT_EQ(top3(r, items, Series::all),
            (QSet<ChartItem>{ChartItem::focal(24), ChartItem::focal(35), ChartItem::cam("B cam")}));
  // Only the two cameras have a red count, so 24 fills the third place with a count of 0.
  EXPECT_EQ(top3(r, items, Series::red),
            (QSet<ChartItem>{ChartItem::cam("A cam"), ChartItem::cam("B cam"), ChartItem::focal(24)}));
  // All zero: the first items in tie order.
  EXPECT_EQ(top3(r, items, Series::blue),
            (QSet<ChartItem>{ChartItem::focal(24), ChartItem::focal(35), ChartItem::focal(50)}));
  EXPECT_TRUE(top3(r, items, Series::green).isEmpty()) << "no green set";

  r.lensGreen = stats({}, {}, {{200, 1}});
  const Top3Sets sets = top3Sets(r, items);
  EXPECT_TRUE(sets.green.contains(ChartItem::focal(200)));
  EXPECT_EQ(sets.green.size(), 3);

  // Fewer than three items: all of them; none: empty.
  AssistantReportData small;
  small.lensAll = stats({{24, 1}}, {}, {});
  // A green set that exists but is empty still ranks the items, unlike an unset one, so the single
  // item is returned with a count of 0.
  small.lensGreen = LensStats{};
  EXPECT_EQ(top3Sets(small, allItems(small)).green, QSet<ChartItem>{ChartItem::focal(24)});
  EXPECT_TRUE(allItems(AssistantReportData{}).isEmpty());
  EXPECT_TRUE(top3Sets(AssistantReportData{}, {}).all.isEmpty());
}

TEST(ReportChartItems, CameraNamesCompareCanonically) {
  const QString composed = QStringLiteral("Caf\u00e9 1");
  const QString decomposed = QStringLiteral("Cafe\u0301 1");
  EXPECT_EQ(ChartItem::cam(composed), ChartItem::cam(decomposed));
  // Equal items must hash alike, or a QSet could hold both spellings of one camera.
  EXPECT_EQ(qHash(ChartItem::cam(composed)), qHash(ChartItem::cam(decomposed)));
  EXPECT_FALSE(ChartItem::focal(1) == ChartItem::cam("1"));
  AssistantReportData r;
  r.lensAll.unknownByCamera = {{composed, 2}};
  r.lensRed.unknownByCamera = {{decomposed, 1}};
  const QList<ChartItem> items = allItems(r);
  ASSERT_EQ(items.size(), 1);
  // Both spellings merge into one item, and its count is found in each map whichever spelling that
  // map uses as key: 2 in all, 1 in red.
  EXPECT_EQ(seriesCounts(r, items.first()), (std::array<qint64, 4>{2, 1, 0, 0}));
  // Digits before upper case before lower case.
  EXPECT_TRUE(cameraNameLess("9x", "Ax"));
  EXPECT_TRUE(cameraNameLess("Zx", "ax"));
}
