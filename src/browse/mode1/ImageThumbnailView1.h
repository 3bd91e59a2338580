#pragma once
#include "browse/common/ThumbnailCellPainter.h"

// The look of one cell of the mode-1 grid: the shared 80 × 80 cell in light
// colours (a separator-grey box, secondary-label marks, a plain yellow focus
// ring). The grid paints it; its images come from the grid's loader.
namespace ImageThumbnailView1 {

using Phase = ThumbnailCellPainter::Phase;
ThumbnailCellPainter::Palette palette();

}  // namespace ImageThumbnailView1
