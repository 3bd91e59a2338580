#pragma once
#include <QImage>
#include <QSize>
#include <QSizeF>
#include <optional>
#include <vector>

#include "analysis/pose/panel/PoseAnnotationModel.h"

class QPainter;

// The one drawing routine of annotated pictures: the panel's picture area and
// the exported index images both paint through it, so an export shows exactly
// what the panel shows. Safe on any thread (it draws into the painter it is
// given; sizes are device-independent pixels).
namespace PoseAnnotationPainter {

// The picture fitted into `area` keeping its aspect ratio, centred, smoothly scaled.
void paintPicture(QPainter& painter, const QImage& picture, QSizeF area);

// Every person of `result` over a picture of `imageSize` drawn aspect-fit in
// `containerSize`: limb lines, confidence dots, numbered badges when there are
// several people, and the tooltips of `hovered`.
void paintAnnotations(QPainter& painter, const PoseCompositionResult& result, QSizeF imageSize, QSizeF containerSize,
                      const std::vector<HoveredJoint>& hovered = {});
void paintPerson(QPainter& painter, const PersonAnnotation& person, bool isMultiPerson,
                 const std::vector<HoveredJoint>& hovered);

// The index image of one picture: black canvas, the picture aspect-fit,
// its skeletons on top (none without a result). Null for an empty canvas.
inline constexpr int kSnapshotEdge = 448;
QImage renderSnapshot(const std::optional<PoseCompositionResult>& result, const QImage& picture,
                      QSize canvas = QSize(kSnapshotEdge, kSnapshotEdge));

}  // namespace PoseAnnotationPainter
