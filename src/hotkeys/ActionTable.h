#pragma once
#include <optional>

#include "state/AppMode.h"
#include "hotkeys/Hotkey.h"
#include "hotkeys/KeyEvents.h"

class HotkeyManager;
class QKeyEvent;

// The one table from a key press to a culling action, for every browse mode.
//  - Modes 1 to 3 answer to the fourteen fixed keys: the arrows move the
//    selection, "1" to "6" toggle the colour labels, "n"/"N" and "b"/"B" step
//    to the next and previous folder. Presses held with Ctrl, Alt or Meta are
//    left to the window's shortcuts.
//  - The waterfall mode answers to the configurable hotkey table for twelve
//    actions only (the moves, the six labels, the folder steps): a binding
//    matches when key and modifiers are both the same. The keys of delete,
//    restore, rotate, full screen and the folder panel do nothing there;
//    culling with them is the creative mode's.
//  - The creative mode answers to the table's keys whatever the modifiers,
//    with the arrow and delete-key aliases (HotkeyDispatcher::action).
// What an action does is the culling operations' (services/culling) and the
// dispatcher's; the views only ask this table and run what it names.
namespace ActionTable {

std::optional<HotkeyAction> action(AppMode mode, const QKeyEvent* event);
// The table modes (waterfall, creative) from a press already in the
// table's encoding; the fixed-key modes answer nothing here.
std::optional<HotkeyAction> action(AppMode mode, const KeyPress& press);

// Whether the press equals the action's binding (same key in the standard
// encoding, same modifier bits).
bool bindingMatches(const HotkeyManager& manager, const KeyPress& press, HotkeyAction action);

}  // namespace ActionTable
