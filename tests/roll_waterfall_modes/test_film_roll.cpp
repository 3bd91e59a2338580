/*
 * Pins down two sets of layout rules by plain calls, without a window. The roll tests turn lists
 * of file names into 42 slots and check which file lands where, which files get no frame, and how
 * the roll's width sets the frame size and the frames in a row. The scroll test feeds cell and
 * view spans to the grid rule and checks whether it scrolls, to which anchor, and the offset that
 * anchor gives.
 */
#include <gtest/gtest.h>

#include "browse/common/GridScrollRules.h"
#include "services/navigation/FilmRollLayout.h"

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
  // A filled slot whose name has no number gives -1, so it cannot be taken for an empty one.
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
    // The digits must end the name before its last extension: "A_0005.tar" and "roll-12-a" do not
    // end in digits, while "007" needs no extension at all.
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
  // Counting from base 1, number 100 would need slot 99, past the last slot, 41. The six such
  // files fill from the end: 100 in slot 41, 101 in 40, down to 105 in 36, which reads as
  // descending from slot 36 on.
  EXPECT_EQ(numbers.mid(36), (QList<qint64>{105, 104, 103, 102, 101, 100}));
  EXPECT_EQ(FilmRollLayout::rowCount(roll), 7);
}

TEST(FilmRollLayout, OverflowClosesTheFirstGap) {
  const auto numbers = numbersBySlot(FilmRollLayout::placeFiles(numbered({{1, 5}, {7, 40}, {60, 60}})));
  EXPECT_EQ(numbers[4], 5);
  // Number 7 would sit in slot 6 and leave slot 5 empty for the missing 6. With 60 past the end,
  // the files after that gap move up one: 7 to slot 5 and 40 from slot 39 to 38.
  EXPECT_EQ(numbers[5], 7);
  EXPECT_EQ(numbers[38], 40);
  EXPECT_EQ(numbers[39], 0);
  EXPECT_EQ(numbers[40], 0);
  EXPECT_EQ(numbers[41], 60);
}

TEST(FilmRollLayout, FilesThatGetNoFrame) {
  {
    SCOPED_TRACE("unnumbered names and numbers below the base");
    // The base is the first number in list order, 100, not the smallest, so 50 falls before slot
    // 0. fileIndex still counts the cover, which has no frame.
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
    // Numbers 43 to 50 overflow too, but slots 0 to 41 are already taken, so there is no free end
    // to fill.
    const auto roll = FilmRollLayout::placeFiles(numbered({{1, 50}}));
    EXPECT_EQ(FilmRollLayout::filledCount(roll), 42);
    EXPECT_EQ(numbersBySlot(roll)[41], 42);
  }
  {
    SCOPED_TRACE("no numbers: list order, 2 rows for 10 files, 42 at most");
    QStringList names;
    // The x after the letter keeps the names free of a trailing number. Only 26 names differ, so
    // the count of 42 below also shows that repeated names get frames of their own.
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
  // Six frames of 160 leave 88 of 1048, and six of 100 leave 88 of 688. Between the two widths the
  // size stays at 100. For 600 the same 88 leaves 512, a sixth of which is 85 when cut to a whole
  // number.
  EXPECT_EQ(FilmRollLayout::frameSize(1048), 160);
  EXPECT_EQ(FilmRollLayout::frameSize(1047), 100);
  EXPECT_EQ(FilmRollLayout::frameSize(688), 100);
  // Narrower: six smaller frames a row, down to the least.
  EXPECT_EQ(FilmRollLayout::frameSize(600), 85);
  EXPECT_EQ(FilmRollLayout::frameSize(400), FilmRollLayout::kLeastFrame);
}

// Narrower than six least frames, the roll holds fewer a row (two at
// least), each row as wide as its frames; a full roll takes more rows.
TEST(FilmRollLayout, ANarrowRollHoldsFewerFramesARow) {
  const struct {
    double width;
    int perRow, frame;
  } cases[] = {{1048, 6, 160}, {520, 6, 72}, {519, 5, 87}, {600, 6, 85}, {440, 5, 72}, {280, 3, 72},
               {300, 3, 78},   {200, 2, 72}, {120, 2, 72}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "width " << c.width);
    const int perRow = FilmRollLayout::framesPerRow(c.width);
    EXPECT_EQ(perRow, c.perRow);
    EXPECT_EQ(FilmRollLayout::frameSize(c.width, perRow), c.frame);
    // At the least count the row may be wider than the roll: two frames of 72 already exceed a
    // width of 120.
    if (perRow > FilmRollLayout::kLeastPerRow) {
      EXPECT_LE(FilmRollLayout::leastWidth(perRow), c.width);
    }
  }
  const auto full = FilmRollLayout::placeFiles(numbered({{1, 42}}));
  EXPECT_EQ(FilmRollLayout::rowCount(full, 6), 7);
  EXPECT_EQ(FilmRollLayout::rowCount(full, 4), 11);
  EXPECT_EQ(FilmRollLayout::rowCount(FilmRollLayout::placeFiles(numbered({{1, 10}})), 4), 3);
}

