/*
 * Draws three channel curves over a rounded ground with grid lines, in a widget of fixed size.
 * setModel() stores the values and schedules a repaint; paintEvent() then turns each channel into
 * a polyline through curvePoints(), which depends on nothing but its arguments.
 */
#include "analysis/histogram/views/HistogramGraphView.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

HistogramGraphView::HistogramGraphView(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setFixedSize(sizeHint());
}

void HistogramGraphView::setModel(const HistogramGraphModel& model) {
  m_model = model;
  update();
}

QVector<QPointF> HistogramGraphView::curvePoints(const QVector<double>& values, double w, double h) {
  QVector<QPointF> points;
  const qsizetype n = values.size();
  // One value alone would make the divisor n - 1 below zero.
  if (n < 2) return points;
  points.reserve(n);
  for (qsizetype i = 0; i < n; ++i) {
    const double c = std::clamp(values[i], 0.0, 1.0);
    // Widget y grows downwards, hence 1 - c. In a 150 × 112 box the last of 100 values lands at x
    // = 150, and a value of 0.25 at y = 84.
    points.append(QPointF(double(i) / double(n - 1) * w, (1.0 - c) * h));
  }
  return points;
}

void HistogramGraphView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double w = width();
  const double h = height();
  QPainterPath ground;
  ground.addRoundedRect(QRectF(0, 0, w, h), 8, 8);
  p.fillPath(ground, QColor(0, 0, 0, 13));
  // A curve along an edge or through a corner would stroke past the ground.
  p.setClipPath(ground);
  p.setPen(QPen(QColor(142, 142, 147, 38), 0.5));
  // Five lines bound the four bands; at a height of 112 they lie 28 apart.
  for (int i = 0; i <= 4; ++i) p.drawLine(QPointF(0, i * h / 4), QPointF(w, i * h / 4));
  const std::pair<const QVector<double>*, QColor> curves[] = {
      {&m_model.red, QColor(255, 59, 48)}, {&m_model.green, QColor(52, 199, 89)}, {&m_model.blue, QColor(0, 122, 255)}};
  for (const auto& [values, color] : curves) {
    const QVector<QPointF> points = curvePoints(*values, w, h);
    // A channel without a curve is skipped, so a view that has no data yet shows just ground and
    // grid.
    if (points.isEmpty()) continue;
    QColor stroke = color;
    stroke.setAlphaF(0.85f);
    p.setPen(QPen(stroke, 1.2));
    p.drawPolyline(points.constData(), int(points.size()));
  }
}
