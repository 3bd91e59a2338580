/*
 * Translates shot sizes to their stored text and log label by table position, and stored text back
 * by a linear search.
 */
#include "core/CompositionShot.h"

#include <array>

namespace {
struct Entry {
  CompositionShot shot;
  const char* raw;
  const char* label;
};
// Rows must stay in enum order, because rawValue and label index by the enum's value: mls is 3,
// hence row 3, "MLS".
const std::array<Entry, 9> kShots = {{
    {CompositionShot::ls, "LS", "远景LS"},
    {CompositionShot::els, "ELS", "大远景ELS"},
    {CompositionShot::vls, "VLS", "全远景VLS"},
    {CompositionShot::mls, "MLS", "中远景MLS"},
    {CompositionShot::ms, "MS", "中景MS"},
    {CompositionShot::mcu, "MCU", "中近景MCU"},
    {CompositionShot::cu, "CU", "特写CU"},
    {CompositionShot::bcu, "BCU", "大特写BCU"},
    {CompositionShot::ecu, "ECU", "极特写ECU"},
}};
}  // namespace

namespace CompositionShots {
QString rawValue(CompositionShot shot) { return QString::fromUtf8(kShots[size_t(shot)].raw); }
QString label(CompositionShot shot) { return QString::fromUtf8(kShots[size_t(shot)].label); }
// The match is exact and case-sensitive: "MCU" gives mcu, while "mcu" gives nullopt.
std::optional<CompositionShot> fromRawValue(const QString& raw) {
  for (const auto& e : kShots)
    if (raw == QLatin1String(e.raw)) return e.shot;
  return std::nullopt;
}
}  // namespace CompositionShots
