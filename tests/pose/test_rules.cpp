// The posture rules: direction classes, joint fixer, level 1 and level 2.
#include <gtest/gtest.h>

#include <cmath>

#include "PoseFixtures.h"
#include "TestSupport.h"
#include "analysis/pose/ConditionDirection.h"
#include "analysis/pose/PoseJointFixer.h"
#include "analysis/pose/PoseValueLevel2.h"

using namespace posefix;
namespace N = PoseJointName;
using R = ConditionDirectionRelation;

// ---- direction

TEST(ConditionDirection, ClassesAndReasons) {
  struct Row {
    const char* what;
    // Y grows upward: A at 0.6 lies above B at 0.4, and the direction is taken from A to B.
    QPointF a, b;
    std::optional<R> want;
    // The sign of ΔY in the text depends on the class. The horizontal wording prints A minus B, so
    // 0.5 against 0.51 reads -0.010; the upward wording prints B minus A, so 0.4 against 0.5 reads
    // 0.100.
    QString reason;
  };
  // std::sin and std::cos take radians. The row built from this has the vector (0.173, -0.1): B is
  // well below A, yet 60° lies outside the 40° cone, which is the second way to reach
  // r2Horizontal.
  const double deg60 = 60.0 * M_PI / 180.0;
  // The height test comes before the cone test and includes its limit. A drop of exactly 0.02 is
  // horizontal even though that vector points straight down.
  const std::vector<Row> rows = {
      {"straight down", {0.5, 0.6}, {0.5, 0.4}, R::r1Vertical, "A 高于 B，且向量位于向下 40.0° 锥内"},
      {"height exactly the threshold", {0.5, 0.02}, {0.5, 0.0}, R::r2Horizontal, "A 与 B 高度接近（ΔY=0.020)，判定为水平侧向"},
      {"level, B slightly higher", {0.2, 0.5}, {0.6, 0.51}, R::r2Horizontal, "A 与 B 高度接近（ΔY=-0.010)，判定为水平侧向"},
      {"60° from straight down", {0.5, 0.5}, {0.5 + 0.2 * std::sin(deg60), 0.5 - 0.2 * std::cos(deg60)}, R::r2Horizontal,
       "向量偏离垂直锥角（60.0°）"},
      {"B higher by 0.1", {0.5, 0.4}, {0.55, 0.5}, R::r3Upward, "A 低于 B，B 明显更高（ΔY=0.100)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // No cone or threshold is passed, so these rows also pin the defaults: the expected text names
    // 40.0°, and a height difference of 0.020 still counts as level.
    const auto r = evaluateConditionDirection(joint("a", row.a.x(), row.a.y()), joint("b", row.b.x(), row.b.y()));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->relation, row.want);
    EXPECT_EQ(r->reason, row.reason);
  }
  // The cone angle is inclusive: a vector exactly on the cone's edge is vertical.
  const auto a = joint("a", 0.5, 0.5), b = joint("b", 0.7, 0.2);
  // The limit is taken from the function's own result, about 33.7° for the vector (0.2, -0.3), so
  // the comparison below meets it bit for bit. A hand-written angle could land on either side
  // through rounding.
  const double angle = evaluateConditionDirection(a, b)->angleToDownward;
  EXPECT_EQ(evaluateConditionDirection(a, b, angle, 0.02)->relation, R::r1Vertical);
  // std::nextafter gives the closest double below the angle. The cone is then narrower by the
  // smallest possible step, and the vector falls outside it.
  EXPECT_EQ(evaluateConditionDirection(a, b, std::nextafter(angle, 0.0), 0.02)->relation, R::r2Horizontal);
}

