#pragma once
#include <QList>
#include <QString>
#include <QStringList>

#include "flow/FlowRecords.h"

// How a folder's lists are grouped and held in order.
namespace FlowGrouping {

inline constexpr char kKeywordPrefix[] = "_ ";

// The order of names Finder-like file managers use: case-insensitive, digit
// runs by value. Negative, 0 or positive.
int localizedStandardCompare(const QString& a, const QString& b);
// Case-insensitive, digits as text (a name ending in 10 before one ending in 9).
int localizedCaseInsensitiveCompare(const QString& a, const QString& b);

// The keyword card of a "_ " folder name (the last path component).
PropertyCard propertyCard(const QString& folderName);
// The first of several cards with the same label stays.
QList<PropertyCard> uniqueCards(const QList<PropertyCard>& cards);
// Labels by code point after canonical composition; stable.
void orderPropertyCards(QList<PropertyCard>& cards);
// Folder names, case-insensitive; stable.
void orderTopicFolders(QList<TopicFolder>& folders);
// Cover order: more tags first, then by name; stable.
QStringList coverOrder(const QStringList& paths);

}  // namespace FlowGrouping
