/*
 * Repairs two kinds of implausible joints by comparing limb lengths within one person.
 * suspiciousHand and ankleSwap only measure and decide, returning the numbers behind a positive
 * decision; removeSuspiciousHands and fixSwappedAnkles act on that in a copy. When there is
 * nothing to correct, or too few joints to judge, the person comes back unchanged.
 */
#include "analysis/pose/PoseJointFixer.h"

#include <QLineF>
#include <algorithm>
#include <vector>

namespace PoseJointFixer {
namespace {
namespace J = PoseJointName;

// A joint missing from the map and one present without a location both give nullopt.
std::optional<QPointF> located(const PoseJointMap& joints, const QString& name) {
  auto it = joints.find(name);
  if (it == joints.end()) return std::nullopt;
  return it->second.location;
}

double distance(QPointF a, QPointF b) { return QLineF(a, b).length(); }

// Relative difference of two positive lengths, against the shorter one.
double mismatch(double a, double b) { return (std::max(a, b) - std::min(a, b)) / std::min(a, b); }

struct SegmentSpec {
  const QString& from;
  const QString& to;
  Segment::Kind kind;
  const QString* hand;
};
}  // namespace

std::optional<SuspiciousHand> suspiciousHand(const PosePerson& person) {
  const PoseJointMap joints = person.jointsByName();
  const SegmentSpec specs[] = {
      {J::leftShoulder, J::leftElbow, Segment::Kind::other, nullptr},
      {J::rightShoulder, J::rightElbow, Segment::Kind::other, nullptr},
      {J::leftElbow, J::leftWrist, Segment::Kind::elbowHand, &J::leftWrist},
      {J::rightElbow, J::rightWrist, Segment::Kind::elbowHand, &J::rightWrist},
      {J::leftHip, J::leftKnee, Segment::Kind::other, nullptr},
      {J::rightHip, J::rightKnee, Segment::Kind::other, nullptr},
      {J::leftKnee, J::leftAnkle, Segment::Kind::other, nullptr},
      {J::rightKnee, J::rightAnkle, Segment::Kind::other, nullptr},
  };
  std::vector<Segment> all, forearms;
  for (const auto& s : specs) {
    const auto a = located(joints, s.from), b = located(joints, s.to);
    // A segment with an unlocated end is left out, so the comparison below covers only what was
    // seen.
    if (!a || !b) continue;
    Segment seg{s.kind, distance(*a, *b), s.hand ? std::optional<QString>(*s.hand) : std::nullopt};
    all.push_back(seg);
    if (seg.kind == Segment::Kind::elbowHand) forearms.push_back(seg);
  }
  if (forearms.empty()) return std::nullopt;
  Segment longestForearm = forearms.front();
  // The strict comparison keeps the first entry on a tie, which is the left forearm when both were
  // measured.
  for (const auto& f : forearms)
    if (f.length > longestForearm.length) longestForearm = f;
  double longest = 0;
  for (const auto& s : all) longest = std::max(longest, s.length);
  if (!(longest > 0)) return std::nullopt;
  // The forearm must be the longest segment, give or take the tolerance: 0.30000 against 0.30005
  // goes on, against 0.32 it stops. With no other segment measured it is its own longest, and the
  // confidence alone decides.
  if (longestForearm.length + kLongestSegmentTolerance < longest) return std::nullopt;
  const auto hand = joints.find(*longestForearm.handName);
  if (hand != joints.end() && double(hand->second.confidence) < kHandConfidenceFloor)
    return SuspiciousHand{*longestForearm.handName, longestForearm.length, longest, hand->second.confidence};
  return std::nullopt;
}

QSet<QString> suspiciousHandJoints(const PosePerson& person) {
  if (const auto hand = suspiciousHand(person)) return {hand->name};
  return {};
}

PosePerson removeSuspiciousHands(const PosePerson& person) {
  const QSet<QString> hands = suspiciousHandJoints(person);
  if (hands.isEmpty()) return person;
  PosePerson copy = person;
  for (auto& j : copy.joints) {
    if (!hands.contains(j.name)) continue;
    // The entry stays in the list under its name; without a location, located() treats it as
    // unseen.
    j.location.reset();
    j.confidence = 0;
  }
  return copy;
}

std::optional<AnkleSwap> ankleSwap(const PosePerson& person) {
  const PoseJointMap joints = person.jointsByName();
  const auto lk = located(joints, J::leftKnee), rk = located(joints, J::rightKnee);
  const auto la = located(joints, J::leftAnkle), ra = located(joints, J::rightAnkle);
  if (!lk || !rk || !la || !ra) return std::nullopt;
  const double sL = distance(*lk, *la), sR = distance(*rk, *ra);
  if (!(sL > 0) || !(sR > 0)) return std::nullopt;
  const double shinMismatch = mismatch(sL, sR);
  // Shins of 0.20 and 0.30 differ by 0.5, above 0.45, so the check goes on; crossed lengths of
  // 0.25 and 0.26 then differ by 0.04, within 0.25, and the swap is reported.
  if (shinMismatch <= kShinMismatch) return std::nullopt;
  const double cL = distance(*lk, *ra), cR = distance(*rk, *la);
  if (!(cL > 0) || !(cR > 0)) return std::nullopt;
  const double crossedMismatch = mismatch(cL, cR);
  if (crossedMismatch > kCrossedAgreement) return std::nullopt;
  return AnkleSwap{*ra, *la, sL, sR, cL, cR, shinMismatch, crossedMismatch};
}

PosePerson fixSwappedAnkles(const PosePerson& person) {
  const auto swap = ankleSwap(person);
  if (!swap) return person;
  PosePerson copy = person;
  for (auto& j : copy.joints) {
    // Only the locations are exchanged; each confidence stays with the name it was detected under.
    if (j.name == J::leftAnkle) j.location = swap->leftAnkle;
    else if (j.name == J::rightAnkle) j.location = swap->rightAnkle;
  }
  return copy;
}

// The order matters: suspiciousHand measures the forearm against the shins too, so exchanging the
// ankles first could change which segment is the longest.
PosePerson corrected(const PosePerson& person) { return fixSwappedAnkles(removeSuspiciousHands(person)); }

}  // namespace PoseJointFixer