TEST(ConditionDirection, WorkedExampleAndMissingVectors) {
  const auto r = evaluateConditionDirection(joint("left_upLeg", 0.5, 0.6, 0.9f), joint("left_leg", 0.5, 0.4, 0.7f), 40.0, 0.02);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->pointAName, "left_upLeg");
  EXPECT_EQ(r->pointBName, "left_leg");
  // The vector is B minus A: 0.4 - 0.6 = -0.2, negative because B is lower. Straight down is angle
  // 0.
  EXPECT_NEAR(r->vector.y(), -0.2, 1e-12);
  EXPECT_NEAR(r->vectorLength, 0.2, 1e-12);
  EXPECT_DOUBLE_EQ(r->angleToDownward, 0);
  // The combined value is the mean of the two confidences, (0.9 + 0.7) / 2. The wider tolerance
  // allows for their being floats.
  EXPECT_NEAR(r->combinedConfidence, 0.8, 1e-6);
  EXPECT_EQ(ConditionDirectionRelations::rawValue(r->relation), "CONDITION_DIRECTION.R1");

  // Without both locations there is no vector, and two joints at one point give a vector of length
  // zero with no direction. Both cases return an empty result instead of a class.
  EXPECT_FALSE(evaluateConditionDirection({"a", std::nullopt, 0}, joint("b", 0.5, 0.5)));
  EXPECT_FALSE(evaluateConditionDirection(joint("a", 0.5, 0.5), joint("b", 0.5, 0.5)));
  EXPECT_DOUBLE_EQ(evaluateConditionDirection(joint("a", 0, 1, 1), joint("b", 0, 0, 1))->combinedConfidence, 1.0);
  // The mean is clamped after averaging: (-0.5 + 0.1) / 2 = -0.2 becomes 0. Clamping each input
  // first would give 0.05.
  EXPECT_DOUBLE_EQ(evaluateConditionDirection(joint("a", 0, 1, -0.5f), joint("b", 0, 0, 0.1f))->combinedConfidence, 0.0);
  EXPECT_EQ(ConditionDirectionRelations::fromRawValue("CONDITION_DIRECTION.R3"), R::r3Upward);
  EXPECT_FALSE(ConditionDirectionRelations::fromRawValue("CONDITION_DIRECTION.R4"));
}

// ---- joint fixer

