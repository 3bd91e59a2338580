#pragma once
#include <QObject>
#include <QPointer>
#include <functional>

class QAbstractAnimation;
class QAbstractScrollArea;

// Scrolls a scroll area down by itself at a steady speed, one step per frame
// of Qt's animation clock (about 16 ms), at most 4 points per frame and never past the
// end. While it moves, the first key press, mouse button, wheel turn or
// gesture anywhere in the application stops it and calls onUserInteraction
// once; the event itself goes on unchanged. The caller owns the running flag
// and hands it in with setRunning.
class FlowAutoScrollBridge : public QObject {
  Q_OBJECT
 public:
  static constexpr double kMaxStep = 4;

  FlowAutoScrollBridge(QAbstractScrollArea* area, std::function<void()> onUserInteraction, QObject* parent = nullptr);
  ~FlowAutoScrollBridge() override;

  // Both reset the frame clock, so no time gathered before is applied.
  void setRunning(bool running);
  void setPixelsPerSecond(double pixelsPerSecond);  // below 0 counts as 0
  bool isActive() const { return m_isActive; }
  double pixelsPerSecond() const { return m_pxPerSecond; }
  // Events for these objects (and their children) are the caller's own keys:
  // they reach its key table, which decides for itself.
  void setOwnKeyReceiver(QObject* receiver) { m_ownKeys = receiver; }

  // Shift, Control, Alt, Meta, Caps Lock alone: no key press of their own.
  static bool isModifierKey(int key);

  // One frame of `dt` seconds (the animation clock calls it; tests call it
  // directly).
  void step(double dt);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void frame(int elapsedMs);
  void setMonitoring(bool on);

  QPointer<QAbstractScrollArea> m_area;
  QPointer<QObject> m_ownKeys;
  std::function<void()> m_onUserInteraction;
  QAbstractAnimation* m_frames;
  int m_lastMs = -1;  // below 0: the next frame only takes its start time
  double m_pxPerSecond = 0;
  double m_position = 0;  // fractional offset carried between frames
  bool m_isActive = false;
  bool m_monitoring = false;
};
