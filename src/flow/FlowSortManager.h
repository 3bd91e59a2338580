#pragma once
#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

#include "flow/FlowRecords.h"
#include "platform/Observable.h"

enum class SortType { fileName, natural, modificationDate, creationDate };
enum class SortOrder { ascending, descending };

// Titles ("文件", "标签", "修改", "创建"; "升序", "降序") and the way back.
QString rawValue(SortType type);
QString rawValue(SortOrder order);
std::optional<SortType> sortTypeFromRawValue(const QString& raw);
std::optional<SortOrder> sortOrderFromRawValue(const QString& raw);
const QList<SortType>& allSortTypes();

// The flow's image order; a new manager sorts by file name, ascending. Not
// stored: every flow starts that way.
class FlowSortManager : public Observable {
  Q_OBJECT
 public:
  enum class Field { sortType = 1, sortOrder };
  using Observable::Observable;

  Published<SortType> sortType{this, int(Field::sortType), SortType::fileName};
  Published<SortOrder> sortOrder{this, int(Field::sortOrder), SortOrder::ascending};

  // The current type again flips the order; another type starts ascending
  // (names, tags) or descending (dates: newest first).
  void selectSortType(SortType type);

  // -1, 0 or 1 by the current type only.
  int compare(const QString& a, const QString& b) const;
  bool areInIncreasingOrder(const QString& a, const QString& b) const;
  bool areInIncreasingOrder(const QUrl& a, const QUrl& b) const {
    return areInIncreasingOrder(a.toLocalFile(), b.toLocalFile());
  }
  // Stable: items the order does not separate keep their places.
  void sort(QList<ImageItem>& items) const;
};
