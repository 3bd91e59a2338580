/*
 * Plain arithmetic on content coordinates. keepInView() first settles the cases without a usable
 * position, then lets bringIn() choose an edge; scrollPosition() turns that edge into a scroll
 * value.
 */
#include "browse/common/GridScrollRules.h"

namespace GridScrollRules {

Decision keepInView(std::optional<int> oldPos, std::optional<int> newPos, int count, Span cell, Span view) {
  if (!newPos || *newPos < 0 || *newPos >= count) return {Reason::invalid, Anchor::center};
  if (!oldPos || *oldPos < 0) return {Reason::first, Anchor::center};
  const std::optional<Anchor> anchor = bringIn(cell, view);
  return anchor ? Decision{Reason::scroll, *anchor} : Decision{Reason::inWindow, Anchor::center};
}

std::optional<Anchor> bringIn(Span cell, Span view) {
  if (cell.height() >= view.height()) {
    // Taller than the view: its top edge is what must show.
    if (cell.top == view.top) return std::nullopt;
    // Also taken by a cell exactly as high as the view, for which both edges then fit.
    return Anchor::top;
  }
  if (cell.top < view.top) return Anchor::top;
  if (cell.bottom > view.bottom) return Anchor::bottom;
  return std::nullopt;
}

// The result is not clamped: cell 300 to 400 in a view 600 high gives 300 for top, -200 for bottom
// and 350 - 300 = 50 for center.
int scrollPosition(Anchor anchor, Span cell, int viewHeight) {
  switch (anchor) {
    case Anchor::top: return cell.top;
    case Anchor::bottom: return cell.bottom - viewHeight;
    case Anchor::center: break;
  }
  return (cell.top + cell.bottom) / 2 - viewHeight / 2;
}

}  // namespace GridScrollRules