TEST(PoseJointFixerTest, SuspiciousHandThresholds) {
  // Left forearm 0.30 long, upper arms 0.25 and 0.20, legs shorter.
  auto arms = [](double forearm, float handConfidence, double rightForearm = 0.1, float rightHand = 0.9f) {
    // The joints of each limb share an x, so a segment's length is the difference of its y values;
    // the left forearm is exactly the argument. The right forearm defaults to short and confident,
    // which leaves the left hand as the one candidate unless a row overrides it.
    return person({{N::leftShoulder, 0.3, 0.85}, {N::leftElbow, 0.3, 0.6}, {N::leftWrist, 0.3, 0.6 - forearm, handConfidence},
                   {N::rightShoulder, 0.7, 0.8}, {N::rightElbow, 0.7, 0.6}, {N::rightWrist, 0.7, 0.6 - rightForearm, rightHand},
                   {N::leftHip, 0.4, 0.3}, {N::leftKnee, 0.4, 0.1}});
  };
  struct Row {
    const char* what;
    PosePerson p;
    // Names of the hands to distrust. An empty set means that the pose is left alone.
    QSet<QString> want;
  };
  // A hand is suspicious when its forearm is the longest measured segment, within 0.0001, and its
  // confidence is below 0.8. Against a thigh of 0.3, a forearm of 0.29995 is 0.00005 short and
  // counts; 0.2998 is 0.0002 short and does not. Absolute length plays no part: a forearm of 0.05
  // is flagged when nothing else can be measured. If both forearms tie, the left is reported
  // alone.
  const std::vector<Row> rows = {
      {"long forearm, unsure hand", arms(0.30, 0.5f), {N::leftWrist}},
      {"hand confidence exactly 0.8 stays", arms(0.30, 0.8f), {}},
      {"forearm within 0.0001 of the longest", person({{N::leftElbow, 0.5, 0.6}, {N::leftWrist, 0.5, 0.6 - 0.29995, 0.5f},
                                                          {N::leftHip, 0.2, 0.5}, {N::leftKnee, 0.2, 0.2}}),
       {N::leftWrist}},
      {"forearm 0.2998 against a thigh of 0.3", person({{N::leftElbow, 0.5, 0.6}, {N::leftWrist, 0.5, 0.6 - 0.2998, 0.5f},
                                                          {N::leftHip, 0.2, 0.5}, {N::leftKnee, 0.2, 0.2}}),
       {}},
      {"both forearms longest: the left", arms(0.30, 0.5f, 0.30, 0.5f), {N::leftWrist}},
      {"only forearms measurable", person({{N::rightElbow, 0.5, 0.5}, {N::rightWrist, 0.5, 0.45, 0.3f}}), {N::rightWrist}},
      {"no forearm", person({{N::leftHip, 0.4, 0.3}, {N::leftKnee, 0.4, 0.1}}), {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(PoseJointFixer::suspiciousHandJoints(row.p), row.want);
  }
  const PosePerson fixed = PoseJointFixer::removeSuspiciousHands(rows[0].p);
  // Removal clears the location and zeroes the confidence but keeps the joint's entry, so the list
  // still holds 19 joints and lookups by name keep working.
  EXPECT_FALSE(find(fixed, N::leftWrist)->location);
  EXPECT_EQ(find(fixed, N::leftWrist)->confidence, 0.f);
  EXPECT_TRUE(find(fixed, N::rightWrist)->location);
  EXPECT_EQ(fixed.boundingBox, rows[0].p.boundingBox);  // other fields untouched
  EXPECT_EQ(fixed.joints.size(), 19u);
}

// Ankles are exchanged when the two shins differ a lot in length but pairing each knee with the
// other ankle makes them nearly equal. Each difference is relative to the shorter length.
TEST(PoseJointFixerTest, SwappedAnkles) {
  auto legs = [](QPointF leftAnkle, QPointF rightAnkle) {
    return person({{N::leftKnee, 0.4, 0.5}, {N::rightKnee, 0.6, 0.5}, {N::leftAnkle, leftAnkle.x(), leftAnkle.y(), 0.7f},
                   {N::rightAnkle, rightAnkle.x(), rightAnkle.y(), 0.6f}});
  };
  // Shins 0.20 and 0.30 (50 % apart); crossed distances 0.269 and 0.283 (5 %).
  const double lx = 0.4, ly = 0.3;
  // Places the right ankle 0.3 from the right knee, turned 0.5 radians from straight down toward
  // the left leg, at about (0.456, 0.237). That brings it to 0.269 from the left knee.
  const QPointF ra(0.6 - 0.3 * std::sin(0.5), 0.5 - 0.3 * std::cos(0.5));
  const PosePerson swapped = legs({lx, ly}, ra);
  const PosePerson out = PoseJointFixer::fixSwappedAnkles(swapped);
  EXPECT_EQ(*find(out, N::leftAnkle)->location, ra);
  EXPECT_EQ(*find(out, N::rightAnkle)->location, QPointF(lx, ly));
  // Only the positions trade places: the left ankle takes the right one's point but keeps its own
  // 0.7.
  EXPECT_EQ(find(out, N::leftAnkle)->confidence, 0.7f);  // confidences stay

  // Shins 0.20 and 0.28 (40 %): unchanged.
  const PosePerson close = legs({0.4, 0.3}, {0.6, 0.22});
  // The difference is (0.28 - 0.20) / 0.20 = 40 %, not enough for an exchange.
  EXPECT_EQ(*find(PoseJointFixer::fixSwappedAnkles(close), N::leftAnkle)->location, QPointF(0.4, 0.3));
  // Without ankles: unchanged.
  const PosePerson none = person({{N::leftKnee, 0.4, 0.5}, {N::rightKnee, 0.6, 0.5}});
  EXPECT_FALSE(find(PoseJointFixer::fixSwappedAnkles(none), N::leftAnkle)->location);
}

// ---- level 1

namespace {
// Builds a person with fixed hips and optional knees. One confidence serves both the hip and the
// knee of a side, so the mean for that thigh equals the argument.
PosePerson thighs(std::optional<QPointF> leftKnee, float leftConf, std::optional<QPointF> rightKnee, float rightConf) {
  PosePerson p = person({{N::leftHip, 0.45, 0.5, leftConf}, {N::rightHip, 0.55, 0.5, rightConf}});
  // Knees are replaced in the entries that person() already made, which avoids duplicates. A knee
  // passed as empty keeps its entry without a location, a different case from a person with no
  // joints.
  for (auto& j : p.joints) {
    if (j.name == N::leftKnee && leftKnee) j = joint(N::leftKnee, leftKnee->x(), leftKnee->y(), leftConf);
    if (j.name == N::rightKnee && rightKnee) j = joint(N::rightKnee, rightKnee->x(), rightKnee->y(), rightConf);
  }
  return p;
}
}  // namespace

// Level 1 classifies the hip-to-knee direction on each side. A vertical thigh means standing and
// outranks a surer thigh that is not vertical; among equals the higher confidence picks the side,
// and a tie goes to the left. Thighs that are level or rising mean sitting, and with no measurable
// thigh the pose is diverse.
TEST(PoseLevel1, Table) {
  using P = PoseValueLevel1Pose;
  struct Row {
    const char* what;
    PosePerson p;
    P pose;
    std::optional<PoseBodySide> side;
    // Counts the sides whose hip and knee were both located, so a missing knee lowers it to 1
    // instead of failing the estimate.
    size_t evaluations;
    // Filled just for the diverse results, with different texts for joints that are absent from
    // the list and joints that are listed without a location.
    std::optional<QString> reason;
  };
  PosePerson bare;  // no joints at all
  // The first two points lie straight below the left and right hip; the third is at hip height,
  // 0.2 to the side, which makes that thigh horizontal.
  const QPointF down(0.45, 0.3), downR(0.55, 0.3), level(0.25, 0.5);
  const std::vector<Row> rows = {
      {"no hips or knees", bare, P::diverse, std::nullopt, 0, QString("缺少 Hip / Knee 成对坐标")},
      {"knees without location", thighs(std::nullopt, 0.9f, std::nullopt, 0.9f), P::diverse, std::nullopt, 0,
       QString("Hip / Knee 坐标缺失（无有效矢量）")},
      {"only the right leg", thighs(std::nullopt, 0.9f, downR, 0.9f), P::stand, PoseBodySide::right, 1, std::nullopt},
      {"vertical outranks confidence", thighs(level, 0.9f, downR, 0.5f), P::stand, PoseBodySide::right, 2, std::nullopt},
      {"both vertical, right surer", thighs(down, 0.6f, downR, 0.8f), P::stand, PoseBodySide::right, 2, std::nullopt},
      {"both knees raised", thighs(QPointF(0.45, 0.7), 0.9f, QPointF(0.55, 0.7), 0.9f), P::sit, PoseBodySide::left, 2, std::nullopt},
      {"hip 0.01 above the knee", thighs(QPointF(0.3, 0.49), 0.9f, QPointF(0.7, 0.49), 0.8f), P::sit, PoseBodySide::left, 2,
       std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const auto r = PoseValueLevel1Estimator::estimate(row.p);
    EXPECT_EQ(r.pose, row.pose);
    EXPECT_EQ(r.matchedSide, row.side);
    EXPECT_EQ(r.pairEvaluations.size(), row.evaluations);
    EXPECT_EQ(r.reason, row.reason);
    // A matched side and its direction come together or not at all.
    EXPECT_EQ(r.matchedDirection.has_value(), row.side.has_value());
  }
  EXPECT_EQ(PoseValueLevel1Poses::rawValue(P::diverse), "POSE_DIVERSE");
}

// ---- level 2

namespace {
// The worked example: standing, stepping to the right.
PosePerson walker() {
  // Both thighs point straight down, so the left side wins level 1 by 0.9 against 0.8. The hips
  // are 0.10 apart and the ankles 0.66 - 0.30 = 0.36, twice the limit of 1.8 × 0.10 = 0.18.
  return person({{N::leftHip, 0.45, 0.5, 0.9f}, {N::rightHip, 0.55, 0.5, 0.8f}, {N::leftKnee, 0.45, 0.3, 0.9f},
                 {N::rightKnee, 0.55, 0.3, 0.8f}, {N::leftAnkle, 0.30, 0.1, 0.9f}, {N::rightAnkle, 0.66, 0.1, 0.8f}});
}
// The person is passed by value, so the caller's pose stays as it was. Both ankles go to height
// 0.1, which leaves their x order and spread to decide the stride.
PosePerson withAnkles(PosePerson p, double leftX, double rightX) {
  for (auto& j : p.joints) {
    if (j.name == N::leftAnkle) j.location = QPointF(leftX, 0.1);
    if (j.name == N::rightAnkle) j.location = QPointF(rightX, 0.1);
  }
  return p;
}
}  // namespace

TEST(PoseLevel2, WorkedExampleWalks) {
  const PosePerson p = walker();
  const auto l1 = PoseValueLevel1Estimator::estimate(p);
  EXPECT_EQ(l1.pose, PoseValueLevel1Pose::stand);
  EXPECT_EQ(l1.matchedSide, PoseBodySide::left);
  // Level 2 needs the level 1 result for the same person: its pose selects the branch and its
  // matched side tells which shin can mean kneeling. Here the left shin is about 37° from straight
  // down, inside the cone, so the stride is examined next.
  const auto l2 = PoseValueLevel2Estimator::estimate(p, l1, std::nullopt);
  ASSERT_TRUE(l2);
  EXPECT_EQ(l2->pose, PoseValueLevel2Pose::standWalk);
  EXPECT_EQ(PoseValueLevel2Poses::rawValue(l2->pose), "POSE_WALK");
  EXPECT_EQ(l2->matchedCondition, "横跨方向向右且宽度 >= 1.8倍腰部宽度");
  EXPECT_EQ(l2->reason, QString("横跨宽度(0.360) >= 1.8倍腰部宽度(0.180)"));
  EXPECT_NEAR(*l2->hipWidth, 0.10, 1e-9);
  EXPECT_NEAR(*l2->crossWidth, 0.36, 1e-9);
  EXPECT_TRUE(l2->crossDirectionResult);
  // Both shins are recorded, including the one on the side that level 1 did not match.
  EXPECT_EQ(l2->kneeAnkleEvaluations.size(), 2u);
}

TEST(PoseLevel2, StandingTable) {
  using P = PoseValueLevel2Pose;
  struct Row {
    const char* what;
    PosePerson p;
    P pose;
    QString condition;
    QString reason;
  };
  PosePerson kneel = walker();  // left shin level: the left ankle beside the knee
  // It has to be the left ankle, because level 1 matches the left side for this pose. The ankles
  // are now 0.46 apart, well over the 0.18 limit, so the expected kneel also shows that the shin
  // is tested before the stride.
  for (auto& j : kneel.joints)
    if (j.name == N::leftAnkle) j.location = QPointF(0.2, 0.3);
  auto tread = [](bool leftSupports) {
    // One thigh straight down, the other rising.
    const double lk = leftSupports ? 0.3 : 0.7, rk = leftSupports ? 0.7 : 0.3;
    return person({{N::leftHip, 0.45, 0.5}, {N::rightHip, 0.55, 0.5}, {N::leftKnee, 0.45, lk}, {N::rightKnee, 0.55, rk}});
  };
  // The stride runs from the left ankle to the right: 0.40 - 0.60 = -0.200 is not rightward, and
  // 0.55 - 0.40 = 0.150 is too narrow for a walk. The last row has hips 0.25 apart, and 1.8 × 0.25
  // is exact in binary, so its spread of 0.45 meets the limit without rounding and shows that the
  // limit is inclusive.
  const std::vector<Row> rows = {
      {"kneel", kneel, P::standKnee, "CONDITION_DIRECTION.R2 (Knee to Ankle, left侧)",
       "left侧 Knee to Ankle 为 R2 横向关系，且与 LEV1 匹配侧一致"},
      {"tread, left supports", tread(true), P::standTread, "Hip-Knee: Side LEFT (R1) 且 Side RIGHT (R3)",
       "left侧 Hip-Knee 为 R1 纵向支撑，right侧 Hip-Knee 为 R3 抬腿"},
      {"tread, right supports", tread(false), P::standTread, "Hip-Knee: Side RIGHT (R1) 且 Side LEFT (R3)",
       "right侧 Hip-Knee 为 R1 纵向支撑，left侧 Hip-Knee 为 R3 抬腿"},
      {"no ankles", person({{N::leftHip, 0.45, 0.5}, {N::leftKnee, 0.45, 0.3}}), P::stand, "无横跨判定条件", "缺少左右踝关节坐标"},
      {"ankles at one point", withAnkles(walker(), 0.5, 0.5), P::stand, "横跨方向评估失败", "无法计算横跨方向矢量"},
      {"right ankle on the left", withAnkles(walker(), 0.60, 0.40), P::stand, "横跨方向非向右", "横跨方向非向右（dx=-0.200）"},
      {"balance", withAnkles(walker(), 0.40, 0.55), P::standBalance, "横跨方向向右但宽度 < 1.8倍腰部宽度",
       "横跨宽度(0.150) < 1.8倍腰部宽度(0.180)"},
      {"spread exactly the limit",
       person({{N::leftHip, 0.25, 0.5}, {N::rightHip, 0.5, 0.5}, {N::leftKnee, 0.1, 0.3}, {N::rightKnee, 0.4, 0.3},
               {N::leftAnkle, 0.0, 0.1}, {N::rightAnkle, 0.45, 0.1}}),
       P::standWalk, "横跨方向向右且宽度 >= 1.8倍腰部宽度", "横跨宽度(0.450) >= 1.8倍腰部宽度(0.450)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const auto l1 = PoseValueLevel1Estimator::estimate(row.p);
    // Fatal on a mismatch, since a row that is not standing at level 1 would take another branch
    // of level 2 and its remaining checks would mean nothing.
    ASSERT_EQ(l1.pose, PoseValueLevel1Pose::stand);
    const auto r = PoseValueLevel2Estimator::estimate(row.p, l1, std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->pose, row.pose);
    EXPECT_EQ(r->matchedCondition, row.condition);
    EXPECT_EQ(r->reason, row.reason);
  }

  // Hips missing for the width: the stride direction is known, the width is not.
  PosePerson p = withAnkles(walker(), 0.3, 0.66);
  // Level 1 runs while both hips are still there; the right hip is cleared afterwards, so that
  // just the width calculation lacks it.
  PoseValueLevel1Result l1 = PoseValueLevel1Estimator::estimate(p);
  for (auto& j : p.joints)
    if (j.name == N::rightHip) j.location.reset();
  // The stride is measured before the hips are needed. The result therefore still carries a cross
  // width of 0.66 - 0.30 = 0.36 beside an empty hip width.
  const auto r = PoseValueLevel2Estimator::estimateStanding(p, l1);
  EXPECT_EQ(r.matchedCondition, "缺少髋部坐标");
  EXPECT_NEAR(*r.crossWidth, 0.36, 1e-9);
  EXPECT_FALSE(r.hipWidth);
}

TEST(PoseLevel2, SittingAndTagTable) {
  using P = PoseValueLevel2Pose;
  struct Row {
    const char* what;
    PosePerson p;
    std::optional<QStringList> tags;
    // Empty means that neither joints nor tags led to a sitting pose; the row's condition is then
    // not compared.
    std::optional<P> pose;
    QString condition;
  };
  // Squat: ankles tucked under the hips.
  const PosePerson squat = person({{N::leftHip, 0.4, 0.3}, {N::leftKnee, 0.3, 0.5}, {N::leftAnkle, 0.42, 0.25},
                                   {N::rightHip, 0.6, 0.3}, {N::rightKnee, 0.7, 0.5}, {N::rightAnkle, 0.58, 0.25}});
  // A squat needs both legs measured, so losing one ankle leaves no result although the left leg
  // still qualifies.
  PosePerson oneLeg = squat;
  for (auto& j : oneLeg.joints)
    if (j.name == N::rightAnkle) j.location.reset();
  // Up-kick on the left: knee above the hip by 0.4 of the thigh, ankle above the ear.
  auto kick = [](bool both) {
    // The knee offset is (√0.84 × 0.2, 0.08), which makes the thigh exactly 0.2 long and its rise
    // 0.08 / 0.2 = 0.4 of that. The √0.84 follows from 1 - 0.4².
    std::initializer_list<J> left = {{N::leftHip, 0.5, 0.3}, {N::leftKnee, 0.5 + std::sqrt(0.84) * 0.2, 0.38},
                                     {N::leftAnkle, 0.6, 0.9}, {N::leftEar, 0.2, 0.5}};
    PosePerson p = person(left);
    if (both)
      p = person({{N::leftHip, 0.5, 0.3}, {N::leftKnee, 0.5 + std::sqrt(0.84) * 0.2, 0.38}, {N::leftAnkle, 0.6, 0.9},
                  {N::leftEar, 0.2, 0.5}, {N::rightHip, 0.5, 0.3}, {N::rightKnee, 0.6, 0.5}, {N::rightAnkle, 0.7, 0.9},
                  {N::rightEye, 0.2, 0.5}});
    return p;
  };
  // The thigh is almost level, rising 0.01 over 0.2. The shoulder is the one reference above the
  // hip here, and the ankle at 0.6 clears its 0.35.
  const PosePerson prone = person({{N::rightHip, 0.5, 0.3}, {N::rightKnee, 0.7, 0.31}, {N::rightAnkle, 0.9, 0.6},
                                   {N::rightShoulder, 0.2, 0.35}});
  // No knee or ankle is located, so the near-level line from elbow to hip, 0.02 over 0.4, has to
  // decide by itself.
  const PosePerson lay = person({{N::rightElbow, 0.2, 0.3}, {N::rightHip, 0.6, 0.32}});
  const std::vector<Row> rows = {
      {"squat", squat, std::nullopt, P::sitSquat, "Hip→Ankle shorter than Knee→Ankle (both sides)"},
      {"one leg only", oneLeg, std::nullopt, std::nullopt, ""},
      {"up-kick left", kick(false), std::nullopt, P::sitUpkick, "Ankle higher than eye/ear 且 Hip→Knee 上扬 (left)"},
      {"up-kick both", kick(true), std::nullopt, P::sitUpkick, "Ankle higher than eye/ear 且 Hip→Knee 上扬 (left, right)"},
      {"prone right", prone, std::nullopt, P::sitProne, "Ankle 高于眼/耳/肩 且 Hip→Knee 水平 (right)"},
      {"lay right", lay, std::nullopt, P::sitLay, "Elbow→Hip 水平 (right侧)"},
      {"nothing, Bookshelf tag", person({}), QStringList{"Bookshelf"}, P::diverseLayread, "Vision Tags: Bookshelf"},
      {"nothing, no tags", person({}), std::nullopt, std::nullopt, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const auto r = PoseValueLevel2Estimator::estimateSitting(row.p, row.tags);
    ASSERT_EQ(r.has_value(), row.pose.has_value());
    // The assertion above has shown that both sides are empty here, and reading the result would
    // dereference an empty optional.
    if (!r) continue;
    EXPECT_EQ(r->pose, *row.pose);
    EXPECT_EQ(r->matchedCondition, row.condition);
    // The sitting branch leaves this list empty, unlike the standing one, which fills it with the
    // shins.
    EXPECT_TRUE(r->kneeAnkleEvaluations.empty());
  }
  // Per side, hip to ankle is √(0.02² + 0.05²) = 0.054 and knee to ankle √(0.12² + 0.2²) = 0.277.
  // The right leg mirrors the left, so the numbers repeat.
  EXPECT_EQ(PoseValueLevel2Estimator::estimateSitting(squat, std::nullopt)->reason,
            QString("L:0.054<0.277, R:0.054<0.277"));

  // Level 1 diverse: only the tags speak.
  PoseValueLevel1Result diverse;
  // "material" counts as a reading tag too. The condition on this path is a fixed text, whereas
  // the sitting path names the tag that matched.
  const auto read = PoseValueLevel2Estimator::estimate(person({}), diverse, QStringList{"material"});
  ASSERT_TRUE(read);
  EXPECT_EQ(read->pose, P::diverseLayread);
  EXPECT_EQ(read->matchedCondition, "Vision Tag 包含 book");
  EXPECT_EQ(read->reason, QString("Vision Tags 命中 book 关键字"));
  // With a diverse pose, having no tags and having tags that do not match end the same way, with
  // no level 2 result.
  EXPECT_FALSE(PoseValueLevel2Estimator::estimate(person({}), diverse, std::nullopt));
  EXPECT_FALSE(PoseValueLevel2Estimator::estimate(person({}), diverse, QStringList{"people"}));
}
