/*
 * Checks how KeyListener turns a physical key press into a Hotkey. While it listens it sees
 * presses before the widget they are sent to, takes the first one that is no bare modifier, stores
 * it in capturedKey and stops. KeyTarget counts the presses that get past it, which shows whether
 * a press was consumed. Events are sent synchronously, so the state can be checked right after
 * each press.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QWidget>

#include "TestSupport.h"
#include "hotkeys/KeyEvents.h"
#include "hotkeys/KeyListener.h"

using TestSupport::LogCapture;

namespace {

// The listener's own lines: another test's singleton may log while one runs.
QStringList listenerLines(const LogCapture& log) {
  return log.lines().filter(QRegularExpression(QStringLiteral("^KeyListener - ")));
}

// Stands for an ordinary view: a press counted here was not taken by the listener.
class KeyTarget : public QWidget {
 public:
  int presses = 0;

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    ++presses;
    e->accept();
  }
};

// A press as X11 or Wayland reports it: evdev code + 8.
void pressPhysical(QWidget* w, int evdev, int qtKey, Qt::KeyboardModifiers mods = Qt::NoModifier,
                   const QString& text = {}) {
  // The scan code carries the key, so A with evdev code 30 is sent as 38. Native virtual key and
  // modifiers stay 0, which leaves the listener the scan code and Qt's own fields.
  QKeyEvent ev(QEvent::KeyPress, qtKey, mods, quint32(evdev + 8), 0, 0, text);
  QApplication::sendEvent(w, &ev);
}

}  // namespace

// Several keys share one sign: the digit 1, keypad 1 and F1 all give "1", and F11 does too. The
// codes are plain evdev codes, without the added 8.
TEST(KeyCapture, KeyCodeTable) {
  const struct {
    int code;
    QString key;
  } cases[] = {
      {30, "a"}, {44, "z"}, {49, "n"}, {2, "1"}, {11, "0"}, {13, "="}, {12, "-"}, {26, "["}, {27, "]"},
      {39, ";"}, {40, "'"}, {43, "\\"}, {51, ","}, {52, "."}, {53, "/"}, {41, "`"},
      {28, "⏎"}, {15, "⇥"}, {57, "␣"}, {14, "⌫"}, {1, "⎋"},
      {79, "1"}, {82, "0"}, {73, "9"}, {83, "."}, {55, "*"}, {78, "+"}, {98, "/"}, {74, "-"}, {96, "="}, {117, "="},
      {355, "7"},
      {59, "1"}, {68, "0"}, {87, "1"}, {88, "2"}, {183, "3"}, {184, "4"},
      {138, "i"}, {110, "i"}, {102, "h"}, {104, "u"}, {111, "d"}, {107, "e"}, {109, "n"},
      {105, "←"}, {106, "→"}, {108, "↓"}, {103, "↑"},
  };
  LogCapture log;
  for (const auto& c : cases) EXPECT_EQ(KeyListener::keyEquivalent(c.code), c.key) << c.code;
  EXPECT_TRUE(listenerLines(log).isEmpty());
  // The ISO key beside left shift, Caps Lock, F15: outside the table.
  for (int code : {86, 58, 185, 0}) EXPECT_EQ(KeyListener::keyEquivalent(code), "a");
  // A code outside the table still gives a key, a, and leaves one log line for each lookup.
  EXPECT_EQ(listenerLines(log), (QStringList{"KeyListener - 未知的keyCode: 86", "KeyListener - 未知的keyCode: 58",
                                      "KeyListener - 未知的keyCode: 185", "KeyListener - 未知的keyCode: 0"}));
}

TEST(KeyCapture, ListenerCatchesTheNextKeyAnywhere) {
  KeyTarget view;
  KeyListener listener;
  LogCapture log;
  listener.startListening();
  ASSERT_TRUE(listener.isListening());

  // A modifier alone is no key.
  pressPhysical(&view, 42, Qt::Key_Shift, Qt::ShiftModifier);
  EXPECT_TRUE(listener.isListening());
  EXPECT_FALSE(listener.capturedKey.get());
  // Whether the bare Shift reached the view does not matter here, so counting starts after it.
  view.presses = 0;

  // Shift with A: the letter of the key, with shift.
  pressPhysical(&view, 30, Qt::Key_A, Qt::ShiftModifier, "A");
  ASSERT_TRUE(listener.capturedKey.get());
  EXPECT_EQ(*listener.capturedKey.get(), (Hotkey{"a", EventModifiers(EventModifiers::shift)}));
  EXPECT_EQ(view.presses, 0);  // consumed
  EXPECT_FALSE(listener.isListening());
  // The two modifier numbers come from different sets: 0x2000000 is Qt's shift flag, 2 is shift in
  // EventModifiers.
  EXPECT_EQ(listenerLines(log), (QStringList{"KeyListener - 开始监听按键", "KeyListener - 捕获到NSEvent: 30, 修饰键: 0x2000000",
                                      "KeyListener - 转换后的热键: a, 修饰键: EventModifiers(rawValue: 2)",
                                      "KeyListener - 停止监听按键"}));
  // Idle again: the next press reaches the view.
  pressPhysical(&view, 31, Qt::Key_S, Qt::NoModifier, "s");
  EXPECT_EQ(view.presses, 1);

  // The key's position decides, not the character typed: Shift with the 1 key arrives as an
  // exclamation mark and is captured as 1 with shift. Qt's Control becomes command, Meta becomes
  // control and Alt becomes option, while the keypad flag is dropped.
  const struct {
    int evdev;
    int qtKey;
    Qt::KeyboardModifiers mods;
    Hotkey expected;
  } cases[] = {
      {2, Qt::Key_Exclam, Qt::ShiftModifier, {"1", EventModifiers(EventModifiers::shift)}},
      {59, Qt::Key_F1, Qt::NoModifier, {"1", EventModifiers()}},
      {87, Qt::Key_F11, Qt::NoModifier, {"1", EventModifiers()}},
      {79, Qt::Key_1, Qt::KeypadModifier, {"1", EventModifiers()}},
      {33, Qt::Key_F, Qt::ControlModifier, {"f", EventModifiers(EventModifiers::command)}},
      {14, Qt::Key_Backspace, Qt::MetaModifier | Qt::AltModifier,
       {"⌫", EventModifiers(EventModifiers::control | EventModifiers::option)}},
      {105, Qt::Key_Left, Qt::KeypadModifier, {"←", EventModifiers()}},
      {86, Qt::Key_Less, Qt::NoModifier, {"a", EventModifiers()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "evdev " << c.evdev);
    // A capture ends the listening, so each case has to start it again.
    listener.startListening();
    pressPhysical(&view, c.evdev, c.qtKey, c.mods);
    EXPECT_TRUE(listener.capturedKey.get());
    // Skips the case instead of reading an empty optional, and lets the remaining cases run.
    if (!listener.capturedKey.get()) continue;
    EXPECT_EQ(*listener.capturedKey.get(), c.expected);
    EXPECT_FALSE(listener.isListening());
  }
  EXPECT_TRUE(log.contains("KeyListener - 未知的keyCode: 86"));
  // Still the one press from the idle listener: the captured ones in the loop were consumed.
  EXPECT_EQ(view.presses, 1);
}

TEST(KeyCapture, SynthesisedPressesWithoutNativeCodes) {
  KeyTarget view;
  KeyListener listener;
  listener.startListening();
  // This constructor leaves the scan code at 0, so the key must come from the Qt key: a percent
  // sign with shift is taken back to the 5 it sits on.
  QKeyEvent ev(QEvent::KeyPress, Qt::Key_Percent, Qt::ShiftModifier, "%");
  QApplication::sendEvent(&view, &ev);
  ASSERT_TRUE(listener.capturedKey.get());
  EXPECT_EQ(*listener.capturedKey.get(), (Hotkey{"5", EventModifiers(EventModifiers::shift)}));
}

TEST(KeyCapture, StartingTwiceAndReleasingLeaveNoFilterBehind) {
  KeyTarget view;
  LogCapture log;
  {
    KeyListener listener;
    listener.startListening();
    // Starting again first stops the running session, which is where one of the three stop lines
    // counted below comes from.
    listener.startListening();
    listener.stopListening();
    listener.stopListening();  // idle: nothing
    pressPhysical(&view, 30, Qt::Key_A);
    EXPECT_EQ(view.presses, 1);
    EXPECT_FALSE(listener.capturedKey.get());
    // Left listening on purpose, so that the destructor has to stop it and logs the third stop.
    listener.startListening();
  }
  TestSupport::spin(5);
  pressPhysical(&view, 30, Qt::Key_A);
  // The listener is gone and the press reaches the view; a filter left behind would have swallowed
  // it.
  EXPECT_EQ(view.presses, 2);
  EXPECT_EQ(log.count("KeyListener - 开始监听按键"), 3);
  EXPECT_EQ(log.count("KeyListener - 停止监听按键"), 3);
}

// Qt sends ShortcutOverride before the key press, and an accepted one makes the key arrive as a
// press instead of firing a shortcut.
TEST(KeyCapture, WindowShortcutsDoNotFireWhileListening) {
  KeyTarget view;
  KeyListener listener;
  listener.startListening();
  QKeyEvent override(QEvent::ShortcutOverride, Qt::Key_F, Qt::ControlModifier, 33 + 8, 0, 0, QString());
  // Cleared first, so an accepted event below can only be the listener's doing.
  override.ignore();
  QApplication::sendEvent(&view, &override);
  EXPECT_TRUE(override.isAccepted());
  // The override captures nothing by itself; the press that follows does.
  EXPECT_TRUE(listener.isListening());
  pressPhysical(&view, 33, Qt::Key_F, Qt::ControlModifier);
  EXPECT_EQ(*listener.capturedKey.get(), (Hotkey{"f", EventModifiers(EventModifiers::command)}));
}
