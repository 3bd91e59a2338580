#pragma once
#include <QString>
#include <optional>
#include <vector>

#include "analysis/pose/PoseRecords.h"
#include "core/CompositionShot.h"

namespace CompositionShots {

// The shot size of the first person, judged from which joints have a
// location (confidence plays no part) and, for a full figure, from its
// height in the frame. The file name is not used. Nothing when no rule fits.
std::optional<CompositionShot> estimate(const QString& fileName, const std::vector<PosePerson>& persons);

// The rules behind estimate(), each on one person's joint map.
bool isMediumLongShot(const PoseJointMap& joints);
bool isMediumShot(const PoseJointMap& joints);
bool isBigCloseUp(const PoseJointMap& joints);
bool isExtremeCloseUp(const PoseJointMap& joints);
// Highest minus lowest y of the located joints; none without any.
std::optional<double> verticalSpan(const PoseJointMap& joints);
}  // namespace CompositionShots
