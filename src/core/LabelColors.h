#pragma once
#include <QColor>

// The fixed colours of the colour labels and of plain grey, as tagColor gives
// them for the labels' names. They do not follow the desktop palette, so
// pictures exported with annotations look the same everywhere; the views'
// palette colours are in ui/SystemColors.
namespace LabelColors {

QColor red();
QColor orange();
QColor yellow();
QColor green();
QColor blue();
QColor purple();
QColor gray();

QColor withOpacity(QColor color, double opacity);

}  // namespace LabelColors
