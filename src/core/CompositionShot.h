#pragma once
#include <QString>
#include <optional>

// Shot size of a person in a picture, from long shot to extreme close-up: a
// record the browse state holds; the pose analysis estimates it.
enum class CompositionShot { ls, els, vls, mls, ms, mcu, cu, bcu, ecu };

namespace CompositionShots {
QString rawValue(CompositionShot shot);                          // "LS", "ELS", ...
std::optional<CompositionShot> fromRawValue(const QString& raw);
QString label(CompositionShot shot);                             // "远景LS", ... (the log label)
}  // namespace CompositionShots
