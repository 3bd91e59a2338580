// The pose analyzer: quality filter, result records and log lines, the 180°
// retry on the upright picture, the per-file cache, and one real photo stored
// with EXIF orientation 6 run through the local vision layer.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QPainter>
#include <QSemaphore>
#include <QTransform>
#include <atomic>

#include "HeldFiles.h"
#include "TestSupport.h"
#include "analysis/pose/CompositionShot.h"
#include "analysis/pose/PoseCompositionAnalyzer.h"
#include "analysis/pose/PoseFaceAnalyzer.h"
#include "analysis/pose/PoseValueLevel2.h"
#include "platform/Dispatch.h"
#include "platform/ImageMetadataWriter.h"
#include "platform/ImageSource.h"
#include "platform/vision/BodyPoseDetector.h"
#include "platform/vision/FaceLandmarkDetector.h"

using vision::BodyJoint;
using vision::BodyPoseObservation;
namespace N = PoseJointName;

namespace {

// `count` joints in the analyzer's order: the first at (0, 0), the second at
// `far`, the rest at (0, 0), all with `confidence`.
BodyPoseObservation observation(int count, QPointF far, float confidence, float personConfidence = 0.9f) {
  BodyPoseObservation o;
  o.confidence = personConfidence;
  // With one joint at `far` and the others at the origin, the box diagonal is simply the length of
  // `far`, so a test can choose the spread directly. `count` indexes the joint order and must not
  // go past its nineteen entries.
  for (int i = 0; i < count; ++i) o.joints[poseJointOrder()[size_t(i)]] = {i == 1 ? far : QPointF(0, 0), confidence};
  return o;
}

// A standing figure in y-up coordinates, offset by `dx`.
BodyPoseObservation standing(double dx = 0, float confidence = 0.9f) {
  BodyPoseObservation o;
  o.confidence = confidence;
  // Heights run from 0.1 at the ankles to 0.9 at the nose, which gives the box height of 0.8
  // expected below. `dx` moves x alone, so two figures side by side keep the same pose.
  auto set = [&](BodyJoint j, double x, double y) { o.joints[j] = {QPointF(x + dx, y), confidence}; };
  set(BodyJoint::nose, 0.5, 0.9);
  set(BodyJoint::neck, 0.5, 0.8);
  set(BodyJoint::leftShoulder, 0.55, 0.8);
  set(BodyJoint::rightShoulder, 0.45, 0.8);
  set(BodyJoint::root, 0.5, 0.5);
  set(BodyJoint::leftHip, 0.53, 0.5);
  set(BodyJoint::rightHip, 0.47, 0.5);
  set(BodyJoint::leftKnee, 0.53, 0.3);
  set(BodyJoint::rightKnee, 0.47, 0.3);
  set(BodyJoint::leftAnkle, 0.53, 0.1);
  set(BodyJoint::rightAnkle, 0.47, 0.1);
  return o;
}

// Matches from the start of the line, so a prefix that includes the file name and the turned mark
// counts just those lines.
int countLines(const TestSupport::LogCapture& log, const QString& prefix) {
  int n = 0;
  for (const QString& l : log.lines()) n += l.startsWith(prefix) ? 1 : 0;
  return n;
}

// Waits for the one answer of an analysis.
struct Answer {
  // Kept apart from `result`, because an analysis that finds nobody also answers, with an empty
  // result.
  bool arrived = false;
  int calls = 0;
  std::optional<PoseCompositionResult> result;
};
Answer analyzeAndWait(PoseCompositionAnalyzer& analyzer, const QString& path, std::optional<QString> label = std::nullopt) {
  // The callback shares ownership of the answer. If the wait times out and this function returns,
  // a late call still writes to live memory. The timeout is only an EXPECT, so the caller then
  // gets an Answer with `arrived` false.
  auto answer = std::make_shared<Answer>();
  analyzer.analyze(path, std::nullopt, label, [answer](const std::optional<PoseCompositionResult>& r) {
    EXPECT_TRUE(Dispatch::isMainThread());
    answer->arrived = true;
    ++answer->calls;
    answer->result = r;
  });
  EXPECT_TRUE(TestSupport::waitUntil([&] { return answer->arrived; }, 60000));
  TestSupport::spin(20);  // a second answer would show here
  return *answer;
}

// A small photo-like file: grey with a red mark in the upright picture's top-left.
QImage markedPicture() {
  // The sides differ so that a forgotten quarter turn shows in the size. The mark covers pixels 10
  // to 49 both ways, so its centre is at 30 / 300 = 0.1 across and 1 - 30 / 200 = 0.85 up.
  QImage img(300, 200, QImage::Format_RGB32);
  img.fill(QColor(120, 120, 120));
  QPainter(&img).fillRect(QRect(10, 10, 40, 40), Qt::red);
  return img;
}
QString writeJpeg(const QString& path, const QImage& stored, int orientation) {
  EXPECT_TRUE(stored.save(path, "JPEG", 95));
  // The tag goes into the saved file without turning its pixels, so the caller passes an image
  // that is already turned the opposite way. Orientation 1 is the untagged case.
  if (orientation != 1) {
    EXPECT_TRUE(ImageMetadataWriter::writeOrientation(path, orientation));
  }
  return path;
}
// Where the red mark is, in y-up normalised coordinates; none without one.
std::optional<QPointF> redMark(const QImage& img) {
  double sx = 0, sy = 0;
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      // JPEG changes colours slightly, so red is recognised by a range and not by equality. The
      // grey of 120 fails the first test.
      const QColor c = img.pixelColor(x, y);
      if (c.red() > 200 && c.green() < 80 && c.blue() < 80) sx += x, sy += y, ++n;
    }
  // Without this a picture with no mark would divide by zero below.
  if (!n) return std::nullopt;
  // The 0.5 moves from pixel index to pixel centre, and the subtraction turns rows counted
  // downward into a y that grows upward, as the joints use.
  return QPointF((sx / n + 0.5) / img.width(), 1.0 - (sy / n + 0.5) / img.height());
}

}  // namespace

