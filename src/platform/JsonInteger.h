#pragma once
#include <QJsonValue>
#include <limits>
#include <optional>

// The one reader of integers from JSON: a number with no fraction inside the
// caller's bounds, read exactly; text, Booleans, null, a missing key, a
// fraction or a value outside the bounds give nothing.
namespace JsonInteger {

// Beyond 2^53 neighbouring integers share one double, so a value stored as a
// double is no longer exact there.
inline constexpr qint64 kExactInDouble = qint64(1) << 53;

std::optional<qint64> read(const QJsonValue& value, qint64 min = std::numeric_limits<qint64>::min(),
                           qint64 max = std::numeric_limits<qint64>::max());

}  // namespace JsonInteger
