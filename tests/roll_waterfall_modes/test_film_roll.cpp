#include <gtest/gtest.h>

#include "browse/common/GridScrollRules.h"
#include "browse/mode3/FilmRollLayout.h"

namespace {

QStringList numbered(std::initializer_list<std::pair<int, int>> ranges) {
  QStringList out;
  for (const auto& [from, to] : ranges)
    for (int n = from; n <= to; ++n) out << QStringLiteral("IMG_%1.jpg").arg(n, 4, 10, QLatin1Char('0'));
  return out;
}

// Frame numbers shown per slot, 0 for an empty one.
QList<qint64> numbersBySlot(const QList<FilmRollLayout::Slot>& roll) {
  QList<qint64> out;
  for (const auto& s : roll) out << (s.isFilled() ? FilmRollLayout::frameNumber(s.fileName).value_or(-1) : 0);
  return out;
}

}  // namespace

TEST(FilmRollLayout, FrameNumberFromTheEndOfTheName) {
  const struct {
    const char* name;
    std::optional<qint64> number;
  } rows[] = {
      {"IMG_0123.JPG", 123},        {"DSC01234.ARW", 1234},   {"cover.jpg", std::nullopt},
      {"roll-12-a.jpg", std::nullopt}, {"007", 7},             {"A_0005.tar.gz", std::nullopt},
      {"x99999999999999999999.jpg", std::nullopt},  // overflows
      {"IMG_\u0661\u0662.jpg", std::nullopt},       // Arabic-Indic digits: numeric, not ASCII
      {"IMG_1\u00BD.jpg", std::nullopt},            // a fraction joins the run
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(FilmRollLayout::frameNumber(QString::fromUtf8(row.name)), row.number);
  }
}

TEST(FilmRollLayout, NumberedSeriesWithOverflowFillsTheEndBackwards) {
  // 1..10 and 100..105: the gap stays, the high numbers close the roll in
  // descending order.
  const auto roll = FilmRollLayout::placeFiles(numbered({{1, 10}, {100, 105}}));
  const auto numbers = numbersBySlot(roll);
  for (int s = 0; s < 10; ++s) EXPECT_EQ(numbers[s], s + 1) << "slot " << s;
  for (int s = 10; s < 36; ++s) EXPECT_EQ(numbers[s], 0) << "slot " << s;
  EXPECT_EQ(numbers.mid(36), (QList<qint64>{105, 104, 103, 102, 101, 100}));
  EXPECT_EQ(FilmRollLayout::rowCount(roll), 7);
}

TEST(FilmRollLayout, OverflowClosesTheFirstGap) {
  const auto numbers = numbersBySlot(FilmRollLayout::placeFiles(numbered({{1, 5}, {7, 40}, {60, 60}})));
  EXPECT_EQ(numbers[4], 5);
  EXPECT_EQ(numbers[5], 7);
  EXPECT_EQ(numbers[38], 40);
  EXPECT_EQ(numbers[39], 0);
  EXPECT_EQ(numbers[40], 0);
  EXPECT_EQ(numbers[41], 60);
}

TEST(FilmRollLayout, FilesThatGetNoFrame) {
  {
    SCOPED_TRACE("unnumbered names and numbers below the base");
    const auto roll = FilmRollLayout::placeFiles({"cover.jpg", "IMG_0100.jpg", "IMG_0050.jpg"});
    EXPECT_EQ(roll[0].fileName, "IMG_0100.jpg");
    EXPECT_EQ(roll[0].fileIndex, 1);
    EXPECT_EQ(FilmRollLayout::filledCount(roll), 1);
  }
  {
    SCOPED_TRACE("the first file keeps a taken slot");
    const auto roll = FilmRollLayout::placeFiles({"A_0005.jpg", "B_0005.jpg"});
    EXPECT_EQ(roll[0].fileName, "A_0005.jpg");
    EXPECT_EQ(FilmRollLayout::filledCount(roll), 1);
  }
  {
    SCOPED_TRACE("1..50: the roll holds 42");
    const auto roll = FilmRollLayout::placeFiles(numbered({{1, 50}}));
    EXPECT_EQ(FilmRollLayout::filledCount(roll), 42);
    EXPECT_EQ(numbersBySlot(roll)[41], 42);
  }
  {
    SCOPED_TRACE("no numbers: list order, 2 rows for 10 files, 42 at most");
    QStringList names;
    for (int i = 0; i < 50; ++i) names << QStringLiteral("pic-%1x.jpg").arg(QChar('a' + i % 26));
    const auto ten = FilmRollLayout::placeFiles(names.mid(0, 10));
    EXPECT_EQ(ten[9].fileIndex, 9);
    EXPECT_FALSE(ten[10].isFilled());
    EXPECT_EQ(FilmRollLayout::rowCount(ten), 2);
    EXPECT_EQ(FilmRollLayout::filledCount(FilmRollLayout::placeFiles(names)), 42);
  }
  {
    SCOPED_TRACE("a gap inside one row");
    const auto roll = FilmRollLayout::placeFiles({"A_0001.jpg", "A_0003.jpg"});
    EXPECT_TRUE(roll[0].isFilled());
    EXPECT_FALSE(roll[1].isFilled());
    EXPECT_TRUE(roll[2].isFilled());
    EXPECT_EQ(FilmRollLayout::rowCount(roll), 1);
  }
  EXPECT_EQ(FilmRollLayout::rowCount(FilmRollLayout::placeFiles({})), 0);
}

