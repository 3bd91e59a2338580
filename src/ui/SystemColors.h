#pragma once
#include <QColor>

// The named colours the browse chrome is drawn in, taken from the
// application palette so that light and dark desktops both read well.
namespace SystemColors {

QColor controlBackground();  // content areas: grids, previews
QColor windowBackground();   // bars and headers
QColor separator();          // hairlines between areas
QColor label();              // primary text
QColor secondaryLabel();     // captions, icons next to text
QColor accent();             // selection
QColor error();              // refusals and failures said in a line

// `c` at `opacity` (0 to 1), whatever alpha it had.
QColor withAlpha(QColor c, double opacity);

// The fixed colours of the colour labels are LabelColors (src/core/).

}  // namespace SystemColors
