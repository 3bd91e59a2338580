#pragma once
#include <optional>
#include <vector>

#include "analysis/pose/PoseRecords.h"
#include "platform/vision/VisionTypes.h"

// Ranks the detector's people by how well they were seen and drops the ones
// far behind the best.
class PoseQualityEvaluator {
 public:
  // A person is kept when its score is at least this share of the best score.
  double qualityThreshold = 0.6;

  struct Kept {
    vision::BodyPoseObservation observation;
    PoseQualityMetrics metrics;
  };

  // Best first; the best is always kept. Equal scores keep the detector's order.
  std::vector<Kept> filter(const std::vector<vision::BodyPoseObservation>& observations,
                           const std::vector<vision::BodyJoint>& jointOrder) const;
  // Nothing when no joint was reported with a confidence above 0.
  static std::optional<PoseQualityMetrics> metrics(const vision::BodyPoseObservation& observation,
                                                   const std::vector<vision::BodyJoint>& jointOrder);
  // 0.4 × share of the nineteen joints + 0.3 × spread (against 1.414) + 0.3 × mean confidence.
  static double score(const PoseQualityMetrics& metrics);
};
