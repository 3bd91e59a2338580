/*
 * Compares x and y separately with the last reported position, so from (10, 10) a move to (12, 12)
 * stays quiet.
 */
#include "flow/cards/views/MouseTrackingView.h"

#include <cmath>

bool MouseTrackingView::mouseMoved(const QPointF& position, bool windowIsActive) {
  if (!windowIsActive) return false;
  if (std::abs(position.x() - m_last.x()) <= kThreshold && std::abs(position.y() - m_last.y()) <= kThreshold)
    return false;
  m_last = position;
  if (onMouseMoved) onMouseMoved(true);
  return true;
}
