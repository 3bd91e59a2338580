#pragma once
#include <QByteArray>
#include <QSet>

#include "state/AppMode.h"
#include "platform/Observable.h"

class UserDefaults;

// Which browse modes the user has switched on, kept as a JSON array of their
// numbers under "BrowseModeSettings_EnabledModes". Nothing else reads it yet:
// the mode switcher offers every mode.
class BrowseModeSettings : public Observable {
  Q_OBJECT
 public:
  enum class Field { enabledModes = 1 };
  static constexpr const char* kEnabledModesKey = "BrowseModeSettings_EnabledModes";

  explicit BrowseModeSettings(UserDefaults& defaults, QObject* parent = nullptr);

  Published<QSet<AppMode>> enabledModes{this, int(Field::enabledModes)};

  // A stored value that is no JSON array of integers counts as absent (all
  // five modes); numbers that are no mode are dropped.
  void loadEnabledModes();
  void saveEnabledModes();
  // On: added; off: removed; saved at once. All five may be off.
  void setEnabled(AppMode mode, bool on);

  static QSet<AppMode> decode(const QByteArray& stored, bool present);

 private:
  UserDefaults& m_defaults;
};

inline size_t qHash(AppMode mode, size_t seed = 0) { return ::qHash(int(mode), seed); }
