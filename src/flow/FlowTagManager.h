#pragma once
#include <QDateTime>
#include <QString>
#include <QStringList>

// Reads of file metadata the flow orders by: tag names and file dates.
// Nothing is cached and nothing is ever written; unreadable metadata gives
// no tags, 0, or an invalid date.
namespace FlowTagManager {

enum class DateKey { contentModification, creation };

QStringList tagNames(const QString& path);
int tagCount(const QString& path);
// The file's date; invalid when unknown.
QDateTime dateOf(const QString& path, DateKey key);

}  // namespace FlowTagManager