// ---- quality filter

TEST(PoseQuality, MetricsAndScoreConstants) {
  // Root and neck are 0.3 and 0.4 apart, so the diagonal is 0.5 and the mean confidence (0.5 +
  // 1.0) / 2 = 0.75. Counting the nose would raise the number to 3 and stretch the diagonal past
  // 1.1.
  BodyPoseObservation o;
  o.joints[BodyJoint::root] = {QPointF(0.1, 0.1), 0.5f};
  o.joints[BodyJoint::neck] = {QPointF(0.4, 0.5), 1.0f};
  o.joints[BodyJoint::nose] = {QPointF(0.9, 0.9), 0.0f};  // not counted
  const auto m = PoseQualityEvaluator::metrics(o, poseJointOrder());
  ASSERT_TRUE(m);
  EXPECT_EQ(m->detectedJointCount, 2);
  EXPECT_DOUBLE_EQ(m->distributionScale, 0.5);
  EXPECT_FLOAT_EQ(m->averageConfidence, 0.75f);
  // An observation without joints has no metrics at all, which is different from metrics of zero.
  EXPECT_FALSE(PoseQualityEvaluator::metrics(BodyPoseObservation{}, poseJointOrder()));

  // 0.4 × n/19 + 0.3 × min(scale/1.414, 1) + 0.3 × confidence.
  EXPECT_NEAR(PoseQualityEvaluator::score({19, 1.414, 1.0f}), 1.0, 1e-12);
  // A spread beyond 1.414 is capped and earns no more than the full 0.3.
  EXPECT_NEAR(PoseQualityEvaluator::score({19, 2.0, 1.0f}), 1.0, 1e-12);
  // 0.4 for all nineteen joints, 0.3 × 0.5 for half the diagonal and 0.3 × 0.5 for the confidence
  // make 0.7.
  EXPECT_NEAR(PoseQualityEvaluator::score({19, 0.707, 0.5f}), 0.7, 1e-12);
  EXPECT_NEAR(PoseQualityEvaluator::score({1, 0.0, 0.0f}), 0.4 / 19, 1e-12);
  EXPECT_NEAR(PoseQualityEvaluator::score({19, std::sqrt(2.0), 1.0f}), 1.0, 1e-12);  // √2 is past 1.414
}

