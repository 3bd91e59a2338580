/*
 * Turns Qt key events into keys of the hotkey table by two separate routes. keyPress starts from
 * the Qt key and the typed text, and turns to the physical key only for shifted characters.
 * evdevKeyCode and keyForKeyCode work by position instead: the first finds the physical key's
 * code, the second looks that code up in a fixed table. The tables are built on first use and
 * nothing else is kept between events.
 */
#include "hotkeys/KeyEvents.h"

#include <QHash>
#include <QKeyEvent>

namespace {

// Linux input event codes (linux/input-event-codes.h).
enum Evdev : int {
  // Names without a value count up from the one before, so the order is part of the data. Names
  // used nowhere else, such as KEY_LEFTCTRL (29), must stay, or KEY_A would no longer be 30.
  KEY_ESC = 1, KEY_1 = 2, KEY_2, KEY_3, KEY_4, KEY_5, KEY_6, KEY_7, KEY_8, KEY_9, KEY_0, KEY_MINUS, KEY_EQUAL,
  KEY_BACKSPACE, KEY_TAB, KEY_Q, KEY_W, KEY_E, KEY_R, KEY_T, KEY_Y, KEY_U, KEY_I, KEY_O, KEY_P, KEY_LEFTBRACE,
  KEY_RIGHTBRACE, KEY_ENTER, KEY_LEFTCTRL, KEY_A, KEY_S, KEY_D, KEY_F, KEY_G, KEY_H, KEY_J, KEY_K, KEY_L,
  KEY_SEMICOLON, KEY_APOSTROPHE, KEY_GRAVE, KEY_LEFTSHIFT, KEY_BACKSLASH, KEY_Z, KEY_X, KEY_C, KEY_V, KEY_B, KEY_N,
  KEY_M, KEY_COMMA, KEY_DOT, KEY_SLASH, KEY_RIGHTSHIFT, KEY_KPASTERISK, KEY_LEFTALT, KEY_SPACE, KEY_CAPSLOCK,
  KEY_F1, KEY_F2, KEY_F3, KEY_F4, KEY_F5, KEY_F6, KEY_F7, KEY_F8, KEY_F9, KEY_F10, KEY_NUMLOCK, KEY_SCROLLLOCK,
  KEY_KP7, KEY_KP8, KEY_KP9, KEY_KPMINUS, KEY_KP4, KEY_KP5, KEY_KP6, KEY_KPPLUS, KEY_KP1, KEY_KP2, KEY_KP3, KEY_KP0,
  KEY_KPDOT,
  // The numbering has gaps from here on, so each code is given outright.
  KEY_102ND = 86, KEY_F11 = 87, KEY_F12 = 88,
  KEY_KPENTER = 96, KEY_KPSLASH = 98, KEY_HOME = 102, KEY_UP = 103, KEY_PAGEUP = 104, KEY_LEFT = 105,
  KEY_RIGHT = 106, KEY_END = 107, KEY_DOWN = 108, KEY_PAGEDOWN = 109, KEY_INSERT = 110, KEY_DELETE = 111,
  KEY_KPEQUAL = 117, KEY_HELP = 138, KEY_F13 = 183, KEY_F14 = 184, KEY_CLEAR = 355,
};

// Many codes may share one key, for example both 5 keys give "5", so the table cannot be turned
// round to find a code from a key.
const QHash<int, QString>& captureTable() {
  static const QHash<int, QString> table = [] {
    QHash<int, QString> t;
    auto put = [&t](int code, const QString& key) { t.insert(code, key); };
    // Evdev numbers letters by keyboard row, not by alphabet, so this list must stay in A to Z
    // order to pair with 'a' + i.
    const int letters[] = {KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I, KEY_J, KEY_K, KEY_L, KEY_M,
                           KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R, KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z};
    for (int i = 0; i < 26; ++i) put(letters[i], QString(QChar('a' + i)));
    const int digits[] = {KEY_0, KEY_1, KEY_2, KEY_3, KEY_4, KEY_5, KEY_6, KEY_7, KEY_8, KEY_9};
    // Keypad codes run 7-8-9, 4-5-6, 1-2-3, 0, so they too need a list in digit order.
    const int keypad[] = {KEY_KP0, KEY_KP1, KEY_KP2, KEY_KP3, KEY_KP4, KEY_KP5, KEY_KP6, KEY_KP7, KEY_KP8, KEY_KP9};
    for (int i = 0; i < 10; ++i) {
      put(digits[i], QString(QChar('0' + i)));
      put(keypad[i], QString(QChar('0' + i)));
    }
    put(KEY_EQUAL, "=");
    put(KEY_MINUS, "-");
    put(KEY_RIGHTBRACE, "]");
    put(KEY_LEFTBRACE, "[");
    put(KEY_APOSTROPHE, "'");
    put(KEY_SEMICOLON, ";");
    put(KEY_BACKSLASH, "\\");
    put(KEY_COMMA, ",");
    put(KEY_SLASH, "/");
    put(KEY_DOT, ".");
    put(KEY_GRAVE, "`");
    put(KEY_ENTER, KeyEquivalents::returnKey);
    put(KEY_TAB, KeyEquivalents::tab);
    put(KEY_SPACE, KeyEquivalents::space);
    put(KEY_BACKSPACE, KeyEquivalents::deleteKey);
    put(KEY_ESC, KeyEquivalents::escape);
    put(KEY_KPDOT, ".");
    put(KEY_KPASTERISK, "*");
    put(KEY_KPPLUS, "+");
    put(KEY_KPSLASH, "/");
    put(KEY_KPMINUS, "-");
    put(KEY_CLEAR, "7");  // keypad clear
    put(KEY_KPENTER, "=");
    put(KEY_KPEQUAL, "=");
    const int fkeys[] = {KEY_F1, KEY_F2, KEY_F3, KEY_F4, KEY_F5, KEY_F6, KEY_F7, KEY_F8, KEY_F9, KEY_F10};
    // The remainder wraps only the last key: F1 gives (0 + 1) % 10 = 1 and F10 gives (9 + 1) % 10
    // = 0.
    for (int i = 0; i < 10; ++i) put(fkeys[i], QString(QChar('0' + (i + 1) % 10)));
    put(KEY_F11, "1");
    put(KEY_F12, "2");
    put(KEY_F13, "3");
    put(KEY_F14, "4");
    // Help and Insert share one position; forward delete is Linux's Delete.
    put(KEY_HELP, "i");
    put(KEY_INSERT, "i");
    put(KEY_HOME, "h");
    put(KEY_PAGEUP, "u");
    put(KEY_DELETE, "d");
    put(KEY_END, "e");
    put(KEY_PAGEDOWN, "n");
    put(KEY_LEFT, KeyEquivalents::leftArrow);
    put(KEY_RIGHT, KeyEquivalents::rightArrow);
    put(KEY_DOWN, KeyEquivalents::downArrow);
    put(KEY_UP, KeyEquivalents::upArrow);
    return t;
  }();
  return table;
}

// For events without a native code: the physical key a US layout gives the
// Qt key on.
int evdevFromQtKey(int key, bool keypad) {
  if (key >= Qt::Key_A && key <= Qt::Key_Z) {
    static const int letters[] = {KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I,
                                  KEY_J, KEY_K, KEY_L, KEY_M, KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R,
                                  KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z};
    // Qt's letter keys are contiguous and alphabetical, so the offset from Key_A is the index into
    // the list.
    return letters[key - Qt::Key_A];
  }
  if (key >= Qt::Key_0 && key <= Qt::Key_9) {
    const int d = key - Qt::Key_0;
    static const int keypad09[] = {KEY_KP0, KEY_KP1, KEY_KP2, KEY_KP3, KEY_KP4,
                                   KEY_KP5, KEY_KP6, KEY_KP7, KEY_KP8, KEY_KP9};
    if (keypad) return keypad09[d];
    // KEY_0 comes after KEY_9, so zero is taken apart. The others count from KEY_1: for 5 this is
    // 2 + 5 - 1 = 6, which is KEY_5.
    return d == 0 ? KEY_0 : KEY_1 + d - 1;
  }
  // F1 to F10 are unbroken in both numberings, so F5 becomes 59 + 4 = 63. F11 and up are numbered
  // apart in evdev and are handled in the switch.
  if (key >= Qt::Key_F1 && key <= Qt::Key_F10) return KEY_F1 + (key - Qt::Key_F1);
  switch (key) {
    // A shifted symbol leads back to the key that carries it on a US layout, so "!" and "1" give
    // the same code.
    case Qt::Key_Exclam: return KEY_1;
    case Qt::Key_At: return KEY_2;
    case Qt::Key_NumberSign: return KEY_3;
    case Qt::Key_Dollar: return KEY_4;
    case Qt::Key_Percent: return KEY_5;
    case Qt::Key_AsciiCircum: return KEY_6;
    case Qt::Key_Ampersand: return KEY_7;
    // The keypad has its own key for this character; without the keypad flag it can only be
    // Shift+8.
    case Qt::Key_Asterisk: return keypad ? KEY_KPASTERISK : KEY_8;
    case Qt::Key_ParenLeft: return KEY_9;
    case Qt::Key_ParenRight: return KEY_0;
    case Qt::Key_Minus: return keypad ? KEY_KPMINUS : KEY_MINUS;
    case Qt::Key_Underscore: return KEY_MINUS;
    case Qt::Key_Equal: return keypad ? KEY_KPEQUAL : KEY_EQUAL;
    case Qt::Key_Plus: return keypad ? KEY_KPPLUS : KEY_EQUAL;
    case Qt::Key_BracketLeft: case Qt::Key_BraceLeft: return KEY_LEFTBRACE;
    case Qt::Key_BracketRight: case Qt::Key_BraceRight: return KEY_RIGHTBRACE;
    case Qt::Key_Semicolon: case Qt::Key_Colon: return KEY_SEMICOLON;
    case Qt::Key_Apostrophe: case Qt::Key_QuoteDbl: return KEY_APOSTROPHE;
    case Qt::Key_QuoteLeft: case Qt::Key_AsciiTilde: return KEY_GRAVE;
    case Qt::Key_Backslash: case Qt::Key_Bar: return KEY_BACKSLASH;
    case Qt::Key_Comma: case Qt::Key_Less: return KEY_COMMA;
    case Qt::Key_Period: return keypad ? KEY_KPDOT : KEY_DOT;
    case Qt::Key_Greater: return KEY_DOT;
    case Qt::Key_Slash: return keypad ? KEY_KPSLASH : KEY_SLASH;
    case Qt::Key_Question: return KEY_SLASH;
    case Qt::Key_Return: return KEY_ENTER;
    // Qt reports the keypad's Enter as Key_Enter and the main one as Key_Return, so no keypad test
    // is needed.
    case Qt::Key_Enter: return KEY_KPENTER;
    case Qt::Key_Tab: case Qt::Key_Backtab: return KEY_TAB;
    case Qt::Key_Space: return KEY_SPACE;
    case Qt::Key_Backspace: return KEY_BACKSPACE;
    case Qt::Key_Escape: return KEY_ESC;
    case Qt::Key_Clear: return KEY_CLEAR;
    case Qt::Key_F11: return KEY_F11;
    case Qt::Key_F12: return KEY_F12;
    case Qt::Key_F13: return KEY_F13;
    case Qt::Key_F14: return KEY_F14;
    case Qt::Key_Help: return KEY_HELP;
    case Qt::Key_Insert: return KEY_INSERT;
    case Qt::Key_Home: return KEY_HOME;
    case Qt::Key_PageUp: return KEY_PAGEUP;
    case Qt::Key_Delete: return KEY_DELETE;
    case Qt::Key_End: return KEY_END;
    case Qt::Key_PageDown: return KEY_PAGEDOWN;
    case Qt::Key_Left: return KEY_LEFT;
    case Qt::Key_Right: return KEY_RIGHT;
    case Qt::Key_Down: return KEY_DOWN;
    case Qt::Key_Up: return KEY_UP;
    // No table entry has code 0, so keyForKeyCode answers nullopt for it.
    default: return 0;
  }
}

// The four ranges step over the keys between the rows that type no character: Backspace and Tab
// (14, 15), Enter and left Ctrl (28, 29) and left Shift (42). Each code accepted here must have an
// entry in captureTable, because keyPress dereferences the lookup unchecked.
bool isMainBlockPrintable(int code) {
  return (code >= KEY_1 && code <= KEY_EQUAL) || (code >= KEY_Q && code <= KEY_RIGHTBRACE) ||
         (code >= KEY_A && code <= KEY_GRAVE) || (code >= KEY_BACKSLASH && code <= KEY_SLASH);
}

}  // namespace

