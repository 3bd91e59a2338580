/*
 * Draws the symbols, text and backing the card companions paint. A symbol goes out as a pixmap
 * when the icon table has its name and as text otherwise; symbolOnPicture repeats that drawing to
 * get its rim. Each call leaves the painter's state as it found it.
 */
#include "flow/cards/views/CardPaint.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "ui/Icons.h"

namespace CardPaint {

QFont font(const QFont& base, double pixelSize, QFont::Weight weight) {
  QFont f = base;
  // Rounded and held at 1 or more, since QFont refuses a pixel size of zero or less: 25.2 gives
  // 25, 0.3 gives 1.
  f.setPixelSize(std::max(1, int(std::lround(pixelSize))));
  f.setWeight(weight);
  return f;
}

void symbol(QPainter& painter, const QRectF& rect, const QString& name, double size, const QColor& color,
            const QString& fallback) {
  if (Icons::has(name)) {
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Rendered at the device's pixel ratio to stay sharp, then centred by its device-independent
    // size.
    const QPixmap pm = Icons::pixmap(name, int(std::lround(size)), color, dpr);
    const QSizeF s = pm.deviceIndependentSize();
    painter.drawPixmap(QPointF(rect.center().x() - s.width() / 2, rect.center().y() - s.height() / 2), pm);
    return;
  }
  painter.save();
  painter.setPen(color);
  painter.setFont(font(painter.font(), size, QFont::Medium));
  painter.drawText(rect, Qt::AlignCenter, fallback.isEmpty() ? name : fallback);
  painter.restore();
}

void symbolOnPicture(QPainter& painter, const QRectF& rect, const QString& name, double size, const QColor& color,
                     const QString& fallback) {
  const QColor rim(0, 0, 0, 150);
  // The dark copies, one pixel to each side, come first; drawn later they would cover the coloured
  // symbol.
  for (const QPointF d : {QPointF(-1, 0), QPointF(1, 0), QPointF(0, -1), QPointF(0, 1)})
    symbol(painter, rect.translated(d), name, size, rim, fallback);
  symbol(painter, rect, name, size, color, fallback);
}

void material(QPainter& painter, const QRectF& rect, double radius, double darkness) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  QPainterPath path;
  path.addRoundedRect(rect, radius, radius);
  painter.fillPath(path, QColor(245, 245, 245, 110));
  // `darkness` is the alpha of a black layer, 0 to 1; at 0 the light fill stands alone.
  if (darkness > 0) painter.fillPath(path, QColor::fromRgbF(0, 0, 0, float(darkness)));
  painter.restore();
}

}  // namespace CardPaint
