#include "hotkeys/KeyListener.h"

#include <QCoreApplication>
#include <QKeyEvent>

#include "hotkeys/KeyEvents.h"
#include "platform/Log.h"

namespace {

// Installed on the application while its listener listens. It holds the
// listener weakly: a monitor never keeps a listener alive.
class KeyMonitor : public QObject {
 public:
  explicit KeyMonitor(KeyListener* listener) : m_listener(listener) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // A modifier pressed alone is no key: keep listening.
    if (KeyEvents::isModifierKey(key->key())) return false;
    if (type == QEvent::ShortcutOverride) {
      // Keeps window shortcuts from firing; the key press follows.
      event->accept();
      return true;
    }
    if (m_listener) {
      m_listener->capture(key);
    } else {
      const int code = KeyEvents::evdevKeyCode(key);
      Log::line(QStringLiteral("KeyListener - 捕获到NSEvent: %1, 修饰键: 0x%2")
                    .arg(code)
                    .arg(quint32(key->modifiers()), 0, 16));
      const Hotkey hotkey{QStringLiteral("a"), KeyEvents::modifiers(key->modifiers())};
      Log::line(QStringLiteral("KeyListener - 转换后的热键: ") + describeKey(hotkey.key) +
                QStringLiteral(", 修饰键: ") + describeModifiers(hotkey.modifiers));
    }
    return true;
  }

 private:
  QPointer<KeyListener> m_listener;
};

}  // namespace

KeyListener::KeyListener(QObject* parent) : Observable(parent) {}

KeyListener::~KeyListener() { stopListening(); }

void KeyListener::startListening() {
  // A second start must not leave the first filter installed and orphaned.
  if (m_eventMonitor) stopListening();
  Log::line(QStringLiteral("KeyListener - 开始监听按键"));
  auto* monitor = new KeyMonitor(this);
  QCoreApplication::instance()->installEventFilter(monitor);
  m_eventMonitor = monitor;
}

void KeyListener::stopListening() {
  if (!m_eventMonitor) return;
  QObject* monitor = m_eventMonitor;
  m_eventMonitor = nullptr;
  QCoreApplication::instance()->removeEventFilter(monitor);
  // It may be the very filter that is running now.
  monitor->deleteLater();
  Log::line(QStringLiteral("KeyListener - 停止监听按键"));
}

KeyEquivalent KeyListener::keyEquivalent(int keyCode) {
  if (const auto key = KeyEvents::keyForKeyCode(keyCode)) return *key;
  Log::line(QStringLiteral("KeyListener - 未知的keyCode: %1").arg(keyCode));
  return QStringLiteral("a");
}

Hotkey KeyListener::capture(const QKeyEvent* event) {
  const int code = KeyEvents::evdevKeyCode(event);
  Log::line(QStringLiteral("KeyListener - 捕获到NSEvent: %1, 修饰键: 0x%2")
                .arg(code)
                .arg(quint32(event->modifiers()), 0, 16));
  const Hotkey hotkey{keyEquivalent(code), KeyEvents::modifiers(event->modifiers())};
  Log::line(QStringLiteral("KeyListener - 转换后的热键: ") + describeKey(hotkey.key) + QStringLiteral(", 修饰键: ") +
            describeModifiers(hotkey.modifiers));
  // Observers may end the editor that owns this listener while it publishes.
  QPointer<KeyListener> self(this);
  capturedKey = hotkey;
  if (self) stopListening();
  return hotkey;
}