TEST(FilmRollLayout, FrameSizeThreshold) {
  EXPECT_EQ(FilmRollLayout::frameSize(1048), 160);
  EXPECT_EQ(FilmRollLayout::frameSize(1047), 100);
}

TEST(FilmRollLayout, ScrollRuleWorksOnSlotsNotListPositions) {
  using GridScrollRules::Anchor;
  using GridScrollRules::Reason;
  const struct {
    std::optional<int> from, to;
    Reason reason;
    Anchor anchor;
  } rows[] = {
      {1, 7, Reason::inWindow, Anchor::center},  {1, 13, Reason::scroll, Anchor::bottom},
      {13, 1, Reason::scroll, Anchor::top},      {std::nullopt, 5, Reason::first, Anchor::center},
      {3, 4, Reason::sameRow, Anchor::center},   {3, 42, Reason::invalid, Anchor::center},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.from.value_or(-1) << " -> " << row.to.value_or(-1));
    const auto d = GridScrollRules::neighbourRows(row.from, row.to, FilmRollLayout::kSlots, FilmRollLayout::kPerRow);
    EXPECT_EQ(d.reason, row.reason);
    if (d.scrolls()) EXPECT_EQ(d.anchor, row.anchor);
  }
  // File 11 of 1..10 + 100..105 is IMG_0105 in slot 36 (row 6): far from row 1.
  const auto roll = FilmRollLayout::placeFiles(numbered({{1, 10}, {100, 105}}));
  EXPECT_EQ(FilmRollLayout::slotOf(roll, 15), 36);
  EXPECT_EQ(GridScrollRules::neighbourRows(FilmRollLayout::slotOf(roll, 9), FilmRollLayout::slotOf(roll, 15), 42, 6).reason,
            Reason::scroll);
}

TEST(WaterfallScrollRule, WindowFromTheOldRow) {
  using GridScrollRules::Anchor;
  using GridScrollRules::Reason;
  const struct {
    int from, to, count, perRow;
    double height;
    Reason reason;
    Anchor anchor;
  } rows[] = {
      {0, 3, 100, 4, 500, Reason::sameRow, Anchor::center},
      {0, 16, 100, 4, 500, Reason::inWindow, Anchor::center},
      {0, 20, 100, 4, 500, Reason::scroll, Anchor::bottom},
      {20, 8, 100, 4, 500, Reason::scroll, Anchor::top},
      {20, 21, 100, 4, 500, Reason::sameRow, Anchor::center},
      {0, 4, 100, 4, 91, Reason::scroll, Anchor::bottom},  // one row on screen
      {0, 6, 7, 3, 920, Reason::inWindow, Anchor::center},  // window clamped to the last row
      {5, 100, 100, 4, 500, Reason::invalid, Anchor::center},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.from << " -> " << row.to << " h=" << row.height);
    const auto d = GridScrollRules::window(row.from, row.to, row.count, row.perRow, row.height);
    EXPECT_EQ(d.reason, row.reason);
    if (d.scrolls()) EXPECT_EQ(d.anchor, row.anchor);
  }
  EXPECT_EQ(GridScrollRules::window(std::nullopt, 2, 100, 4, 500).reason, Reason::first);
}
