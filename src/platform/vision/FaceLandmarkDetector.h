#pragma once
#include <QImage>
#include <QString>
#include <memory>
#include <vector>

#include "platform/vision/VisionTypes.h"

namespace cv {
class Mat;
}

namespace vision {

// Faces and their landmarks: face boxes from the MediaPipe face detector, a
// 468-point face mesh per face (both on TensorFlow Lite), reduced to the
// twelve named regions; pupils from the iris model when it is installed, else
// the middle of the eye contour. Head angles come from the mesh's depth.
//
// Thread-safe; each model is loaded when a request first needs it (the mesh
// and iris models only for landmarks) and stays until the model store lets
// it go (ModelStore.h). Built without TensorFlow Lite, it
// reports no faces (and says so once in the log).
class FaceLandmarkDetector {
 public:
  static FaceLandmarkDetector& shared();
  explicit FaceLandmarkDetector(const QString& modelDirectory);
  ~FaceLandmarkDetector();
  FaceLandmarkDetector(const FaceLandmarkDetector&) = delete;
  FaceLandmarkDetector& operator=(const FaceLandmarkDetector&) = delete;

  // False when the face detector cannot run (models missing or no TensorFlow Lite).
  bool isAvailable() const;

  // Faces with landmarks, in the detector's order (largest score first).
  std::vector<FaceObservation> detect(const QImage& image) const;
  std::vector<FaceObservation> detect(const QString& filePath, QString* error = nullptr) const;
  // `withLandmarks` false: boxes and confidences only (cheaper).
  std::vector<FaceObservation> detectRgb(const cv::Mat& rgb, bool withLandmarks = true) const;

 private:
  struct Private;
  std::unique_ptr<Private> d;
};

}  // namespace vision
