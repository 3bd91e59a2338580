/*
 * Works out the colours from the application palette at each call and caches nothing, so a changed
 * palette shows the next time a caller asks; only the error red is fixed.
 */
#include "ui/SystemColors.h"

#include <QApplication>
#include <QPalette>


namespace SystemColors {

namespace {
QPalette palette() { return QApplication::palette(); }
bool isDark() { return palette().color(QPalette::Window).lightness() < 128; }
}  // namespace

QColor controlBackground() { return palette().color(QPalette::Base); }
QColor windowBackground() { return palette().color(QPalette::Window); }
// A translucent white on dark or black on light, so the line tints whatever is behind it.
QColor separator() { return isDark() ? QColor(255, 255, 255, 40) : QColor(0, 0, 0, 28); }
QColor label() { return palette().color(QPalette::WindowText); }
QColor secondaryLabel() {
  QColor c = label();
  c.setAlphaF(0.55);
  return c;
}
QColor accent() { return palette().color(QPalette::Highlight); }
QColor error() { return QColor(255, 59, 48); }

QColor withAlpha(QColor c, double opacity) {
  c.setAlphaF(float(opacity));
  return c;
}

}  // namespace SystemColors
