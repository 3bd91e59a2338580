#pragma once
#include <QString>
#include <optional>

// Shot size of a person in a picture, from long shot to extreme close-up.
enum class CompositionShot { ls, els, vls, mls, ms, mcu, cu, bcu, ecu };

namespace CompositionShots {
QString rawValue(CompositionShot shot);                          // "LS", "ELS", ...
std::optional<CompositionShot> fromRawValue(const QString& raw);
QString label(CompositionShot shot);                             // "远景LS", ...
}  // namespace CompositionShots
