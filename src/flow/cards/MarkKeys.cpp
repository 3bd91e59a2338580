/*
 * Maps single letters to marks and catches them application-wide while a handler is active. The
 * manager's table is the one source for which letters count, their labels and their types. The
 * handler installs itself as an event filter, claims a letter at the shortcut stage, and passes it
 * to the callback at the key press that follows.
 */
#include "flow/cards/MarkKeys.h"

#include <QCoreApplication>
#include <QKeyEvent>

#include "platform/Background.h"

const QList<QPair<QChar, int>>& MarkKeyManager::markKeyTable() {
  static const QList<QPair<QChar, int>> table = {
      {u'q', 0}, {u'w', 1}, {u'e', 2}, {u'r', 3}, {u'a', 4},  {u's', 5},
      {u'd', 6}, {u'f', 7}, {u'z', 8}, {u'x', 9}, {u'c', 10}, {u'v', kClearIndex}};
  return table;
}

std::optional<int> MarkKeyManager::index(QChar key) {
  for (const auto& [letter, i] : markKeyTable())
    if (letter == key) return i;
  return std::nullopt;
}

std::optional<FavourType> MarkKeyManager::favourType(QChar key) {
  const std::optional<int> i = index(key);
  // An index past the last type, as the clear key's is meant to be, gives none.
  if (!i || *i >= FavourType::allCases().size()) return std::nullopt;
  return FavourType::allCases()[*i];
}

bool MarkKeyManager::isMarkKey(QChar key) { return index(key).has_value(); }

QString MarkKeyManager::keyLabel(QChar key) {
  const std::optional<int> i = index(key);
  if (!i) return QStringLiteral("无效");
  if (*i == kClearIndex) return QStringLiteral("清除");
  // Dereferenced unchecked: each index in the table other than the clear one needs an entry in
  // allCases().
  return favourType(key)->displayName();
}

MarkKeyHandler::MarkKeyHandler(std::function<void(QChar)> onKeyPressed, QObject* parent)
    : QObject(parent), m_onKeyPressed(std::move(onKeyPressed)) {}

// Takes the filter off the application before the callback is destroyed.
MarkKeyHandler::~MarkKeyHandler() { removeMonitor(); }

void MarkKeyHandler::setActive(bool active) {
  if (active == m_active) return;
  m_active = active;
  if (active)
    installMonitor();
  else
    removeMonitor();
}

void MarkKeyHandler::installMonitor() {
  // Removing first keeps the filter installed once at most.
  removeMonitor();
  if (!QCoreApplication::instance()) return;
  QCoreApplication::instance()->installEventFilter(this);
  m_installed = true;
}

void MarkKeyHandler::removeMonitor() {
  if (!m_installed) return;
  // The application object may already be gone at shutdown; the flag is cleared either way.
  if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
  m_installed = false;
}

static std::optional<QChar> markLetter(const QKeyEvent* key) {
  const Qt::KeyboardModifiers chord =
      Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
  // With a modifier held the key is left alone, so Ctrl+C is not read as the mark key c.
  if (key->modifiers() & chord) return std::nullopt;
  const QString text = key->text();
  if (text.isEmpty()) return std::nullopt;
  // With Caps Lock on the text is "Q" without a Shift modifier; lowercasing still finds q.
  const QChar letter = text.toLower().at(0);
  if (!MarkKeyManager::isMarkKey(letter)) return std::nullopt;
  return letter;
}

bool MarkKeyHandler::eventFilter(QObject* watched, QEvent* event) {
  if (!m_active) return QObject::eventFilter(watched, event);
  if (event->type() == QEvent::ShortcutOverride) {
    // Claim the letter before any single-key shortcut of the window sees it.
    if (markLetter(static_cast<QKeyEvent*>(event))) {
      // An accepted override makes Qt send the key as an ordinary press instead of firing the
      // shortcut, and the branch below handles that press.
      event->accept();
      return true;
    }
  } else if (event->type() == QEvent::KeyPress) {
    if (const auto letter = markLetter(static_cast<QKeyEvent*>(event))) {
      // The letter is captured by value, so the callback does not depend on the event or the local
      // optional.
      Background::onMain(this, [this, c = *letter] {
        if (m_onKeyPressed) m_onKeyPressed(c);
      });
      // Stops the press here, so the focused widget does not also act on the letter.
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}
