#pragma once
#include <optional>

// How a browse grid keeps the selection in view when it moves. Pure rules;
// the views log the reason and run the scroll.
namespace GridScrollRules {

enum class Anchor { center, top, bottom };
enum class Reason {
  invalid,   // new position absent, negative or past the end: no scroll
  first,     // no valid old position (first selection after a load): centre
  sameRow,   // no scroll
  inWindow,  // the new row counts as on screen: no scroll
  scroll,    // scroll with `anchor`
};

struct Decision {
  Reason reason = Reason::invalid;
  Anchor anchor = Anchor::center;
  bool scrolls() const { return reason == Reason::first || reason == Reason::scroll; }
};

// Neighbour rule: rows are position / perRow; moving to the same row or the
// row just above or below does not scroll, a longer jump does (bottom anchor
// going down, top going up). `count` bounds the new position.
Decision neighbourRows(std::optional<int> oldPos, std::optional<int> newPos, int count, int perRow);

// Window rule: the rows on screen are taken to start at the old row and to
// number floor(viewportHeight / rowHeight) (at least 1), clamped to the last
// row; a new row inside that window does not scroll.
Decision window(std::optional<int> oldIndex, std::optional<int> newIndex, int count, int perRow,
                double viewportHeight, double rowHeight = 92);

}  // namespace GridScrollRules
