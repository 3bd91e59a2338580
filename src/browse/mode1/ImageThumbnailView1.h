#pragma once
#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>
#include <QStringList>

#include "services/images/GridThumbnailLoader.h"

class QPainter;

// One cell of the mode-1 grid: an 80 × 80 thumbnail with selection and focus
// rings, and under it one small swatch per Finder tag of the file. Cells are
// painted by the grid (no widget per picture); their images come from the
// grid's GridThumbnailLoader.
class ImageThumbnailView1 {
 public:
  static constexpr int kSide = 80;
  static constexpr int kStackSpacing = 4;
  static constexpr int kSwatchWidth = 12;
  static constexpr int kSwatchHeight = 8;
  static constexpr int kSwatchSpacing = 2;
  static constexpr double kCornerRadius = 6;

  // Height of a cell: the thumbnail, plus the swatch row when it has tags.
  static int cellHeight(bool hasTags) { return hasTags ? kSide + kStackSpacing + kSwatchHeight : kSide; }

  using Phase = GridThumbnailLoader::Phase;
  struct Cell {
    bool isSelected = false;
    bool isFocused = false;
    QStringList fileTags;
    QImage image;  // null while loading or after a failure
    Phase phase = Phase::loading;
    // Set for a picture refused as over the pixel budget (its claimed size).
    QSize tooLargeSize;
  };
  // Paints one cell whose top-left corner is `origin`.
  static void paint(QPainter& p, const QPointF& origin, const Cell& cell, int spinnerStep = 0);
  // One tag's swatch, in tagColor's colour like every other grid's.
  static void paintTagSwatch(QPainter& p, const QRectF& rect, const QString& tagName);
};
