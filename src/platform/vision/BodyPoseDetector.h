#pragma once
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <array>
#include <memory>
#include <vector>

#include "platform/vision/VisionTypes.h"

namespace cv {
class Mat;
}

namespace vision {

// Body pose: every person in the picture with the nineteen joints
// (MoveNet MultiPose run by OpenCV's DNN module). Neck and root are the
// midpoints of the shoulders and of the hips; a keypoint below the score
// threshold is reported as not found. People small in the frame (a street,
// a square) are found on crops around the person boxes of the object
// detector, asked when the whole picture shows only small people.
//
// Thread-safe; the model is read when a request first needs it and stays
// until the model store lets it go (ModelStore.h).
class BodyPoseDetector {
 public:
  static BodyPoseDetector& shared();
  explicit BodyPoseDetector(const QString& modelDirectory);
  ~BodyPoseDetector();
  BodyPoseDetector(const BodyPoseDetector&) = delete;
  BodyPoseDetector& operator=(const BodyPoseDetector&) = delete;

  // False when the model is missing (logged once).
  bool isAvailable() const;

  // `image` is taken as upright. People best first.
  std::vector<BodyPoseObservation> detect(const QImage& image) const;
  std::vector<BodyPoseObservation> detect(const QString& filePath, QString* error = nullptr) const;
  std::vector<BodyPoseObservation> detectRgb(const cv::Mat& rgb) const;
  // With the boxes (normalised, origin bottom-left) of the people an object
  // detector saw: those too small to be found on the whole picture are
  // looked for on a crop around them; one person found twice is kept once.
  std::vector<BodyPoseObservation> detectRgb(const cv::Mat& rgb, const std::vector<QRectF>& personBoxes) const;

  // The seventeen keypoints in COCO order (nose, eyes, ears, shoulders,
  // elbows, wrists, hips, knees, ankles; left before right), located in
  // normalised coordinates with the origin at the TOP-left, as detectors give them.
  struct Keypoints {
    std::array<QPointF, 17> location;
    std::array<float, 17> score{};
  };
  static constexpr float kJointThreshold = 0.3f;
  // The platform-shaped person for one detection: origin moved to the
  // bottom left, neck/root as midpoints, weak keypoints left out.
  static BodyPoseObservation makeObservation(const Keypoints& keypoints, float personScore,
                                             float threshold = kJointThreshold);

 private:
  struct Private;
  std::unique_ptr<Private> d;
};

}  // namespace vision
