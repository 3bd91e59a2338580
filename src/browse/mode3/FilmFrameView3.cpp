/*
 * Paints one film frame, or one empty place, with the caller's painter, and works out the sizes
 * that belong to it. A frame's proportions come from the cell size through Metrics, which the
 * roll's layout also uses for its row height, so the two agree. paint() works from back to front:
 * dark ground, then image, spinner or icon, then rings, colour marks and the dots below. Nothing
 * is kept between calls, and the painter's state is restored at the end.
 */
#include "browse/mode3/FilmFrameView3.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "ui/ChromeWidgets.h"
#include "browse/common/StatusBarComponents.h"
#include "core/LabelColors.h"
#include "core/TagColor.h"
#include "ui/Icons.h"

namespace FilmFrameView3 {

namespace {
constexpr double kRadius = 6;

QPen stroke(const QColor& color, double width) { return QPen(color, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin); }

void paintDots(QPainter& p, double centreX, double top, double diameter, const QColor& color) {
  // Three dots with 4 points between them: a diameter of 4 gives a width of 20, so the first dot
  // starts 10 left of the centre.
  const double width = 3 * diameter + 2 * 4;
  double x = centreX - width / 2;
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  for (int i = 0; i < 3; ++i) {
    p.drawEllipse(QRectF(x, top, diameter, diameter));
    x += diameter + 4;
  }
}
}  // namespace

// The lower bounds take over in small cells: below 50 for the thumbnail, about 67 for the mark
// dots and 75 for the frame dots.
double Metrics::thumbnailSide() const { return std::max(0.8 * cellSize, 40.0); }
double Metrics::markDot() const { return std::max(0.06 * cellSize, 4.0); }
double Metrics::frameDot() const { return std::max(0.04 * cellSize, 3.0); }
// The 2 is the gap paint() leaves above the dots; the two must change together.
double Metrics::totalHeight() const { return cellSize + 2 + frameDot(); }

QList<QColor> markColors(const QStringList& fileTags, const std::optional<ImageAnnotation>& annotation) {
  QList<QColor> colors;
  for (const QString& tag : fileTags) colors << tagColor(tag);
  if (annotation) colors << StatusBarComponents::dotColor(annotation->color);
  // Repeats are judged by colour, not by name, so a tag and a label of one colour share a dot.
  QList<QColor> unique;
  for (const QColor& c : colors)
    if (!unique.contains(c)) unique << c;
  return unique;
}

void paint(QPainter& p, const QPointF& origin, double cellSize, const Frame& frame, int spinnerStep) {
  const Metrics m{cellSize};
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF square(origin, QSizeF(cellSize, cellSize));
  if (frame.isPressed) {
    // The whole cell shrinks about its centre while held.
    const QPointF c(origin.x() + cellSize / 2, origin.y() + m.totalHeight() / 2);
    // Moving to the centre, scaling and moving back leaves the centre fixed: a point 50 to its
    // right lands at 47.5. This holds until the last restore, so image, rings and dots shrink
    // together.
    p.translate(c);
    p.scale(0.95, 0.95);
    p.translate(-c);
  }

  p.setBrush(QColor(0, 0, 0, qRound(0.9 * 255)));
  if (frame.isSelected)
    p.setPen(stroke(LabelColors::blue(), 2));
  else if (frame.isFocused)
    p.setPen(stroke(LabelColors::yellow(), 2));
  else
    p.setPen(stroke(LabelColors::withOpacity(LabelColors::gray(), 0.5), 1));
  p.drawRoundedRect(square, kRadius, kRadius);

  const double side = m.thumbnailSide();
  const QRectF thumb(square.center() - QPointF(side / 2, side / 2), QSizeF(side, side));
  if (!frame.image.isNull()) {
    // Filled and cropped to the square, corners rounded.
    QPainterPath clip;
    clip.addRoundedRect(thumb, 4, 4);
    // Saved separately so that the clip ends with the image; otherwise the rings and dots would be
    // cut to the thumbnail.
    p.save();
    p.setClipPath(clip);
    // Scaled until the shorter side fills the square: an image of 300 by 200 in a thumbnail of 80
    // becomes 120 by 80, and centring cuts 20 off each side.
    const QSizeF s = QSizeF(frame.image.size()).scaled(thumb.size(), Qt::KeepAspectRatioByExpanding);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(thumb.center() - QPointF(s.width() / 2, s.height() / 2), s), frame.image);
    p.restore();
  } else if (frame.phase == GridThumbnailLoader::Phase::loading) {
    const double s = 20 * 0.8;
    Spinner::paintSpinner(p, QRectF(square.center() - QPointF(s / 2, s / 2), QSizeF(s, s)), spinnerStep, Qt::white);
  } else {
    const int s = 22;
    p.drawPixmap(square.center() - QPointF(s / 2.0, s / 2.0),
                 Icons::pixmap(QStringLiteral("photo"), s, LabelColors::gray(), p.device()->devicePixelRatioF()));
  }

  // With both flags set, yellow at width 2 covers the middle of blue at width 3, leaving half a
  // point of blue on each side.
  p.setBrush(Qt::NoBrush);
  if (frame.isSelected) {
    p.setPen(stroke(LabelColors::blue(), 3));
    p.drawRoundedRect(square, kRadius, kRadius);
  }
  if (frame.isFocused) {
    p.setPen(stroke(LabelColors::yellow(), 2));
    p.drawRoundedRect(square, kRadius, kRadius);
  }

  const QList<QColor> marks = markColors(frame.fileTags, frame.annotation);
  if (!marks.isEmpty()) {
    const double d = m.markDot();
    // At cell size 100 three marks take 3 × 6 + 2 × 3 = 24 points, starting 12 left of the centre.
    const double width = marks.size() * d + (marks.size() - 1) * 3;
    double x = square.center().x() - width / 2;
    const double y = square.bottom() - m.markDot() - d;
    p.setPen(Qt::NoPen);
    for (const QColor& c : marks) {
      p.setBrush(c);
      p.drawEllipse(QRectF(x, y, d, d));
      x += d + 3;
    }
  }

  paintDots(p, square.center().x(), square.bottom() + 2, m.frameDot(), LabelColors::withOpacity(LabelColors::gray(), 0.6));
  p.restore();
}

void paintEmpty(QPainter& p, const QRectF& square) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // The 6 points taken off hold the gap of 2 and the dots of 4, so the dots end at the bottom of
  // the square.
  const QRectF frame(square.topLeft(), QSizeF(square.width(), square.height() - 6));
  p.setBrush(QColor(0, 0, 0, qRound(0.3 * 255)));
  p.setPen(stroke(LabelColors::withOpacity(LabelColors::gray(), 0.3), 1));
  p.drawRoundedRect(frame, kRadius, kRadius);
  paintDots(p, square.center().x(), frame.bottom() + 2, 4, LabelColors::withOpacity(LabelColors::gray(), 0.3));
  p.restore();
}

}  // namespace FilmFrameView3
