#pragma once
#include <QList>
#include <QMetaType>
#include <QString>
#include <optional>

// The main window's tabs; the raw text is the stored form and the sidebar title.
enum class NavigationItem { console, home, qelMode, import_item, repertoire, rawPick, clean, settings };

namespace NavigationItems {
QList<NavigationItem> allCases();
QString rawValue(NavigationItem item);
std::optional<NavigationItem> fromRawValue(const QString& raw);
QString symbolName(NavigationItem item);
bool shownInSidebar(NavigationItem item);
}  // namespace NavigationItems

Q_DECLARE_METATYPE(NavigationItem)