TEST(PoseQuality, KeepsPeopleWithinSixTenthsOfTheBest) {
  PoseQualityEvaluator evaluator;
  EXPECT_DOUBLE_EQ(evaluator.qualityThreshold, 0.6);
  const double d = 1.414;  // diagonal length for a spread share s: s × 1.414
  // Splits a diagonal of share × 1.414 evenly over x and y. A share of 0.5 gives a point about
  // 0.707 from the origin, which score() turns back into 0.5.
  auto at = [&](double share) { return QPointF(share * d / std::sqrt(2.0), share * d / std::sqrt(2.0)); };
  const auto best = observation(19, QPointF(1, 1), 1.0f);          // score 1.0
  // 0.4 + 0.3 × 0.25 + 0.3 × 0.25 = 0.55. The last argument is the person's own confidence. It
  // plays no part in the score and serves as a name tag to recognise who was kept after sorting.
  const auto weak = observation(19, at(0.25), 0.25f, 0.1f);        // 0.55
  const auto fair = observation(19, at(0.5), 0.3f, 0.2f);          // 0.64
  // 0.4 + 0.111 + 0.09 = 0.601 is just above the limit of 0.6, while a spread share of 0.35 in the
  // next line gives 0.595 and is dropped.
  const auto justOver = observation(19, at(0.37), 0.3f, 0.3f);     // 0.601
  const auto justUnder = observation(19, at(0.35), 0.3f, 0.4f);    // 0.595
  const auto kept = evaluator.filter({weak, justUnder, fair, best, justOver}, poseJointOrder());
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].observation.confidence, 0.9f);  // best first
  EXPECT_EQ(kept[1].observation.confidence, 0.2f);
  EXPECT_EQ(kept[2].observation.confidence, 0.3f);
  EXPECT_EQ(kept[0].metrics.detectedJointCount, 19);
  EXPECT_TRUE(evaluator.filter({}, poseJointOrder()).empty());
  // Equal scores keep the detector's order.
  const auto twins = evaluator.filter({observation(19, at(1), 1.0f, 0.1f), observation(19, at(1), 1.0f, 0.2f)}, poseJointOrder());
  ASSERT_EQ(twins.size(), 2u);
  EXPECT_EQ(twins[0].observation.confidence, 0.1f);
}

// ---- result records and log lines

TEST(PoseAnalyzerResult, NineteenJointsPerPersonAndOneShotAndActionLineEach) {
  // The capture must exist before buildResult() runs, since that call writes the lines compared at
  // the end.
  TestSupport::LogCapture log;
  BodyPoseObservation a = standing(0, 0.9f);
  a.joints[BodyJoint::leftWrist] = {QPointF(0.6, 0.6), 0.0f};  // confidence 0: not located
  const PoseQualityEvaluator evaluator;
  const auto kept = evaluator.filter({a}, poseJointOrder());
  const auto r = PoseCompositionAnalyzer::buildResult("a.jpg", kept, false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->fileName, "a.jpg");
  ASSERT_EQ(r->persons.size(), 1u);
  const PosePerson& p = r->persons[0];
  // A person carries all nineteen joints in order even though the figure has eleven located ones.
  // The rest, the wrist with confidence 0 among them, have no location, so lookups by name with
  // at() succeed for any stored joint.
  ASSERT_EQ(p.joints.size(), 19u);
  for (size_t i = 0; i < 19; ++i) EXPECT_EQ(p.joints[i].name, storedJointName(poseJointOrder()[i]));
  const auto map = p.jointsByName();
  EXPECT_FALSE(map.at(N::leftWrist).location);
  EXPECT_EQ(map.at(N::leftWrist).confidence, 0.f);
  EXPECT_EQ(*map.at(N::neck).location, QPointF(0.5, 0.8));
  ASSERT_TRUE(p.boundingBox);
  EXPECT_NEAR(p.boundingBox->y(), 0.1, 1e-12);
  EXPECT_NEAR(p.boundingBox->height(), 0.8, 1e-12);
  EXPECT_TRUE(p.qualityMetrics);
  // Comparing the whole log proves one shot line and one action line and nothing else. A lone
  // person is written without an index.
  EXPECT_EQ(log.lines(), (QStringList{"POSE_COMPOSITION_SHOT - a.jpg : 全远景VLS", "POSE_COMPOSITION_ACTION - a.jpg : 多样混合 Diverse"}));

  // Two people, turned pass: positions named, joints mapped back with (1 − x, 1 − y).
  log.clear();
  // Confidence 0.9 against 0.8 puts the unshifted figure first, so persons[0] is known below. With
  // two people the lines carry Person[n].
  const auto two = PoseCompositionAnalyzer::buildResult("b.jpg", evaluator.filter({standing(0), standing(-0.3, 0.8f)}, poseJointOrder()), true);
  ASSERT_TRUE(two);
  ASSERT_EQ(two->persons.size(), 2u);
  EXPECT_EQ(two->persons[1].id, 1);
  // The neck goes in at (0.5, 0.8) and comes back at (0.5, 0.2). As x 0.5 mirrors onto itself, it
  // is y that shows the mapping here.
  const QPointF neck = *two->persons[0].jointsByName().at(N::neck).location;
  EXPECT_NEAR(neck.x(), 0.5, 1e-12);
  EXPECT_NEAR(neck.y(), 0.2, 1e-12);
  EXPECT_TRUE(log.contains("POSE_COMPOSITION_SHOT - b.jpg Person[0]: [旋转180度] 全远景VLS"));
  EXPECT_TRUE(log.contains("POSE_COMPOSITION_ACTION - b.jpg Person[1]: [旋转180度] 多样混合 Diverse"));
}