namespace KeyEvents {

EventModifiers modifiers(Qt::KeyboardModifiers mods) {
  quint64 raw = 0;
  if (mods & Qt::ShiftModifier) raw |= EventModifiers::shift;
  if (mods & Qt::MetaModifier) raw |= EventModifiers::control;
  if (mods & Qt::AltModifier) raw |= EventModifiers::option;
  // Makes Ctrl+F carry the command bit that the default full-screen binding is stored with.
  if (mods & Qt::ControlModifier) raw |= EventModifiers::command;
  return EventModifiers(raw);
}

bool isModifierKey(int key) {
  switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_Mode_switch:
    // Counting the unknown key as a modifier makes keyPress give up on it before looking at its
    // text.
    case Qt::Key_unknown:
      return true;
    default:
      return false;
  }
}

int evdevKeyCode(const QKeyEvent* event) {
  const quint32 scan = event->nativeScanCode();
  // Scan code 38 gives 30, which is KEY_A. Values up to 8 would give no positive code and are
  // treated as missing.
  if (scan > 8) return int(scan - 8);
  return evdevFromQtKey(event->key(), event->modifiers() & Qt::KeypadModifier);
}

// The answer depends on position, not on the active layout: code 16 is "q" even where that key
// types another letter.
std::optional<KeyEquivalent> keyForKeyCode(int code) {
  const auto& table = captureTable();
  const auto it = table.constFind(code);
  if (it == table.constEnd()) return std::nullopt;
  return *it;
}

