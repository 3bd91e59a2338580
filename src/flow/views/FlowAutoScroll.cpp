#include "flow/views/FlowAutoScroll.h"

#include <QAbstractAnimation>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

namespace {
// Qt's animation clock, endless: each frame with the time since it started.
class FlowAutoScrollFrames : public QAbstractAnimation {
 public:
  FlowAutoScrollFrames(std::function<void(int)> frame, QObject* parent)
      : QAbstractAnimation(parent), m_frame(std::move(frame)) {}
  int duration() const override { return -1; }

 protected:
  void updateCurrentTime(int elapsedMs) override { m_frame(elapsedMs); }

 private:
  std::function<void(int)> m_frame;
};
}  // namespace

FlowAutoScrollBridge::FlowAutoScrollBridge(QAbstractScrollArea* area, std::function<void()> onUserInteraction,
                                           QObject* parent)
    : QObject(parent),
      m_area(area),
      m_onUserInteraction(std::move(onUserInteraction)),
      m_frames(new FlowAutoScrollFrames([this](int elapsedMs) { frame(elapsedMs); }, this)) {}

FlowAutoScrollBridge::~FlowAutoScrollBridge() { setMonitoring(false); }

void FlowAutoScrollBridge::setRunning(bool running) {
  m_isActive = running;
  m_lastMs = -1;
  if (m_area) m_position = m_area->verticalScrollBar()->value();
  // The clock and the watch on input run only while moving: a stopped flow
  // costs nothing.
  if (running)
    m_frames->start();
  else
    m_frames->stop();
  setMonitoring(running);
}

void FlowAutoScrollBridge::setPixelsPerSecond(double pixelsPerSecond) {
  m_pxPerSecond = std::max(0.0, pixelsPerSecond);
  m_lastMs = -1;
}

void FlowAutoScrollBridge::frame(int elapsedMs) {
  if (m_lastMs < 0) m_lastMs = elapsedMs;
  const double dt = (elapsedMs - m_lastMs) / 1000.0;
  m_lastMs = elapsedMs;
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
        m_frames->stop();
        if (m_onUserInteraction) m_onUserInteraction();
      }
      break;
    default:
      break;
  }
  return false;
}