TEST(PoseAnalyzerResult, RetryRotatedOnlyForPeopleLabels) {
  PoseCompositionResult standingResult;
  // Taken from a real buildResult() because the retry depends on the pose found in the joints.
  // This same figure logs the action Diverse above and is still not retried, so that action is not
  // what decides.
  standingResult.persons = {PoseCompositionAnalyzer::buildResult("a", PoseQualityEvaluator().filter({standing()}, poseJointOrder()), false)->persons[0]};
  PoseCompositionResult diverseResult;
  diverseResult.persons = {PosePerson{}};
  struct Row {
    std::optional<QString> label;
    std::optional<PoseCompositionResult> result;
    bool want;
  };
  // The label is decisive first: MARK_PEOPLE_GROUP is refused even with no result, so a test on
  // the prefix alone would be wrong, and lower case does not match. With an accepted label the
  // retry runs when there is no result, no person, or a person without joints, but not when
  // somebody is found standing.
  const std::vector<Row> rows = {
      {QString("MARK_PEOPLE_PORTRAIT"), std::nullopt, true},
      {QString("MARK_PEOPLE"), diverseResult, true},
      {QString("MARK_PEOPLE_SCREENSHOT"), PoseCompositionResult{}, true},
      {QString("MARK_PEOPLE"), standingResult, false},
      {QString("MARK_PEOPLE_GROUP"), std::nullopt, false},
      {QString("MARK_DIVERSE_PEOPLE"), std::nullopt, false},
      {QString("mark_people"), std::nullopt, false},
      {std::nullopt, std::nullopt, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label.value_or("(none)").toStdString());
    EXPECT_EQ(PoseCompositionAnalyzer::shouldRetryRotated(row.result, row.label), row.want);
  }
}

// ---- the analyzer with a stand-in detector

namespace {
// Finds the red mark and reports a person whose root sits on it, but only when
// the mark is in the picture's lower right (so only a turned pass finds it).
struct MarkDetector {
  // detector() copies this object into its lambda. The shared pointers let the test read what that
  // copy records, and the mutex guards the list because the analyzer calls the detector from
  // worker threads.
  std::shared_ptr<QMutex> mutex = std::make_shared<QMutex>();
  std::shared_ptr<std::vector<QImage>> seen = std::make_shared<std::vector<QImage>>();
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  // Copied by value into the lambda, so it must be set before detector() is called. Changing it
  // later has no effect on an analyzer already built.
  bool anywhere = false;

  PoseCompositionAnalyzer::Detector detector() const {
    return [*this](const QImage& img, QString*) {
      // Counted before the search, so a detection that finds nobody is counted too.
      ++*calls;
      {
        QMutexLocker lock(mutex.get());
        seen->push_back(img);
      }
      std::vector<BodyPoseObservation> out;
      const auto mark = redMark(img);
      // In the upright picture the mark is at (0.1, 0.85) and is ignored. Turned by 180° it is at
      // (0.9, 0.15) and passes.
      if (!mark || (!anywhere && !(mark->x() > 0.5 && mark->y() < 0.5))) return out;
      BodyPoseObservation o;
      o.confidence = 0.9f;
      o.joints[BodyJoint::root] = {*mark, 0.9f};
      o.joints[BodyJoint::neck] = {*mark + QPointF(0, 0.01), 0.9f};
      out.push_back(o);
      return out;
    };
  }
};
}  // namespace

