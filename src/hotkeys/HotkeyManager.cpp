/*
 * Holds the action-to-key map in memory and stores it through UserDefaults as JSON. Construction
 * reads the stored bindings, fills the gaps from the default table, then rewrites private-use
 * arrow characters as the KeyEquivalents arrows. After that, updateHotkey is the way to change one
 * binding: it edits the published map and writes the whole map out. HotkeyDispatcher reads the
 * same map to find the action for a key.
 */
#include "hotkeys/HotkeyManager.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "platform/Log.h"
#include "platform/UserDefaults.h"

namespace {
Hotkey key(const QString& k, quint64 mods = 0) { return Hotkey{k, EventModifiers(mods)}; }

// The number makes log lines readable for private-use characters, which have no standard glyph:
// U+F702 shows as 63234.
QString scalarText(const QString& k) {
  return k + QStringLiteral(" (") + QString::number(KeyEquivalents::firstScalar(k)) + QStringLiteral(")");
}
}  // namespace

HotkeyManager& HotkeyManager::shared() {
  // Never deleted, so references to the manager stay valid until the process ends.
  static HotkeyManager* instance = new HotkeyManager(UserDefaults::standard());
  return *instance;
}

HotkeyManager::HotkeyManager(UserDefaults& defaults, QObject* parent) : Observable(parent), userDefaults(defaults) {
  // The order matters. Defaults go only to actions the load left empty, and migration comes last
  // because the default table itself holds arrows that need rewriting.
  loadHotkeys();
  defaultHotkeys();
  migrateHotkeys();
}

std::optional<Hotkey> HotkeyManager::hotkey(HotkeyAction action) const {
  const auto it = hotkeys->constFind(action);
  if (it == hotkeys->constEnd()) return std::nullopt;
  return *it;
}

void HotkeyManager::updateHotkey(const std::optional<Hotkey>& hotkey, HotkeyAction action) {
  hotkeys.modify([&](QMap<HotkeyAction, Hotkey>& m) {
    if (hotkey)
      m.insert(action, *hotkey);
    else
      m.remove(action);
  });
  // Writes the whole map, so defaults that were so far only in memory are stored along with this
  // change.
  saveHotkeys();
}

QMap<HotkeyAction, Hotkey> HotkeyManager::defaultTable() {
  return {
      {HotkeyAction::navigatePrevious, key(QStringLiteral("\uF702"))},
      {HotkeyAction::navigateNext, key(QStringLiteral("\uF703"))},
      {HotkeyAction::navigateUp, key(QStringLiteral("\uF700"))},
      {HotkeyAction::navigateDown, key(QStringLiteral("\uF701"))},
      {HotkeyAction::navigateFolderNext, key(QStringLiteral("n"))},
      {HotkeyAction::navigateFolderPrevious, key(QStringLiteral("b"))},
      {HotkeyAction::annotateRed, key(QStringLiteral("1"))},
      {HotkeyAction::annotateYellow, key(QStringLiteral("2"))},
      {HotkeyAction::annotateOrange, key(QStringLiteral("3"))},
      {HotkeyAction::annotateGreen, key(QStringLiteral("4"))},
      {HotkeyAction::annotateBlue, key(QStringLiteral("5"))},
      {HotkeyAction::annotatePurple, key(QStringLiteral("6"))},
      {HotkeyAction::deleteFile, key(KeyEquivalents::deleteKey)},
      {HotkeyAction::restoreFile, key(QStringLiteral("z"))},
      {HotkeyAction::rotateLeft, key(QStringLiteral("l"))},
      {HotkeyAction::toggleFullScreen, key(QStringLiteral("f"), EventModifiers::command)},
  };
}

// An action missing from the map gets its default, whether it was never stored or was removed
// before the last save. Existing bindings are left alone.
void HotkeyManager::defaultHotkeys() {
  const auto defaults = defaultTable();
  QMap<HotkeyAction, Hotkey> map = hotkeys;
  bool added = false;
  for (auto it = defaults.cbegin(); it != defaults.cend(); ++it) {
    if (map.contains(it.key())) continue;
    map.insert(it.key(), it.value());
    added = true;
  }
  // Works on a copy and assigns it once, so the published map is not touched when nothing was
  // missing.
  if (added) hotkeys = map;
}

