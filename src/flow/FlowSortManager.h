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

  // The order the controls set, as plain values a worker may take.
  struct Order {
    SortType type = SortType::fileName;
    SortOrder order = SortOrder::ascending;
    bool operator==(const Order&) const = default;
  };
  Order order() const { return {sortType.get(), sortOrder.get()}; }

  // Stable: items the order does not separate keep their places. Labels and
  // dates are read once a picture, from the disk: on a worker.
  static void sort(QList<ImageItem>& items, Order order);
  // `items` in the order of `sorted` (the same pictures, sorted on a worker
  // while the list may have changed): pictures `sorted` lacks stay after
  // the others, in their places; none is added or lost.
  static void follow(QList<ImageItem>& items, const QList<ImageItem>& sorted);
};
