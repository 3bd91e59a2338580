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

// The one hand whose forearm is the longest segment of the body while the
// hand itself is uncertain, with the measurements behind the decision.
struct SuspiciousHand {
  QString name;
  double forearmLength = 0;
  double longestSegment = 0;
  float confidence = 0;
};
std::optional<SuspiciousHand> suspiciousHand(const PosePerson& person);
// Empty, or the name of suspiciousHand.
QSet<QString> suspiciousHandJoints(const PosePerson& person);

// Ankles that belong to the other knees: the detected shins differ strongly
// while the crossed assignment makes them nearly equal.
struct AnkleSwap {
  QPointF leftAnkle;   // where the left ankle belongs (the detected right one)
  QPointF rightAnkle;  // where the right ankle belongs (the detected left one)
  double shinLeft = 0, shinRight = 0;    // knee to its own ankle
  double crossLeft = 0, crossRight = 0;  // knee to the other ankle
  double shinMismatch = 0, crossedMismatch = 0;
};
std::optional<AnkleSwap> ankleSwap(const PosePerson& person);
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
