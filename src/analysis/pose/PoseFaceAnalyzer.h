#pragma once
#include <QImage>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "analysis/pose/FaceAnalysis.h"
#include "platform/CancelToken.h"
#include "platform/vision/VisionTypes.h"

namespace Background {
class OwnedPool;
}

// Faces of one image file: box, head angles and landmark regions, reported to
// the log. Detections run one at a time on the analyzer's own thread; there is
// no cache.
class PoseFaceAnalyzer {
 public:
  // (file name, faces); nothing when the file could not be read or the detector failed.
  using Answer = std::optional<std::pair<QString, std::vector<FaceObservation>>>;
  // Runs on the analyzer's thread: callers hop to the main thread themselves.
  using Completion = std::function<void(const Answer&)>;
  // Faces of an upright picture; a non-empty `error` means the detector failed.
  using Detector = std::function<std::vector<vision::FaceObservation>(const QImage& upright, QString* error)>;

  static PoseFaceAnalyzer& shared();  // the local face models, never destroyed
  explicit PoseFaceAnalyzer(Detector detector);
  virtual ~PoseFaceAnalyzer();  // waits for the analysis in progress
  PoseFaceAnalyzer(const PoseFaceAnalyzer&) = delete;
  PoseFaceAnalyzer& operator=(const PoseFaceAnalyzer&) = delete;

  // Returns at once; `completion` is called exactly once, unless the request
  // is cancelled: one still queued never starts, a running one stops at its
  // next step, and neither is answered.
  virtual void analyzeFaces(const QString& imagePath, Completion completion, const CancelToken& cancel = {});

  // The preview's lines for the first face (see FaceAnalysis::describeFaces).
  static std::optional<QStringList> describeFaces(const std::vector<FaceObservation>& faces) {
    return FaceAnalysis::describeFaces(faces);
  }
  static void logReport(const QString& fileName, const std::vector<FaceObservation>& faces);
  // The file's upright picture; logs and gives a null image on failure.
  static QImage loadImage(const QString& imagePath);

 protected:
  void detectFaces(const QString& imagePath, const Completion& completion, const CancelToken& cancel) const;

 private:
  Detector m_detector;
  std::unique_ptr<Background::OwnedPool> m_processingQueue;
};
