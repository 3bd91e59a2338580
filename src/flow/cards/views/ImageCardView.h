#pragma once
#include <QImage>
#include <QPixmap>
#include <QRectF>
#include <QSizeF>
#include <QStringList>
#include <QUrl>
#include <optional>

class QPainter;
class QPalette;

// The card of one image in the flow, painted by the scroll area that holds
// it: the thumbnail in a rounded frame whose height follows the picture's
// upright proportions, the file name and one dot per tag below.
struct ImageCardView {
  // The tallest thumbnail area, hence the longest side a card thumbnail needs (points).
  static constexpr double kMaxAreaHeight = 380;
  // The long side a card's thumbnail is asked for, in device pixels: every
  // card, the flow's and the favourites channel's, shows it unscaled or reduced.
  static int thumbnailPixels(qreal devicePixelRatio) { return int(kMaxAreaHeight * devicePixelRatio); }

  QUrl url;
  std::optional<QSizeF> size;  // upright pixel size
  QStringList tagNames;

  // Height of the thumbnail area: 160 without a size, else the proportion
  // at the reference width 220, between 120 and 380.
  double thumbnailAreaHeight() const;
  // Width over height; 1 without a size. A loaded thumbnail's own proportion
  // wins, except for TIFF files, which keep the proportion of `size`.
  double aspectRatio(const QImage& thumbnail) const;
  // The thumbnail area (placeholder, hover tool, badge) inside the card's frame.
  QRectF thumbnailArea(const QRectF& frame) const { return thumbnailRect(frame, QImage()); }

  // Where the thumbnail goes inside the card's `frame` (fitted, bottom-aligned).
  QRectF thumbnailRect(const QRectF& frame, const QImage& thumbnail) const;
  // The thumbnail scaled to `rect` with the card's rounded corners, made once
  // per size so that scrolling only copies pixels.
  static QPixmap roundedThumbnail(const QImage& thumbnail, const QSizeF& size, qreal devicePixelRatio);
  // What to paint in `frame`: `cached` while it still has the size the
  // thumbnail takes there, else a new rounded copy; `cached` without a thumbnail.
  QPixmap roundedThumbnailFor(const QRectF& frame, const QImage& thumbnail, const QPixmap& cached,
                              qreal devicePixelRatio) const;

  // Paints the card centred in `frame`; a null thumbnail leaves the placeholder.
  void paint(QPainter& painter, const QRectF& frame, const QPixmap& roundedThumbnail, const QPalette& palette) const;
};
