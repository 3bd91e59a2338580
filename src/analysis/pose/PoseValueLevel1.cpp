/*
 * Classifies a person as standing, sitting or neither from the direction of the thighs. estimate
 * corrects the joints, collects the hip-knee pairs, evaluates the direction of each pair and lets
 * the best-ranked side decide. An early exit keeps the default diverse pose and gives a reason; a
 * decided result carries the matched side and its evaluation instead.
 */
#include "analysis/pose/PoseValueLevel1.h"

#include <algorithm>

#include "analysis/pose/PoseJointFixer.h"

namespace PoseBodySides {
QString rawValue(PoseBodySide side) {
  return side == PoseBodySide::left ? QStringLiteral("left") : QStringLiteral("right");
}
}  // namespace PoseBodySides

namespace PoseValueLevel1Poses {
QString rawValue(PoseValueLevel1Pose pose) {
  switch (pose) {
    case PoseValueLevel1Pose::stand: return QStringLiteral("POSE_STAND");
    case PoseValueLevel1Pose::sit: return QStringLiteral("POSE_SIT");
    case PoseValueLevel1Pose::diverse: return QStringLiteral("POSE_DIVERSE");
  }
  return {};
}
}  // namespace PoseValueLevel1Poses

namespace PoseValueLevel1Estimator {

std::vector<HipKneePair> hipKneePairs(const PoseJointMap& joints) {
  std::vector<HipKneePair> pairs;
  auto add = [&](PoseBodySide side, const QString& hip, const QString& knee) {
    auto h = joints.find(hip), k = joints.find(knee);
    if (h != joints.end() && k != joints.end()) pairs.push_back({side, h->second, k->second});
  };
  add(PoseBodySide::left, PoseJointName::leftHip, PoseJointName::leftKnee);
  add(PoseBodySide::right, PoseJointName::rightHip, PoseJointName::rightKnee);
  return pairs;
}

PoseValueLevel1Result estimate(const PosePerson& person) {
  const PoseJointMap joints = PoseJointFixer::corrected(person).jointsByName();
  PoseValueLevel1Result r;
  const auto pairs = hipKneePairs(joints);
  if (pairs.empty()) {
    r.reason = QStringLiteral("缺少 Hip / Knee 成对坐标");
    return r;
  }
  for (const auto& p : pairs)
    if (auto e = evaluateConditionDirection(p.hip, p.knee)) r.pairEvaluations.emplace(p.side, *e);
  // Pairs were found but none gave a direction, which is reported apart from missing joints.
  if (r.pairEvaluations.empty()) {
    r.reason = QStringLiteral("Hip / Knee 坐标缺失（无有效矢量）");
    return r;
  }
  std::vector<std::pair<PoseBodySide, ConditionDirectionResult>> ranked(r.pairEvaluations.begin(), r.pairEvaluations.end());
  // The relation is compared before the confidence, so the side with the smaller relation value
  // decides even when the other has the higher confidence. Full ties keep the map's order, left
  // before right.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    if (a.second.relation != b.second.relation) return a.second.relation < b.second.relation;
    return a.second.combinedConfidence > b.second.combinedConfidence;
  });
  const auto& [side, best] = ranked.front();
  // Only R1 means standing; any other relation, an upward thigh included, counts as sitting at
  // this level.
  r.pose = best.relation == ConditionDirectionRelation::r1Vertical ? PoseValueLevel1Pose::stand : PoseValueLevel1Pose::sit;
  r.matchedSide = side;
  r.matchedDirection = best;
  return r;
}

}  // namespace PoseValueLevel1Estimator
