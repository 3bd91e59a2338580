/*
 * Checks how a key press travels from a Qt event to a hotkey action. KeyEvents::keyPress reduces
 * an event to a key string and modifier bits, and the two routers compare that with the manager's
 * table. KeyPressModifier runs one callback for one binding, while HotkeyDispatchModifier hands a
 * press to the dispatcher according to mode and panel state. Both work as event filters, so a
 * handled press stops at the filter and an unhandled one continues to the widget. The presses are
 * synthetic, and the tests watch callback counts, widget counts and the mode state.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include "AllowBlocking.h"
#include "HotkeyTestSupport.h"
#include "services/culling/CullingOperations.h"
#include "hotkeys/KeyEvents.h"
#include "hotkeys/views/KeyRouting.h"

using namespace HotkeyTest;

namespace {

// Counts the presses that reach it.
class RoutingKeyTarget : public QWidget {
 public:
  // Stays unchanged when a filter consumes the press, which is how the tests tell handled presses
  // from ignored ones.
  int presses = 0;

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    ++presses;
    // Accepting ends Qt's propagation, so a parent's event filter doesn't see a key pressed on
    // this widget unless the widget itself is watched.
    e->accept();
  }
};

// The scan code is the Linux evdev code plus 8, as X11 numbers keys; 0 leaves the physical key
// unknown, and only the Qt key and text remain to go by.
QKeyEvent press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = QString(),
                bool autoRepeat = false, quint32 scanCode = 0) {
  return QKeyEvent(QEvent::KeyPress, key, mods, scanCode, 0, 0, text, autoRepeat);
}

// Delivers like a real press: the target first, its parents after.
bool send(QWidget* w, QKeyEvent ev) {
  QApplication::sendEvent(w, &ev);
  // Read after delivery: a plain QWidget ignores key presses, so true means that a filter or a
  // widget along the parent chain took it.
  return ev.isAccepted();
}

}  // namespace

TEST(KeyEvents, PressesInTheStandardEncoding) {
  // Control is expected as command, Meta as control and Alt as option, while the keypad flag is
  // dropped. Letters come out in lower case with shift kept as a bit, and Ctrl+F gives "f"
  // although its text is the control character 0x06. The two Exclam rows differ only in scan code:
  // 2 + 8 is the physical 1 key, so the result is "1" with shift; without it the typed "!" is
  // kept.
  const struct {
    QKeyEvent event;
    // Empty where the press has no encoding, as for Shift alone or F1.
    std::optional<QString> key;
    quint64 modifiers;
  } cases[] = {
      {press(Qt::Key_Left), "←", 0},
      {press(Qt::Key_Down, Qt::KeypadModifier), "↓", 0},
      {press(Qt::Key_Backspace, Qt::NoModifier, "\b"), "⌫", 0},
      {press(Qt::Key_Delete, Qt::NoModifier, "\x7f"), "⌫", 0},
      {press(Qt::Key_Return, Qt::NoModifier, "\r"), "⏎", 0},
      {press(Qt::Key_Space, Qt::NoModifier, " "), "␣", 0},
      {press(Qt::Key_A, Qt::ShiftModifier, "A"), "a", EventModifiers::shift},
      {press(Qt::Key_F, Qt::ControlModifier, "\x06"), "f", EventModifiers::command},
      {press(Qt::Key_N, Qt::MetaModifier | Qt::AltModifier, "n"), "n", EventModifiers::control | EventModifiers::option},
      {press(Qt::Key_1, Qt::KeypadModifier, "1"), "1", 0},
      {press(Qt::Key_Exclam, Qt::ShiftModifier, "!", false, 2 + 8), "1", EventModifiers::shift},
      {press(Qt::Key_Exclam, Qt::ShiftModifier, "!"), "!", EventModifiers::shift},
      {press(Qt::Key_BracketLeft, Qt::NoModifier, "["), "[", 0},
      {press(Qt::Key_Shift, Qt::ShiftModifier), std::nullopt, 0},
      {press(Qt::Key_F1), std::nullopt, 0},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "row " << row++);
    const auto p = KeyEvents::keyPress(&c.event);
    EXPECT_EQ(p.has_value(), c.key.has_value()) << c.event.key();
    // A row that expects no key ends here; a mismatch has already been reported by the check
    // above, and neither optional may be dereferenced when empty.
    if (!p || !c.key) continue;
    EXPECT_EQ(p->key, *c.key) << c.event.key();
    EXPECT_EQ(p->modifiers.rawValue, c.modifiers) << c.event.key();
  }
}

TEST(KeyRouting, KeyPressModifierMatchesOneBindingExactly) {
  Fixture f;
  HotkeyHandler handler(f.manager);
  RoutingKeyTarget view;
  int runs = 0;
  KeyPressModifier red(HotkeyAction::annotateRed, [&] { ++runs; }, handler);
  // An event filter sees the press before the view does, which is what lets it withhold the press
  // from keyPressEvent.
  view.installEventFilter(&red);

  EXPECT_TRUE(send(&view, press(Qt::Key_1, Qt::NoModifier, "1")));
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(view.presses, 0);  // handled: the press goes no further
  // A held key runs the action again for its repeats, but the release below must not.
  send(&view, press(Qt::Key_1, Qt::NoModifier, "1", /*autoRepeat=*/true));
  EXPECT_EQ(runs, 2);
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_1, Qt::NoModifier, "1");
  QApplication::sendEvent(&view, &release);
  EXPECT_EQ(runs, 2);
  send(&view, press(Qt::Key_Exclam, Qt::ShiftModifier, "!", false, 2 + 8));  // shift-1 is another binding
  send(&view, press(Qt::Key_2, Qt::NoModifier, "2"));
  EXPECT_EQ(runs, 2);
  // Only Shift+1 and 2 got through to the view; the two plain presses of 1 were consumed.
  EXPECT_EQ(view.presses, 2);

  // Arrows and command bindings.
  int nexts = 0, full = 0, panel = 0;
  KeyPressModifier next(HotkeyAction::navigateNext, [&] { ++nexts; }, handler);
  KeyPressModifier fullScreen(HotkeyAction::toggleFullScreen, [&] { ++full; }, handler);
  KeyPressModifier dirPanel(HotkeyAction::toggleDirPanel, [&] { ++panel; }, handler);
  // Filters add up on one widget: each that doesn't match lets the press go on to the next, so the
  // order of installation doesn't matter for distinct bindings.
  for (QObject* m : {&next, &fullScreen, &dirPanel}) view.installEventFilter(m);
  send(&view, press(Qt::Key_Right));
  send(&view, press(Qt::Key_F, Qt::NoModifier, "f"));
  // Plain F has too few modifiers and this one has too many; of the three F presses only Ctrl+F
  // may count.
  send(&view, press(Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier, "F"));
  send(&view, press(Qt::Key_F, Qt::ControlModifier, "\x06"));
  EXPECT_EQ(nexts, 1);
  EXPECT_EQ(full, 1);
  EXPECT_EQ(panel, 0);  // unbound: never matches
  // A binding changed in the table applies to the next press.
  f.manager.updateHotkey(Hotkey{"q", {}}, HotkeyAction::annotateRed);
  send(&view, press(Qt::Key_Q, Qt::NoModifier, "q"));
  EXPECT_EQ(runs, 3);
}

