#include "platform/vision/VisionAnalyzer.h"

#include "platform/vision/BodyPoseDetector.h"
#include "platform/vision/FaceLandmarkDetector.h"
#include "platform/vision/SceneClassifier.h"
#include "platform/vision/TextRecognizer.h"
#include "platform/vision/VisionSupport.h"

namespace vision {

namespace {
// The working picture of a combined request: enough for text in photos and
// for every detector (they scale down further themselves).
constexpr int kWorkingSide = 2048;

// One picture's pictures and buffers, freed on this worker, go back to the
// system once its analysis is done (a folder's index run reuses them).
struct AnalysisMemoryGuard {
  AnalysisMemoryGuard() = default;
  AnalysisMemoryGuard(const AnalysisMemoryGuard&) = delete;
  AnalysisMemoryGuard& operator=(const AnalysisMemoryGuard&) = delete;
  ~AnalysisMemoryGuard() {
    if (!detail::batchRunning()) detail::returnFreedMemory();
  }
};
}  // namespace

VisionAnalyzer::Analysis VisionAnalyzer::analyze(QImage image, unsigned requests, std::optional<bool> cameraMetadata,
                                                 const std::atomic<bool>* cancel) {
  const AnalysisMemoryGuard memory;  // the last to go
  Analysis a;
  const auto stopped = [cancel] { return cancel && cancel->load(std::memory_order_relaxed); };
  if (image.isNull() || !requests || stopped()) return a;
  const cv::Mat rgb = detail::toRgbMat(image, kWorkingSide);
  // A picture within the working size is all in `rgb`: one handed over
  // goes now instead of staying beside it through every step.
  const bool working = std::max(image.width(), image.height()) <= kWorkingSide;
  if (working) image = QImage();
  const bool classify = requests & classification;
  SceneEvidence evidence;
  evidence.cameraMetadata = cameraMetadata;
  if (requests & text) {
    // The text service's own preparation of the picture: the same lines as
    // a text request alone (a panorama strip would lose its letters at the
    // working size). A picture within the working size is those very
    // pixels, read without a second copy of them.
    a.texts = working ? TextRecognizer::shared().recognizeRgb(rgb, cancel) : TextRecognizer::shared().recognize(image, cancel);
    evidence.texts = a.texts;
    // The reading's freed pages go back before the networks take theirs.
    if (!detail::batchRunning()) detail::returnFreedMemory();
  }
  if (stopped()) return a;
  if (requests & faceLandmarks) {
    a.faces = FaceLandmarkDetector::shared().detectRgb(rgb, true);
    evidence.faces = a.faces;
    if (stopped()) return a;
  }
  // The object detector runs once: its person boxes lead the pose
  // detector to people small in the frame, its objects name the scene.
  if ((requests & bodyPose) || classify) {
    evidence.objects = SceneClassifier::shared().detectObjects(rgb);
    if (stopped()) return a;
  }
  if (requests & bodyPose) {
    a.bodies = BodyPoseDetector::shared().detectRgb(rgb, evidence.objects->people);
    evidence.bodies = a.bodies;
    if (stopped()) return a;
  }
  if (classify) {
    // What the classifier would otherwise look for itself, found the same
    // way here, one step at a time, so that a cancel stops between them.
    if (!evidence.texts) {
      evidence.texts = TextRecognizer::shared().recognizeRgb(rgb, cancel);
      if (stopped()) return a;
    }
    if (!evidence.faces) {
      evidence.faces = FaceLandmarkDetector::shared().detectRgb(rgb, /*withLandmarks=*/false);
      if (stopped()) return a;
    }
    if (!evidence.bodies) {
      evidence.bodies = BodyPoseDetector::shared().detectRgb(rgb);
      if (stopped()) return a;
    }
    a.classifications = SceneClassifier::shared().classifyRgb(rgb, std::move(evidence));
  }
  return a;
}

VisionAnalyzer::Analysis VisionAnalyzer::analyze(const QString& filePath, unsigned requests, QString* error) {
  auto loaded = detail::loadUpright(
      filePath, [](QSize s) { return std::max(kWorkingSide, TextRecognizer::textSide(s)); }, error);
  if (loaded.image.isNull()) return {};
  return analyze(std::move(loaded.image), requests, loaded.cameraMetadata);
}

}  // namespace vision
