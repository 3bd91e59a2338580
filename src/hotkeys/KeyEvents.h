#pragma once
#include <QString>
#include <Qt>
#include <optional>

#include "hotkeys/Hotkey.h"

class QKeyEvent;

// A key press as the hotkey table sees it.
struct KeyPress {
  KeyEquivalent key;
  EventModifiers modifiers;
};

// Turning Qt key events into keys of the hotkey table.
namespace KeyEvents {

// Ctrl → command, Meta → control, Alt → option, Shift → shift. Keypad and
// group-switch bits are no modifier keys and are left out, so a press and a
// captured binding of the same keys carry the same bits.
EventModifiers modifiers(Qt::KeyboardModifiers mods);

// True for Shift, Ctrl, Alt, Meta, Caps Lock and the like pressed alone.
bool isModifierKey(int qtKey);

// The key of a press in the standard encoding: arrows "←→↑↓", Backspace and
// Delete "⌫", Return/Enter "⏎", Tab "⇥", Space "␣", Escape "⎋", letters in
// lower case (the modifiers say whether shift was held), other printable
// keys as the character they type without shift where the hardware key is
// known. nullopt for keys that type nothing (function keys, modifier keys).
std::optional<KeyPress> keyPress(const QKeyEvent* event);

// The Linux (evdev) key code of the physical key: from the native scan code
// (X11 and Wayland report evdev + 8), else derived from the Qt key for events
// that carry no native code (synthesised input). 0 when unknown.
int evdevKeyCode(const QKeyEvent* event);

// The capture table: evdev key code → key in the standard encoding, laid out
// like the macOS virtual key table (F1 and F11 give "1", keypad digits the
// digits, Home "h" ...). nullopt for a code outside the table.
std::optional<KeyEquivalent> keyForKeyCode(int evdevCode);

}  // namespace KeyEvents
