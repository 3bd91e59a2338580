#pragma once
#include <QImage>
#include <QWidget>
#include <optional>
#include <vector>

#include "analysis/pose/panel/PoseAnnotationModel.h"

// The pose panel's picture area: the picture aspect-fit and centred, the
// skeletons of every person over it, and tooltips for the joints nearest
// the pointer. Without a picture it shows `placeholder` (or a busy note).
class PoseAnnotationLayer : public QWidget {
  Q_OBJECT
 public:
  explicit PoseAnnotationLayer(QWidget* parent = nullptr);

  // `result` is drawn only together with a picture.
  void setContent(const QImage& picture, const std::optional<PoseCompositionResult>& result);
  void setPlaceholder(const QString& text, bool busy);
  // Backdrop behind the picture (the export draws on black).
  void setBackground(const QColor& color);

  const std::vector<HoveredJoint>& hoveredJoints() const { return m_hovered; }
  // Pointer at `point` (layer coordinates), or gone.
  void handleHover(std::optional<QPointF> point);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QImage m_picture;
  std::optional<PoseCompositionResult> m_result;
  QString m_placeholder;
  bool m_busy = false;
  QColor m_background;
  std::optional<QPointF> m_mouseLocation;
  std::vector<HoveredJoint> m_hovered;
};
