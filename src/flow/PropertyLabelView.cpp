/*
 * Measures and paints the small decorations of cards: keyword labels, tag dots and capsules. A
 * label's text and colour are derived from its card on every call, so sizeHint() and paint() agree
 * without stored state. The painting functions save and restore the painter, leaving the caller's
 * pen and brush as they were.
 */
#include "flow/PropertyLabelView.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPalette>

#include "core/TagColor.h"
#include "flow/FlowKeywords.h"

QStringList PropertyLabelView::keywordEmojis() const {
  QStringList result;
  for (const QString& keyword : card.keywords)
    if (auto emoji = FlowKeywords::keywordEmoji(keyword)) result << *emoji;
  return result;
}

QColor PropertyLabelView::labelColor() const {
  // Only the card's keyword is lowercased, so `word` must be given in lowercase to match.
  auto any = [this](const char* word) {
    for (const QString& k : card.keywords)
      if (k.toLower() == QLatin1String(word)) return true;
    return false;
  };
  // Tested first, so a card with both keywords is gold.
  if (any("vip")) return FlowKeywords::gold();
  if (any("outfit")) return FlowKeywords::pink();
  return Qt::white;
}

QString PropertyLabelView::text() const {
  QStringList parts = keywordEmojis();
  if (!card.displayText.isEmpty()) parts << card.displayText;
  // Joining a list leaves no stray space when the emojis or the display text are missing.
  return parts.join(QLatin1Char(' '));
}

QSizeF PropertyLabelView::sizeHint(const QFont& font) const {
  const QFontMetricsF metrics(font);
  // The padding is a total: 12 on each side, 6 above and below.
  return QSizeF(metrics.horizontalAdvance(text()) + 24, metrics.height() + 12);
}

void PropertyLabelView::paint(QPainter& painter, const QRectF& rect, const QPalette& palette) const {
  const QColor color = labelColor();
  // White doubles as the sign that no special keyword matched; a special colour equal to white
  // would get the strong fill too.
  const bool plain = color == QColor(Qt::white);
  QColor accent = palette.color(QPalette::Highlight);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QColor fill = accent;
  fill.setAlphaF(plain ? 0.8f : 0.1f);
  QColor outline = accent;
  outline.setAlphaF(plain ? 0.9f : 0.3f);
  painter.setBrush(fill);
  painter.setPen(QPen(outline, 1));
  // Half a pixel inwards keeps the 1-wide outline inside the rect.
  painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  painter.setPen(color);
  painter.drawText(rect, Qt::AlignCenter, text());
  painter.restore();
}

void FlowTagView::paint(QPainter& painter, const QPointF& leftCentre) const {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  double x = leftCentre.x();
  for (const QString& tag : tagNames) {
    painter.setBrush(tagColor(tag));
    painter.drawEllipse(QRectF(x, leftCentre.y() - 4, 8, 8));
    // An 8-wide dot plus a gap of 3. width() counts on the same step: three tags take 3 * 11 - 3 =
    // 30.
    x += 11;
  }
  painter.restore();
}

// Leaves 8 on each side of the text.
double capsuleWidth(const QFont& font, const QString& text) { return QFontMetricsF(font).horizontalAdvance(text) + 16; }

void paintCapsule(QPainter& painter, const QRectF& rect, const QString& text, const QColor& color,
                  double backgroundOpacity) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // The opacity goes on a copy, so the text below keeps the full colour.
  QColor fill = color;
  fill.setAlphaF(float(backgroundOpacity));
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(rect, 6, 6);
  painter.setPen(color);
  painter.drawText(rect, Qt::AlignCenter, text);
  painter.restore();
}
