/*
 * Draws a 270-degree arc that a timer turns while the widget is shown.
 */
#include "account/views/BusyIndicator.h"

#include <QPainter>

BusyIndicator::BusyIndicator(int diameter, QColor color, QWidget* parent)
    : QWidget(parent), m_diameter(diameter), m_color(color) {
  setFixedSize(diameter, diameter);
  m_timer.setInterval(50);
  connect(&m_timer, &QTimer::timeout, this, [this] {
    m_angle = (m_angle + 30) % 360;
    update();
  });
}

void BusyIndicator::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal w = qMax(2.0, m_diameter / 8.0);
  QPen pen(m_color, w, Qt::SolidLine, Qt::RoundCap);
  p.setPen(pen);
  const QRectF r = QRectF(rect()).adjusted(w, w, -w, -w);
  // Angles are in sixteenths of a degree, and the minus sign makes the arc turn clockwise, one
  // round in 12 ticks, or 600 ms.
  p.drawArc(r, -m_angle * 16, 270 * 16);
}
