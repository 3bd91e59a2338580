#include "browse/common/GridScrollRules.h"

#include <algorithm>
#include <cmath>

namespace GridScrollRules {

namespace {
std::optional<Decision> opening(std::optional<int> oldPos, std::optional<int> newPos, int count) {
  if (!newPos || *newPos < 0 || *newPos >= count) return Decision{Reason::invalid, Anchor::center};
  if (!oldPos || *oldPos < 0) return Decision{Reason::first, Anchor::center};
  return std::nullopt;
}
}  // namespace

Decision neighbourRows(std::optional<int> oldPos, std::optional<int> newPos, int count, int perRow) {
  if (auto d = opening(oldPos, newPos, count)) return *d;
  perRow = std::max(1, perRow);
  const int n = *newPos / perRow;
  const int o = *oldPos / perRow;
  if (n == o) return {Reason::sameRow, Anchor::center};
  if (n >= o - 1 && n <= o + 1) return {Reason::inWindow, Anchor::center};
  return {Reason::scroll, *oldPos < *newPos ? Anchor::bottom : Anchor::top};
}

Decision window(std::optional<int> oldIndex, std::optional<int> newIndex, int count, int perRow,
                double viewportHeight, double rowHeight) {
  if (auto d = opening(oldIndex, newIndex, count)) return *d;
  perRow = std::max(1, perRow);
  const int visibleRows = std::max(1, int(std::floor(viewportHeight / rowHeight)));
  const int totalRows = (count + perRow - 1) / perRow;
  const int n = *newIndex / perRow;
  const int o = *oldIndex / perRow;
  const int lastOnScreen = std::min(o + visibleRows - 1, totalRows - 1);
  if (n == o) return {Reason::sameRow, Anchor::center};
  if (n >= o && n <= lastOnScreen) return {Reason::inWindow, Anchor::center};
  return {Reason::scroll, n > o ? Anchor::bottom : Anchor::top};
}

}  // namespace GridScrollRules
