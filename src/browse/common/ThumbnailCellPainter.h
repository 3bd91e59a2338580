#pragma once
#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QStringList>
#include <functional>

#include "services/images/GridThumbnailLoader.h"

class QPainter;

// The 80-point thumbnail cell of every grid: the picture fitted into a
// rounded square (over a checkerboard where it is transparent; a box with a spinner while it loads, a "photo" symbol when
// it cannot be shown, a note when it is too large to decode), an accent ring
// when selected, a thin yellow ring when focused, and one swatch per Finder
// tag under the square. The palette tells the dark grids (waterfall,
// creative) from mode 1's light one. Painted by the grid; no widget per cell.
namespace ThumbnailCellPainter {

constexpr int kSide = 80;
constexpr int kStackSpacing = 4;
constexpr int kSwatchWidth = 12;
constexpr int kSwatchHeight = 8;
constexpr int kSwatchSpacing = 2;
constexpr double kCornerRadius = 6;

inline int cellHeight(bool hasTags) { return hasTags ? kSide + kStackSpacing + kSwatchHeight : kSide; }
// Width of the swatch row: grows past the square from seven tags on.
inline int swatchRowWidth(int tags) { return tags <= 0 ? 0 : tags * (kSwatchWidth + kSwatchSpacing) - kSwatchSpacing; }

using Phase = GridThumbnailLoader::Phase;

// Under a picture with transparency: a checkerboard of two mid greys, so a
// picture that is nearly all transparent is still seen on any grid.
constexpr int kCheckerSquare = 6;
inline const QColor kCheckerLight{200, 200, 200};
inline const QColor kCheckerDark{150, 150, 150};
void paintTransparencyBackdrop(QPainter& p, const QRectF& rect);

// The colours of the empty square and its marks.
struct Palette {
  QColor placeholder;
  QColor spinner;
  QColor symbol;
  int symbolSide = 16;
  QColor focusRing;
};
Palette darkPalette();

struct Cell {
  bool isSelected = false;
  bool isFocused = false;
  QStringList fileTags;
  QImage image;  // null while loading or after a failure
  GridThumbnailLoader::Phase phase = GridThumbnailLoader::Phase::loading;
  // Set for a picture refused as over the pixel budget (its claimed size).
  QSize tooLargeSize;
  // Drawn over the picture, under the rings (an attention effect); gets the square.
  std::function<void(QPainter&, const QRectF&)> overlay;
};

// `origin` is the top-left corner of the square.
void paint(QPainter& p, const QPointF& origin, const Cell& cell, int spinnerStep = 0,
           const Palette& palette = darkPalette());

}  // namespace ThumbnailCellPainter
