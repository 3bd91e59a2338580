#pragma once
#include <QSize>
#include <QString>
#include <vector>

#include "analysis/vision/VisionRecords.h"
#include "platform/vision/VisionTypes.h"

// The rules that turn what the vision layer saw in one picture into its
// VisionRecognitionResult, and the size of an index run.
namespace VisionRecognition {

// Only the first ten classifications are looked at; of those, the ones with a
// confidence above 0.2 are kept.
constexpr int kConsideredClassifications = 10;
constexpr float kMinConfidence = 0.2f;
// Pictures are analysed at most this size on their long side.
constexpr int kMaxPixelSize = 2048;

// Workers of an index run: one per processor the run may use (more would
// only share the cores and hold every picture back), at most 12 and at most
// one per picture; at least one.
constexpr int kMaxWorkers = 12;
int workerCount(qsizetype imageCount, int processorCount);

// An index run may take this much memory at its peak (a laptop of 8-16 GB
// stays usable beside it), and at most half of what the machine has
// available.
constexpr qint64 kRunMemoryBudget = 1LL << 30;

// workerCount, bounded by memory: `sharedBytes` of the budget go to what all
// workers share, `workerBytes` to each worker. `availableBytes` below 0:
// unknown, the budget alone bounds. At least one worker.
int boundedWorkerCount(qsizetype imageCount, int processorCount, qint64 availableBytes, qint64 workerBytes,
                       qint64 sharedBytes);

// The record of one picture: kept labels as both objects and scene, text in
// the order found, confidence = sum of the kept confidences / (objects +
// scene), i.e. half their mean; the MARK label from the shared engine, given
// `seenSize` (the upright size; empty: the stored one).
VisionRecognitionResult makeResult(const QString& filePath, const std::vector<vision::ClassificationObservation>& classifications,
                                   const std::vector<vision::TextObservation>& texts, qint64 pixelWidth,
                                   qint64 pixelHeight, QSize seenSize = {});

}  // namespace VisionRecognition
