#pragma once
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>
#include <optional>

// The culling actions a key can be bound to. Declaration order is the order
// of the settings page, the migration and the dispatcher's lookup.
enum class HotkeyAction {
  navigatePrevious,
  navigateNext,
  navigateUp,
  navigateDown,
  navigateFolderNext,
  navigateFolderPrevious,
  annotateRed,
  annotateYellow,
  annotateOrange,
  annotateGreen,
  annotateBlue,
  annotatePurple,
  deleteFile,
  restoreFile,
  rotateLeft,
  toggleFullScreen,
  toggleDirPanel,
};

namespace HotkeyActions {
// All seventeen, in declaration order.
const QList<HotkeyAction>& allCases();
// The stored form ("navigate_previous" ...).
QString rawValue(HotkeyAction action);
// Exact, case-sensitive match of a raw value.
std::optional<HotkeyAction> fromRawValue(const QString& raw);
// The case name as the log prints it ("navigatePrevious").
QString caseName(HotkeyAction action);
bool isNavigation(HotkeyAction action);

// User-facing texts of the settings page.
QString title(HotkeyAction action);
QString detailText(HotkeyAction action);
// Symbol name of the row icon (the app's symbol vocabulary).
QString symbolName(HotkeyAction action);
}  // namespace HotkeyActions

// One key: exactly one character (grapheme cluster), in the standard
// encoding: printable keys as themselves, arrows "←→↑↓", and "⏎", "⇥", "␣",
// "⌫", "⎋" for Return, Tab, Space, Delete and Escape.
using KeyEquivalent = QString;

namespace KeyEquivalents {
inline const QString leftArrow = QStringLiteral("\u2190");
inline const QString rightArrow = QStringLiteral("\u2192");
inline const QString upArrow = QStringLiteral("\u2191");
inline const QString downArrow = QStringLiteral("\u2193");
inline const QString returnKey = QStringLiteral("\u23CE");
inline const QString tab = QStringLiteral("\u21E5");
inline const QString space = QStringLiteral("\u2423");
inline const QString deleteKey = QStringLiteral("\u232B");
inline const QString escape = QStringLiteral("\u238B");

// The first grapheme cluster of `text` (empty for empty text).
QString firstCharacter(const QString& text);
// First Unicode scalar value, 0 when there is none.
uint firstScalar(const QString& key);
// Text of a key cap: the platform's function-key arrows as arrows, the delete
// key as "Backspace", anything else upper-cased.
QString displayText(const KeyEquivalent& key);
}  // namespace KeyEquivalents

// Modifier keys as a bit set. The bit values are the stored form of the
// hotkey table and must not change: shift 2, control 4, option 8, command 16.
// On Linux the Ctrl key plays command and the Meta (Super) key plays control.
// Other bits are carried along unchanged.
struct EventModifiers {
  quint64 rawValue = 0;

  static constexpr quint64 capsLock = 1u << 0;
  static constexpr quint64 shift = 1u << 1;
  static constexpr quint64 control = 1u << 2;
  static constexpr quint64 option = 1u << 3;
  static constexpr quint64 command = 1u << 4;

  constexpr EventModifiers() = default;
  constexpr explicit EventModifiers(quint64 raw) : rawValue(raw) {}
  bool contains(quint64 bits) const { return (rawValue & bits) == bits; }
  bool operator==(const EventModifiers&) const = default;
};

// A key binding. Equal only when the characters and all modifier bits agree.
struct Hotkey {
  KeyEquivalent key;
  EventModifiers modifiers;

  bool operator==(const Hotkey&) const = default;

  // {"key": "f", "modifiers": 16}
  QJsonObject toJson() const;
  // nullopt when "key" is not a string or "modifiers" is not a non-negative
  // integer that fits the signed bit set. An empty key reads as "a"; a
  // longer one as its first character.
  static std::optional<Hotkey> fromJson(const QJsonValue& value);
};

// Log text of a key and of a modifier set.
QString describeKey(const KeyEquivalent& key);
QString describeModifiers(EventModifiers modifiers);

Q_DECLARE_METATYPE(HotkeyAction)
Q_DECLARE_METATYPE(Hotkey)
