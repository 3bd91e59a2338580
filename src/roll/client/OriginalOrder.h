#pragma once
#include <QHash>
#include <QList>
#include <QString>
#include <QtGlobal>
#include <limits>
#include <optional>

// The original order of the pictures of a folder: their 1-based position by
// capture time (EXIF DateTimeOriginal, else the modification time), the
// camera's numbering breaking ties (DSC_9999 before DSC_10000): the order
// they were shot in. Registration sends it with each index image, looked up
// by file name.
class RollOriginalOrderCalculator {
 public:
  // Dates in milliseconds since 1970; a missing one is kDistantPast.
  static constexpr qint64 kDistantPast = std::numeric_limits<qint64>::min();

  struct Entry {
    QString fileName;
    qint64 creationDate = kDistantPast;  // the capture time
    qint64 modificationDate = kDistantPast;
  };

  struct ParsedName {
    QString prefix;
    std::optional<qint64> number;
    bool operator==(const ParsedName&) const = default;
  };

  // File name -> order (1 for the first). Never fails: a folder that cannot
  // be listed gives an empty result. Reads the folder: not on the GUI thread.
  static QHash<QString, qint64> originalOrders(const QString& folderPath);

  // The ordering of originalOrders, on entries already read (in listing order:
  // entries that compare equal keep it).
  static QHash<QString, qint64> ordersOf(QList<Entry> entries);

  // "IMG_1234" -> ("IMG_", 1234); a name outside ^[A-Za-z_]+\d{4,}$ -> (name, none).
  static ParsedName parseFileName(const QString& baseName);

  // Names with extensions: <0 ascending, 0 same, >0 descending.
  static int compareFileNames(const QString& x, const QString& y);

  // Case-insensitive, digit runs by value (what a file manager shows).
  static int naturalCompare(const QString& a, const QString& b);
};
