#pragma once
#include <QColor>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QStringList>
#include <optional>

#include "state/ModeRecords.h"
#include "services/images/GridThumbnailLoader.h"

class QPainter;

// The frames of the film roll, painted by the roll (no widget per frame).
// A film frame is a dark rounded square holding the square-cropped
// thumbnail, the file's colour marks as dots along its bottom, a blue
// selection ring and a yellow focus ring, above a row of three small dots.
// An empty frame fills a free place of a row.
namespace FilmFrameView3 {

struct Metrics {
  double cellSize;
  double thumbnailSide() const;  // max(0.8 × cell, 40)
  double markDot() const;        // max(0.06 × cell, 4); also the mark row's bottom inset
  double frameDot() const;       // max(0.04 × cell, 3)
  double totalHeight() const;    // cell + 2 + frame dot
};

struct Frame {
  bool isSelected = false;
  bool isFocused = false;
  bool isPressed = false;
  std::optional<ImageAnnotation> annotation;
  QStringList fileTags;
  QImage image;
  GridThumbnailLoader::Phase phase = GridThumbnailLoader::Phase::loading;
};

// The mark dots: each tag's colour in order, then the label's colour,
// repeats removed (first place kept).
QList<QColor> markColors(const QStringList& fileTags, const std::optional<ImageAnnotation>& annotation);

// `origin` is the top-left corner of the cell (frame square, then dots).
void paint(QPainter& p, const QPointF& origin, double cellSize, const Frame& frame, int spinnerStep = 0);
// An empty frame filling `square` (its dots inside the square's bottom).
void paintEmpty(QPainter& p, const QRectF& square);

}  // namespace FilmFrameView3
