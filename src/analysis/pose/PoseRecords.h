#pragma once
#include <QPointF>
#include <QRectF>
#include <QString>
#include <map>
#include <optional>
#include <vector>

#include "platform/vision/VisionTypes.h"

// The records every pose feature exchanges: one image's result, its people,
// each person's nineteen joints and how well the person was detected.
//
// Coordinates are normalised to the upright picture (0..1), origin at the
// bottom-left corner, y growing upward: a higher joint has a larger y. Values
// are kept exactly as detected, never clamped.

// Stored joint names (the detector's raw names without "_joint" and "_1").
// Compared as exact, case-sensitive strings.
namespace PoseJointName {
inline const QString root = QStringLiteral("root");
inline const QString neck = QStringLiteral("neck");
inline const QString head = QStringLiteral("head");  // the nose tip
inline const QString leftEye = QStringLiteral("left_eye");
inline const QString rightEye = QStringLiteral("right_eye");
inline const QString leftEar = QStringLiteral("left_ear");
inline const QString rightEar = QStringLiteral("right_ear");
inline const QString leftShoulder = QStringLiteral("left_shoulder");
inline const QString rightShoulder = QStringLiteral("right_shoulder");
inline const QString leftElbow = QStringLiteral("left_forearm");
inline const QString rightElbow = QStringLiteral("right_forearm");
inline const QString leftWrist = QStringLiteral("left_hand");
inline const QString rightWrist = QStringLiteral("right_hand");
inline const QString leftHip = QStringLiteral("left_upLeg");
inline const QString rightHip = QStringLiteral("right_upLeg");
inline const QString leftKnee = QStringLiteral("left_leg");
inline const QString rightKnee = QStringLiteral("right_leg");
inline const QString leftAnkle = QStringLiteral("left_foot");
inline const QString rightAnkle = QStringLiteral("right_foot");
}  // namespace PoseJointName

// Joints tested together, left member first.
struct PoseJointPair {
  QString left;
  QString right;
};
namespace PoseJointPairs {
inline const PoseJointPair shoulders{PoseJointName::leftShoulder, PoseJointName::rightShoulder};
inline const PoseJointPair elbows{PoseJointName::leftElbow, PoseJointName::rightElbow};
inline const PoseJointPair wrists{PoseJointName::leftWrist, PoseJointName::rightWrist};
inline const PoseJointPair hips{PoseJointName::leftHip, PoseJointName::rightHip};
inline const PoseJointPair knees{PoseJointName::leftKnee, PoseJointName::rightKnee};
inline const PoseJointPair ankles{PoseJointName::leftAnkle, PoseJointName::rightAnkle};
inline const PoseJointPair ears{PoseJointName::leftEar, PoseJointName::rightEar};
inline const PoseJointPair headPair{PoseJointName::neck, PoseJointName::head};
}  // namespace PoseJointPairs

struct PoseJointCoordinate {
  QString name;
  std::optional<QPointF> location;  // absent when not found (confidence 0 or less)
  float confidence = 0;             // 0 whenever location is absent
};

struct PoseQualityMetrics {
  int detectedJointCount = 0;    // joints reported with a confidence above 0
  double distributionScale = 0;  // diagonal of the box around those joints
  float averageConfidence = 0;
};

// name -> joint, filled in list order, so a later joint of the same name wins.
using PoseJointMap = std::map<QString, PoseJointCoordinate>;
PoseJointMap jointsByName(const std::vector<PoseJointCoordinate>& joints);

struct PosePerson {
  int id = 0;  // rank in the analyzer's quality order
  std::vector<PoseJointCoordinate> joints;
  std::optional<QRectF> boundingBox;  // (x, y) is the bottom-left corner
  float confidence = 0;
  std::optional<PoseQualityMetrics> qualityMetrics;

  PoseJointMap jointsByName() const { return ::jointsByName(joints); }
};

struct PoseCompositionResult {
  QString fileName;
  std::vector<PosePerson> persons;  // best first; never empty when handed out
};

// The nineteen joints in the order every person lists them.
const std::vector<vision::BodyJoint>& poseJointOrder();
// A raw detector name with a trailing "_joint" and then "_1" removed.
QString storedJointName(const QString& rawName);
QString storedJointName(vision::BodyJoint joint);

// The smallest upright rectangle around the located joints; none without any.
std::optional<QRectF> jointBoundingBox(const std::vector<PoseJointCoordinate>& joints);

// English and Chinese display labels of the nineteen joints.
namespace PoseJointDisplayTranslator {
struct DisplayLabels {
  QString en;
  QString cn;
};
std::optional<DisplayLabels> labels(const QString& name);
}  // namespace PoseJointDisplayTranslator
