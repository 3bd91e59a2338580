/*
 * Refines a level-1 posture into a named one by running ordered tests in which the first match
 * wins. estimate corrects the joints once and picks the branch: standing looks at shins, then
 * thighs, then ankle spread, and ends in some result every time; sitting compares leg distances
 * and segment slopes, then falls back to picture tags, and may end with none. A diverse person can
 * only be matched through the tags. The level-1 result must come from the same person, because the
 * standing branch reuses its thigh evaluations and matched side.
 */
#include "analysis/pose/PoseValueLevel2.h"

#include <QLineF>
#include <cmath>

#include "analysis/pose/PoseJointFixer.h"

namespace PoseValueLevel2Poses {
QString rawValue(PoseValueLevel2Pose pose) {
  switch (pose) {
    case PoseValueLevel2Pose::stand: return QStringLiteral("POSE_STAND");
    case PoseValueLevel2Pose::standKnee: return QStringLiteral("POSE_KNEE");
    case PoseValueLevel2Pose::standTread: return QStringLiteral("POSE_TREAD");
    case PoseValueLevel2Pose::standWalk: return QStringLiteral("POSE_WALK");
    case PoseValueLevel2Pose::standBalance: return QStringLiteral("POSE_BALANCE");
    case PoseValueLevel2Pose::sitSquat: return QStringLiteral("POSE_SQUAT");
    case PoseValueLevel2Pose::sitUpkick: return QStringLiteral("POSE_UPKICK");
    case PoseValueLevel2Pose::sitProne: return QStringLiteral("POSE_PRONE");
    case PoseValueLevel2Pose::sitLay: return QStringLiteral("POSE_LAY");
    case PoseValueLevel2Pose::diverseLayread: return QStringLiteral("POSE_LAYREAD");
  }
  return {};
}
}  // namespace PoseValueLevel2Poses

