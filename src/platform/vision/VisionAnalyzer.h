#pragma once
#include <QImage>
#include <QString>
#include <atomic>
#include <optional>
#include <vector>

#include "platform/vision/VisionTypes.h"

namespace vision {

// Several requests on one picture, the way the platform's request handler
// performs them together: the picture is prepared once and what one request
// finds (text, faces, bodies) feeds the scene classification instead of being
// found twice. Thread-safe (uses the shared services).
class VisionAnalyzer {
 public:
  enum Request : unsigned {
    classification = 1,
    text = 2,
    bodyPose = 4,
    faceLandmarks = 8,
    all = 15,
  };

  struct Analysis {
    std::vector<ClassificationObservation> classifications;
    std::vector<TextObservation> texts;
    std::vector<BodyPoseObservation> bodies;
    std::vector<FaceObservation> faces;
  };

  // `image` is taken as upright (one moved in is let go as soon as the
  // analysis has its own copy of the pixels); `cameraMetadata` says whether
  // its file names a camera (screenshots do not). Once `*cancel` turns true the
  // analysis stops at its next step (text recognition within its pass) and
  // what it gives is incomplete: callers that cancel look at the flag.
  static Analysis analyze(QImage image, unsigned requests, std::optional<bool> cameraMetadata = std::nullopt,
                          const std::atomic<bool>* cancel = nullptr);
  // The file's upright picture; on an unreadable file nothing is found and
  // `error` (when given) says why.
  static Analysis analyze(const QString& filePath, unsigned requests, QString* error = nullptr);
};

}  // namespace vision
