/*
 * Paints the picture with its skeletons and keeps the hovered joints in step with the pointer.
 * Every change that can move a joint under the pointer (new content, a resize, pointer motion)
 * runs through handleHover, which recomputes the hits and schedules the repaint. paintEvent then
 * draws from the stored state alone.
 */
#include "analysis/pose/panel/views/PoseAnnotationLayer.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "analysis/pose/panel/PoseAnnotationPainter.h"
#include "core/LabelColors.h"
#include "ui/SystemColors.h"

PoseAnnotationLayer::PoseAnnotationLayer(QWidget* parent) : QWidget(parent), m_background(SystemColors::windowBackground()) {
  // Without tracking, move events would arrive just while a button is held down.
  setMouseTracking(true);
  setMinimumSize(120, 120);
}

void PoseAnnotationLayer::setContent(const QImage& picture, const std::optional<PoseCompositionResult>& result) {
  m_picture = picture;
  // Dropping the result along with the picture spares handleHover a hit test against an empty
  // picture size.
  m_result = picture.isNull() ? std::nullopt : result;
  // Uses the last known pointer position, so the tooltips fit the new skeletons before the mouse
  // moves again.
  handleHover(m_mouseLocation);
}

void PoseAnnotationLayer::setPlaceholder(const QString& text, bool busy) {
  m_placeholder = text;
  m_busy = busy;
  update();
}

void PoseAnnotationLayer::setBackground(const QColor& color) {
  m_background = color;
  update();
}

void PoseAnnotationLayer::handleHover(std::optional<QPointF> point) {
  m_mouseLocation = point;
  m_hovered = point && m_result ? PoseHover::hoveredJoints(*m_result, m_picture.size(), size(), *point)
                                : std::vector<HoveredJoint>{};
  update();
}

void PoseAnnotationLayer::mouseMoveEvent(QMouseEvent* event) { handleHover(event->position()); }
void PoseAnnotationLayer::leaveEvent(QEvent*) { handleHover(std::nullopt); }
void PoseAnnotationLayer::resizeEvent(QResizeEvent*) { handleHover(m_mouseLocation); }

void PoseAnnotationLayer::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath frame;
  // The half-pixel inset centres the 1-pixel border on whole pixels: a width of 200 runs from 0.5
  // to 199.5.
  frame.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  p.fillPath(frame, m_background);
  p.save();
  p.setClipPath(frame);
  if (!m_picture.isNull()) {
    PoseAnnotationPainter::paintPicture(p, m_picture, size());
    if (m_result) PoseAnnotationPainter::paintAnnotations(p, *m_result, m_picture.size(), size(), m_hovered);
  } else {
    if (!m_busy) p.fillRect(rect(), LabelColors::withOpacity(LabelColors::gray(), 0.2));
    p.setPen(SystemColors::secondaryLabel());
    p.drawText(rect().adjusted(12, 12, -12, -12), Qt::AlignCenter | Qt::TextWordWrap,
               m_busy ? QStringLiteral("正在加载...") : m_placeholder);
  }
  // Lifts the clip before the border is stroked; otherwise its outer half would be cut off.
  p.restore();
  p.setPen(QPen(SystemColors::separator(), 1));
  p.setBrush(Qt::NoBrush);
  p.drawPath(frame);
}