namespace PoseValueLevel2Estimator {
namespace {
namespace J = PoseJointName;

// Shin or thigh ratios: a rising thigh climbs at least this share of its
// length; a level segment at most this share.
constexpr double kRisingShare = 0.3;
// Shares between 0.2 and 0.3 are neither level nor rising, so a thigh in that gap passes neither
// test.
constexpr double kLevelShare = 0.2;

// Holds references, not copies, so it may only be bound to strings that outlive it, such as the
// PoseJointName constants used by namesOf.
struct SideJoints {
  const QString& hip;
  const QString& knee;
  const QString& ankle;
  const QString& elbow;
  const QString& shoulder;
  const QString& eye;
  const QString& ear;
};
SideJoints namesOf(PoseBodySide side) {
  if (side == PoseBodySide::left)
    return {J::leftHip, J::leftKnee, J::leftAnkle, J::leftElbow, J::leftShoulder, J::leftEye, J::leftEar};
  return {J::rightHip, J::rightKnee, J::rightAnkle, J::rightElbow, J::rightShoulder, J::rightEye, J::rightEar};
}

// Treats a joint missing from the map and a joint listed without a location alike, so callers need
// one check for both.
std::optional<QPointF> located(const PoseJointMap& joints, const QString& name) {
  auto it = joints.find(name);
  if (it == joints.end()) return std::nullopt;
  return it->second.location;
}

double distance(QPointF a, QPointF b) { return QLineF(a, b).length(); }

QString f3(double v) { return QString::asprintf("%.3f", v); }

// One located reference below the ankle is enough, and references without a location are skipped.
// Without a located ankle the answer is false. The comparison is strict and relies on y growing
// upward.
bool ankleAboveAny(PoseBodySide side, const PoseJointMap& joints, std::initializer_list<QString> references) {
  const auto ankle = located(joints, namesOf(side).ankle);
  if (!ankle) return false;
  for (const QString& ref : references)
    if (const auto p = located(joints, ref); p && ankle->y() > p->y()) return true;
  return false;
}

// |rise| / length of the segment a -> b, or none when it cannot be measured.
std::optional<double> riseShare(const PoseJointMap& joints, const QString& a, const QString& b, bool absolute) {
  // The share is the sine of the slope. From (0.5, 0.4) to (0.9, 0.7) the rise is 0.3 and the
  // length 0.5, giving 0.6; swapping the ends gives -0.6 unless absolute is set.
  const auto pa = located(joints, a), pb = located(joints, b);
  if (!pa || !pb) return std::nullopt;
  const double length = distance(*pa, *pb);
  // Coinciding points have no direction and would divide by zero; the negated form also turns away
  // a NaN length.
  if (!(length > 0)) return std::nullopt;
  const double rise = (pb->y() - pa->y()) / length;
  return absolute ? std::abs(rise) : rise;
}

QString joinedSides(const std::vector<PoseBodySide>& sides) {
  QStringList names;
  for (auto s : sides) names << PoseBodySides::rawValue(s);
  return names.join(QStringLiteral(", "));
}

// Plain standing is the fallback of the standing branch: the condition and reason tell which
// measurement stopped the finer decision.
PoseValueLevel2Result standResult(QString condition, QString reason) {
  PoseValueLevel2Result r;
  r.pose = PoseValueLevel2Pose::stand;
  r.matchedCondition = std::move(condition);
  r.reason = std::move(reason);
  return r;
}
}  // namespace

// Matches substrings, not whole words, so "Notebook" and "Materials" both count.
bool hasBookOrMaterialTag(const QStringList& tags) {
  for (const QString& t : tags) {
    const QString lower = t.toLower();
    if (lower.contains(QLatin1String("book")) || lower.contains(QLatin1String("material"))) return true;
  }
  return false;
}

// Only presence in the map is required here, so a pair may hold joints without a location; the
// caller drops a pair for which evaluateConditionDirection returns nothing.
std::vector<KneeAnklePair> kneeAnklePairs(const PoseJointMap& joints) {
  std::vector<KneeAnklePair> pairs;
  for (auto side : PoseBodySides::all) {
    const auto names = namesOf(side);
    auto k = joints.find(names.knee), a = joints.find(names.ankle);
    if (k != joints.end() && a != joints.end()) pairs.push_back({side, k->second, a->second});
  }
  return pairs;
}

std::optional<LegPoints> legPoints(PoseBodySide side, const PoseJointMap& joints) {
  const auto names = namesOf(side);
  const auto hip = located(joints, names.hip), knee = located(joints, names.knee), ankle = located(joints, names.ankle);
  if (!hip || !knee || !ankle) return std::nullopt;
  return LegPoints{*hip, *knee, *ankle};
}

bool isAnkleAboveEyeOrEar(PoseBodySide side, const PoseJointMap& joints) {
  const auto n = namesOf(side);
  return ankleAboveAny(side, joints, {n.eye, n.ear});
}

bool isAnkleAboveEyeEarOrShoulder(PoseBodySide side, const PoseJointMap& joints) {
  const auto n = namesOf(side);
  return ankleAboveAny(side, joints, {n.eye, n.ear, n.shoulder});
}

// Uses the signed share, so a knee below the hip gives a negative value and fails however steep
// the thigh is.
bool isHipKneeRising(PoseBodySide side, const PoseJointMap& joints) {
  const auto n = namesOf(side);
  const auto share = riseShare(joints, n.hip, n.knee, false);
  return share && *share >= kRisingShare;
}

bool isHipKneeLevel(PoseBodySide side, const PoseJointMap& joints) {
  const auto n = namesOf(side);
  if (!located(joints, n.hip)) return false;
  // With the knee not located, the elbow-hip line of the same side stands in for the thigh. A
  // missing hip has already failed, since both measurements need it.
  if (!located(joints, n.knee)) return isElbowHipLevel(side, joints);
  const auto share = riseShare(joints, n.hip, n.knee, true);
  return share && *share <= kLevelShare;
}

bool isElbowHipLevel(PoseBodySide side, const PoseJointMap& joints) {
  const auto n = namesOf(side);
  const auto share = riseShare(joints, n.elbow, n.hip, true);
  return share && *share <= kLevelShare;
}

// Tests in the order kneeling, stepping up, stride. Each test assumes the earlier ones failed, so
// reordering them changes the posture of people who satisfy several.
PoseValueLevel2Result estimateStanding(const PosePerson& person, const PoseValueLevel1Result& level1) {
  const PoseJointMap joints = person.jointsByName();
  PoseSideEvaluations shins;
  for (const auto& p : kneeAnklePairs(joints))
    if (auto e = evaluateConditionDirection(p.knee, p.ankle)) shins.emplace(p.side, *e);

  // Every exit passes through here so that the shin evaluations are attached to whatever result is
  // returned; a new return has to do the same.
  auto result = [&](PoseValueLevel2Result r) {
    r.kneeAnkleEvaluations = shins;
    return r;
  };

  // Kneeling: the deciding side's shin lies level.
  if (level1.matchedSide) {
    // Only the side that decided level 1 counts. A level shin on the other leg does not make the
    // person kneel, and without an evaluated shin on this side the test is passed over.
    auto it = shins.find(*level1.matchedSide);
    if (it != shins.end() && it->second.relation == ConditionDirectionRelation::r2Horizontal) {
      const QString side = PoseBodySides::rawValue(*level1.matchedSide);
      PoseValueLevel2Result r;
      r.pose = PoseValueLevel2Pose::standKnee;
      r.matchedCondition = QStringLiteral("CONDITION_DIRECTION.R2 (Knee to Ankle, ") + side + QStringLiteral("侧)");
      r.reason = side + QStringLiteral("侧 Knee to Ankle 为 R2 横向关系，且与 LEV1 匹配侧一致");
      return result(r);
    }
  }

  // Stepping up: one thigh supports, the other rises.
  const auto& thighs = level1.pairEvaluations;
  // Both sides must have an evaluation, because at() below throws for an absent key.
  if (thighs.count(PoseBodySide::left) && thighs.count(PoseBodySide::right)) {
    // Tries each leg as the support. Left R1 with right R3 matches in the first round, the
    // mirrored case in the second; they cannot both hold, as a thigh has one relation.
    for (auto support : PoseBodySides::all) {
      const auto raised = support == PoseBodySide::left ? PoseBodySide::right : PoseBodySide::left;
      if (thighs.at(support).relation != ConditionDirectionRelation::r1Vertical ||
          thighs.at(raised).relation != ConditionDirectionRelation::r3Upward)
        continue;
      const QString s = PoseBodySides::rawValue(support), u = PoseBodySides::rawValue(raised);
      PoseValueLevel2Result r;
      r.pose = PoseValueLevel2Pose::standTread;
      r.matchedCondition = QStringLiteral("Hip-Knee: Side ") + s.toUpper() + QStringLiteral(" (R1) 且 Side ") +
                           u.toUpper() + QStringLiteral(" (R3)");
      r.reason = s + QStringLiteral("侧 Hip-Knee 为 R1 纵向支撑，") + u + QStringLiteral("侧 Hip-Knee 为 R3 抬腿");
      return result(r);
    }
  }

  // Stride: how far the ankles spread against the hips.
  const auto leftAnkle = joints.find(J::leftAnkle), rightAnkle = joints.find(J::rightAnkle);
  // Both ankles must be located before going on: the code below dereferences their locations
  // without a further check.
  if (joints.empty() || leftAnkle == joints.end() || rightAnkle == joints.end() || !leftAnkle->second.location ||
      !rightAnkle->second.location)
    return result(standResult(QStringLiteral("无横跨判定条件"), QStringLiteral("缺少左右踝关节坐标")));
  const auto cross = evaluateConditionDirection(leftAnkle->second, rightAnkle->second);
  if (!cross) return result(standResult(QStringLiteral("横跨方向评估失败"), QStringLiteral("无法计算横跨方向矢量")));
  const double dx = cross->vector.x();
  // The stride is only judged for a positive dx. Otherwise the person stays plain standing, with
  // the spread recorded as a positive width and hipWidth left empty.
  if (dx <= 0) {
    auto r = standResult(QStringLiteral("横跨方向非向右"), QStringLiteral("横跨方向非向右（dx=") + f3(dx) + QStringLiteral("）"));
    r.crossDirectionResult = cross;
    r.crossWidth = std::abs(dx);
    return result(r);
  }
  const auto leftHip = located(joints, J::leftHip), rightHip = located(joints, J::rightHip);
  // Without both hips there is nothing to scale the spread by, so the measured dx is kept and the
  // pose stays plain standing.
  if (!leftHip || !rightHip) {
    auto r = standResult(QStringLiteral("缺少髋部坐标"), QStringLiteral("无法计算腰部宽度（缺少髋部坐标）"));
    r.crossDirectionResult = cross;
    r.crossWidth = dx;
    return result(r);
  }
  // Widths are taken along x only, so a height difference between the two hips or the two ankles
  // does not count. Comparing with the hip width makes the rule independent of how large the
  // person appears.
  const double hipWidth = std::abs(rightHip->x() - leftHip->x());
  const double crossWidth = std::abs(rightAnkle->second.location->x() - leftAnkle->second.location->x());
  const double limit = kWalkSpreadFactor * hipWidth;
  PoseValueLevel2Result r;
  // The limit itself counts as walking. With hips 0.10 apart the limit is 0.18: ankles 0.20 apart
  // give walk, 0.15 apart give balance. The texts below spell out 1.8, so they must change
  // together with kWalkSpreadFactor.
  if (limit <= crossWidth) {
    r.pose = PoseValueLevel2Pose::standWalk;
    r.matchedCondition = QStringLiteral("横跨方向向右且宽度 >= 1.8倍腰部宽度");
    r.reason = QStringLiteral("横跨宽度(") + f3(crossWidth) + QStringLiteral(") >= 1.8倍腰部宽度(") + f3(limit) + QLatin1Char(')');
  } else {
    r.pose = PoseValueLevel2Pose::standBalance;
    r.matchedCondition = QStringLiteral("横跨方向向右但宽度 < 1.8倍腰部宽度");
    r.reason = QStringLiteral("横跨宽度(") + f3(crossWidth) + QStringLiteral(") < 1.8倍腰部宽度(") + f3(limit) + QLatin1Char(')');
  }
  r.crossDirectionResult = cross;
  r.hipWidth = hipWidth;
  r.crossWidth = crossWidth;
  return result(r);
}

// The tests run from squat through upkick, prone and lay to the tags, and the first match returns.
// The order matters because they overlap: an ankle above the eye also satisfies the ankle part of
// prone.
std::optional<PoseValueLevel2Result> estimateSitting(const PosePerson& person, const std::optional<QStringList>& visionTags) {
  const PoseJointMap joints = person.jointsByName();
  PoseValueLevel2Result r;

  // Squatting: on both legs the ankle is nearer the hip than the knee.
  const auto left = legPoints(PoseBodySide::left, joints), right = legPoints(PoseBodySide::right, joints);
  // Needs hip, knee and ankle located on both legs; a single hidden joint skips the squat test but
  // leaves the later ones open.
  if (left && right) {
    const double a = distance(left->hip, left->ankle), b = distance(left->knee, left->ankle);
    const double c = distance(right->hip, right->ankle), d = distance(right->knee, right->ankle);
    // For example, hip-ankle 0.15 against knee-ankle 0.20 on the left passes, but the right leg
    // must pass too. Equal distances do not.
    if (a < b && c < d) {
      r.pose = PoseValueLevel2Pose::sitSquat;
      r.matchedCondition = QStringLiteral("Hip→Ankle shorter than Knee→Ankle (both sides)");
      r.reason = QStringLiteral("L:") + f3(a) + QLatin1Char('<') + f3(b) + QStringLiteral(", R:") + f3(c) +
                 QLatin1Char('<') + f3(d);
      return r;
    }
  }

  // The sides that pass a test, left first; a result naming them when there is any.
  auto bySides = [&](PoseValueLevel2Pose pose, const QString& condition, const QString& reason,
                     auto&& test) -> std::optional<PoseValueLevel2Result> {
    // The shared result r is written only once some side has passed, so a failed test leaves
    // nothing behind for the next. Both sides passing gives "left, right" in the texts.
    std::vector<PoseBodySide> sides;
    for (auto s : PoseBodySides::all)
      if (test(s)) sides.push_back(s);
    if (sides.empty()) return std::nullopt;
    r.pose = pose;
    r.matchedCondition = condition + QStringLiteral(" (") + joinedSides(sides) + QLatin1Char(')');
    r.reason = reason + joinedSides(sides);
    return r;
  };
  if (auto kick = bySides(PoseValueLevel2Pose::sitUpkick, QStringLiteral("Ankle higher than eye/ear 且 Hip→Knee 上扬"),
                          QStringLiteral("满足上踢侧边: "),
                          [&](PoseBodySide s) { return isAnkleAboveEyeOrEar(s, joints) && isHipKneeRising(s, joints); }))
    return kick;
  if (auto prone = bySides(PoseValueLevel2Pose::sitProne, QStringLiteral("Ankle 高于眼/耳/肩 且 Hip→Knee 水平"),
                           QStringLiteral("满足俯卧侧边: "),
                           [&](PoseBodySide s) { return isAnkleAboveEyeEarOrShoulder(s, joints) && isHipKneeLevel(s, joints); }))
    return prone;

  // Unlike the two tests above, this stops at the first matching side, so only left is named when
  // both are level.
  for (auto s : PoseBodySides::all) {
    if (!isElbowHipLevel(s, joints)) continue;
    const QString side = PoseBodySides::rawValue(s);
    r.pose = PoseValueLevel2Pose::sitLay;
    r.matchedCondition = QStringLiteral("Elbow→Hip 水平 (") + side + QStringLiteral("侧)");
    r.reason = side + QStringLiteral("侧 Elbow→Hip 水平关系");
    return r;
  }

  // Tags are consulted only after every joint test has failed, so a book in the picture never
  // overrides a measured posture.
  if (visionTags && hasBookOrMaterialTag(*visionTags)) {
    r.pose = PoseValueLevel2Pose::diverseLayread;
    r.matchedCondition = QStringLiteral("Vision Tags: ") + visionTags->join(QStringLiteral(", "));
    r.reason = QStringLiteral("Vision Tag 包含 book/material");
    return r;
  }
  return std::nullopt;
}

std::optional<PoseValueLevel2Result> estimate(const PosePerson& person, const PoseValueLevel1Result& level1,
                                              const std::optional<QStringList>& visionTags) {
  // The branches expect corrected joints and do not correct them again, so a direct caller has to
  // do this step first.
  const PosePerson fixed = PoseJointFixer::corrected(person);
  switch (level1.pose) {
    case PoseValueLevel1Pose::stand: return estimateStanding(fixed, level1);
    case PoseValueLevel1Pose::sit: return estimateSitting(fixed, visionTags);
    case PoseValueLevel1Pose::diverse: break;
  }
  // Absent tags and tags without a keyword both end without a level-2 posture.
  if (!visionTags || !hasBookOrMaterialTag(*visionTags)) return std::nullopt;
  PoseValueLevel2Result r;
  r.pose = PoseValueLevel2Pose::diverseLayread;
  r.matchedCondition = QStringLiteral("Vision Tag 包含 book");
  r.reason = QStringLiteral("Vision Tags 命中 book 关键字");
  return r;
}

}  // namespace PoseValueLevel2Estimator
