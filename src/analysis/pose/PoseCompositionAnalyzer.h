#pragma once
#include <QImage>
#include <QReadWriteLock>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "analysis/pose/PoseJointLines.h"
#include "analysis/pose/PoseQualityEvaluator.h"
#include "analysis/pose/PoseRecords.h"
#include "platform/CancelToken.h"
#include "platform/vision/VisionTypes.h"

namespace Background {
class OwnedPool;
}

class QObject;

// Finds the people in one image file: body-pose detection on the upright
// picture, the quality filter, nineteen joints per person. Detections run one
// at a time on the analyzer's own thread; answers come back on the main
// thread. Results are kept for the life of the process, per file (path, size
// and modification time), so an edited or different file of the same name is
// analysed afresh.
//
// When the image is classed as people ("MARK_PEOPLE", "MARK_PEOPLE_SCREENSHOT",
// "MARK_PEOPLE_PORTRAIT") and nobody, or nobody with a clear stand/sit, is
// found, the upright picture turned by 180° is tried once and its joints are
// mapped back with (1 − x, 1 − y).
class PoseCompositionAnalyzer {
 public:
  using Completion = std::function<void(const std::optional<PoseCompositionResult>&)>;
  // People in an upright picture; a non-empty `error` means the detector failed.
  using Detector = std::function<std::vector<vision::BodyPoseObservation>(const QImage& upright, QString* error)>;

  // The one process-wide analyzer (the local body-pose model), never destroyed.
  static PoseCompositionAnalyzer& shared();
  explicit PoseCompositionAnalyzer(Detector detector);
  ~PoseCompositionAnalyzer();  // waits for the analysis in progress
  PoseCompositionAnalyzer(const PoseCompositionAnalyzer&) = delete;
  PoseCompositionAnalyzer& operator=(const PoseCompositionAnalyzer&) = delete;

  // Returns at once. `completion` runs exactly once on the main thread (unless
  // `context` is destroyed first) with the result, or nothing when nobody was
  // found. The Vision tags are accepted and do not change the result. A
  // cancelled request is not answered: one still queued never starts, a
  // running one stops at its next step.
  void analyze(const QString& imagePath, const std::optional<QStringList>& visionTags,
               const std::optional<QString>& classificationLabel, Completion completion,
               const QObject* context = nullptr, const CancelToken& cancel = {});

  // The cached result for the file as it is on disk now.
  std::optional<PoseCompositionResult> cachedResult(const QString& imagePath) const;
  // What identifies a file in the cache: absolute path, size and modification time.
  static QString cacheKey(const QString& imagePath);

  // The preview's joint table of one person (see PoseCompositionLogger).
  static std::optional<QStringList> describeJoints(const PosePerson& person) {
    return PoseCompositionLogger::describeJoints(person);
  }

  // The pieces of one analysis, usable on their own.
  // The file's picture with its orientation applied; logs and gives a null image on failure.
  static QImage loadImage(const QString& imagePath);
  static QImage rotateImage180(QImage image);
  // One detection pass on the upright picture (turned by 180° when asked;
  // one handed over is turned in place).
  std::optional<PoseCompositionResult> detectPoses(QImage upright, const QString& fileName, bool rotated180) const;
  // The people of the kept observations; logs one shot-size and one action line each.
  static std::optional<PoseCompositionResult> buildResult(const QString& fileName,
                                                         const std::vector<PoseQualityEvaluator::Kept>& kept,
                                                         bool rotated180);
  static bool shouldRetryRotated(const std::optional<PoseCompositionResult>& result,
                                 const std::optional<QString>& classificationLabel);

 private:
  // `answer` posts to the main thread itself.
  void runAnalysis(const QString& imagePath, const QString& key, const std::optional<QString>& label,
                   const Completion& answer, const CancelToken& cancel);
  void store(const QString& key, const PoseCompositionResult& result);
  std::optional<PoseCompositionResult> lookup(const QString& key) const;

  Detector m_detector;
  PoseQualityEvaluator m_evaluator;
  std::unique_ptr<Background::OwnedPool> m_processingQueue;  // one thread: analyses run in submission order
  // The file's cache key (a stat) and the cache look-up, in submission order:
  // never on the GUI thread, never behind an analysis.
  std::unique_ptr<Background::OwnedPool> m_keyLane;
  mutable QReadWriteLock m_cacheLock;
  std::map<QString, PoseCompositionResult> m_resultCache;
};
