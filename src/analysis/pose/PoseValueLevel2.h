#pragma once
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "analysis/pose/PoseValueLevel1.h"

// Second level of the posture rules: refines stand and sit into ten named
// postures, each with the condition that matched and its measurements.

enum class PoseValueLevel2Pose {
  stand, standKnee, standTread, standWalk, standBalance,
  sitSquat, sitUpkick, sitProne, sitLay, diverseLayread
};
namespace PoseValueLevel2Poses {
QString rawValue(PoseValueLevel2Pose pose);  // "POSE_STAND", "POSE_KNEE", ...
}

struct PoseValueLevel2Result {
  PoseValueLevel2Pose pose = PoseValueLevel2Pose::stand;
  QString matchedCondition;
  PoseSideEvaluations kneeAnkleEvaluations;  // standing branch only
  std::optional<ConditionDirectionResult> crossDirectionResult;
  std::optional<double> hipWidth;
  std::optional<double> crossWidth;
  std::optional<QString> reason;
};

namespace PoseValueLevel2Estimator {
struct KneeAnklePair {
  PoseBodySide side;
  PoseJointCoordinate knee;
  PoseJointCoordinate ankle;
};
struct LegPoints {
  QPointF hip, knee, ankle;
};

// Corrects the person, then runs the branch of its level-1 pose. Pure.
std::optional<PoseValueLevel2Result> estimate(const PosePerson& person, const PoseValueLevel1Result& level1,
                                              const std::optional<QStringList>& visionTags);
// The branches, on an already corrected person.
PoseValueLevel2Result estimateStanding(const PosePerson& person, const PoseValueLevel1Result& level1);
std::optional<PoseValueLevel2Result> estimateSitting(const PosePerson& person, const std::optional<QStringList>& visionTags);

// Some tag, lower-cased, contains "book" or "material".
bool hasBookOrMaterialTag(const QStringList& tags);
std::vector<KneeAnklePair> kneeAnklePairs(const PoseJointMap& joints);
// Hip, knee and ankle of the side, all located; otherwise none.
std::optional<LegPoints> legPoints(PoseBodySide side, const PoseJointMap& joints);

bool isAnkleAboveEyeOrEar(PoseBodySide side, const PoseJointMap& joints);
bool isAnkleAboveEyeEarOrShoulder(PoseBodySide side, const PoseJointMap& joints);
bool isHipKneeRising(PoseBodySide side, const PoseJointMap& joints);
bool isHipKneeLevel(PoseBodySide side, const PoseJointMap& joints);
bool isElbowHipLevel(PoseBodySide side, const PoseJointMap& joints);

// The stride rule: ankles spread at least this many hip widths is walking.
constexpr double kWalkSpreadFactor = 1.8;
}  // namespace PoseValueLevel2Estimator
