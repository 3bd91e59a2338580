/*
 * Keeps the flow's place in the user defaults, in two independent records. The first manager holds
 * the ongoing selection, a folder for each channel and a few switches; the second holds a snapshot
 * with scroll offset and image count. Their keys differ, so clearing the snapshot leaves the
 * selection alone. In both, an absent optional value is stored by removing its key, and channel
 * ids are written in the one form idText gives.
 */
#include "flow/FlowViewMemoryManager.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "core/FeatureLogManager.h"
#include "flow/FlowRecords.h"
#include "platform/UserDefaults.h"

// Created at the first call and never deleted, so it stays usable while other static objects are
// destroyed at exit.
FlowViewMemoryManager& FlowViewMemoryManager::shared() {
  static FlowViewMemoryManager* instance = new FlowViewMemoryManager();
  return *instance;
}

FlowViewMemoryManager::FlowViewMemoryManager() : m_userDefaults(&UserDefaults::standard()) {}

void FlowViewMemoryManager::markAppLaunch() { m_userDefaults->set(isAppLaunchKey, true); }
void FlowViewMemoryManager::clearAppLaunch() { m_userDefaults->remove(isAppLaunchKey); }
bool FlowViewMemoryManager::isAppLaunch() const { return m_userDefaults->boolValue(isAppLaunchKey); }

bool FlowViewMemoryManager::isFavCopyEnabled() const { return m_userDefaults->boolValue(favCopyEnabledKey); }
void FlowViewMemoryManager::setFavCopyEnabled(bool enabled) { m_userDefaults->set(favCopyEnabledKey, enabled); }
qlonglong FlowViewMemoryManager::favCopyTargetPosition() const {
  // Asks contains first so that a stored 0 is returned as 0, and only a key never written gives 1.
  return m_userDefaults->contains(favCopyTargetPositionKey) ? m_userDefaults->integer(favCopyTargetPositionKey) : 1;
}
void FlowViewMemoryManager::setFavCopyTargetPosition(qlonglong position) {
  m_userDefaults->set(favCopyTargetPositionKey, position);
}

// The one spelling of a channel id, used both as a stored value and as a key in the position map.
// Map keys are case-sensitive, so another form would no longer find the folders already stored.
QString FlowViewMemoryManager::idText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

// With a channel, its own remembered folder is updated as well, and no folder erases that memory.
// Without a channel, the id is removed and the position map stays untouched, while the folder is
// still stored.
void FlowViewMemoryManager::saveSelection(const std::optional<QUuid>& channelId,
                                          const std::optional<QString>& folderPath) {
  if (channelId) {
    m_userDefaults->set(selectedChannelIdKey, idText(*channelId));
    saveChannelPosition(*channelId, folderPath);
  } else {
    m_userDefaults->remove(selectedChannelIdKey);
  }
  if (folderPath)
    m_userDefaults->set(currentFolderPathKey, *folderPath);
  else
    m_userDefaults->remove(currentFolderPathKey);
}

void FlowViewMemoryManager::saveChannelPosition(const QUuid& channelId, const std::optional<QString>& folderPath) {
  // Reads, changes and writes back the whole map, since it is stored as one value. If the stored
  // bytes do not decode, the map starts out empty and the write leaves at most this channel's
  // entry.
  QHash<QString, QString> positions = loadChannelPositions();
  if (folderPath)
    positions.insert(idText(channelId), *folderPath);
  else
    positions.remove(idText(channelId));
  m_userDefaults->set(channelPositionsKey, encodeChannelPositions(positions));
}

QHash<QString, QString> FlowViewMemoryManager::loadChannelPositions() const {
  return decodeChannelPositions(m_userDefaults->data(channelPositionsKey));
}

QByteArray FlowViewMemoryManager::encodeChannelPositions(const QHash<QString, QString>& positions) {
  QJsonObject object;
  // QJsonObject keeps its keys sorted, so equal maps give equal bytes whatever the order of the
  // hash. One channel A at /x becomes {"A":"/x"}.
  for (auto it = positions.constBegin(); it != positions.constEnd(); ++it) object.insert(it.key(), it.value());
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Takes all or nothing: {"A":"/x","B":3} gives an empty map even though A was fine. Absent or
// malformed bytes do not parse to an object and end the same way.
QHash<QString, QString> FlowViewMemoryManager::decodeChannelPositions(const QByteArray& stored) {
  QHash<QString, QString> positions;
  const QJsonDocument doc = QJsonDocument::fromJson(stored);
  if (!doc.isObject()) return positions;
  const QJsonObject object = doc.object();
  for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
    if (!it.value().isString()) return {};  // one wrong value: the map does not decode
    positions.insert(it.key(), it.value().toString());
  }
  return positions;
}

