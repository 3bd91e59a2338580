/*
 * Paints a folder card from the back forward: grey rounded ground, two cropped covers, border,
 * then the selection mark. paint sets a clip to the rounded card and paintSide narrows it to one
 * side, so the covers follow the round corners. The card has a fixed size and takes only its
 * top-left corner from the frame.
 */
#include "flow/cards/views/TopicCoverView.h"

#include <QPainter>
#include <QPainterPath>
#include <QPalette>

#include "flow/cards/views/CardPaint.h"

static void paintSide(QPainter& painter, const QRectF& side, const QImage& image) {
  QColor grey(Qt::gray);
  grey.setAlphaF(0.06f);
  painter.fillRect(side, grey);
  if (image.isNull()) return;
  // Fill the side, keep the proportion, crop what sticks out.
  const QSizeF scaled = QSizeF(image.size()).scaled(side.size(), Qt::KeepAspectRatioByExpanding);
  // Centres the enlarged picture on the side: a 400 x 200 image becomes 360 x 180 in a 138 x 180
  // side, and 111 points are cut at the left and right.
  const QRectF target(side.center().x() - scaled.width() / 2, side.center().y() - scaled.height() / 2,
                      scaled.width(), scaled.height());
  painter.save();
  // Intersecting keeps the rounded clip set by paint; replacing it would give the covers square
  // outer corners.
  painter.setClipRect(side, Qt::IntersectClip);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(target, image);
  painter.restore();
}

// For a frame at (0, 0) the mark spans x 246 to 272 and y 8 to 34.
QRectF TopicCoverView::selectionMarkRect(const QRectF& frame) {
  return QRectF(frame.left() + kWidth - 8 - kMarkSize, frame.top() + 8, kMarkSize, kMarkSize);
}

void TopicCoverView::paint(QPainter& painter, const QRectF& frame, const QImage& left, const QImage& right,
                           bool selected, bool selectionMode, const QPalette& palette) const {
  const QRectF card(frame.left(), frame.top(), kWidth, kHeight);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath rounded;
  rounded.addRoundedRect(card, 12, 12);
  QColor back(Qt::gray);
  back.setAlphaF(0.08f);
  painter.fillPath(rounded, back);
  painter.setClipPath(rounded);
  paintSide(painter, QRectF(card.left(), card.top(), kSideWidth, kHeight), left);
  paintSide(painter, QRectF(card.left() + kSideWidth + 4, card.top(), kSideWidth, kHeight), right);
  // The pen is centred on the outline, so the clip would cut off the outer half of the border.
  painter.setClipping(false);
  QColor border = selected ? palette.color(QPalette::Highlight) : QColor(128, 128, 128, 51);
  painter.setPen(QPen(border, selected ? 2 : 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(rounded);
  if (selectionMode) {
    const QRectF mark = selectionMarkRect(frame);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(mark);
    if (selected)
      CardPaint::symbol(painter, mark, QStringLiteral("checkmark.circle.fill"), kMarkSize,
                        palette.color(QPalette::Highlight), QStringLiteral("✓"));
    else
      CardPaint::symbol(painter, mark.adjusted(1, 1, -1, -1), QStringLiteral("circle"), kMarkSize - 2,
                        palette.color(QPalette::PlaceholderText), QStringLiteral("○"));
  }
  painter.restore();
}