TEST(KeyRouting, DispatchModifierRunsTheBoundAction) {
  Fixture f;
  QELModeState s;
  openFolder(s, 5, 2);
  bool panelShowing = false;
  QList<FolderNavigationDirection> folderSteps;
  // Stands in for real folder changes by recording each direction, and checks that the dispatcher
  // passes on the very state object given to the modifier, not a copy.
  f.dispatcher.setFolderNavigator([&](FolderNavigationDirection d, QELModeState& st) {
    EXPECT_EQ(&st, &s);
    folderSteps << d;
  });

  QWidget root;
  auto* plain = new QWidget(&root);   // takes no keys: presses go up to the root
  auto* child = new RoutingKeyTarget;        // takes every key itself
  child->setParent(&root);
  // The panel is given as a callback, so changing panelShowing later takes effect without building
  // a new modifier.
  HotkeyDispatchModifier modifier(AppMode::creative, s, [&] { return panelShowing; }, &f.dispatcher);
  root.installEventFilter(&modifier);

  // Calls the router directly, leaving out Qt's delivery and the installed filter, so the return
  // value is the router's own verdict. The key must have an encoding, because the optional is
  // dereferenced unchecked.
  auto pressOn = [&](QWidget*, int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
    QKeyEvent ev(QEvent::KeyPress, key, mods, text);
    return modifier.handleKeyPress(*KeyEvents::keyPress(&ev));
  };
  EXPECT_TRUE(pressOn(&root, Qt::Key_Right));
  TestSupport::spin(5);
  EXPECT_EQ(s.selectedImageIndex.get(), 3);
  EXPECT_TRUE(pressOn(&root, Qt::Key_Left, Qt::ShiftModifier));  // modifiers take no part
  TestSupport::spin(5);
  EXPECT_EQ(s.selectedImageIndex.get(), 2);

  // With the folder panel showing, the image moves go to the panel.
  panelShowing = true;
  EXPECT_FALSE(pressOn(&root, Qt::Key_Right));
  TestSupport::spin(5);
  EXPECT_EQ(s.selectedImageIndex.get(), 2);
  // Folder moves still work while the panel is showing; only the image moves are given up.
  EXPECT_TRUE(pressOn(&root, Qt::Key_N, Qt::ShiftModifier, "N"));
  TestSupport::spin(5);
  EXPECT_EQ(folderSteps, QList<FolderNavigationDirection>{FolderNavigationDirection::next});
  panelShowing = false;

  // Creative mode's own "4" (whatever it is bound to), full screen and unbound keys are left to the view.
  EXPECT_FALSE(pressOn(&root, Qt::Key_4, Qt::NoModifier, "4"));
  // Moving red onto "4" shows that creative mode leaves the key itself alone, not the green
  // action.
  f.manager.updateHotkey(Hotkey{"4", {}}, HotkeyAction::annotateRed);
  EXPECT_FALSE(pressOn(&root, Qt::Key_4, Qt::NoModifier, "4"));
  f.manager.updateHotkey(Hotkey{"1", {}}, HotkeyAction::annotateRed);
  // Neither press of "4" may have labelled the selected image, whichever colour it was bound to.
  EXPECT_FALSE(s.imageAnnotations->contains("IMG_2.JPG"));
  EXPECT_FALSE(pressOn(&root, Qt::Key_F, Qt::ControlModifier));
  EXPECT_FALSE(pressOn(&root, Qt::Key_X, Qt::NoModifier, "x"));
  // The green label bound to another key is dispatched there.
  f.manager.updateHotkey(Hotkey{"g", {}}, HotkeyAction::annotateGreen);
  EXPECT_TRUE(pressOn(&root, Qt::Key_G, Qt::NoModifier, "g"));
  // Label writes finish outside this call, so the test waits for them and then runs the event loop
  // before reading the annotations.
  AllowBlocking::call([&] { return Culling::waitForLabelWrites(); });
  TestSupport::spin(5);
  EXPECT_EQ(s.imageAnnotations->value("IMG_2.JPG").color, ImageAnnotation::Color::green);
  // Applying the same colour again removes it, which also leaves the image unlabelled for the
  // waterfall check below.
  EXPECT_TRUE(pressOn(&root, Qt::Key_G, Qt::NoModifier, "g"));
  AllowBlocking::call([&] { return Culling::waitForLabelWrites(); });
  TestSupport::spin(5);
  EXPECT_FALSE(s.imageAnnotations->contains("IMG_2.JPG"));
  f.manager.updateHotkey(Hotkey{"4", {}}, HotkeyAction::annotateGreen);
  // The same key that creative mode refused is dispatched once the mode changes on the existing
  // modifier.
  modifier.setMode(AppMode::waterfallTamblor);
  EXPECT_TRUE(pressOn(&root, Qt::Key_4, Qt::NoModifier, "4"));
  AllowBlocking::call([&] { return Culling::waitForLabelWrites(); });
  TestSupport::spin(5);
  EXPECT_EQ(s.imageAnnotations->value("IMG_2.JPG").color, ImageAnnotation::Color::green);

  // Through Qt's own propagation: a press the focused child leaves alone
  // reaches the root's router; a child that takes keys itself is watched.
  EXPECT_TRUE(send(plain, press(Qt::Key_B, Qt::NoModifier, "b")));
  TestSupport::spin(5);
  ASSERT_EQ(folderSteps.size(), 2);
  EXPECT_EQ(folderSteps.last(), FolderNavigationDirection::previous);
  // The child accepts N itself, so the root's filter never hears of it and no folder step is
  // recorded.
  send(child, press(Qt::Key_N, Qt::NoModifier, "n"));
  EXPECT_EQ(child->presses, 1);
  modifier.watch(child);
  EXPECT_TRUE(send(child, press(Qt::Key_N, Qt::NoModifier, "n")));
  EXPECT_EQ(child->presses, 1);
  send(child, press(Qt::Key_X, Qt::NoModifier, "x"));
  EXPECT_EQ(child->presses, 2);
  TestSupport::spin(5);
  // Next, previous and next: the N pressed before watch() added nothing, and neither did X.
  EXPECT_EQ(folderSteps.size(), 3);
}
