#include "settings/Mode11Preferences.h"

#include "platform/UserDefaults.h"

Mode11Preferences& Mode11Preferences::shared() {
  static Mode11Preferences* instance = new Mode11Preferences(UserDefaults::standard());
  return *instance;
}

Mode11Preferences::Mode11Preferences(UserDefaults& store) : Observable(nullptr), m_store(store) {
  const QString key = QLatin1String(kVisionIndexKey);
  // A value of any type counts as present: only a missing key is filled in.
  if (!m_store.contains(key)) m_store.set(key, true);
  isVisionIndexEnabled = m_store.boolValue(key);
}

void Mode11Preferences::setIsVisionIndexEnabled(bool on) {
  isVisionIndexEnabled = on;
  m_store.set(QLatin1String(kVisionIndexKey), isVisionIndexEnabled.get());
}
