/*
 * Judges how much of a person the frame shows from which joints have a location. estimate() builds
 * one joint map from the first person and tries the rules from the widest framing to the tightest,
 * returning at the first that fits. The order carries meaning, since the rules overlap and some
 * later ones rely on earlier ones having failed. Nothing is kept between calls.
 */
#include "analysis/pose/CompositionShot.h"

#include <algorithm>

namespace {
// A full figure shorter than this fraction of the picture's height is an
// extreme long shot.
constexpr double kFullFigureSpan = 0.3;

// A joint missing from the map and a joint present without a location both count as unseen.
bool visible(const PoseJointMap& joints, const QString& name) {
  auto it = joints.find(name);
  return it != joints.end() && it->second.location.has_value();
}
bool anyVisible(const PoseJointMap& joints, const PoseJointPair& pair) {
  return visible(joints, pair.left) || visible(joints, pair.right);
}
bool bothVisible(const PoseJointMap& joints, const PoseJointPair& pair) {
  return visible(joints, pair.left) && visible(joints, pair.right);
}
}  // namespace

namespace CompositionShots {
namespace P = PoseJointPairs;

bool isMediumLongShot(const PoseJointMap& j) {
  return anyVisible(j, P::shoulders) && anyVisible(j, P::elbows) && anyVisible(j, P::wrists) &&
         (visible(j, PoseJointName::root) || anyVisible(j, P::hips)) && !anyVisible(j, P::ankles);
}

// With hips or root in view and neither knees nor ankles, isMediumLongShot passes as well, so
// estimate() must ask that rule first or this one would take its cases.
bool isMediumShot(const PoseJointMap& j) {
  return anyVisible(j, P::shoulders) && anyVisible(j, P::elbows) && anyVisible(j, P::wrists) &&
         !anyVisible(j, P::knees) && !anyVisible(j, P::ankles);
}

bool isBigCloseUp(const PoseJointMap& j) {
  return anyVisible(j, P::headPair) && anyVisible(j, P::ears) && !anyVisible(j, P::shoulders) &&
         !anyVisible(j, P::elbows) && !visible(j, PoseJointName::root);
}

bool isExtremeCloseUp(const PoseJointMap& j) {
  return !anyVisible(j, P::headPair) && !anyVisible(j, P::shoulders) && !anyVisible(j, P::elbows) &&
         !visible(j, PoseJointName::root);
}

// A single located joint gives 0, not nothing. With y values 0.2, 0.5 and 0.75 the span is about
// 0.55.
std::optional<double> verticalSpan(const PoseJointMap& joints) {
  std::optional<double> lo, hi;
  for (const auto& [name, joint] : joints) {
    if (!joint.location) continue;
    const double y = joint.location->y();
    lo = lo ? std::min(*lo, y) : y;
    hi = hi ? std::max(*hi, y) : y;
  }
  if (!lo) return std::nullopt;
  return *hi - *lo;
}

std::optional<CompositionShot> estimate(const QString&, const std::vector<PosePerson>& persons) {
  // An empty list becomes an empty map, which fails the rules that need a joint and ends at
  // isExtremeCloseUp, giving ecu.
  const PoseJointMap j = persons.empty() ? PoseJointMap{} : persons.front().jointsByName();
  if (anyVisible(j, P::shoulders) && visible(j, PoseJointName::root) && anyVisible(j, P::ankles)) {
    const auto span = verticalSpan(j);
    // A span of 0.25 gives els, while 0.3 itself already gives vls.
    if (span && *span < kFullFigureSpan) return CompositionShot::els;
    if (span && *span >= kFullFigureSpan) return CompositionShot::vls;
    return CompositionShot::ls;  // a span that is not a number
  }
  if (isMediumLongShot(j)) return CompositionShot::mls;
  if (isMediumShot(j)) return CompositionShot::ms;
  // One visible elbow still passes here; two do not.
  if (anyVisible(j, P::shoulders) && !bothVisible(j, P::elbows) && !visible(j, PoseJointName::root))
    return CompositionShot::mcu;
  if (isBigCloseUp(j)) return CompositionShot::bcu;
  if (isExtremeCloseUp(j)) return CompositionShot::ecu;
  return std::nullopt;
}
}  // namespace CompositionShots