// Tries the most certain source first: named keys, letters and digits from the Qt key, the
// physical key under Shift, the typed text, and last the Qt key as a code point. The event must
// not be null.
std::optional<KeyPress> keyPress(const QKeyEvent* event) {
  const int k = event->key();
  if (isModifierKey(k)) return std::nullopt;
  KeyPress press;
  // Set before the branches, so every press returned below carries its modifiers.
  press.modifiers = modifiers(event->modifiers());
  // These keys must be caught before the text is read: Return, Tab and Escape type control
  // characters, and Space would otherwise come out as a plain blank.
  switch (k) {
    case Qt::Key_Left: press.key = KeyEquivalents::leftArrow; return press;
    case Qt::Key_Right: press.key = KeyEquivalents::rightArrow; return press;
    case Qt::Key_Up: press.key = KeyEquivalents::upArrow; return press;
    case Qt::Key_Down: press.key = KeyEquivalents::downArrow; return press;
    case Qt::Key_Backspace:
    case Qt::Key_Delete: press.key = KeyEquivalents::deleteKey; return press;
    case Qt::Key_Return:
    case Qt::Key_Enter: press.key = KeyEquivalents::returnKey; return press;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: press.key = KeyEquivalents::tab; return press;
    case Qt::Key_Space: press.key = KeyEquivalents::space; return press;
    case Qt::Key_Escape: press.key = KeyEquivalents::escape; return press;
    default: break;
  }
  // Taken from the Qt key, so Shift, Caps Lock and Ctrl make no difference: Ctrl+F types a control
  // character but still gives "f".
  if (k >= Qt::Key_A && k <= Qt::Key_Z) {
    press.key = QString(QChar('a' + (k - Qt::Key_A)));
    return press;
  }
  // Keypad digits arrive here too and give the same key as the main row, since the keypad flag is
  // not among the modifiers kept.
  if (k >= Qt::Key_0 && k <= Qt::Key_9) {
    press.key = QString(QChar('0' + (k - Qt::Key_0)));
    return press;
  }
  // With shift held the typed character is the shifted one ("!" for 1); the
  // physical key, when known, gives the character of the binding.
  if ((event->modifiers() & Qt::ShiftModifier) && event->nativeScanCode() > 8) {
    // On a US layout Shift+1 arrives as "!" with scan code 10; 10 - 8 = 2 is KEY_1, so the press
    // becomes "1" with shift.
    const int code = int(event->nativeScanCode() - 8);
    if (isMainBlockPrintable(code)) {
      press.key = *keyForKeyCode(code);
      return press;
    }
  }
  const QString text = event->text();
  // The print test turns away control characters, which then go on to the fallback below.
  if (!text.isEmpty() && text.at(0).isPrint()) {
    press.key = KeyEquivalents::firstCharacter(text);
    return press;
  }
  // Ctrl/Meta combinations type control characters: fall back to the key.
  if (k > 0x20 && k < 0x110000 && k != Qt::Key_unknown) {
    const char32_t scalar = char32_t(k);
    const QString fromKey = QString::fromUcs4(&scalar, 1);
    if (!fromKey.isEmpty() && fromKey.at(0).isPrint()) {
      // Qt key codes stand for the upper-case letter, so a letter outside A to Z is lowered here
      // to match the encoding of the others.
      press.key = fromKey.toLower();
      return press;
    }
  }
  return std::nullopt;
}

}  // namespace KeyEvents
