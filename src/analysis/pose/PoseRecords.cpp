/*
 * Helpers that the pose code shares for naming, indexing and labelling joints. Raw detector names
 * are shortened to stored names, and these are the keys for both the joint map and the display
 * table. A bounding box over the located joints completes the set.
 */
#include "analysis/pose/PoseRecords.h"

#include <QHash>
#include <algorithm>

PoseJointMap jointsByName(const std::vector<PoseJointCoordinate>& joints) {
  PoseJointMap map;
  // When a name occurs twice, the later entry replaces the earlier one.
  for (const auto& j : joints) map.insert_or_assign(j.name, j);
  return map;
}

const std::vector<vision::BodyJoint>& poseJointOrder() { return vision::allBodyJoints(); }

QString storedJointName(const QString& rawName) {
  QString name = rawName;
  // The order matters: "x_1_joint" becomes "x_1" and then "x", whereas testing for "_1" first
  // would leave "x_1". Each suffix is removed at most once.
  if (name.endsWith(QLatin1String("_joint"))) name.chop(6);
  if (name.endsWith(QLatin1String("_1"))) name.chop(2);
  return name;
}

QString storedJointName(vision::BodyJoint joint) { return storedJointName(vision::rawJointName(joint)); }

std::optional<QRectF> jointBoundingBox(const std::vector<PoseJointCoordinate>& joints) {
  bool any = false;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  for (const auto& j : joints) {
    if (!j.location) continue;
    const QPointF p = *j.location;
    // The first located joint seeds both corners, so the origin does not leak into the box. One
    // joint alone gives a rectangle of zero size at its position, not nullopt.
    if (!any) {
      x0 = x1 = p.x();
      y0 = y1 = p.y();
      any = true;
      continue;
    }
    x0 = std::min(x0, p.x());
    x1 = std::max(x1, p.x());
    y0 = std::min(y0, p.y());
    y1 = std::max(y1, p.y());
  }
  if (!any) return std::nullopt;
  return QRectF(x0, y0, x1 - x0, y1 - y0);
}

namespace PoseJointDisplayTranslator {
std::optional<DisplayLabels> labels(const QString& name) {
  // Built once on the first call, with initialisation that C++ makes thread-safe, and only read
  // afterwards. The keys are stored names, so a raw name must go through storedJointName before
  // the look-up.
  static const QHash<QString, DisplayLabels> table = [] {
    namespace J = PoseJointName;
    QHash<QString, DisplayLabels> t;
    auto add = [&](const QString& n, const char* en, const char* cn) {
      t.insert(n, {QString::fromUtf8(en), QString::fromUtf8(cn)});
    };
    add(J::root, "root", "躯干");
    add(J::neck, "neck", "颈部");
    add(J::head, "head", "鼻尖");
    add(J::leftEye, "left eye", "左眼");
    add(J::rightEye, "right eye", "右眼");
    add(J::leftEar, "left ear", "左耳");
    add(J::rightEar, "right ear", "右耳");
    add(J::leftShoulder, "left shoulder", "左肩");
    add(J::rightShoulder, "right shoulder", "右肩");
    add(J::leftElbow, "left elbow", "左肘");
    add(J::rightElbow, "right elbow", "右肘");
    add(J::leftWrist, "left hand", "左腕");
    add(J::rightWrist, "right hand", "右腕");
    add(J::leftHip, "left hip", "左髋");
    add(J::rightHip, "right hip", "右髋");
    add(J::leftKnee, "left knee", "左膝");
    add(J::rightKnee, "right knee", "右膝");
    add(J::leftAnkle, "left ankle", "左踝");
    add(J::rightAnkle, "right ankle", "右踝");
    return t;
  }();
  auto it = table.constFind(name);
  // Unknown names give nullopt and leave the fallback to the caller; describeJoints prints the
  // name itself.
  if (it == table.constEnd()) return std::nullopt;
  return *it;
}
}  // namespace PoseJointDisplayTranslator