TEST(PoseAnalyzerService, TurnedRetryUsesTheUprightPictureOfAnOrientationSixFile) {
  const QString dir = TestSupport::makeTempDir();
  const QImage upright = markedPicture();
  // Stored a quarter turn to the left; orientation 6 turns it back.
  const QString path = writeJpeg(QDir(dir).filePath("portrait.jpg"), upright.transformed(QTransform().rotate(-90)), 6);

  MarkDetector fake;
  PoseCompositionAnalyzer analyzer(fake.detector());
  TestSupport::LogCapture log;
  const Answer a = analyzeAndWait(analyzer, path, QString("MARK_PEOPLE_PORTRAIT"));
  EXPECT_EQ(a.calls, 1);
  // Two passes need both conditions: the first finds nobody, and the label is one that allows a
  // retry.
  ASSERT_EQ(fake.seen->size(), 2u);  // first pass, then the turned pass
  const QImage first = (*fake.seen)[0], turned = (*fake.seen)[1];
  // A file decoded without its orientation would be 200 × 300 here instead of 300 × 200.
  EXPECT_EQ(first.size(), upright.size());
  EXPECT_EQ(turned.size(), upright.size());
  // Pixel equality shows that the second pass turns the picture already made upright, not the
  // pixels as stored.
  EXPECT_EQ(turned, PoseCompositionAnalyzer::rotateImage180(first));

  // The joints land where the mark is in the upright picture (top left).
  ASSERT_TRUE(a.result);
  // The detector saw about (0.9, 0.15) in the turned picture, and 1 - x, 1 - y brings that back to
  // (0.1, 0.85). The tolerance of 0.02 allows 6 pixels across and 4 down for JPEG blur.
  const QPointF root = *a.result->persons[0].jointsByName().at(N::root).location;
  const QPointF want = *redMark(upright);
  EXPECT_NEAR(root.x(), want.x(), 0.02);
  EXPECT_NEAR(root.y(), want.y(), 0.02);
  EXPECT_EQ(countLines(log, "POSE_COMPOSITION_SHOT - portrait.jpg : [旋转180度] "), 1);
  // A result that came from the turned pass is cached like one from the first.
  EXPECT_TRUE(analyzer.cachedResult(path));

  // Without a people label the turned pass never runs: nobody, nothing cached.
  MarkDetector plain;
  PoseCompositionAnalyzer other(plain.detector());
  const Answer b = analyzeAndWait(other, path, QString("MARK_DIVERSE_PEOPLE"));
  EXPECT_TRUE(b.arrived);
  EXPECT_FALSE(b.result);
  EXPECT_EQ(plain.seen->size(), 1u);
  EXPECT_FALSE(other.cachedResult(path));
}

TEST(PoseAnalyzerService, CacheIsPerFileNotPerName) {
  const QString dir = TestSupport::makeTempDir();
  QDir(dir).mkpath("one");
  QDir(dir).mkpath("two");
  // Same name, different pictures: the mark on the left in one, on the right in the other.
  QImage left = markedPicture();
  // Mirrored left to right, the mark moves from x 0.1 to 0.9, so the side of 0.5 on which the root
  // lies tells which picture was analysed.
  QImage right = left.mirrored(true, false);
  const QString a = writeJpeg(QDir(dir).filePath("one/IMG_0001.jpg"), left, 1);
  const QString b = writeJpeg(QDir(dir).filePath("two/IMG_0001.jpg"), right, 1);

  MarkDetector fake;
  fake.anywhere = true;
  PoseCompositionAnalyzer analyzer(fake.detector());
  TestSupport::LogCapture log;
  const Answer ra = analyzeAndWait(analyzer, a);
  const Answer rb = analyzeAndWait(analyzer, b);
  ASSERT_TRUE(ra.result && rb.result);
  // A cache keyed by name would have answered the second request with the first picture's joints
  // and left this at 1.
  EXPECT_EQ(*fake.calls, 2);
  EXPECT_LT(ra.result->persons[0].jointsByName().at(N::root).location->x(), 0.5);
  EXPECT_GT(rb.result->persons[0].jointsByName().at(N::root).location->x(), 0.5);

  // The same file again: from the cache, no detection.
  const Answer again = analyzeAndWait(analyzer, QDir(dir).filePath("one/../one/IMG_0001.jpg"));
  EXPECT_EQ(*fake.calls, 2);
  EXPECT_EQ(again.calls, 1);
  EXPECT_EQ(log.count("POSE_COMPOSITION - IMG_0001.jpg: 使用缓存结果"), 1);
  EXPECT_EQ(again.result->persons[0].jointsByName().at(N::root).location, ra.result->persons[0].jointsByName().at(N::root).location);

  // Edited in place (new content and time): analysed afresh.
  writeJpeg(a, right, 1);
  // The rewrite may fall so close to the first save that both carry the same time. Moving it 60
  // seconds ahead makes the change visible for certain. The file is opened ReadWrite because
  // setFileTime() needs an open file and this mode keeps the content.
  QFile f(a);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
  f.close();
  const Answer edited = analyzeAndWait(analyzer, a);
  EXPECT_EQ(*fake.calls, 3);
  EXPECT_GT(edited.result->persons[0].jointsByName().at(N::root).location->x(), 0.5);
}

