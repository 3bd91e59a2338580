#pragma once
#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>
#include <optional>

// The repertoire slot that receives favourite copies, chosen among the places
// of the repertoire toolbar ("QEL_RepertoireToolbarItems", never written here).
namespace FavCopyTarget {

// A place number: optional "+" or "-", then decimal digits and nothing else,
// within 64 bits.
std::optional<qint64> parsePlace(const QString& text);

// The stored toolbar as a list of text dictionaries; nothing when the value is
// absent, not an array, or any element is not a dictionary of texts.
std::optional<QList<QMap<QString, QString>>> toolbarItems(const QVariant& storedToolbarItems);
// The places of `items` in ascending order (equal places stay); items without
// a readable "position" are skipped.
QList<qint64> places(const QList<QMap<QString, QString>>& items);

// The toolbar's places in ascending order (equal places stay). Empty when the
// value is not an array or any element is not a dictionary of texts.
QList<qint64> toolbarPlaces(const QVariant& storedToolbarItems);

// The place after the first occurrence of `current` (below 1 counts as 1),
// wrapping; the smallest place when `current` is not among them. Nothing for
// no places.
std::optional<qint64> nextPlace(const QList<qint64>& sortedPlaces, qint64 current);

// One click of the selector: reads the toolbar and the stored target, stores
// the next place. Returns the stored place, or nothing when unchanged.
std::optional<qint64> cycleFavCopyTarget();

}  // namespace FavCopyTarget
