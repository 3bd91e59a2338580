#pragma once
#include <QSet>
#include <QString>
#include <optional>

#include "analysis/pose/PoseRecords.h"

// Corrections applied to a copy of a person before the pose rules read it:
// a wrist placed implausibly far from its elbow is dropped, and ankles given
// to the wrong legs are exchanged. Detection results are never changed.
// Apply removeSuspiciousHands first, then fixSwappedAnkles.
namespace PoseJointFixer {

struct Segment {
  enum class Kind { elbowHand, other };
  Kind kind = Kind::other;
  double length = 0;
  std::optional<QString> handName;  // for elbowHand segments
};

// Empty, or the one hand whose forearm is the longest segment of the body
// while the hand itself is uncertain.
QSet<QString> suspiciousHandJoints(const PosePerson& person);
PosePerson removeSuspiciousHands(const PosePerson& person);
PosePerson fixSwappedAnkles(const PosePerson& person);
// Both corrections, in their order.
PosePerson corrected(const PosePerson& person);

// The thresholds, named for the tests and the rule view.
constexpr double kLongestSegmentTolerance = 0.0001;
constexpr double kHandConfidenceFloor = 0.8;
constexpr double kShinMismatch = 0.45;
constexpr double kCrossedAgreement = 0.25;

}  // namespace PoseJointFixer
