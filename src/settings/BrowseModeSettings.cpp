/*
 * Keeps a set of browse modes in step with one stored JSON value. The constructor reads the value
 * through decode, and each switch changes the set in memory and then writes the whole set back.
 */
#include "settings/BrowseModeSettings.h"

#include <QJsonArray>
#include <QJsonDocument>

#include "platform/JsonInteger.h"
#include "platform/UserDefaults.h"

BrowseModeSettings::BrowseModeSettings(UserDefaults& defaults, QObject* parent)
    : Observable(parent), m_defaults(defaults) {
  loadEnabledModes();
}

// An unreadable value turns every mode on, while a readable empty array gives an empty set, so
// having switched everything off survives a reload.
QSet<AppMode> BrowseModeSettings::decode(const QByteArray& stored, bool present) {
  const QList<AppMode> all = AppModes::allCases();
  const QSet<AppMode> everything(all.cbegin(), all.cend());
  if (!present) return everything;
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(stored, &error);
  if (error.error != QJsonParseError::NoError || !doc.isArray()) return everything;
  QSet<AppMode> modes;
  for (const QJsonValue& v : doc.array()) {
    // Integers only: a fraction, text, null or a number beyond 64 bits makes
    // the value unreadable.
    const auto raw = JsonInteger::read(v);
    // One bad element discards the modes already collected, not just itself.
    if (!raw) return everything;
    if (const auto mode = AppModes::fromRawValue(*raw)) modes.insert(*mode);
  }
  return modes;
}

void BrowseModeSettings::loadEnabledModes() {
  const QString key = QLatin1String(kEnabledModesKey);
  enabledModes = decode(m_defaults.data(key), m_defaults.contains(key));
}

void BrowseModeSettings::saveEnabledModes() {
  QJsonArray array;
  for (AppMode mode : enabledModes.get()) array.append(AppModes::rawValue(mode));
  m_defaults.set(QLatin1String(kEnabledModesKey), QJsonDocument(array).toJson(QJsonDocument::Compact));
}

void BrowseModeSettings::setEnabled(AppMode mode, bool on) {
  enabledModes.modify([&](QSet<AppMode>& modes) {
    if (on)
      modes.insert(mode);
    else
      modes.remove(mode);
  });
  // Written even when the mode was already in the wanted state.
  saveEnabledModes();
}
