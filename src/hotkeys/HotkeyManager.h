#pragma once
#include <QMap>
#include <QString>
#include <optional>

#include "hotkeys/Hotkey.h"
#include "platform/Observable.h"

class UserDefaults;

// The map from action to key binding, kept as UTF-8 JSON under
// "HotkeyManager_Hotkeys". Main thread only.
class HotkeyManager : public Observable {
  Q_OBJECT
 public:
  enum class Field { hotkeys = 1 };

  // The application's one manager, created (and started) on first use.
  static HotkeyManager& shared();
  // Separate managers are for tests; each runs the start-up steps.
  explicit HotkeyManager(UserDefaults& userDefaults, QObject* parent = nullptr);

  UserDefaults& userDefaults;
  const QString hotkeysKey = QStringLiteral("HotkeyManager_Hotkeys");
  Published<QMap<HotkeyAction, Hotkey>> hotkeys{this, int(Field::hotkeys)};

  std::optional<Hotkey> hotkey(HotkeyAction action) const;

  // Sets (or with nullopt removes) the action's binding, then saves the map.
  void updateHotkey(const std::optional<Hotkey>& hotkey, HotkeyAction action);
  // Adds the default binding of every action that has none (saves nothing).
  void defaultHotkeys();
  void loadHotkeys();
  void saveHotkeys();
  static Hotkey normalizedHotkey(const Hotkey& hotkey);
  void migrateHotkeys();

  // The sixteen default bindings (everything but the folder panel), with the
  // arrows as the platform's function-key characters U+F700..U+F703.
  static QMap<HotkeyAction, Hotkey> defaultTable();
  // The JSON text of a map, as stored.
  static QByteArray encode(const QMap<HotkeyAction, Hotkey>& map);
  // nullopt when the text is not an object of hotkey objects.
  static std::optional<QMap<HotkeyAction, Hotkey>> decode(const QByteArray& data);
};