// A view's request touches the picture on workers only, the cache key's
// stat included: a card that answers late holds the window nowhere, both
// when the picture is analysed and when the cache answers.
TEST(PoseAnalyzerService, APictureIsNeverLookedAtOnTheGuiThread) {
  const QString dir = TestSupport::makeTempDir("card");
  const QString path = writeJpeg(QDir(dir).filePath("x.jpg"), markedPicture(), 1);
  MarkDetector fake;
  fake.anywhere = true;
  PoseCompositionAnalyzer analyzer(fake.detector());
  // The order matters: the first pass fills the cache and the second is answered from it. The
  // single detection counted after the loop confirms that.
  for (const char* pass : {"analysed", "from the cache"}) {
    SCOPED_TRACE(pass);
    TestSupport::HeldFiles card(dir);
    std::optional<PoseCompositionResult> result;
    bool answered = false;
    analyzer.analyze(path, std::nullopt, std::nullopt, [&](const std::optional<PoseCompositionResult>& r) {
      result = r;
      answered = true;
    });
    // Waits until a worker is stopped at a held file. That no answer has come by then shows that
    // even a cached result waits for the look at the file.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return card.waiting() > 0; }));
    EXPECT_FALSE(answered);
    card.release();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return answered; }));
    EXPECT_TRUE(result);
    EXPECT_EQ(card.guiThreadPaths(), QStringList());
  }
  EXPECT_EQ(*fake.calls, 1);
}

TEST(PoseAnalyzerService, FailuresAnswerOnceWithNothing) {
  const QString dir = TestSupport::makeTempDir();
  MarkDetector fake;
  PoseCompositionAnalyzer analyzer(fake.detector());
  TestSupport::LogCapture log;

  const Answer missing = analyzeAndWait(analyzer, QDir(dir).filePath("gone.jpg"), QString("MARK_PEOPLE"));
  EXPECT_EQ(missing.calls, 1);
  EXPECT_FALSE(missing.result);
  EXPECT_TRUE(log.contains("POSE_COMPOSITION - 无法加载图像: gone.jpg"));
  // The label would have allowed a turned retry, so zero detections shows that a failed load ends
  // the request before either pass.
  EXPECT_EQ(*fake.calls, 0);

  const QString path = writeJpeg(QDir(dir).filePath("x.jpg"), markedPicture(), 1);
  // This detector fails in both passes, as the label asks for the turned one too. The message must
  // still be logged once.
  PoseCompositionAnalyzer broken([](const QImage&, QString* error) {
    *error = QStringLiteral("模型不可用");
    return std::vector<BodyPoseObservation>{};
  });
  const Answer failed = analyzeAndWait(broken, path, QString("MARK_PEOPLE"));
  EXPECT_EQ(failed.calls, 1);
  EXPECT_FALSE(failed.result);
  EXPECT_EQ(log.count("POSE_COMPOSITION - 检测失败: 模型不可用"), 1);  // the turned pass stays silent

  // A context that is gone before the answer: no call.
  bool called = false;
  {
    // The context dies at the end of the block, before this thread processes events again, so the
    // answer finds it gone. `called` is declared outside because the callback holds a reference to
    // it during the spin below.
    QObject context;
    analyzer.analyze(path, std::nullopt, std::nullopt, [&](const auto&) { called = true; }, &context);
  }
  TestSupport::spin(300);
  EXPECT_FALSE(called);
}

TEST(PoseAnalyzerService, ACancelledRequestStopsAtItsNextStepAndIsNeverAnswered) {
  const QString dir = TestSupport::makeTempDir();
  const QString path = writeJpeg(QDir(dir).filePath("x.jpg"), markedPicture(), 1);
  // Detectors that find nobody, and hold the first detection until told.
  QSemaphore entered, release;
  std::atomic<int> detections{0};
  auto held = [&] {
    // Only the first detection of a case stops here. `entered` tells the test that it is inside
    // the detector and `release` lets it go on. Later detections, the control request's included,
    // run straight through.
    if (detections++ == 0) {
      entered.release();
      release.acquire();
    }
  };
  PoseCompositionAnalyzer poses([&](const QImage&, QString*) {
    held();
    return std::vector<BodyPoseObservation>{};
  });
  PoseFaceAnalyzer faces([&](const QImage&, QString*) {
    held();
    return std::vector<vision::FaceObservation>{};
  });
  struct Case {
    const char* what;
    // The counter is atomic because the two services answer on different threads: poses on the GUI
    // thread, faces on a worker.
    std::function<void(const CancelToken&, std::atomic<int>& answers)> ask;
    int detectionsUncancelled;  // what the control request costs
  };
  const std::optional<QString> people = QStringLiteral("MARK_PEOPLE");  // nobody found: tried turned too
  const Case cases[] = {
      {"pose", [&](const CancelToken& c, std::atomic<int>& n) {
         poses.analyze(path, std::nullopt, people, [&n](const auto&) { ++n; }, nullptr, c);
       }, 2},
      {"faces", [&](const CancelToken& c, std::atomic<int>& n) {
         faces.analyzeFaces(path, [&n](const auto&) { ++n; }, c);
       }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Resetting the count makes the next case's first detection block again.
    detections = 0;
    std::atomic<int> cancelledAnswers{0}, controlAnswers{0};
    // Two tokens for two stages: one request is cancelled inside its detection, the other while it
    // waits behind it.
    CancelToken running, queued;
    c.ask(running, cancelledAnswers);
    c.ask(queued, cancelledAnswers);
    // Without this wait the cancel could come before the first request reached its detector, and
    // the case of a running detection would go untested.
    ASSERT_TRUE(entered.tryAcquire(1, 10000));
    running.cancel();
    queued.cancel();
    // Released only after both cancels, so the running request finds its token already cancelled
    // when the detection returns.
    release.release();
    // The control has a token of its own and is asked last. Its answer is the sign that the
    // service still works and has moved on past the cancelled requests.
    c.ask(CancelToken(), controlAnswers);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return controlAnswers.load() == 1; }));
    TestSupport::spin(20);
    // The running one ended with its detection in progress, the queued one never started.
    EXPECT_EQ(detections.load(), 1 + c.detectionsUncancelled);
    EXPECT_EQ(cancelledAnswers.load(), 0);
  }
}