std::optional<QUuid> FlowViewMemoryManager::loadSelectedChannelId() const {
  // Needs no contains check, because text that is no UUID parses to a null id, which the next line
  // turns into no value.
  const QUuid id = QUuid::fromString(m_userDefaults->string(selectedChannelIdKey));
  if (id.isNull()) return std::nullopt;
  return id;
}

// Gives no value in two cases: the key is absent, or a null string is read from it.
std::optional<QString> FlowViewMemoryManager::currentFolderPath() const {
  if (!m_userDefaults->contains(currentFolderPathKey)) return std::nullopt;
  const QString path = m_userDefaults->string(currentFolderPathKey);
  if (path.isNull()) return std::nullopt;
  return path;
}

// --- The way to the repertoire and back ---

namespace {
const QString kSwitchFeature = QStringLiteral("flow-repertoire-switch");

// Starts with the bare offset because both callers put its label in front. With 40 images, no
// folder and no channel, the text ends in "可见数: 40, 目录: 无, 频道: 无".
QString describe(const FlowRepertoireSwitchManager::State& s) {
  return decimalText(s.scrollPosition) + QStringLiteral(", 可见数: ") + QString::number(s.visibleCount) +
         QStringLiteral(", 目录: ") + s.folderPath.value_or(QStringLiteral("无")) + QStringLiteral(", 频道: ") +
         (s.channelId ? FlowViewMemoryManager::idText(*s.channelId) : QStringLiteral("无"));
}
}  // namespace

FlowRepertoireSwitchManager& FlowRepertoireSwitchManager::shared() {
  static FlowRepertoireSwitchManager* instance = new FlowRepertoireSwitchManager();
  return *instance;
}

FlowRepertoireSwitchManager::FlowRepertoireSwitchManager() : m_userDefaults(&UserDefaults::standard()) {}

void FlowRepertoireSwitchManager::saveState(double scrollPosition, qlonglong visibleCount,
                                            const std::optional<QString>& folderPath,
                                            const std::optional<QUuid>& channelId) {
  m_userDefaults->set(scrollPositionKey, scrollPosition);
  m_userDefaults->set(visibleCountKey, visibleCount);
  // Removing the key matters here: otherwise a folder from an earlier snapshot would be restored
  // together with the new offset.
  if (folderPath)
    m_userDefaults->set(currentFolderPathKey, *folderPath);
  else
    m_userDefaults->remove(currentFolderPathKey);
  if (channelId)
    m_userDefaults->set(selectedChannelIdKey, FlowViewMemoryManager::idText(*channelId));
  else
    m_userDefaults->remove(selectedChannelIdKey);
  // The braces fill State by position, so their order must match the order in which its members
  // are declared.
  FeatureLogManager::shared().log(
      kSwitchFeature,
      QStringLiteral("💾 保存 FLOW 位置 - 滚动: ") + describe({scrollPosition, visibleCount, folderPath, channelId}),
      true);
}

// Builds the state field by field, so a partly stored record still gives what it has. Absent
// numbers become 0, and an absent folder or an id that does not parse stays without a value.
FlowRepertoireSwitchManager::State FlowRepertoireSwitchManager::restoreState() const {
  State s;
  s.scrollPosition = m_userDefaults->contains(scrollPositionKey) ? m_userDefaults->doubleValue(scrollPositionKey) : 0;
  s.visibleCount = m_userDefaults->contains(visibleCountKey) ? m_userDefaults->integer(visibleCountKey) : 0;
  if (m_userDefaults->contains(currentFolderPathKey)) {
    const QString path = m_userDefaults->string(currentFolderPathKey);
    if (!path.isNull()) s.folderPath = path;
  }
  const QUuid id = QUuid::fromString(m_userDefaults->string(selectedChannelIdKey));
  if (!id.isNull()) s.channelId = id;
  FeatureLogManager::shared().log(kSwitchFeature, QStringLiteral("📖 恢复 FLOW 位置 - 滚动: ") + describe(s), true);
  return s;
}

void FlowRepertoireSwitchManager::clear() {
  // Must name every key saveState writes. Once all four are gone, restoreState gives a state whose
  // isEmpty() is true.
  for (const QString& key : {scrollPositionKey, visibleCountKey, currentFolderPathKey, selectedChannelIdKey})
    m_userDefaults->remove(key);
}
