#include "analysis/vision/VisionRecognition.h"

#include <QFileInfo>
#include <algorithm>

#include "analysis/vision/ClassificationMark.h"

namespace VisionRecognition {

int workerCount(qsizetype n, int c) {
  if (n < 100) return 4;
  if (n < 1000) return std::clamp(c, 4, 8);
  return std::clamp(c, 6, 12);
}

VisionRecognitionResult makeResult(const QString& filePath, const std::vector<vision::ClassificationObservation>& classifications,
                                   const std::vector<vision::TextObservation>& texts, qint64 pixelWidth,
                                   qint64 pixelHeight, QSize seenSize) {
  VisionRecognitionResult r;
  r.fileName = QFileInfo(filePath).fileName();
  r.filePath = filePath;
  double sum = 0;
  const size_t considered = std::min<size_t>(classifications.size(), kConsideredClassifications);
  for (size_t i = 0; i < considered; ++i) {
    const auto& c = classifications[i];
    if (!(c.confidence > kMinConfidence)) continue;
    r.sceneClassification << c.identifier;
    r.recognizedObjects << c.identifier;
    sum += c.confidence;
  }
  for (const auto& t : texts)
    if (!t.string.isEmpty()) r.recognizedText << t.string;
  const qsizetype entries = r.recognizedObjects.size() + r.sceneClassification.size();
  r.confidence = entries > 0 ? sum / double(entries) : 0;
  r.pixelWidth = pixelWidth;
  r.pixelHeight = pixelHeight;
  const bool seen = !seenSize.isEmpty();
  r.classificationMark = VisionClassificationEngine::shared().classificationMark(
      r.recognizedObjects, r.sceneClassification, seen ? seenSize.width() : pixelWidth, seen ? seenSize.height() : pixelHeight);
  return r;
}

}  // namespace VisionRecognition
