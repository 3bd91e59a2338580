#include "flow/FlowSortManager.h"

#include <QFileInfo>
#include <algorithm>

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
  if (type == sortType.get()) {
    sortOrder = sortOrder.get() == SortOrder::ascending ? SortOrder::descending : SortOrder::ascending;
    return;
  }
  sortType = type;
  const bool isDate = type == SortType::modificationDate || type == SortType::creationDate;
  sortOrder = isDate ? SortOrder::descending : SortOrder::ascending;
}

static int sign(int v) { return (v > 0) - (v < 0); }

int FlowSortManager::compare(const QString& a, const QString& b) const {
  auto byName = [&] {
    return sign(FlowGrouping::localizedStandardCompare(QFileInfo(a).fileName(), QFileInfo(b).fileName()));
  };
  switch (sortType.get()) {
    case SortType::fileName: return byName();
    case SortType::natural: {
      const int ta = FlowTagManager::tagCount(a), tb = FlowTagManager::tagCount(b);
      if (ta != tb) return ta > tb ? -1 : 1;
      return byName();
    }
    case SortType::modificationDate: return FlowTagManager::compareModificationDates(a, b);
    case SortType::creationDate: return FlowTagManager::compareCreationDates(a, b);
  }
  return 0;
}

bool FlowSortManager::areInIncreasingOrder(const QString& a, const QString& b) const {
  const int r = compare(a, b);
  return sortOrder.get() == SortOrder::ascending ? r < 0 : r > 0;
}

void FlowSortManager::sort(QList<ImageItem>& items) const {
  const FileTags::FolderRead together;  // a card's sidecar parsed once, not at every comparison
  std::stable_sort(items.begin(), items.end(), [this](const ImageItem& a, const ImageItem& b) {
    return areInIncreasingOrder(a.url.toLocalFile(), b.url.toLocalFile());
  });
}
