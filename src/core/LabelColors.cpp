/*
 * Looks up each label colour by name through tagColor on every call, and scales a colour's
 * opacity.
 */
#include "core/LabelColors.h"

#include "core/TagColor.h"

namespace LabelColors {

QColor red() { return tagColor(QStringLiteral("red")); }
QColor orange() { return tagColor(QStringLiteral("orange")); }
QColor yellow() { return tagColor(QStringLiteral("yellow")); }
QColor green() { return tagColor(QStringLiteral("green")); }
QColor blue() { return tagColor(QStringLiteral("blue")); }
QColor purple() { return tagColor(QStringLiteral("purple")); }
QColor gray() { return tagColor(QStringLiteral("gray")); }

// Multiplies the alpha already there rather than replacing it: 0.5 at opacity 0.5 gives 0.25.
QColor withOpacity(QColor color, double opacity) {
  color.setAlphaF(color.alphaF() * opacity);
  return color;
}

}  // namespace LabelColors