// ---- a real photo through the local vision layer

namespace {
const QString kStandingPerson = QStringLiteral("/usr/share/doc/opencv-doc/examples/data/basketball1.png");
}

TEST(PoseRealPhoto, StandingPersonStoredWithOrientationSixIsUpright) {
  if (!QFileInfo(kStandingPerson).isFile()) GTEST_SKIP() << "no sample photo (opencv-doc)";
  if (!vision::BodyPoseDetector::shared().isAvailable()) GTEST_SKIP() << "pose model not installed";
  const QString dir = TestSupport::makeTempDir();
  const QImage upright(kStandingPerson);
  ASSERT_FALSE(upright.isNull());
  const QString turned = writeJpeg(QDir(dir).filePath("turned.jpg"), upright.transformed(QTransform().rotate(-90)), 6);
  const QString plain = writeJpeg(QDir(dir).filePath("plain.jpg"), upright, 1);
  // Confirms that the tag reached the file. Otherwise a picture lying on its side would be blamed
  // on the analyzer.
  ASSERT_EQ(ImageSource::readProperties(turned).orientation, 6);

  PoseCompositionAnalyzer& analyzer = PoseCompositionAnalyzer::shared();
  TestSupport::LogCapture log;
  const Answer a = analyzeAndWait(analyzer, turned, QString("MARK_PEOPLE"));
  ASSERT_TRUE(a.result) << log.lines().join('\n').toStdString();
  const PosePerson& person = a.result->persons.front();  // the player standing on the left
  const auto j = person.jointsByName();
  // The locations are dereferenced below without a check, so each joint must be present first.
  for (const QString& name : {N::head, N::neck, N::root, N::leftShoulder, N::leftHip, N::leftKnee, N::leftAnkle})
    ASSERT_TRUE(j.at(name).location) << name.toStdString();
  auto y = [&](const QString& name) { return j.at(name).location->y(); };
  // Upright: head over neck over hips over knees over ankles (y grows upward).
  EXPECT_GT(y(N::head), y(N::neck));
  EXPECT_GT(y(N::neck), y(N::root));
  EXPECT_GT(y(N::root), y(N::leftKnee));
  EXPECT_GT(y(N::leftKnee), y(N::leftAnkle));
  // Makes sure that front() is the player on the left and not somebody else in the photo.
  EXPECT_LT(j.at(N::root).location->x(), 0.35);
  EXPECT_EQ(CompositionShots::estimate(a.result->fileName, {person}), CompositionShot::vls);
  const auto level1 = PoseValueLevel1Estimator::estimate(person);
  EXPECT_EQ(level1.pose, PoseValueLevel1Pose::stand);
  // The second level takes the first level's estimate as input, so the two must come from the same
  // person and in this order.
  const auto level2 = PoseValueLevel2Estimator::estimate(person, level1, QStringList{"people"});
  ASSERT_TRUE(level2);
  EXPECT_TRUE(level2->reason && !level2->reason->isEmpty());
  EXPECT_EQ(countLines(log, "POSE_COMPOSITION_SHOT - turned.jpg"), int(a.result->persons.size()));
  EXPECT_TRUE(log.lines().filter("[旋转180度]").isEmpty());  // standing: no turned pass

  // The same picture stored upright gives the same skeleton.
  const Answer b = analyzeAndWait(analyzer, plain);
  ASSERT_TRUE(b.result);
  const auto k = b.result->persons.front().jointsByName();
  for (const QString& name : {N::neck, N::root, N::leftAnkle}) {
    SCOPED_TRACE(name.toStdString());
    // The two files were compressed from differently turned pixels, so the joints agree closely
    // but not exactly.
    EXPECT_NEAR(k.at(name).location->x(), j.at(name).location->x(), 0.03);
    EXPECT_NEAR(k.at(name).location->y(), j.at(name).location->y(), 0.03);
  }
  EXPECT_EQ(PoseValueLevel1Estimator::estimate(b.result->persons.front()).pose, level1.pose);
}

