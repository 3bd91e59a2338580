/*
 * Scores each detected person from joint count, spread and mean confidence, then keeps those close
 * enough to the best. filter calls metrics and score for every observation, sorts by score and
 * cuts relative to the first entry. People without a usable joint drop out before the ranking.
 */
#include "analysis/pose/PoseQualityEvaluator.h"

#include <algorithm>
#include <cmath>

namespace {
// Fixed constants of the score: the joint count and the diagonal of the
// whole picture (written 1.414, not √2).
constexpr double kJointCount = 19;
constexpr double kFullDiagonal = 1.414;
}  // namespace

std::optional<PoseQualityMetrics> PoseQualityEvaluator::metrics(const vision::BodyPoseObservation& observation,
                                                                const std::vector<vision::BodyJoint>& jointOrder) {
  int count = 0;
  double sum = 0;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  for (auto joint : jointOrder) {
    const auto p = observation.point(joint);
    // Written as a negated comparison so that a NaN confidence is rejected too.
    if (!p || !(p->confidence > 0)) continue;
    const QPointF l = p->location;
    // The first joint seeds the box; growing it from zero would stretch it to the origin. A single
    // joint therefore has a spread of 0.
    if (count == 0) {
      x0 = x1 = l.x();
      y0 = y1 = l.y();
    } else {
      x0 = std::min(x0, l.x());
      x1 = std::max(x1, l.x());
      y0 = std::min(y0, l.y());
      y1 = std::max(y1, l.y());
    }
    ++count;
    sum += double(p->confidence);
  }
  if (count == 0) return std::nullopt;
  PoseQualityMetrics m;
  m.detectedJointCount = count;
  m.distributionScale = std::hypot(x1 - x0, y1 - y0);
  m.averageConfidence = float(sum / count);
  return m;
}

// Nineteen joints, a spread of 0.707 and a mean confidence of 0.9 give 0.4 + 0.15 + 0.27 = 0.82.
// The spread's share is capped at 1.
double PoseQualityEvaluator::score(const PoseQualityMetrics& m) {
  return 0.4 * (double(m.detectedJointCount) / kJointCount) + 0.3 * std::min(m.distributionScale / kFullDiagonal, 1.0) +
         0.3 * double(m.averageConfidence);
}

std::vector<PoseQualityEvaluator::Kept> PoseQualityEvaluator::filter(
    const std::vector<vision::BodyPoseObservation>& observations, const std::vector<vision::BodyJoint>& jointOrder) const {
  std::vector<std::pair<double, Kept>> scored;
  for (const auto& o : observations)
    if (const auto m = metrics(o, jointOrder)) scored.push_back({score(*m), Kept{o, *m}});
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<Kept> kept;
  if (scored.empty()) return kept;
  const double best = scored.front().first;
  // With a best of 0.8, a score of 0.5 (ratio 0.625) stays and 0.4 (ratio 0.5) goes. The division
  // is sound because a scored person has at least one joint, which puts the score above 0.
  for (size_t i = 0; i < scored.size(); ++i)
    if (i == 0 || scored[i].first / best >= qualityThreshold) kept.push_back(std::move(scored[i].second));
  return kept;
}
