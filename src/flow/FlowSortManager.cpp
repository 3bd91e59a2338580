/*
 * Holds the rules for ordering pictures and carries them out. A choice in the controls changes
 * type and direction through selectSortType, and order() copies both into a plain value for sort.
 * sort reads one key per picture before it compares anything, so no comparison touches the disk.
 * follow then carries a finished order over to a list that may have changed meanwhile.
 */
#include "flow/FlowSortManager.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <numeric>

#include "flow/FlowGrouping.h"
#include "flow/FlowTagManager.h"
#include "platform/FileTags.h"

const QList<SortType>& allSortTypes() {
  static const QList<SortType> list{SortType::fileName, SortType::natural, SortType::modificationDate,
                                    SortType::creationDate};
  return list;
}

QString rawValue(SortType type) {
  switch (type) {
    case SortType::fileName: return QStringLiteral("文件");
    case SortType::natural: return QStringLiteral("标签");
    case SortType::modificationDate: return QStringLiteral("修改");
    case SortType::creationDate: return QStringLiteral("创建");
  }
  return {};
}

QString rawValue(SortOrder order) {
  return order == SortOrder::ascending ? QStringLiteral("升序") : QStringLiteral("降序");
}

// Compares with the very titles rawValue gives, so changing a title also changes which text is
// accepted here. Unknown text gives no value.
std::optional<SortType> sortTypeFromRawValue(const QString& raw) {
  for (SortType t : allSortTypes())
    if (rawValue(t) == raw) return t;
  return std::nullopt;
}

std::optional<SortOrder> sortOrderFromRawValue(const QString& raw) {
  for (SortOrder o : {SortOrder::ascending, SortOrder::descending})
    if (rawValue(o) == raw) return o;
  return std::nullopt;
}

void FlowSortManager::selectSortType(SortType type) {
  // Returns early so that the default direction below does not overwrite the flip. From dates
  // descending, choosing fileName gives ascending, and choosing it again gives descending.
  if (type == sortType.get()) {
    sortOrder = sortOrder.get() == SortOrder::ascending ? SortOrder::descending : SortOrder::ascending;
    return;
  }
  sortType = type;
  const bool isDate = type == SortType::modificationDate || type == SortType::creationDate;
  sortOrder = isDate ? SortOrder::descending : SortOrder::ascending;
}

namespace {

int sign(int v) { return (v > 0) - (v < 0); }

// What one picture is ordered by, read once.
struct SortKey {
  QString name;
  int tags = 0;
  QDateTime date;  // invalid: unknown
};

// Reads only what the type needs: the name comes from the path text alone, while tags or a date
// cost a disk read.
SortKey keyOf(const QString& path, SortType type) {
  SortKey key{QFileInfo(path).fileName(), 0, {}};
  switch (type) {
    case SortType::fileName: break;
    case SortType::natural: key.tags = FlowTagManager::tagCount(path); break;
    case SortType::modificationDate:
      key.date = FlowTagManager::dateOf(path, FlowTagManager::DateKey::contentModification);
      break;
    case SortType::creationDate: key.date = FlowTagManager::dateOf(path, FlowTagManager::DateKey::creation); break;
  }
  return key;
}

// -1, 0 or 1 by the type only; unknown dates compare as the same.
int compare(const SortKey& a, const SortKey& b, SortType type) {
  switch (type) {
    case SortType::fileName: return sign(FlowGrouping::localizedStandardCompare(a.name, b.name));
    case SortType::natural:
      // More tags count as smaller, so ascending puts 3 tags before 1. Equal counts fall back to
      // the name, and descending reverses both parts.
      if (a.tags != b.tags) return a.tags > b.tags ? -1 : 1;
      return sign(FlowGrouping::localizedStandardCompare(a.name, b.name));
    case SortType::modificationDate:
    case SortType::creationDate:
      if (!a.date.isValid() || !b.date.isValid()) return 0;
      return a.date < b.date ? -1 : (b.date < a.date ? 1 : 0);
  }
  return 0;
}

}  // namespace

void FlowSortManager::sort(QList<ImageItem>& items, Order order) {
  if (items.size() < 2) return;
  QList<SortKey> keys;
  keys.reserve(items.size());
  {
    const FileTags::FolderRead together;  // a card's sidecar parsed once
    for (const ImageItem& item : items) keys << keyOf(item.url.toLocalFile(), order.type);
  }
  // Sorts positions instead of items, so keys[i] keeps belonging to items[i]. A result of 2, 0, 1
  // means the third item comes first.
  QList<qsizetype> at(items.size());
  std::iota(at.begin(), at.end(), 0);
  std::stable_sort(at.begin(), at.end(), [&](qsizetype a, qsizetype b) {
    const int r = compare(keys[a], keys[b], order.type);
    // Equal keys give false in both directions, which keeps ties in their old places. Reversing an
    // ascending result would turn the ties around too.
    return order.order == SortOrder::ascending ? r < 0 : r > 0;
  });
  QList<ImageItem> sorted;
  sorted.reserve(items.size());
  // Each position occurs once in at, so each item is moved out exactly once before the list is
  // replaced.
  for (qsizetype i : at) sorted << std::move(items[i]);
  items = std::move(sorted);
}

void FlowSortManager::follow(QList<ImageItem>& items, const QList<ImageItem>& sorted) {
  QHash<QUrl, qsizetype> rank;
  rank.reserve(sorted.size());
  for (qsizetype i = 0; i < sorted.size(); ++i) rank.insert(sorted[i].url, i);
  // A picture missing from sorted ranks one past the last index. With sorted C, A and items A, B,
  // C the ranks are 1, 2, 0, which gives C, A, B.
  const auto rankOf = [&](const ImageItem& item) { return rank.value(item.url, sorted.size()); };
  std::stable_sort(items.begin(), items.end(),
                   [&](const ImageItem& a, const ImageItem& b) { return rankOf(a) < rankOf(b); });
}
