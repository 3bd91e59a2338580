#include "flow/views/FlowAutoScroll.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <cmath>

FlowAutoScrollBridge::FlowAutoScrollBridge(QAbstractScrollArea* area, std::function<void()> onUserInteraction,
                                           QObject* parent)
    : QObject(parent), m_area(area), m_onUserInteraction(std::move(onUserInteraction)), m_timer(new QTimer(this)) {
  m_timer->setInterval(kFrameMs);
  m_timer->setTimerType(Qt::PreciseTimer);
  connect(m_timer, &QTimer::timeout, this, &FlowAutoScrollBridge::frame);
  m_clock.start();
}

FlowAutoScrollBridge::~FlowAutoScrollBridge() { setMonitoring(false); }

void FlowAutoScrollBridge::setRunning(bool running) {
  m_isActive = running;
  m_lastTs = 0;
  if (m_area) m_position = m_area->verticalScrollBar()->value();
  // The timer and the watch on input run only while moving: a stopped flow
  // costs nothing.
  if (running)
    m_timer->start();
  else
    m_timer->stop();
  setMonitoring(running);
}

void FlowAutoScrollBridge::setPixelsPerSecond(double pixelsPerSecond) {
  m_pxPerSecond = std::max(0.0, pixelsPerSecond);
  m_lastTs = 0;
}

void FlowAutoScrollBridge::frame() {
  const double now = double(m_clock.nsecsElapsed()) / 1e9;
  if (m_lastTs == 0) m_lastTs = now;
  const double dt = now - m_lastTs;
  m_lastTs = now;
  if (dt > 0) step(dt);
}

void FlowAutoScrollBridge::step(double dt) {
  if (!m_isActive || !m_area) return;
  QScrollBar* bar = m_area->verticalScrollBar();
  // The bar counts whole points; the fraction is carried to the next frame.
  if (std::abs(m_position - bar->value()) >= 1) m_position = bar->value();
  const double d = std::clamp(m_pxPerSecond * dt, -kMaxStep, kMaxStep);
  m_position = std::clamp(m_position + d, 0.0, double(std::max(0, bar->maximum())));
  bar->setValue(int(std::floor(m_position)));
}

bool FlowAutoScrollBridge::isModifierKey(int key) {
  switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_Meta:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
      return true;
    default:
      return false;
  }
}

void FlowAutoScrollBridge::setMonitoring(bool on) {
  if (on == m_monitoring || !qApp) return;
  m_monitoring = on;
  if (on)
    qApp->installEventFilter(this);
  else
    qApp->removeEventFilter(this);
}

bool FlowAutoScrollBridge::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
      // Looked at once it reaches a widget (the window sees it first). The
      // caller's key table sees its own keys (g toggles, others stop).
      if (!watched->isWidgetType() || isModifierKey(static_cast<QKeyEvent*>(event)->key())) return false;
      for (QObject* o = watched; o; o = o->parent())
        if (o == m_ownKeys) return false;
      [[fallthrough]];
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::NativeGesture:
    case QEvent::Gesture:
      if (m_isActive) {
        m_isActive = false;
        m_timer->stop();
        if (m_onUserInteraction) m_onUserInteraction();
      }
      break;
    default:
      break;
  }
  return false;
}
