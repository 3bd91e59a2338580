#pragma once
#include <optional>

// How a browse grid keeps the selection in view when it moves. Pure rules;
// the views log the reason and run the scroll.
namespace GridScrollRules {

enum class Anchor { center, top, bottom };
enum class Reason {
  invalid,   // new position absent, negative or past the end: no scroll
  first,     // no valid old position (first selection after a load): centre
  inWindow,  // the cell is wholly on screen: no scroll
  scroll,    // scroll with `anchor`
};

struct Decision {
  Reason reason = Reason::invalid;
  Anchor anchor = Anchor::center;
  bool scrolls() const { return reason == Reason::first || reason == Reason::scroll; }
};

// A vertical stretch of the scrolled content, [top, bottom).
struct Span {
  int top = 0;
  int bottom = 0;
  int height() const { return bottom - top; }
  bool operator==(const Span&) const = default;
};

// The anchor of the least scroll that brings `cell` wholly into `view` (its
// top edge when it is taller than the view); none when it is in already.
std::optional<Anchor> bringIn(Span cell, Span view);

// Keep-in-view rule, judged against what is really on screen: `view` is the
// stretch the viewport shows (where a running scroll is heading, so a held
// key faster than the animation still moves row by row). A cell wholly
// inside it does not scroll; otherwise the least scroll brings it in: top
// anchor when it sticks out above (or is taller than the view), bottom
// anchor when it sticks out below. `count` bounds the new position.
Decision keepInView(std::optional<int> oldPos, std::optional<int> newPos, int count, Span cell, Span view);

// The scroll position that puts `cell` at `anchor` in a view `viewHeight` high.
int scrollPosition(Anchor anchor, Span cell, int viewHeight);

}  // namespace GridScrollRules