TEST(FilmRollLayout, FilesPastTheBaseLandOnTheirOwnSlots) {
  // File 11 of 1..10 + 100..105 is IMG_0105 in slot 36 (row 6): far from row 1.
  const auto roll = FilmRollLayout::placeFiles(numbered({{1, 10}, {100, 105}}));
  // Index 15 is the last of the 16 files, IMG_0105. Index 10, IMG_0100, is the one in slot 41.
  EXPECT_EQ(FilmRollLayout::slotOf(roll, 15), 36);
}

TEST(GridScrollRule, KeepsTheCellWhollyInTheRealView) {
  using GridScrollRules::Anchor;
  using GridScrollRules::Reason;
  using GridScrollRules::Span;
  const Span view{100, 500};
  const struct {
    std::optional<int> from, to;
    Span cell;
    Reason reason;
    Anchor anchor;
  } rows[] = {
      {std::nullopt, 5, {200, 300}, Reason::first, Anchor::center},  // first after a load: centred even on screen
      {-1, 5, {200, 300}, Reason::first, Anchor::center},
      {4, 5, {200, 300}, Reason::inWindow, Anchor::center},
      {4, 5, {100, 500}, Reason::inWindow, Anchor::center},  // exactly the view
      {4, 5, {99, 199}, Reason::scroll, Anchor::top},        // one point above
      {4, 5, {401, 501}, Reason::scroll, Anchor::bottom},    // one point below
      {9, 5, {-900, -800}, Reason::scroll, Anchor::top},
      {1, 5, {900, 1000}, Reason::scroll, Anchor::bottom},
      {4, 5, {100, 700}, Reason::inWindow, Anchor::center},  // taller than the view, its top showing
      {4, 5, {300, 900}, Reason::scroll, Anchor::top},       // taller: its top must show
      {4, 10, {200, 300}, Reason::invalid, Anchor::center},  // past the end
      {4, -1, {200, 300}, Reason::invalid, Anchor::center},
      {4, std::nullopt, {200, 300}, Reason::invalid, Anchor::center},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.from.value_or(-9) << " -> " << row.to.value_or(-9) << " cell "
                                    << row.cell.top << ".." << row.cell.bottom);
    // With 10 items the valid targets are 0 to 9, so 10 and -1 are both refused.
    const auto d = GridScrollRules::keepInView(row.from, row.to, 10, row.cell, view);
    EXPECT_EQ(d.reason, row.reason);
    // For rows that do not scroll, the anchor in the table is a filler and is not compared.
    if (d.scrolls()) { EXPECT_EQ(d.anchor, row.anchor); }
  }
  EXPECT_EQ(GridScrollRules::scrollPosition(Anchor::top, {600, 700}, 400), 600);
  // The cell's bottom meets the view's bottom: 700 - 400 = 300. Centred, its middle at 650 less
  // half the view gives 450.
  EXPECT_EQ(GridScrollRules::scrollPosition(Anchor::bottom, {600, 700}, 400), 300);
  EXPECT_EQ(GridScrollRules::scrollPosition(Anchor::center, {600, 700}, 400), 450);
}
