/*
 * Answers every text and symbol lookup for the browse modes from one table, searched by modeInfo.
 * Reading a stored number goes through the same table, so a number counts as a mode only when a
 * row carries it. A new mode therefore needs a row here and an entry in allCases.
 */
#include "state/AppMode.h"

namespace {
struct Info {
  AppMode mode;
  const char* title;
  const char* caption;
  const char* shortTitle;
  const char* badge;
  const char* symbol;
};
const Info kModes[] = {
    {AppMode::classic, "CLASSIC - 经典 - 标准模式1", "CLASSIC - 经典 - 标准模式1", "CLASSIC", "经典", "rectangle.3.group"},
    {AppMode::corvant, "CORVANT - tamblor - 专业模式2", "CORVANT - tamblor - 专业模式2", "CORVANT", "tamblor",
     "person.text.rectangle.fill"},
    {AppMode::corvantRoll, "ROLL - tamblor 专业模式3", "roll 胶片模式", "ROLL", "tamblor", "person.text.rectangle.fill"},
    {AppMode::waterfallTamblor, "WATERFALL - tamblor 瀑布流布局4", "basic 基础模式", "WATERFALL", "tamblor",
     "rectangle.stack.fill"},
    {AppMode::creative, "CREATIVE - @tamblor - 创作模式11", "create 创作模式", "CREATIVE", "@tamblor", "paintbrush.fill"},
};
const Info& modeInfo(AppMode m) {
  for (const Info& i : kModes)
    if (i.mode == m) return i;
  // A value without a row gets the classic texts, so the lookups need no error case.
  return kModes[0];
}
}  // namespace

namespace AppModes {
QList<AppMode> allCases() {
  return {AppMode::classic, AppMode::corvant, AppMode::corvantRoll, AppMode::waterfallTamblor, AppMode::creative};
}
int rawValue(AppMode mode) { return int(mode); }
// The numbers have a gap: 4 gives waterfallTamblor, 5 gives none and 11 gives creative. The wide
// parameter is compared as it is, so a huge number is not cut down to a valid one.
std::optional<AppMode> fromRawValue(qlonglong raw) {
  for (const Info& i : kModes)
    if (int(i.mode) == raw) return i.mode;
  return std::nullopt;
}
QString title(AppMode m) { return QString::fromUtf8(modeInfo(m).title); }
QString caption(AppMode m) { return QString::fromUtf8(modeInfo(m).caption); }
QString shortTitle(AppMode m) { return QString::fromUtf8(modeInfo(m).shortTitle); }
QString badgeText(AppMode m) { return QString::fromUtf8(modeInfo(m).badge); }
QString symbolName(AppMode m) { return QString::fromUtf8(modeInfo(m).symbol); }
QString numberText(AppMode m) { return QString::number(int(m)); }
bool opensFullScreen(AppMode m) {
  return m == AppMode::corvant || m == AppMode::corvantRoll || m == AppMode::waterfallTamblor;
}
}  // namespace AppModes
