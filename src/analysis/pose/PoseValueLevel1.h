#pragma once
#include <QString>
#include <map>
#include <optional>
#include <vector>

#include "analysis/pose/ConditionDirection.h"
#include "analysis/pose/PoseRecords.h"

// First level of the posture rules: stand, sit or neither, from the thighs.

enum class PoseBodySide { left, right };
namespace PoseBodySides {
QString rawValue(PoseBodySide side);  // "left", "right"
inline constexpr PoseBodySide all[] = {PoseBodySide::left, PoseBodySide::right};
}  // namespace PoseBodySides

using PoseSideEvaluations = std::map<PoseBodySide, ConditionDirectionResult>;

enum class PoseValueLevel1Pose { stand, sit, diverse };
namespace PoseValueLevel1Poses {
QString rawValue(PoseValueLevel1Pose pose);  // "POSE_STAND", "POSE_SIT", "POSE_DIVERSE"
}

struct PoseValueLevel1Result {
  PoseValueLevel1Pose pose = PoseValueLevel1Pose::diverse;
  std::optional<PoseBodySide> matchedSide;  // absent for diverse
  std::optional<ConditionDirectionResult> matchedDirection;
  PoseSideEvaluations pairEvaluations;  // every side that gave an evaluation
  std::optional<QString> reason;        // only for diverse
};

namespace PoseValueLevel1Estimator {
struct HipKneePair {
  PoseBodySide side;
  PoseJointCoordinate hip;
  PoseJointCoordinate knee;
};
// Left then right, for each side whose hip and knee are both in the map
// (located or not).
std::vector<HipKneePair> hipKneePairs(const PoseJointMap& joints);
// Works on the corrected copy of the person. Pure.
PoseValueLevel1Result estimate(const PosePerson& person);
}  // namespace PoseValueLevel1Estimator
