// The flow's key table: each key is handed to the session.
#include <QKeyEvent>

#include "flow/views/FlowAutoScroll.h"
#include "flow/views/FlowScrollArea.h"
#include "flow/views/FlowView.h"

bool FlowView::handleKey(QKeyEvent* event) {
  const int key = event->key();
  const FlowModel& model = m_session.model();
  if (FlowAutoScrollBridge::isModifierKey(key)) return false;
  if (key == Qt::Key_G && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
    // The map hides the flow: nothing there to scroll.
    if (model.isFlowMapMode) return false;
    m_session.setAutoScrollRunning(!model.isAutoScrollRunning);
    return true;
  }
  if (model.isAutoScrollRunning) {
    m_session.setAutoScrollRunning(false);
    return true;
  }
  if (key >= Qt::Key_0 && key <= Qt::Key_9 && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
    m_session.switchRepertoireTarget(key - Qt::Key_0);
    return true;
  }
  if (key == Qt::Key_Up && event->modifiers() == Qt::NoModifier) {
    if (!m_session.upButtonTitle()) return false;
    m_session.goUpOneLevel();
    return true;
  }
  if (key == Qt::Key_Space) {
    m_session.handleSpacePress();
    return true;
  }
  return false;
}

void FlowView::keyPressEvent(QKeyEvent* event) {
  if (handleKey(event)) return;
  QWidget::keyPressEvent(event);
}

bool FlowView::eventFilter(QObject* watched, QEvent* event) {
  // The flow column's own keys: the same table, before the scroll area's
  // scrolling keys.
  if (watched == m_scrollArea && event->type() == QEvent::KeyPress && handleKey(static_cast<QKeyEvent*>(event)))
    return true;
  return QWidget::eventFilter(watched, event);
}
