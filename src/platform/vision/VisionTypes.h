#pragma once
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QVector>
#include <map>
#include <optional>
#include <vector>

// Results of the local vision layer, shaped like the platform observations the
// analysis code was written against.
//
// Coordinates: every location and box is normalised to the upright picture
// (0..1 across width and height) with the origin at the BOTTOM-LEFT corner and
// y growing upward. A QRectF's (x, y) is its bottom-left corner. Face landmark
// points are normalised to their face's bounding box the same way.
namespace vision {

// One recognised line of text.
struct TextObservation {
  QString string;        // the best candidate
  float confidence = 0;  // 0..1
  QRectF boundingBox;    // normalised, origin bottom-left
};

// One scene identifier ("adult", "printed_page", "dog", ...), best first.
struct ClassificationObservation {
  QString identifier;
  float confidence = 0;  // 0..1
};

// The nineteen body joints, in the order the pose analysis lists them.
enum class BodyJoint {
  root, neck, nose, leftEye, rightEye, leftEar, rightEar,
  leftShoulder, rightShoulder, leftElbow, rightElbow, leftWrist, rightWrist,
  leftHip, rightHip, leftKnee, rightKnee, leftAnkle, rightAnkle
};
constexpr int kBodyJointCount = 19;
const std::vector<BodyJoint>& allBodyJoints();
// The platform's raw joint name: "root", "neck_1_joint", "head_joint",
// "left_shoulder_1_joint", "left_forearm_joint", "left_upLeg_joint", ...
// "Left"/"right" are the person's own sides.
QString rawJointName(BodyJoint joint);
std::optional<BodyJoint> bodyJointFromRawName(const QString& rawName);

struct RecognizedPoint {
  QPointF location;      // normalised, origin bottom-left
  float confidence = 0;  // 0..1
};

// One person. Joints that were not found (below the detector's score
// threshold) are absent from `joints`.
struct BodyPoseObservation {
  float confidence = 0;  // the whole person, 0..1
  std::map<BodyJoint, RecognizedPoint> joints;

  std::optional<RecognizedPoint> point(BodyJoint joint) const;
  // All found joints keyed by raw name (the platform's "all joints" group).
  std::map<QString, RecognizedPoint> recognizedPoints() const;
};

// Landmark region names, in the order the face analysis reads them.
const QStringList& faceLandmarkRegionNames();

struct FaceLandmarkRegion {
  QString name;            // one of faceLandmarkRegionNames()
  QVector<QPointF> points; // normalised to the face's bounding box, origin bottom-left
};

// One face.
struct FaceObservation {
  QRectF boundingBox;  // normalised to the picture, origin bottom-left
  // Head angles in radians, as seen in the upright picture: roll > 0 when the
  // face is turned counter-clockwise, yaw > 0 when it turns toward the
  // picture's right, pitch > 0 when it looks up. Absent without landmarks.
  std::optional<float> roll, yaw, pitch;
  float confidence = 0;  // 0..1
  // The regions in faceLandmarkRegionNames() order; empty when the landmark
  // model could not place the face.
  std::vector<FaceLandmarkRegion> landmarks;

  const FaceLandmarkRegion* region(const QString& name) const;
};

}  // namespace vision
