/*
 * Maps colour roles to the application palette, read anew on each call, so a colour a caller has
 * stored does not follow a later palette change. The named hues are fixed and ignore the palette.
 */
#include "browse/common/SystemColors.h"

#include <QApplication>
#include <QPalette>

namespace SystemColors {

namespace {
QPalette palette() { return QApplication::palette(); }
// QColor lightness runs 0 to 255, so a window of 127 counts as dark and 128 as light.
bool isDark() { return palette().color(QPalette::Window).lightness() < 128; }
}  // namespace

QColor controlBackground() { return palette().color(QPalette::Base); }
QColor windowBackground() { return palette().color(QPalette::Window); }
QColor separator() { return isDark() ? QColor(255, 255, 255, 40) : QColor(0, 0, 0, 28); }
QColor label() { return palette().color(QPalette::WindowText); }
QColor secondaryLabel() {
  QColor c = label();
  c.setAlphaF(0.55);
  return c;
}
QColor accent() { return palette().color(QPalette::Highlight); }

QColor red() { return QColor(255, 59, 48); }
QColor orange() { return QColor(255, 149, 0); }
QColor yellow() { return QColor(255, 204, 0); }
QColor green() { return QColor(40, 205, 65); }
QColor blue() { return QColor(0, 122, 255); }
QColor purple() { return QColor(175, 82, 222); }
QColor gray() { return QColor(142, 142, 147); }

// Scales the alpha already present: 0.5 at opacity 0.3 gives 0.15.
QColor withOpacity(QColor color, double opacity) {
  color.setAlphaF(color.alphaF() * opacity);
  return color;
}

}  // namespace SystemColors
