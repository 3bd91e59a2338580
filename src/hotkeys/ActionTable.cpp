/*
 * Turns a key press into a culling action for the given browse mode and leaves running it to the
 * caller. A Qt event is answered directly in the fixed-key modes; in the others it is first
 * encoded as a KeyPress and handed to the second overload. There the waterfall mode compares it
 * with the bindings held by HotkeyManager, and the creative mode asks HotkeyDispatcher. An empty
 * result means that the press names no action.
 */
#include "hotkeys/ActionTable.h"

#include <QKeyEvent>

#include "hotkeys/HotkeyDispatcher.h"
#include "hotkeys/HotkeyManager.h"

namespace ActionTable {

namespace {

bool usesFixedKeys(AppMode mode) {
  return mode == AppMode::classic || mode == AppMode::corvant || mode == AppMode::corvantRoll;
}

// Arrows are matched by key code, the rest by the text they type, so the keyboard layout decides.
// Shift is let through: "N" works like "n", while Shift+1 on a US layout types "!" and gives
// nothing.
std::optional<HotkeyAction> fixedKey(const QKeyEvent* event) {
  if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return std::nullopt;
  switch (event->key()) {
    case Qt::Key_Left: return HotkeyAction::navigatePrevious;
    case Qt::Key_Right: return HotkeyAction::navigateNext;
    case Qt::Key_Up: return HotkeyAction::navigateUp;
    case Qt::Key_Down: return HotkeyAction::navigateDown;
    default: break;
  }
  const QString text = event->text();
  if (text.size() != 1) return std::nullopt;
  switch (text.at(0).unicode()) {
    case '1': return HotkeyAction::annotateRed;
    case '2': return HotkeyAction::annotateYellow;
    case '3': return HotkeyAction::annotateOrange;
    case '4': return HotkeyAction::annotateGreen;
    case '5': return HotkeyAction::annotateBlue;
    case '6': return HotkeyAction::annotatePurple;
    case 'n':
    case 'N': return HotkeyAction::navigateFolderNext;
    case 'b':
    case 'B': return HotkeyAction::navigateFolderPrevious;
    default: return std::nullopt;
  }
}

// The twelve actions the waterfall mode binds; the others' keys do nothing
// there.
const QList<HotkeyAction>& waterfallActions() {
  // In the order their bindings are tried: the first that matches wins.
  static const QList<HotkeyAction> actions{
      HotkeyAction::navigatePrevious, HotkeyAction::navigateNext,    HotkeyAction::navigateUp,
      HotkeyAction::navigateDown,     HotkeyAction::annotateRed,     HotkeyAction::annotateYellow,
      HotkeyAction::annotateOrange,   HotkeyAction::annotateGreen,   HotkeyAction::annotateBlue,
      HotkeyAction::annotatePurple,   HotkeyAction::navigateFolderNext, HotkeyAction::navigateFolderPrevious,
  };
  return actions;
}

}  // namespace

// Only the binding's key is normalized; modifiers are compared bit for bit. A press with command
// and shift (16 + 2 = 18) does not match a binding with command alone (16).
bool bindingMatches(const HotkeyManager& manager, const KeyPress& press, HotkeyAction action) {
  const auto binding = manager.hotkey(action);
  if (!binding) return false;
  // Presses arrive in the standard encoding; a binding is compared in it too.
  return press.key == HotkeyManager::normalizedHotkey(*binding).key && press.modifiers == binding->modifiers;
}

std::optional<HotkeyAction> action(AppMode mode, const KeyPress& press) {
  switch (mode) {
    case AppMode::waterfallTamblor:
      for (HotkeyAction candidate : waterfallActions())
        if (bindingMatches(HotkeyManager::shared(), press, candidate)) return candidate;
      return std::nullopt;
    case AppMode::creative:
      return HotkeyDispatcher::shared().action(press.key);
    default:
      return std::nullopt;
  }
}

std::optional<HotkeyAction> action(AppMode mode, const QKeyEvent* event) {
  if (!event) return std::nullopt;
  // Returns even when no fixed key matches, so these modes never reach the configurable bindings.
  if (usesFixedKeys(mode)) return fixedKey(event);
  const auto press = KeyEvents::keyPress(event);
  if (!press) return std::nullopt;
  return action(mode, *press);
}

}  // namespace ActionTable
