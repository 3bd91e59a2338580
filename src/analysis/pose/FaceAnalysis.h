#pragma once
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QVector>
#include <optional>
#include <vector>

#include "platform/vision/VisionTypes.h"

// One image's faces as the pose features use them: box, head angles and the
// twelve landmark regions, plus the texts made from them.

struct FaceLandmarkCoordinate {
  QString name;            // one of vision::faceLandmarkRegionNames()
  QVector<QPointF> points; // normalised to the face's box, origin bottom-left
  float confidence = 0;    // the whole face's confidence
};

struct FaceObservation {
  QRectF boundingBox;  // normalised to the picture, origin bottom-left
  std::optional<float> roll, yaw, pitch;  // radians
  std::vector<FaceLandmarkCoordinate> landmarks;
  float confidence = 0;
};

namespace FaceAnalysis {
// The detector's face as a record: the reported regions in their order, each
// with the face's confidence.
FaceObservation fromVision(const vision::FaceObservation& face);

enum class Angle { roll, yaw, pitch };
// Radians to degrees the way the reports compute it (single precision, π as 3.1415925).
float degrees(float radians);
// "正面", "左侧躺", ... (report wording) and the preview's shorter forms.
QString reportDescriptor(Angle angle, float degrees);
QString previewDescriptor(Angle angle, float degrees);

// "name: (x,y), (x,y)" or "name: 🙈".
QString describeLandmarkPoints(const QString& name, const QVector<QPointF>& points);
// At most three preview lines for the first face; nothing when there is nothing to say.
std::optional<QStringList> describeFaces(const std::vector<FaceObservation>& faces);
// The detailed log report (for at least one face), without printing it.
QStringList reportLines(const QString& fileName, const std::vector<FaceObservation>& faces);
}  // namespace FaceAnalysis
