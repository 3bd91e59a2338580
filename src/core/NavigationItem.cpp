/*
 * Keeps each tab's stored text, symbol name and sidebar flag in one table, read by position for a
 * known tab and searched when starting from text.
 */
#include "core/NavigationItem.h"

namespace {
struct NavigationInfo {
  NavigationItem item;
  const char* raw;
  const char* symbol;
  bool sidebar;
};
// Row order must match the enum, since the lookups index by its value; it is also the order
// allCases() returns. Changing a raw text stops fromRawValue from recognising values stored
// earlier.
const NavigationInfo kItems[] = {
    {NavigationItem::console, "CONSOLE", "metronome", true},
    {NavigationItem::home, "HOME", "house", true},
    {NavigationItem::qelMode, "PROFESSOR", "person.text.rectangle", true},
    {NavigationItem::import_item, "IMAGE DATA", "square.and.arrow.down", true},
    {NavigationItem::repertoire, "REPERTOIRE", "folder.badge.gearshape", true},
    {NavigationItem::rawPick, "RAW PICK", "photo.on.rectangle", false},
    {NavigationItem::clean, "CLEAN", "trash", false},
    {NavigationItem::settings, "SETTINGS", "gearshape", true},
};
}  // namespace

namespace NavigationItems {
// Includes the tabs kept out of the sidebar, such as rawPick and clean; filter with
// shownInSidebar.
QList<NavigationItem> allCases() {
  QList<NavigationItem> out;
  for (const NavigationInfo& i : kItems) out << i.item;
  return out;
}
QString rawValue(NavigationItem item) { return QString::fromLatin1(kItems[int(item)].raw); }
// Unknown text, or a different case such as "Home", gives nullopt, so callers need a fallback.
std::optional<NavigationItem> fromRawValue(const QString& raw) {
  for (const NavigationInfo& i : kItems)
    if (raw == QLatin1String(i.raw)) return i.item;
  return std::nullopt;
}
QString symbolName(NavigationItem item) { return QString::fromLatin1(kItems[int(item)].symbol); }
bool shownInSidebar(NavigationItem item) { return kItems[int(item)].sidebar; }
}  // namespace NavigationItems
