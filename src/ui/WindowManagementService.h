#pragma once
#include <QPointF>
#include <QSizeF>
#include <QString>

class QELModeState;

class QWidget;

// Full screen of the key window and the widths that decide images per row.
namespace WindowManagementService {
void toggleFullScreen();
// The top-level window of `window`, for callers that know their window (at
// launch no window may be active yet).
void toggleFullScreen(QWidget* window);
void updateLayout(const QSizeF& geometry, QELModeState& state);
}  // namespace WindowManagementService

// A browse area's scroll decision.
struct ScrollResult {
  enum class ScrollDirection { up, down, none };
  enum class ScrollDistance { oneRow, toTop, toBottom, toCenter };
  bool shouldScroll = false;
  ScrollDirection direction = ScrollDirection::none;
  ScrollDistance distance = ScrollDistance::oneRow;
  QPointF anchor;  // unit point inside the visible area, (0,0) top-left

  static QString name(ScrollDirection d);
  static QString name(ScrollDistance d);
};
