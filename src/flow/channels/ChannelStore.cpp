/*
 * Keeps the custom channels in the user defaults as compact JSON bytes. Loading first removes the
 * legacy key, then decodes the array record by record and logs the ones it skips. Saving encodes
 * the whole list and replaces the stored value, so a record skipped on loading is gone after the
 * next save of that loaded list.
 */
#include "flow/channels/ChannelStore.h"

#include <QJsonArray>
#include <QJsonDocument>

#include "core/FeatureLogManager.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

namespace ChannelStore {

const char* const kCustomChannelsKey = "QEL_CustomChannels";
const char* const kLegacyChannelsKey = "QEL_BaseDirChannels";

namespace {
const QString kFeature = QStringLiteral("FLOW-CHANNEL");
// Lasts as long as the process, so only the first load looks for the legacy key.
bool legacyRemovalDone = false;

void featureLine(const QString& message) { FeatureLogManager::shared().log(kFeature, message, true); }
}  // namespace

void removeLegacyBaseDirChannels() {
  if (legacyRemovalDone) return;
  UserDefaults& defaults = UserDefaults::standard();
  if (defaults.contains(QString::fromLatin1(kLegacyChannelsKey))) defaults.remove(QString::fromLatin1(kLegacyChannelsKey));
  legacyRemovalDone = true;
}

void resetLegacyRemovalForTesting() { legacyRemovalDone = false; }

QList<ChannelItem> loadCustomChannels() {
  removeLegacyBaseDirChannels();
  const QVariant stored = UserDefaults::standard().object(QString::fromLatin1(kCustomChannelsKey));
  QJsonParseError parseError{};
  // Only a byte array is parsed; a value of another type counts as no list.
  const QJsonDocument document = stored.typeId() == QMetaType::QByteArray
                                     ? QJsonDocument::fromJson(stored.toByteArray(), &parseError)
                                     : QJsonDocument();
  // A missing value, broken JSON and a top-level object all end here with an empty list.
  if (!document.isArray()) {
    featureLine(QStringLiteral("🔍 没有找到保存的频道数据，返回空数组"));
    return {};
  }
  QList<ChannelItem> channels;
  const QJsonArray array = document.array();
  for (qsizetype i = 0; i < array.size(); ++i) {
    // Stands for an element that is no object; for the others fromJson replaces it with its own
    // reason.
    QString error = QStringLiteral("not an object");
    const auto channel = array.at(i).isObject() ? ChannelItem::fromJson(array.at(i).toObject(), &error) : std::nullopt;
    if (channel)
      channels.append(*channel);
    else
      featureLine(QStringLiteral("⚠️ 跳过无法解析的频道记录 #%1: %2").arg(i).arg(error));
  }
  featureLine(QStringLiteral("🔍 加载了 ") + QString::number(channels.size()) + QStringLiteral(" 个自定义频道"));
  return channels;
}

void saveCustomChannels(const QList<ChannelItem>& channels) {
  QJsonArray array;
  for (const ChannelItem& channel : channels) array.append(channel.toJson());
  const QByteArray data = QJsonDocument(array).toJson(QJsonDocument::Compact);
  // An empty list still encodes to "[]" and is stored, so deleting the last channel lasts; no
  // bytes at all means the encoding failed, and the old value stays.
  if (data.isEmpty()) {
    Log::line(QStringLiteral("保存频道失败: ") + QStringLiteral("JSON 编码失败"));
    return;
  }
  UserDefaults::standard().set(QString::fromLatin1(kCustomChannelsKey), data);
  Log::line(QStringLiteral("🔍 频道已保存到 UserDefaults - 频道数量: ") + QString::number(channels.size()));
}

}  // namespace ChannelStore
