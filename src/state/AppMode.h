#pragma once
#include <QList>
#include <QMetaType>
#include <QString>
#include <optional>

// The browse modes of the PROFESSOR tab; the raw value is the stored form.
enum class AppMode { classic = 1, corvant = 2, corvantRoll = 3, waterfallTamblor = 4, creative = 11 };

namespace AppModes {
QList<AppMode> allCases();
int rawValue(AppMode mode);
std::optional<AppMode> fromRawValue(qlonglong raw);
QString title(AppMode mode);
QString caption(AppMode mode);
QString shortTitle(AppMode mode);
QString badgeText(AppMode mode);
QString symbolName(AppMode mode);
QString numberText(AppMode mode);
// The professional modes open the window in full screen.
bool opensFullScreen(AppMode mode);
}  // namespace AppModes

Q_DECLARE_METATYPE(AppMode)
