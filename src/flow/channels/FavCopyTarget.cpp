#include "flow/channels/FavCopyTarget.h"

#include <QRegularExpression>
#include <QVariantMap>
#include <algorithm>

#include "flow/FlowViewMemoryManager.h"
#include "platform/UserDefaults.h"

namespace FavCopyTarget {

std::optional<qint64> parsePlace(const QString& text) {
  static const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]+$"));
  if (!pattern.match(text).hasMatch()) return std::nullopt;
  bool ok = false;
  const qint64 value = text.toLongLong(&ok);
  if (!ok) return std::nullopt;
  return value;
}

QList<qint64> toolbarPlaces(const QVariant& stored) {
  if (stored.typeId() != QMetaType::QVariantList) return {};
  QList<qint64> places;
  for (const QVariant& element : stored.toList()) {
    if (element.typeId() != QMetaType::QVariantMap) return {};
    const QVariantMap entry = element.toMap();
    for (const QVariant& value : entry)
      if (value.typeId() != QMetaType::QString) return {};
    if (const auto place = parsePlace(entry.value(QStringLiteral("position")).toString())) places.append(*place);
  }
  std::stable_sort(places.begin(), places.end());
  return places;
}

std::optional<qint64> nextPlace(const QList<qint64>& sortedPlaces, qint64 current) {
  if (sortedPlaces.isEmpty()) return std::nullopt;
  const qint64 from = current >= 1 ? current : 1;
  const qsizetype at = sortedPlaces.indexOf(from);
  if (at < 0) return sortedPlaces.first();
  return sortedPlaces.at((at + 1) % sortedPlaces.size());
}

std::optional<qint64> cycleFavCopyTarget() {
  FlowViewMemoryManager& memory = FlowViewMemoryManager::shared();
  const QList<qint64> places = toolbarPlaces(memory.userDefaults().object(QStringLiteral("QEL_RepertoireToolbarItems")));
  const auto next = nextPlace(places, memory.favCopyTargetPosition());
  if (next) memory.setFavCopyTargetPosition(*next);
  return next;
}

}  // namespace FavCopyTarget
