/*
 * Translates body joints to and from their raw names and looks up single results in an
 * observation. One table serves both directions and the joint list, so they cannot disagree. A
 * lookup that finds nothing answers with an empty optional or null.
 */
#include "platform/vision/VisionTypes.h"

namespace vision {

namespace {
// Rows of the table must stand in the order of the BodyJoint enum, because rawJointName() uses the
// enum value as the index: nose is 2, so row 2 must be "head_joint".
struct JointName {
  BodyJoint joint;
  const char* raw;
};
// The platform's raw names; suffixes "_1" and "_joint" are part of them.
constexpr JointName kJointNames[kBodyJointCount] = {
    {BodyJoint::root, "root"},
    {BodyJoint::neck, "neck_1_joint"},
    {BodyJoint::nose, "head_joint"},
    {BodyJoint::leftEye, "left_eye_joint"},
    {BodyJoint::rightEye, "right_eye_joint"},
    {BodyJoint::leftEar, "left_ear_joint"},
    {BodyJoint::rightEar, "right_ear_joint"},
    {BodyJoint::leftShoulder, "left_shoulder_1_joint"},
    {BodyJoint::rightShoulder, "right_shoulder_1_joint"},
    {BodyJoint::leftElbow, "left_forearm_joint"},
    {BodyJoint::rightElbow, "right_forearm_joint"},
    {BodyJoint::leftWrist, "left_hand_joint"},
    {BodyJoint::rightWrist, "right_hand_joint"},
    {BodyJoint::leftHip, "left_upLeg_joint"},
    {BodyJoint::rightHip, "right_upLeg_joint"},
    {BodyJoint::leftKnee, "left_leg_joint"},
    {BodyJoint::rightKnee, "right_leg_joint"},
    {BodyJoint::leftAnkle, "left_foot_joint"},
    {BodyJoint::rightAnkle, "right_foot_joint"},
};
}  // namespace

const std::vector<BodyJoint>& allBodyJoints() {
  // Built on first use, which the language makes thread-safe, and kept, so the returned reference
  // stays valid.
  static const std::vector<BodyJoint> joints = [] {
    std::vector<BodyJoint> v;
    for (const auto& j : kJointNames) v.push_back(j.joint);
    return v;
  }();
  return joints;
}

QString rawJointName(BodyJoint joint) {
  return QString::fromLatin1(kJointNames[int(joint)].raw);
}

// The match is exact, case included: "left_upLeg_joint" is found, "left_upleg_joint" is not.
std::optional<BodyJoint> bodyJointFromRawName(const QString& rawName) {
  for (const auto& j : kJointNames)
    if (rawName == QLatin1String(j.raw)) return j.joint;
  return std::nullopt;
}

std::optional<RecognizedPoint> BodyPoseObservation::point(BodyJoint joint) const {
  auto it = joints.find(joint);
  if (it == joints.end()) return std::nullopt;
  return it->second;
}

// The result is sorted by name, not by joint: root and nose come out as "head_joint", then "root".
std::map<QString, RecognizedPoint> BodyPoseObservation::recognizedPoints() const {
  std::map<QString, RecognizedPoint> out;
  for (const auto& [joint, p] : joints) out.emplace(rawJointName(joint), p);
  return out;
}

const QStringList& faceLandmarkRegionNames() {
  static const QStringList names = {
      QStringLiteral("faceContour"), QStringLiteral("leftEye"),    QStringLiteral("rightEye"),
      QStringLiteral("leftEyebrow"), QStringLiteral("rightEyebrow"), QStringLiteral("nose"),
      QStringLiteral("noseCrest"),   QStringLiteral("medianLine"), QStringLiteral("outerLips"),
      QStringLiteral("innerLips"),   QStringLiteral("leftPupil"),  QStringLiteral("rightPupil")};
  return names;
}

// The pointer leads into `landmarks`, so it holds only while this observation lives and that
// vector is unchanged.
const FaceLandmarkRegion* FaceObservation::region(const QString& name) const {
  for (const auto& r : landmarks)
    if (r.name == name) return &r;
  return nullptr;
}

}  // namespace vision