TEST(PoseRealPhoto, FacesOfAnOrientationSixFileAreUpright) {
  if (!QFileInfo(kStandingPerson).isFile()) GTEST_SKIP() << "no sample photo (opencv-doc)";
  if (!vision::FaceLandmarkDetector::shared().isAvailable()) GTEST_SKIP() << "face models not installed";
  const QString dir = TestSupport::makeTempDir();
  const QString turned = writeJpeg(QDir(dir).filePath("faces.jpg"), QImage(kStandingPerson).transformed(QTransform().rotate(-90)), 6);

  TestSupport::LogCapture log;
  // The callback runs on a worker. It stores the answer before setting this atomic flag, so once
  // the flag is seen as true the answer can be read here.
  std::atomic<bool> done{false};
  PoseFaceAnalyzer::Answer answer;
  PoseFaceAnalyzer::shared().analyzeFaces(turned, [&](const PoseFaceAnalyzer::Answer& a) {
    EXPECT_FALSE(Dispatch::isMainThread());
    answer = a;
    done = true;
  });
  ASSERT_TRUE(TestSupport::waitUntil([&] { return done.load(); }, 60000));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->first, "faces.jpg");
  ASSERT_GE(answer->second.size(), 1u);
  const FaceObservation& face = answer->second.front();
  ASSERT_TRUE(face.roll);
  // If the orientation were ignored, the faces would lie on their side with a roll near 90°. The
  // limit of 30° leaves room for a tilted head.
  EXPECT_LT(std::abs(FaceAnalysis::degrees(*face.roll)), 30.f);  // upright, not lying on its side
  EXPECT_EQ(face.landmarks.size(), 12u);
  EXPECT_TRUE(log.contains(QString("POSE_FACE - faces.jpg: 检测到 %1 张人脸").arg(answer->second.size())));
  const auto lines = PoseFaceAnalyzer::describeFaces(answer->second);
  ASSERT_TRUE(lines);
  EXPECT_TRUE(lines->front().startsWith("姿态: roll:"));
}

TEST(PoseFaceService, UnreadableFileAndDetectorFailure) {
  const QString dir = TestSupport::makeTempDir();
  TestSupport::LogCapture log;
  PoseFaceAnalyzer analyzer([](const QImage&, QString* error) {
    *error = QStringLiteral("模型不可用");
    return std::vector<vision::FaceObservation>{};
  });
  auto run = [&](const QString& path) {
    // The callback stores the answer before it raises the count, so a count above 0 means the
    // answer is complete. The short spin afterwards gives a second answer time to show while these
    // locals still exist.
    std::atomic<int> calls{0};
    PoseFaceAnalyzer::Answer answer;
    analyzer.analyzeFaces(path, [&](const PoseFaceAnalyzer::Answer& a) {
      answer = a;
      ++calls;
    });
    EXPECT_TRUE(TestSupport::waitUntil([&] { return calls.load() > 0; }));
    TestSupport::spin(20);
    EXPECT_EQ(calls.load(), 1);
    return answer;
  };
  EXPECT_FALSE(run(QDir(dir).filePath("gone.jpg")));
  EXPECT_TRUE(log.contains("POSE_FACE - 无法加载图像: gone.jpg"));
  EXPECT_FALSE(run(writeJpeg(QDir(dir).filePath("x.jpg"), markedPicture(), 1)));
  EXPECT_TRUE(log.contains("POSE_FACE - 人脸检测失败: 模型不可用"));

  // Finding no face without an error is a success: the answer holds the file name and an empty
  // list. The unreadable file and the failed detector above give no value at all, and callers can
  // tell the two apart by that.
  PoseFaceAnalyzer empty([](const QImage&, QString*) { return std::vector<vision::FaceObservation>{}; });
  std::atomic<bool> done{false};
  PoseFaceAnalyzer::Answer none;
  empty.analyzeFaces(QDir(dir).filePath("x.jpg"), [&](const PoseFaceAnalyzer::Answer& a) {
    none = a;
    done = true;
  });
  ASSERT_TRUE(TestSupport::waitUntil([&] { return done.load(); }));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->first, "x.jpg");
  EXPECT_TRUE(none->second.empty());
}
