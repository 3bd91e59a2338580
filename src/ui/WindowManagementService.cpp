/*
 * Switches windows in and out of full screen, records the widths of the browse layout and gives
 * scroll values their names. The toggle without an argument looks for the active window and hands
 * it to the overload, which does the switching. updateLayout writes to the caller's state only
 * when a width has moved far enough.
 */
#include "ui/WindowManagementService.h"

#include <QApplication>
#include <QLocale>
#include <QWidget>
#include <cmath>

#include "core/FeatureLogManager.h"
#include "state/QELModeState.h"
#include "platform/Log.h"

namespace {
// Shortest decimal form of a double, always with a fraction ("1200.0", "700.5").
QString decimal(double v) {
  QString s = QString::number(v, 'f', QLocale::FloatingPointShortest);
  // Infinity and NaN print as words without a point, so they are kept from getting a ".0".
  if (std::isfinite(v) && !s.contains(QLatin1Char('.'))) s += QStringLiteral(".0");
  return s;
}
}  // namespace

namespace WindowManagementService {

void toggleFullScreen() {
  QWidget* key = QApplication::activeWindow();
  if (!key) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->isVisible() && w->isActiveWindow()) {
        key = w;
        break;
      }
    }
  }
  if (!key) {
    Log::line(QStringLiteral("WindowManagementService - 无法找到当前窗口"));
    return;
  }
  toggleFullScreen(key);
}

void toggleFullScreen(QWidget* window) {
  // Full screen belongs to top-level windows, so a nested widget is traced to its window first.
  QWidget* key = window ? window->window() : nullptr;
  if (!key) {
    Log::line(QStringLiteral("WindowManagementService - 无法找到当前窗口"));
    return;
  }
  // Read before the switch, because the log line needs the earlier state.
  const bool wasFull = key->isFullScreen();
  if (wasFull)
    key->showNormal();
  else
    key->showFullScreen();
  Log::line(wasFull ? QStringLiteral("WindowManagementService - 退出全屏模式")
                    : QStringLiteral("WindowManagementService - 进入全屏模式"));
}

void updateLayout(const QSizeF& geometry, QELModeState& state) {
  const double w = geometry.width();
  const double b = w - 500.0;
  // With 1200 and 700 stored, a width of 1208 changes nothing, while 1211 moves both by 11 and
  // goes through.
  if (std::abs(w - state.windowWidth) <= 10 && std::abs(b - state.availableBrowseWidth) <= 10) return;
  state.windowWidth = w;
  state.availableBrowseWidth = std::max(b, 200.0);
  FeatureLogManager::shared().log(QStringLiteral("WINDOW-MANAGEMENT"),
                                  QStringLiteral("窗口大小更新: 总宽度=%1, 浏览区域宽度=%2, 每行图像数=%3")
                                      .arg(decimal(w), decimal(b))
                                      .arg(state.effectiveImagesPerRow()));
}

}  // namespace WindowManagementService

QString ScrollResult::name(ScrollDirection d) {
  switch (d) {
    case ScrollDirection::up:
      return QStringLiteral("up");
    case ScrollDirection::down:
      return QStringLiteral("down");
    case ScrollDirection::none:
      break;
  }
  // Shared by `none` and a value outside the enum, so the result is never empty.
  return QStringLiteral("none");
}

QString ScrollResult::name(ScrollDistance d) {
  switch (d) {
    case ScrollDistance::oneRow:
      return QStringLiteral("oneRow");
    case ScrollDistance::toTop:
      return QStringLiteral("toTop");
    case ScrollDistance::toBottom:
      return QStringLiteral("toBottom");
    case ScrollDistance::toCenter:
      break;
  }
  return QStringLiteral("toCenter");
}
