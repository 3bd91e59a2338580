/*
 * Finds the people in a picture, keeps those that pass the quality check and caches the result per
 * file state. analyze() computes the key and looks in the cache on one pool, and on a miss hands
 * over to a second pool, where runAnalysis() loads, detects, may retry upside down, stores and
 * answers. Cancelling is checked between the steps and ends the request without an answer. The
 * cache is shared between threads behind a read-write lock, and results are copied in and out of
 * it.
 */
#include "analysis/pose/PoseCompositionAnalyzer.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include "analysis/pose/CompositionShot.h"
#include "analysis/pose/PoseActionRules.h"
#include "analysis/pose/PoseAnalysisInput.h"
#include "analysis/pose/PoseValueLevel1.h"
#include "platform/Background.h"
#include "platform/Blocking.h"
#include "platform/Log.h"
#include "platform/WorkerPools.h"
#include "platform/vision/BodyPoseDetector.h"

namespace {
const QString kCompositionPrefix = QStringLiteral("POSE_COMPOSITION - ");

bool isPeopleLabel(const QString& label) {
  return label == QLatin1String("MARK_PEOPLE") || label == QLatin1String("MARK_PEOPLE_SCREENSHOT") ||
         label == QLatin1String("MARK_PEOPLE_PORTRAIT");
}

// Runs the completion on the main thread, unless its context is gone by then.
class Answer {
 public:
  // The context is handed to the delivery at once, while the request is being made, and is not
  // touched again by the analysis itself.
  Answer(PoseCompositionAnalyzer::Completion completion, const QObject* context)
      : m_completion(std::move(completion)), m_deliver(context) {}
  void operator()(const std::optional<PoseCompositionResult>& result) const {
    // The completion and the result are captured by copy, because the delivered call can run after
    // this object is gone. An empty completion is allowed and skipped.
    m_deliver([c = m_completion, result] {
      if (c) c(result);
    });
  }

 private:
  PoseCompositionAnalyzer::Completion m_completion;
  Background::Delivery m_deliver;
};
}  // namespace

PoseCompositionAnalyzer& PoseCompositionAnalyzer::shared() {
  // The static holds a pointer, so the instance is made once on first use and no destructor runs
  // for it at exit.
  static auto* instance = [] {
    auto* analyzer = new PoseCompositionAnalyzer(
        installedDetector(&vision::BodyPoseDetector::shared, QStringLiteral("人体姿态模型未安装")));
    // Never destroyed: a detection still running as the process ends would
    // use the vision library after its own teardown.
    WorkerPools::adopt(analyzer->m_keyLane->get(), WorkerPools::Queued::drop);
    WorkerPools::adopt(analyzer->m_processingQueue->get(), WorkerPools::Queued::drop);
    return analyzer;
  }();
  return *instance;
}

// The keys have a pool of their own so that a request the cache can answer does not wait behind a
// running detection.
PoseCompositionAnalyzer::PoseCompositionAnalyzer(Detector detector)
    : m_detector(std::move(detector)),
      m_processingQueue(std::make_unique<Background::OwnedPool>(1, "PoseComposition")),
      m_keyLane(std::make_unique<Background::OwnedPool>(1, "PoseCacheKey")) {}

// Analyses already asked for still run (and fill the cache) before it goes.
PoseCompositionAnalyzer::~PoseCompositionAnalyzer() {
  // The key lane must be drained first: its tasks post to the processing queue, and waiting the
  // other way round could leave work added after the wait.
  m_keyLane->waitForDone();
  m_processingQueue->waitForDone();
}

// Path, size and modification time each take a line, so an edited file gets a new key and its old
// result is no longer found. Cleaning the path lets "/a/x/../b.jpg" and "/a/b.jpg" share a key. A
// missing file has -1 as its size. Reading these attributes can block, hence the assertion.
QString PoseCompositionAnalyzer::cacheKey(const QString& imagePath) {
  Blocking::assertAllowed("PoseCompositionAnalyzer::cacheKey");
  const QFileInfo info(imagePath);
  return QDir::cleanPath(info.absoluteFilePath()) + QLatin1Char('\n') + QString::number(info.exists() ? info.size() : -1) +
         QLatin1Char('\n') + QString::number(info.lastModified().toMSecsSinceEpoch());
}

