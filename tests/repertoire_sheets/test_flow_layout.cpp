// The wrapping chip layout: the arrangement rule and the layout that applies it.
#include <gtest/gtest.h>

#include <QWidget>

#include "TestSupport.h"
#include "ui/FlowLayout.h"

namespace {
// One row of the table: child sizes, width and spacing go in, total size and child origins are
// expected out. `origins` needs one point per size, because the loop indexes both with the same i.
struct Case {
  const char* name;
  QList<QSize> sizes;
  int width;
  int spacing;
  QSize total;
  QList<QPoint> origins;
};
}  // namespace

TEST(FlowLayout, Arrangement) {
  // Worked numbers: 45 + 10 + 45 = 100 fits a width of 100, while 45 + 10 + 46 = 101 sends the
  // second child to y = 20 + 10 = 30. With the unspecified width the rows start at 0, 28 and 56
  // and end at 56 + 5 = 61.
  const QList<Case> cases = {
      {"no children", {}, 100, 8, {100, 0}, {}},
      {"unspecified width: one per row", {{30, 20}, {30, 20}, {5, 5}}, FlowLayout::kUnspecifiedWidth, 8, {10, 61},
       {{0, 0}, {0, 28}, {0, 56}}},
      {"right edge exactly on the width stays", {{45, 20}, {45, 20}}, 100, 10, {100, 20}, {{0, 0}, {55, 0}}},
      {"one point more wraps", {{45, 20}, {46, 20}}, 100, 10, {100, 50}, {{0, 0}, {0, 30}}},
      {"rows top-aligned, next row below the tallest", {{40, 10}, {40, 30}, {40, 20}, {150, 10}}, 200, 5, {200, 45},
       {{0, 0}, {45, 0}, {90, 0}, {0, 35}}},
      {"a child wider than the width stands alone", {{300, 20}, {10, 10}}, 100, 8, {100, 38}, {{0, 0}, {0, 28}}},
  };
  for (const Case& c : cases) {
    const auto arranged = FlowLayout::arrangeSubviews(c.sizes, c.width, c.spacing);
    EXPECT_EQ(arranged.size, c.total) << c.name;
    // Stops here on a mismatch, since the loop below would index past the end of `frames`.
    ASSERT_EQ(arranged.frames.size(), c.sizes.size()) << c.name;
    for (int i = 0; i < c.sizes.size(); ++i) {
      EXPECT_EQ(arranged.frames[i].topLeft(), c.origins[i]) << c.name << " #" << i;
      EXPECT_EQ(arranged.frames[i].size(), c.sizes[i]) << c.name << " #" << i;
    }
  }
}

TEST(FlowLayout, PlacesWidgetsByTheRule) {
  QWidget host;
  auto* flow = new FlowLayout(&host, 8);
  EXPECT_EQ(flow->spacing(), 8);
  QList<QWidget*> children;
  for (const QSize size : {QSize(60, 20), QSize(60, 30), QSize(60, 20), QSize(200, 20)}) {
    auto* child = new QWidget(&host);
    child->setFixedSize(size);
    flow->addWidget(child);
    children << child;
  }
  EXPECT_TRUE(flow->hasHeightForWidth());
  EXPECT_EQ(flow->heightForWidth(196), 30 + 8 + 20);  // three fit exactly, the wide one wraps
  // One point less than 60 + 8 + 60 + 8 + 60 = 196, so the third child wraps too and there are
  // three rows.
  EXPECT_EQ(flow->heightForWidth(195), 30 + 8 + 20 + 8 + 20);
  EXPECT_EQ(flow->sizeHint().width(), FlowLayout::kUnspecifiedWidth);

  // Origins are relative to the rectangle: x runs 5, 5 + 68, 5 + 136, and the second row starts at
  // 7 + 30 + 8 = 45. The last child keeps its 200 points although the width is 196.
  flow->setGeometry(QRect(5, 7, 196, 100));
  EXPECT_EQ(children[0]->geometry(), QRect(5, 7, 60, 20));
  EXPECT_EQ(children[1]->geometry(), QRect(73, 7, 60, 30));
  EXPECT_EQ(children[2]->geometry(), QRect(141, 7, 60, 20));
  EXPECT_EQ(children[3]->geometry(), QRect(5, 45, 200, 20));

  // A hidden child takes no place.
  host.show();
  children[1]->hide();
  flow->setGeometry(QRect(0, 0, 196, 100));
  // The third child moves up to x = 60 + 8. With the 30-point child gone the row is 20 high, so
  // the next starts at 28.
  EXPECT_EQ(children[2]->geometry(), QRect(68, 0, 60, 20));
  EXPECT_EQ(children[3]->geometry(), QRect(0, 28, 200, 20));
}
