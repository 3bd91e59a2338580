#pragma once
#include <QList>
#include <QRect>
#include <functional>

#include <gtest/gtest.h>

// Walks a browse grid's selection the way a culling session does (the arrow
// held down row by row to the end and back, page steps, first and last) and
// checks after every step that the selected cell lies wholly inside the
// stretch the view shows once its scroll has ended, and that a cell already
// on screen never scrolls.
namespace GridWalk {

// Room a scroll may leave between the cell and the view's edge: the ring and
// half the gap between rows, or the padding below the last row.
constexpr int kEdge = 24;

struct Grid {
  std::function<void(int index)> select;     // sets the selection and lets the grid answer
  std::function<QRect(int index)> cellRect;  // the cell in content coordinates
  std::function<int()> viewTop;              // where the scroll is heading
  std::function<int()> viewHeight;
  std::function<int()> scrollCount;          // scrolls started so far
  int margin = 0;  // room the grid keeps around a selected cell (half its row gap)
};

// The row of a painted grid's cell, in content coordinates: what must show.
template <class Layout>
QRect rowRect(const Layout& layout, int index) {
  const int row = index / std::max(1, layout.columns());
  return QRect(0, layout.rowTop(row), 1, layout.rowHeight(row));
}

// Indices of a walk over `count` cells, `perRow` a row, `pageRows` rows a page.
inline QList<int> steps(int count, int perRow, int pageRows) {
  QList<int> out{0};
  for (int i = perRow; i < count; i += perRow) out << i;  // down, row by row
  out << count - 1;
  for (int i = count - 1 - perRow; i >= 0; i -= perRow) out << i;  // and back up
  for (int i = 0; i < count; i += perRow * pageRows) out << i;      // page steps down
  out << 0 << count - 1 << 0;                                       // last and first
  for (int i = 1; i < std::min(count, perRow * 3); ++i) out << i;   // right, cell by cell
  return out;
}

inline void walk(const Grid& g, const QList<int>& indices) {
  for (int k = 0; k < indices.size(); ++k) {
    const int index = indices[k];
    const int before = g.viewTop();
    const int vh = g.viewHeight();
    const QRect cell = g.cellRect(index);
    const bool wasOnScreen = cell.top() - g.margin >= before && cell.bottom() + g.margin < before + vh;
    const int scrolls = g.scrollCount();
    g.select(index);
    const int top = g.viewTop();
    SCOPED_TRACE(testing::Message() << "step " << k << " -> " << index << ", view " << top << "+" << vh << ", cell "
                                    << cell.top() << ".." << cell.bottom());
    if (cell.height() <= vh) {
      EXPECT_GE(cell.top(), top);
      EXPECT_LE(cell.bottom(), top + vh - 1);
    } else {
      EXPECT_EQ(cell.top(), top);
    }
    if (k > 0 && wasOnScreen) EXPECT_EQ(g.scrollCount(), scrolls) << "a cell on screen scrolled";
    // The least scroll: a cell brought in stops near the edge it came in from
    // (a first row goes to the very top).
    if (k > 0 && top != before && top != 0 && cell.height() <= vh) {
      const int gap = top < before ? cell.top() - top : top + vh - 1 - cell.bottom();
      EXPECT_LE(gap, kEdge) << "scrolled further than needed";
    }
  }
}

}  // namespace GridWalk
