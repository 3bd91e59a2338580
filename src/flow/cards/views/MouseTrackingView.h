#pragma once
#include <QPointF>
#include <functional>

// Reports pointer movement over a card's thumbnail: only steps of more than
// 2 points on one axis from the last reported (or entry) position, so slow
// drifts add up and jitter stays quiet. Fed by its host's mouse events; it
// never takes clicks or focus, and reports nothing while the window is not
// the active one.
class MouseTrackingView {
 public:
  static constexpr double kThreshold = 2;

  explicit MouseTrackingView(std::function<void(bool)> onMouseMoved = {}) : onMouseMoved(std::move(onMouseMoved)) {}

  std::function<void(bool)> onMouseMoved;

  void mouseEntered(const QPointF& position) { m_last = position; }
  void mouseExited() { m_last = QPointF(0, 0); }
  // True when the movement was reported.
  bool mouseMoved(const QPointF& position, bool windowIsActive = true);
  QPointF lastMousePosition() const { return m_last; }

 private:
  QPointF m_last{0, 0};
};
