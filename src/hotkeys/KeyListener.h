#pragma once
#include <QObject>
#include <QPointer>
#include <optional>

#include "hotkeys/Hotkey.h"
#include "platform/Observable.h"

class QKeyEvent;

// Catches the next key the user presses anywhere in the application and
// publishes it as a binding. While listening, an application-wide event
// filter sees every key press before any window or widget and consumes it.
// Keys come from the physical key (Linux key code), so shift with A gives "a"
// plus shift, whatever the layout. Main thread only; each editor owns one.
class KeyListener : public Observable {
  Q_OBJECT
 public:
  enum class Field { capturedKey = 1 };

  explicit KeyListener(QObject* parent = nullptr);
  ~KeyListener() override;

  Published<std::optional<Hotkey>> capturedKey{this, int(Field::capturedKey)};

  bool isListening() const { return m_eventMonitor != nullptr; }
  void startListening();
  void stopListening();

  // Linux key code → key; a code outside the table logs
  // "KeyListener - 未知的keyCode: <code>" and gives "a".
  static KeyEquivalent keyEquivalent(int keyCode);

  // The monitor's work for one key press: publishes and stops; returns the
  // binding built from the event.
  Hotkey capture(const QKeyEvent* event);

 private:
  QPointer<QObject> m_eventMonitor;
};
