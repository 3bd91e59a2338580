/*
 * Checks the masonry arithmetic for 220-wide columns with a gap of 12: how many columns fit, how
 * high a card is estimated to be, which column takes it and where its frame lies. The steps build
 * on one another, as the choice of column depends on heights summed from the estimates.
 */
#include <gtest/gtest.h>

#include "FlowFixtures.h"
#include "flow/MasonryLayout.h"

namespace {
const MasonryLayout kFlow{220, 12};

ImageItem item(std::optional<QSizeF> size, QStringList tags = {}) {
  return ImageItem{QUrl::fromLocalFile("/x.jpg"), size, tags};
}
}  // namespace

TEST(Masonry, ColumnCountFollowsWidth) {
  // n columns need 220n + 12(n - 1), so two start at 452 and three at 684; less than that, even 0,
  // still gives one.
  const std::pair<double, int> cases[] = {{0, 1}, {219, 1}, {451, 1}, {452, 2}, {684, 3}, {1000, 4}, {1200, 5}};
  for (const auto& [width, columns] : cases) {
    SCOPED_TRACE(width);
    EXPECT_EQ(kFlow.columnCount(width), columns);
  }
}

TEST(Masonry, EstimatedCardHeights) {
  // The height is the picture scaled to width 220 plus 22: 3000x2000 gives 146.67 + 22 = 168.67,
  // and tags add 12. The picture part is held between 120 and 800, so 1000x5000 gives 822 instead
  // of 1122. A missing or non-positive size gives 182, tagged or not.
  struct Case {
    std::optional<QSizeF> size;
    bool tagged;
    double height;
  } cases[] = {
      {QSizeF(3000, 2000), false, 168.67}, {QSizeF(3000, 2000), true, 180.67}, {QSizeF(2000, 3000), false, 352},
      {std::nullopt, false, 182},         {std::nullopt, true, 182},          {QSizeF(0, 100), false, 182},
      {QSizeF(100, -1), true, 182},       {QSizeF(1000, 2000), false, 462},   {QSizeF(1000, 2100), false, 484},
      {QSizeF(1000, 5000), false, 822},   {QSizeF(6000, 1000), false, 142},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size ? QStringLiteral("%1x%2").arg(c.size->width()).arg(c.size->height()).toStdString() : "none");
    EXPECT_NEAR(kFlow.estimatedHeight(item(c.size, c.tagged ? QStringList{"red"} : QStringList{})), c.height, 0.01);
  }
}

TEST(Masonry, ShortestColumnFirstLowestIndexOnTies) {
  QList<ImageItem> items(5, item(QSizeF(3000, 2000)));
  const auto columns = kFlow.distribute(items, 4);
  ASSERT_EQ(columns.size(), 4);
  EXPECT_EQ(columns[0], (QList<int>{0, 4}));
  EXPECT_EQ(columns[1], QList<int>{1});
  EXPECT_EQ(columns[3], QList<int>{3});

  // A tall first item sends the next ones to the other column.
  QList<ImageItem> mixed{item(QSizeF(1000, 2000)), item(QSizeF(3000, 2000)), item(QSizeF(3000, 2000))};
  const auto two = kFlow.distribute(mixed, 2);
  EXPECT_EQ(two[0], QList<int>{0});
  EXPECT_EQ(two[1], (QList<int>{1, 2}));
  const auto heights = kFlow.columnHeights(mixed, two);
  EXPECT_NEAR(heights[0], 462, 0.01);
  // The gap counts only between cards, not after the last.
  EXPECT_NEAR(heights[1], 2 * 168.667 + 12, 0.01);
  EXPECT_TRUE(kFlow.distribute(mixed, 0).isEmpty());
}

TEST(Masonry, FramesAreCentredAndEmptyListHasNoHeight) {
  // Starts at -1 so that the 0 below must have been written by the call.
  double tallest = -1;
  EXPECT_TRUE(kFlow.frames({}, 1000, true, &tallest).isEmpty());
  EXPECT_EQ(tallest, 0);
  const auto frames = kFlow.frames(QList<ImageItem>(2, item(QSizeF(3000, 2000))), 1000, true, &tallest);
  // Four columns of 220 with 12 between take 916 of 1000: 42 on each side.
  EXPECT_DOUBLE_EQ(frames[0].left(), 42);
  EXPECT_DOUBLE_EQ(frames[1].left(), 42 + 232);
  EXPECT_NEAR(tallest, 168.67, 0.01);
}
