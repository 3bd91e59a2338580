/*
 * Moves the favourite copy target to the next toolbar place. The stored toolbar value is checked
 * and unpacked, its positions are parsed and sorted, and nextPlace picks the one after the current
 * target, going round at the end. cycleFavCopyTarget ties these steps to the shared memory
 * manager.
 */
#include "flow/channels/FavCopyTarget.h"

#include <QRegularExpression>
#include <QVariantMap>
#include <algorithm>

#include "core/SettingsKeys.h"
#include "flow/FlowViewMemoryManager.h"
#include "platform/UserDefaults.h"

namespace FavCopyTarget {

std::optional<qint64> parsePlace(const QString& text) {
  // toLongLong would ignore surrounding spaces, so the pattern refuses " 3" first.
  static const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]+$"));
  if (!pattern.match(text).hasMatch()) return std::nullopt;
  bool ok = false;
  const qint64 value = text.toLongLong(&ok);
  // Digits beyond the 64-bit range pass the pattern but fail here.
  if (!ok) return std::nullopt;
  return value;
}

std::optional<QList<QMap<QString, QString>>> toolbarItems(const QVariant& stored) {
  if (stored.typeId() != QMetaType::QVariantList) return std::nullopt;
  QList<QMap<QString, QString>> items;
  for (const QVariant& element : stored.toList()) {
    // One element of the wrong type rejects the whole toolbar, not just that item.
    if (element.typeId() != QMetaType::QVariantMap) return std::nullopt;
    QMap<QString, QString> item;
    const QVariantMap entry = element.toMap();
    for (auto it = entry.constBegin(); it != entry.constEnd(); ++it) {
      if (it.value().typeId() != QMetaType::QString) return std::nullopt;
      item.insert(it.key(), it.value().toString());
    }
    items.append(item);
  }
  return items;
}

QList<qint64> places(const QList<QMap<QString, QString>>& items) {
  QList<qint64> result;
  // An item without a usable "position" is left out and the others still count.
  for (const auto& item : items)
    if (const auto place = parsePlace(item.value(QStringLiteral("position")))) result.append(*place);
  std::stable_sort(result.begin(), result.end());
  return result;
}

QList<qint64> toolbarPlaces(const QVariant& stored) { return places(toolbarItems(stored).value_or(QList<QMap<QString, QString>>())); }

std::optional<qint64> nextPlace(const QList<qint64>& sortedPlaces, qint64 current) {
  if (sortedPlaces.isEmpty()) return std::nullopt;
  // With places 1, 3, 5, a current 3 gives 5 and 5 gives 1; 0 is taken as 1 and gives 3.
  const qint64 from = current >= 1 ? current : 1;
  const qsizetype at = sortedPlaces.indexOf(from);
  // A current place no longer on the toolbar restarts at the lowest.
  if (at < 0) return sortedPlaces.first();
  return sortedPlaces.at((at + 1) % sortedPlaces.size());
}

std::optional<qint64> cycleFavCopyTarget() {
  FlowViewMemoryManager& memory = FlowViewMemoryManager::shared();
  const QList<qint64> places =
      toolbarPlaces(memory.userDefaults().object(QLatin1String(SettingsKeys::repertoireToolbarItems)));
  const auto next = nextPlace(places, memory.favCopyTargetPosition());
  // With no places the stored target stays as it was.
  if (next) memory.setFavCopyTargetPosition(*next);
  return next;
}

}  // namespace FavCopyTarget