// Gives a copy, so the caller holds nothing that a later store() could change once the lock is
// released.
std::optional<PoseCompositionResult> PoseCompositionAnalyzer::lookup(const QString& key) const {
  QReadLocker lock(&m_cacheLock);
  auto it = m_resultCache.find(key);
  if (it == m_resultCache.end()) return std::nullopt;
  return it->second;
}

// A second result for the same key replaces the first.
void PoseCompositionAnalyzer::store(const QString& key, const PoseCompositionResult& result) {
  QWriteLocker lock(&m_cacheLock);
  m_resultCache.insert_or_assign(key, result);
}

// Works out the key on the calling thread, so the rule about blocking in cacheKey() applies to the
// caller too.
std::optional<PoseCompositionResult> PoseCompositionAnalyzer::cachedResult(const QString& imagePath) const {
  return lookup(cacheKey(imagePath));
}

void PoseCompositionAnalyzer::analyze(const QString& imagePath, const std::optional<QStringList>&,
                                      const std::optional<QString>& classificationLabel, Completion completion,
                                      const QObject* context, const CancelToken& cancel) {
  // A context destroyed while waiting: nobody is answered, but the result is still cached.
  Background::post(m_keyLane->get(), [this, imagePath, classificationLabel,
                                     answer = Answer(std::move(completion), context), cancel] {
    if (cancel.isCancelled()) return;
    const QString key = cacheKey(imagePath);
    // A stored result is used whatever the label of this request, since the label is not part of
    // the key.
    if (const auto cached = lookup(key)) {
      Log::line(kCompositionPrefix + QFileInfo(imagePath).fileName() + QStringLiteral(": 使用缓存结果"));
      answer(cached);
      return;
    }
    // During shutdown no new detection is queued and the request ends without an answer; cached
    // results are still given above.
    if (WorkerPools::isShuttingDown()) return;
    Background::post(m_processingQueue->get(), [this, imagePath, key, classificationLabel, answer, cancel] {
      // Checked again because the request may have waited here behind other detections.
      if (!cancel.isCancelled()) runAnalysis(imagePath, key, classificationLabel, answer, cancel);
    });
  });
}

// Runs on the processing queue. The key was worked out beforehand and is passed along, so the
// result is stored under the file state seen at that time.
void PoseCompositionAnalyzer::runAnalysis(const QString& imagePath, const QString& key, const std::optional<QString>& label,
                                          const Completion& answer, const CancelToken& cancel) {
  const QString fileName = QFileInfo(imagePath).fileName();
  QImage upright = loadUprightForAnalysis(imagePath, kCompositionPrefix, cancel.flag());
  // Must come before the null test: a cancelled load also gives a null image, and that must not be
  // answered as a failure.
  if (cancel.isCancelled()) return;
  if (upright.isNull()) {
    answer(lookup(key));
    return;
  }
  // Passing the image by value shares its pixels, so the upright picture stays available for a
  // second look.
  std::optional<PoseCompositionResult> result = detectPoses(upright, fileName, false);
  // The turned result replaces the first when it finds anyone, even if those poses are unclear
  // too. If it finds nobody, the first result stands.
  if (shouldRetryRotated(result, label)) {
    // Leaves without storing, so a first look still awaiting its retry is not cached as the final
    // result.
    if (cancel.isCancelled()) return;
    // The last look at the upright picture: it is turned in place, not
    // beside a turned copy of itself.
    if (auto turned = detectPoses(std::move(upright), fileName, true)) result = std::move(turned);
  }
  // Stored before the last cancel check, so finished work serves the next request even when this
  // one is no longer wanted.
  if (result) store(key, *result);
  if (cancel.isCancelled()) return;
  // Nobody found: what another request for the same file wrote meanwhile, or nothing.
  answer(result ? result : lookup(key));
}

QImage PoseCompositionAnalyzer::loadImage(const QString& imagePath) { return loadUprightForAnalysis(imagePath, kCompositionPrefix); }

// Takes the image by value so a caller can move it in. If someone else still shares the pixels,
// the flip works on a copy.
QImage PoseCompositionAnalyzer::rotateImage180(QImage image) {
  if (image.isNull()) return {};
  // Both ways flipped is the half turn; done in place on a picture no one else holds.
  return std::move(image).mirrored(true, true);
}

