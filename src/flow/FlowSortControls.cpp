/*
 * Lays out and draws the sort buttons from the sort manager's current state, keeping nothing
 * between calls. label makes the text, buttonRects measures it, and paint draws into those rects.
 * Drawn and computed places agree only when both calls get the same font and row.
 */
#include "flow/FlowSortControls.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPalette>

QString FlowSortControls::label(SortType type) const {
  QString text = rawValue(type);
  if (type == sortManager->sortType.get())
    text += sortManager->sortOrder.get() == SortOrder::ascending ? QStringLiteral(" ↑") : QStringLiteral(" ↓");
  return text;
}

QList<QRectF> FlowSortControls::buttonRects(const QFont& font, const QRectF& row) const {
  const QFontMetricsF metrics(font);
  QList<double> widths;
  double total = 0;
  for (SortType type : allSortTypes()) {
    widths << metrics.horizontalAdvance(label(type)) + 16;
    total += widths.last();
  }
  total += 6 * (widths.size() - 1);
  // Puts the last button's end at row.right(). Text widths 24, 24, 24 and 36 come to 172 padded
  // and 190 with the gaps, so in a row ending at 800 the buttons start at 610, 656, 702 and 748.
  double x = row.right() - total;
  QList<QRectF> rects;
  for (double w : widths) {
    rects << QRectF(x, row.center().y() - 11, w, 22);
    x += w + 6;
  }
  return rects;
}

void FlowSortControls::paint(QPainter& painter, const QFont& font, const QRectF& row, const QPalette& palette) const {
  const QList<QRectF> rects = buttonRects(font, row);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setFont(font);
  for (int i = 0; i < rects.size(); ++i) {
    const SortType type = allSortTypes()[i];
    const bool current = type == sortManager->sortType.get();
    QColor fill = current ? palette.color(QPalette::Highlight) : QColor(Qt::gray);
    fill.setAlphaF(current ? 0.2f : 0.1f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(rects[i], 6, 6);
    painter.setPen(palette.color(current ? QPalette::Text : QPalette::PlaceholderText));
    painter.drawText(rects[i], Qt::AlignCenter, label(type));
  }
  painter.restore();
}