QByteArray HotkeyManager::encode(const QMap<HotkeyAction, Hotkey>& map) {
  QJsonObject root;
  for (auto it = map.cbegin(); it != map.cend(); ++it)
    root.insert(HotkeyActions::rawValue(it.key()), it.value().toJson());
  return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// All or nothing: one member that is no valid hotkey rejects the whole text. An empty object is
// valid and gives an empty map, while empty data is a parse error and gives nullopt.
std::optional<QMap<HotkeyAction, Hotkey>> HotkeyManager::decode(const QByteArray& data) {
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  const QJsonObject root = doc.object();
  QMap<HotkeyAction, Hotkey> map;
  // Every member must decode, also those whose names are no action.
  for (auto it = root.constBegin(); it != root.constEnd(); ++it) {
    const auto hotkey = Hotkey::fromJson(it.value());
    if (!hotkey) return std::nullopt;
    // A valid hotkey under an unknown action name is dropped here, so the next save no longer
    // contains it.
    if (const auto action = HotkeyActions::fromRawValue(it.key())) map.insert(*action, *hotkey);
  }
  return map;
}

void HotkeyManager::loadHotkeys() {
  const QVariant stored = userDefaults.object(hotkeysKey);
  // Any other type, an invalid QVariant included, leaves the map as it is, and so does text that
  // fails to decode. In the constructor the defaults then fill every action they cover.
  if (stored.typeId() != QMetaType::QByteArray) return;
  const auto decoded = decode(stored.toByteArray());
  if (!decoded) return;
  QMap<HotkeyAction, Hotkey> map = hotkeys;
  // Stored bindings replace those of the same action. Actions absent from the stored text keep
  // what the map already had.
  for (auto it = decoded->cbegin(); it != decoded->cend(); ++it) map.insert(it.key(), it.value());
  hotkeys = map;
}

void HotkeyManager::saveHotkeys() { userDefaults.set(hotkeysKey, encode(hotkeys)); }

// Changes only the key and keeps the modifiers. A key outside the table comes back unchanged.
Hotkey HotkeyManager::normalizedHotkey(const Hotkey& hotkey) {
  static const QMap<QString, QString> table = {
      {QStringLiteral("\uF702"), KeyEquivalents::leftArrow},  {QStringLiteral("\uF642"), KeyEquivalents::leftArrow},
      {QStringLiteral("\uF703"), KeyEquivalents::rightArrow}, {QStringLiteral("\uF643"), KeyEquivalents::rightArrow},
      {QStringLiteral("\uF700"), KeyEquivalents::upArrow},    {QStringLiteral("\uF640"), KeyEquivalents::upArrow},
      {QStringLiteral("\uF701"), KeyEquivalents::downArrow},  {QStringLiteral("\uF641"), KeyEquivalents::downArrow},
  };
  Hotkey out = hotkey;
  out.key = table.value(hotkey.key, hotkey.key);
  return out;
}

void HotkeyManager::migrateHotkeys() {
  Log::line(QStringLiteral("HotkeyManager - 开始迁移热键配置到标准编码"));
  for (HotkeyAction action : HotkeyActions::allCases()) {
    const auto current = hotkey(action);
    if (!current) continue;
    const Hotkey normalized = normalizedHotkey(*current);
    // Skipping unchanged keys makes a repeated run harmless: once U+F702 has become leftArrow, the
    // table no longer matches it and nothing is saved again.
    if (normalized.key == current->key) continue;
    Log::line(QStringLiteral("HotkeyManager - 迁移热键: ") + HotkeyActions::caseName(action));
    Log::line(QStringLiteral("  - 原编码: ") + scalarText(current->key));
    Log::line(QStringLiteral("  - 新编码: ") + scalarText(normalized.key));
    // Each rewritten binding saves the map. With nothing stored, the four default arrows cause
    // four saves, and these also store the other twelve defaults. Changing the map here is fine
    // because the loop walks the list of actions, not the map.
    updateHotkey(normalized, action);
  }
  Log::line(QStringLiteral("HotkeyManager - 热键配置迁移完成"));
}
