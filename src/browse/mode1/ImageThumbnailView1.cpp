/*
 * Builds the mode 1 cell palette, which BrowseAreaView1::cellPalette returns to the shared grid.
 */
#include "browse/mode1/ImageThumbnailView1.h"

#include "ui/SystemColors.h"

ThumbnailCellPainter::Palette ImageThumbnailView1::palette() {
  return {SystemColors::separator(), SystemColors::secondaryLabel(), SystemColors::secondaryLabel(), 20,
          QColor(Qt::yellow)};
}