// One pass over the picture. A null image, a detector error, no observations and none kept by the
// quality check all end as nothing, so the caller can treat them alike.
std::optional<PoseCompositionResult> PoseCompositionAnalyzer::detectPoses(QImage upright, const QString& fileName,
                                                                          bool rotated180) const {
  const QImage picture = rotated180 ? rotateImage180(std::move(upright)) : std::move(upright);
  if (picture.isNull()) return std::nullopt;
  QString error;
  const auto observations = m_detector(picture, &error);
  if (!error.isEmpty()) {
    // Only the upright pass logs its failures, so a retry does not repeat the message for the same
    // file.
    if (!rotated180) Log::line(kCompositionPrefix + QStringLiteral("检测失败: ") + error);
    return std::nullopt;
  }
  if (observations.empty()) return std::nullopt;
  const auto kept = m_evaluator.filter(observations, poseJointOrder());
  if (kept.empty()) {
    if (!rotated180) Log::line(kCompositionPrefix + QStringLiteral("质量评估后无有效人体"));
    return std::nullopt;
  }
  return buildResult(fileName, kept, rotated180);
}

// Builds the persons first and then logs a shot and an action for each. Those two are only logged;
// they are not part of the result.
std::optional<PoseCompositionResult> PoseCompositionAnalyzer::buildResult(
    const QString& fileName, const std::vector<PoseQualityEvaluator::Kept>& kept, bool rotated180) {
  PoseCompositionResult result;
  result.fileName = fileName;
  for (size_t rank = 0; rank < kept.size(); ++rank) {
    const auto& k = kept[rank];
    PosePerson person;
    person.id = int(rank);
    for (auto joint : poseJointOrder()) {
      // A joint that was not found still gets an entry, with no location and confidence 0, so each
      // person lists the same joints in the same order.
      PoseJointCoordinate c{storedJointName(joint), std::nullopt, 0};
      if (const auto p = k.observation.point(joint); p && p->confidence > 0) {
        // Points found in the turned picture are mapped back to the upright one: (0.2, 0.3)
        // becomes (0.8, 0.7). The bounding box below is computed from these mapped points.
        c.location = rotated180 ? QPointF(1.0 - p->location.x(), 1.0 - p->location.y()) : p->location;
        c.confidence = p->confidence;
      }
      person.joints.push_back(c);
    }
    person.boundingBox = jointBoundingBox(person.joints);
    person.confidence = k.observation.confidence;
    person.qualityMetrics = k.metrics;
    result.persons.push_back(std::move(person));
  }
  if (result.persons.empty()) return std::nullopt;

  const QString pass = rotated180 ? QStringLiteral("[旋转180度] ") : QString();
  for (size_t p = 0; p < result.persons.size(); ++p) {
    const QString who = result.persons.size() == 1 ? QString() : QStringLiteral("Person[%1]").arg(p);
    // Both estimators judge just the first person of a list, so each person is handed over in a
    // list of one.
    const std::vector<PosePerson> one{result.persons[p]};
    const auto shot = CompositionShots::estimate(fileName, one);
    Log::line(QStringLiteral("POSE_COMPOSITION_SHOT - ") + fileName + QLatin1Char(' ') + who + QStringLiteral(": ") + pass +
              (shot ? CompositionShots::label(*shot) : QStringLiteral("UNKNOWN")));
    const auto rule = PoseActionRuleDefinition::rule(PoseActions::classify(one));
    Log::line(QStringLiteral("POSE_COMPOSITION_ACTION - ") + fileName + QLatin1Char(' ') + who + QStringLiteral(": ") + pass +
              (rule ? rule->displayName : QString()));
  }
  return result;
}

// The second detection is reserved for pictures labelled as people. For those, finding nobody is
// reason enough to retry, and so is a result in which no pose was recognised.
bool PoseCompositionAnalyzer::shouldRetryRotated(const std::optional<PoseCompositionResult>& result,
                                                 const std::optional<QString>& classificationLabel) {
  if (!classificationLabel || !isPeopleLabel(*classificationLabel)) return false;
  if (!result || result->persons.empty()) return true;
  for (const auto& person : result->persons)
    if (PoseValueLevel1Estimator::estimate(person).pose != PoseValueLevel1Pose::diverse) return false;
  return true;
}
