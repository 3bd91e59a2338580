/*
 * Turns what the vision layer reported for one picture into its record, and settles how many
 * workers an index run starts. boundedWorkerCount narrows the result of workerCount by memory.
 * makeResult filters the labels, derives the confidence and asks the shared engine for the mark
 * last, because the engine takes the finished label lists.
 */
#include "analysis/vision/VisionRecognition.h"

#include <QFileInfo>
#include <algorithm>

#include "analysis/vision/ClassificationMark.h"

namespace VisionRecognition {

int workerCount(qsizetype n, int c) {
  return int(std::clamp<qsizetype>(std::min<qsizetype>(n, c), 1, kMaxWorkers));
}

int boundedWorkerCount(qsizetype n, int c, qint64 availableBytes, qint64 workerBytes, qint64 sharedBytes) {
  const int wanted = workerCount(n, c);
  const qint64 budget = availableBytes < 0 ? kRunMemoryBudget : std::min(kRunMemoryBudget, availableBytes / 2);
  if (workerBytes <= 0) return wanted;
  // With 1 GiB available the budget is 512 MiB; 112 MiB shared and 100 MiB per worker leave room
  // for 4. Shared memory above the budget makes this zero or negative, which the clamp lifts to 1.
  const qint64 fit = (budget - sharedBytes) / workerBytes;
  return int(std::clamp<qint64>(fit, 1, wanted));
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
    // Written as a negation so that a NaN confidence is dropped too.
    if (!(c.confidence > kMinConfidence)) continue;
    r.sceneClassification << c.identifier;
    r.recognizedObjects << c.identifier;
    sum += c.confidence;
  }
  for (const auto& t : texts)
    if (!t.string.isEmpty()) r.recognizedText << t.string;
  const qsizetype entries = r.recognizedObjects.size() + r.sceneClassification.size();
  // Two labels kept at 0.8 and 0.4 give 1.2 / 4 = 0.3.
  r.confidence = entries > 0 ? sum / double(entries) : 0;
  r.pixelWidth = pixelWidth;
  r.pixelHeight = pixelHeight;
  const bool seen = !seenSize.isEmpty();
  r.classificationMark = VisionClassificationEngine::shared().classificationMark(
      r.recognizedObjects, r.sceneClassification, seen ? seenSize.width() : pixelWidth, seen ? seenSize.height() : pixelHeight);
  return r;
}

}  // namespace VisionRecognition
