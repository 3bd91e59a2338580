#pragma once
#include <QList>
#include <QRect>
#include <QScrollBar>
#include <QSize>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "TestSupport.h"

// Walks a browse grid's selection the way a culling session does (the arrow
// held down row by row to the end and back, page steps, first and last) and
// checks after every step that the selected cell lies wholly inside the
// stretch the view shows once its scroll has ended, and that a cell already
// on screen never scrolls. Re-layouts under a selection (columns, the
// window's size, the page hidden or built anew) must bring it back too.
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

// The cell lies wholly in the view (its top edge at the view's top when it
// is taller).
inline void expectInView(const Grid& g, int index) {
  const int top = g.viewTop();
  const int vh = g.viewHeight();
  const QRect cell = g.cellRect(index);
  SCOPED_TRACE(testing::Message() << "selected " << index << ", view " << top << "+" << vh << ", cell " << cell.top()
                                  << ".." << cell.bottom());
  if (cell.height() <= vh) {
    EXPECT_GE(cell.top(), top);
    EXPECT_LE(cell.bottom(), top + vh - 1);
  } else {
    EXPECT_EQ(cell.top(), top);
  }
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
    SCOPED_TRACE(testing::Message() << "step " << k << " -> " << index);
    expectInView(g, index);
    if (k > 0 && wasOnScreen) { EXPECT_EQ(g.scrollCount(), scrolls) << "a cell on screen scrolled"; }
    // The least scroll: a cell brought in stops near the edge it came in from
    // (a first row goes to the very top).
    if (k > 0 && top != before && top != 0 && cell.height() <= vh) {
      const int gap = top < before ? cell.top() - top : top + vh - 1 - cell.bottom();
      EXPECT_LE(gap, kEdge) << "scrolled further than needed";
    }
  }
}

// A re-layout made by the test, which lets the grid answer it.
struct Change {
  std::string name;
  std::function<void()> apply;
};

// Selects each index and puts the grid through every change in turn: after
// each the selected cell is wholly in view again.
inline void relayoutWalk(const Grid& g, const QList<int>& indices, const QList<Change>& changes) {
  for (const int index : indices) {
    g.select(index);
    for (const Change& c : changes) {
      SCOPED_TRACE(testing::Message() << index << " then " << c.name);
      c.apply();
      expectInView(g, index);
    }
  }
}

// A view the user scrolled away from the selection stays where it was
// through `same`, a re-layout that moves no cell.
inline void scrolledAwayStays(const Grid& g, int index, const std::function<void(int y)>& scrollTo, const Change& same) {
  g.select(index);
  const QRect cell = g.cellRect(index);
  const int away = cell.top() > g.viewHeight() ? 0 : cell.bottom() + 1;
  scrollTo(away);
  ASSERT_EQ(g.viewTop(), away);
  SCOPED_TRACE(same.name);
  same.apply();
  EXPECT_EQ(g.viewTop(), away);
}

// What a browse page goes through with a picture selected: hidden and shown
// (another tab), "每行图像" changed shown and hidden, the window made smaller
// and larger again (leaving and entering full screen), the page built anew
// (coming back to the tab). `Host` is a ModeHost.
template <class Host>
QList<Change> pageChanges(Host& host) {
  const QSize size = host.window.size();
  const auto perRow = [&host](int n) {
    host.state.imagesPerRow = n;
    host.settle();
  };
  const auto shown = [&host](bool on) {
    host.view->setVisible(on);
    host.settle();
  };
  const auto resize = [&host](QSize s) {
    host.window.resize(s);
    host.settle();
  };
  return {
      {"hidden and shown", [shown] {
         shown(false);
         shown(true);
       }},
      {"8 a row", [perRow] { perRow(8); }},
      {"10 a row", [perRow] { perRow(10); }},
      {"3 a row while hidden", [shown, perRow] {
         shown(false);
         perRow(3);
         shown(true);
       }},
      {"10 a row again", [perRow] { perRow(10); }},
      {"a smaller window", [resize, size] { resize(size * 3 / 5); }},
      {"the window back", [resize, size] { resize(size); }},
      {"the page built anew", [&host] { host.rebuild(); }},
  };
}

// A thumbnail-grid page (ModeHost of mode 1, 2, 4 or 11) put through
// pageChanges() with each index selected, then scrolled away by hand.
template <class Host>
void walkPageChanges(Host& host, const QList<int>& indices, int margin) {
  const auto grid = [&host] { return host.view->browseArea(); };
  const Grid g{[&host](int i) {
                 host.view->handleImageSelection(i);
                 host.settle();
               },
               [grid](int i) { return rowRect(grid()->gridLayout(), i); }, [grid] { return grid()->scrollTargetY(); },
               [grid] { return grid()->viewport()->height(); }, [grid] { return int(grid()->scrollRequests().size()); },
               margin};
  const QList<Change> changes = pageChanges(host);
  relayoutWalk(g, indices, changes);
  const auto scrollTo = [grid](int y) {
    TestSupport::waitUntil([&] { return !grid()->isScrollAnimating(); });
    grid()->verticalScrollBar()->setValue(y);
  };
  scrolledAwayStays(g, indices.first(), scrollTo, changes.first());
}

}  // namespace GridWalk
