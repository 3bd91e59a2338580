#pragma once
#include <QString>
#include <QStringList>

// Reads of file metadata the flow orders by: tag names and file dates.
// Nothing is cached and nothing is ever written; unreadable metadata gives
// no tags, 0, or "same".
namespace FlowTagManager {

enum class DateKey { contentModification, creation };

QStringList tagNames(const QString& path);
int tagCount(const QString& path);
// -1 when a's date is earlier, 1 when later, 0 when equal or either is unknown.
int compareDates(const QString& a, const QString& b, DateKey key);
inline int compareModificationDates(const QString& a, const QString& b) {
  return compareDates(a, b, DateKey::contentModification);
}
inline int compareCreationDates(const QString& a, const QString& b) { return compareDates(a, b, DateKey::creation); }

}  // namespace FlowTagManager
