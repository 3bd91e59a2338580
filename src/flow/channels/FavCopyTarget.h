#pragma once
#include <QList>
#include <QString>
#include <QVariant>
#include <optional>

// The repertoire slot that receives favourite copies, chosen among the places
// of the repertoire toolbar ("QEL_RepertoireToolbarItems", read only here).
namespace FavCopyTarget {

// A place number: optional "+" or "-", then decimal digits and nothing else,
// within 64 bits.
std::optional<qint64> parsePlace(const QString& text);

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
