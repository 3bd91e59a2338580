// Creative mode's preview pane: the Vision values it publishes for the
// selected picture, from the folder's index and summary files and from
// single-picture analyses that the tests answer by hand.
#include <gtest/gtest.h>

#include <optional>

#include <QDir>
#include <QSemaphore>
#include <atomic>
#include <memory>

#include "AllowBlocking.h"
#include "TestSupport.h"
#include "analysis/pose/PoseCompositionAnalyzer.h"
#include "analysis/vision/VisionIndexService.h"
#include "analysis/vision/VisionSummaryService.h"
#include "state/QELModeState.h"
#include "browse/common/PreviewArea.h"
#include "browse/mode11/PreviewAreaView11.h"
#include "platform/NotificationCenter.h"
#include "services/images/PreviewDecoder.h"

using TestSupport::spin;
using TestSupport::waitUntil;

namespace {

VisionRecognitionResult entry(const QString& name, const QString& mark, const QStringList& objects = {},
                              const QStringList& scene = {}) {
  VisionRecognitionResult r;
  r.fileName = name;
  r.classificationMark = mark;
  r.recognizedObjects = objects;
  r.sceneClassification = scene;
  return r;
}

// A standing figure: every joint located.
PoseCompositionResult onePerson(const QString& name) {
  PosePerson p;
  double y = 0.9;
  const QStringList names{PoseJointName::head,         PoseJointName::neck,      PoseJointName::leftEye,
                          PoseJointName::rightEye,     PoseJointName::leftEar,   PoseJointName::rightEar,
                          PoseJointName::leftShoulder, PoseJointName::rightShoulder, PoseJointName::leftElbow,
                          PoseJointName::rightElbow,   PoseJointName::leftWrist, PoseJointName::rightWrist,
                          PoseJointName::root,         PoseJointName::leftHip,   PoseJointName::rightHip,
                          PoseJointName::leftKnee,     PoseJointName::rightKnee, PoseJointName::leftAnkle,
                          PoseJointName::rightAnkle};
  for (const QString& n : names) {
    p.joints.push_back({n, QPointF(0.5, y), 0.9f});
    y -= 0.04;
  }
  p.confidence = 0.9f;
  return {name, {p}};
}

struct Pane {
  QELModeState state;
  QString root = TestSupport::makeTempDir(QStringLiteral("pane11"));
  QString dir = root + QStringLiteral("/shoot");
  QStringList files{QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("c.jpg")};

  // Requests the pane made, each answered by the test, and their cancel tokens.
  QList<QPair<QString, std::function<void(std::optional<VisionRecognitionResult>)>>> visionCalls;
  QList<QPair<QString, std::function<void(std::optional<PoseCompositionResult>)>>> poseCalls;
  QList<QPair<QString, PoseFaceAnalyzer::Completion>> faceCalls;
  QList<CancelToken> visionTokens, poseTokens, faceTokens;
  // Analyses start at once unless a test asks for the pane's wait.
  int settleMs = 0;
  std::unique_ptr<PreviewAreaView11> pane;

  Pane() { QDir().mkpath(dir); }

  void start() {
    PreviewAreaView11::Analyzers a;
    a.vision = [this](const QString& path, const QObject*, const CancelToken& cancel, auto done) {
      visionCalls.append({path, done});
      visionTokens.append(cancel);
    };
    a.pose = [this](const QString& path, const QStringList&, const std::optional<QString>&, const QObject*,
                    const CancelToken& cancel, auto done) {
      poseCalls.append({path, done});
      poseTokens.append(cancel);
    };
    a.faces = [this](const QString& path, const CancelToken& cancel, PoseFaceAnalyzer::Completion done) {
      faceCalls.append({path, done});
      faceTokens.append(cancel);
    };
    state.originalFolderPath = std::optional<QString>(dir);
    state.imageFiles = files;
    pane = std::make_unique<PreviewAreaView11>(state, a);
    pane->setSettleDelay(settleMs);
    pane->resize(400, 300);
    pane->show();
    spin(50);
  }
  void writeIndex(const std::vector<VisionRecognitionResult>& results, const QString& stamp = "20260101_000000") {
    const ScopedAllowBlockingForTesting writing;
    auto& svc = VisionIndexService::shared();
    const auto indexDir = svc.ensureIndexDirectory(dir);
    ASSERT_TRUE(indexDir);
    ASSERT_TRUE(svc.writeIndexJSON(results, dir, *indexDir + "/vision_index_" + stamp + "_test.json"));
  }
  void select(std::optional<int> i) {
    state.selectedImageIndex = i;
    spin(50);
  }
  QString path(const QString& name) const { return dir + "/" + name; }
  bool noPose() const {
    return state.poseCompositionLines->isEmpty() && !state.currentCompositionShot.get() &&
           state.faceCompositionLines->isEmpty();
  }
};

TEST(PreviewPane11, ShowsThePictureInTheCreativeStyle) {
  Pane p;
  p.start();
  EXPECT_TRUE(p.pane->previewArea()->showsPlaceholder());
  p.select(0);
  EXPECT_FALSE(p.pane->previewArea()->showsPlaceholder());
}

TEST(PreviewPane11, IndexedPeoplePictureGetsMarkTagsAndPoseFromCacheOnReturn) {
  Pane p;
  p.writeIndex({entry("a.jpg", "MARK_PEOPLE_PORTRAIT", {"dog", "animal"}, {"animal"}),
                entry("b.jpg", "MARK_ELECTRONICS", {"laptop"})});
  p.start();
  p.select(0);
  ASSERT_TRUE(waitUntil([&] { return p.state.currentVisionClassification.get().has_value(); }));
  EXPECT_EQ(*p.state.currentVisionClassification.get(), "MARK_PEOPLE_PORTRAIT");
  EXPECT_EQ(p.state.currentVisionTags.get(), QStringList({"animal", "dog"}));
  // The pose is asked for once the preview is on screen (here: once its load failed).
  ASSERT_TRUE(waitUntil([&] { return p.poseCalls.size() == 1; }));
  EXPECT_EQ(p.poseCalls[0].first, p.path("a.jpg"));
  EXPECT_TRUE(p.visionCalls.isEmpty());  // the index had the mark

  const PoseCompositionResult person = onePerson("a.jpg");
  p.poseCalls[0].second(person);
  EXPECT_EQ(p.state.poseCompositionLines.get(), *PoseCompositionAnalyzer::describeJoints(person.persons[0]));
  const auto shot = CompositionShots::estimate("a.jpg", person.persons);
  EXPECT_EQ(p.state.currentCompositionShot.get(), shot);

  // Not people: no pose is looked for and nothing of a.jpg stays.
  p.select(1);
  EXPECT_EQ(*p.state.currentVisionClassification.get(), "MARK_ELECTRONICS");
  EXPECT_EQ(p.state.currentVisionTags.get(), QStringList({"laptop"}));
  EXPECT_TRUE(p.noPose());
  EXPECT_EQ(p.poseCalls.size(), 1);

  p.select(0);
  EXPECT_EQ(p.poseCalls.size(), 1);  // from the caches
  EXPECT_FALSE(p.state.poseCompositionLines->isEmpty());
  EXPECT_EQ(p.state.currentCompositionShot.get(), shot);
}

TEST(PreviewPane11, ANewPictureNeverShowsThePreviousOnesShotOrFaceLines) {
  Pane p;
  p.writeIndex({entry("a.jpg", "MARK_PEOPLE"), entry("b.jpg", "MARK_PEOPLE")});
  p.start();
  p.select(0);
  ASSERT_TRUE(waitUntil([&] { return p.poseCalls.size() == 1; }));
  p.poseCalls[0].second(onePerson("a.jpg"));
  ASSERT_FALSE(p.state.poseCompositionLines->isEmpty());

  // b.jpg is of people too, its pose still under way: a.jpg's values are gone.
  p.select(1);
  EXPECT_TRUE(p.noPose());
  ASSERT_TRUE(waitUntil([&] { return p.poseCalls.size() == 2; }));
  EXPECT_TRUE(p.noPose());

  // b.jpg: nobody found, a face is: face lines and close-up.
  p.poseCalls[1].second(std::nullopt);
  ASSERT_EQ(p.faceCalls.size(), 1);
  FaceObservation face;
  face.boundingBox = QRectF(0.3, 0.3, 0.2, 0.2);
  face.confidence = 0.9f;
  face.yaw = 0.3f;
  p.faceCalls[0].second(PoseFaceAnalyzer::Answer{{QStringLiteral("b.jpg"), {face}}});
  ASSERT_TRUE(waitUntil([&] { return !p.state.faceCompositionLines->isEmpty(); }));
  EXPECT_EQ(p.state.currentCompositionShot.get(), CompositionShot::cu);

  // c.jpg has no index entry: its values are worked out afresh, b.jpg's face is gone.
  p.select(2);
  EXPECT_TRUE(p.noPose());
  EXPECT_FALSE(p.state.currentVisionClassification.get());
}

TEST(PreviewPane11, LateAnswersForAnEarlierSelectionChangeNothing) {
  Pane p;
  p.writeIndex({entry("a.jpg", "MARK_PEOPLE"), entry("b.jpg", "MARK_ELECTRONICS", {"tv"})});
  p.start();
  p.select(0);
  ASSERT_TRUE(waitUntil([&] { return p.poseCalls.size() == 1; }));
  p.select(1);
  p.poseCalls[0].second(onePerson("a.jpg"));
  spin(20);
  EXPECT_TRUE(p.noPose());
  EXPECT_EQ(*p.state.currentVisionClassification.get(), "MARK_ELECTRONICS");

  // Nothing of the dropped answer was cached: a.jpg asks again.
  p.select(0);
  EXPECT_TRUE(waitUntil([&] { return p.poseCalls.size() == 2; }));
}

TEST(PreviewPane11, MissingMarkStartsARuntimeAnalysis) {
  Pane p;
  p.writeIndex({entry("a.jpg", "  \n", {"cat"}), entry("b.jpg", "")});
  p.start();
  p.select(0);
  ASSERT_TRUE(waitUntil([&] { return p.visionCalls.size() == 1; }));
  EXPECT_FALSE(p.state.currentVisionClassification.get());
  EXPECT_EQ(p.state.currentVisionTags.get(), QStringList({"cat"}));
  EXPECT_EQ(p.visionCalls[0].first, p.path("a.jpg"));

  // The analysis finds people: its mark shows and the pose is looked for.
  p.visionCalls[0].second(entry("a.jpg", "MARK_PEOPLE_SCREENSHOT\n", {"person"}));
  EXPECT_EQ(*p.state.currentVisionClassification.get(), "MARK_PEOPLE_SCREENSHOT");
  EXPECT_EQ(p.state.currentVisionTags.get(), QStringList({"person"}));
  EXPECT_EQ(p.poseCalls.size(), 1);

  // A failed analysis keeps the tags already learned and says so.
  TestSupport::LogCapture log;
  p.select(1);
  ASSERT_TRUE(waitUntil([&] { return p.visionCalls.size() == 2; }));
  p.visionCalls[1].second(std::nullopt);
  EXPECT_TRUE(log.contains("VISION_INDEX - b.jpg: 识别失败"));
  EXPECT_FALSE(p.state.currentVisionClassification.get());
  EXPECT_TRUE(p.state.currentVisionTags->isEmpty());
}

TEST(PreviewPane11, SummaryGivesTagsWhenThereIsNoIndex) {
  Pane p;
  std::optional<ScopedAllowBlockingForTesting> writing{std::in_place};
  const auto indexDir = VisionIndexService::shared().ensureIndexDirectory(p.dir);
  ASSERT_TRUE(indexDir);
  ASSERT_TRUE(VisionSummaryService::shared().saveSummary({}, {{"a.jpg", {"tree", "sky"}}}, p.dir,
                                                         *indexDir + "/vision_summary_20260101_000000_test.json"));
  writing.reset();
  p.start();
  p.select(0);
  ASSERT_TRUE(waitUntil([&] { return !p.state.currentVisionTags->isEmpty(); }));
  EXPECT_EQ(p.state.currentVisionTags.get(), QStringList({"tree", "sky"}));
  EXPECT_FALSE(p.state.currentVisionClassification.get());
  // The mark comes from the analysis, which waits for the preview.
  ASSERT_TRUE(waitUntil([&] { return p.visionCalls.size() == 1; }));

  // Neither index nor summary: nothing shown, an analysis runs.
  p.select(1);
  ASSERT_TRUE(waitUntil([&] { return p.visionCalls.size() == 2; }));
  EXPECT_TRUE(p.state.currentVisionTags->isEmpty());
}

TEST(PreviewPane11, IndexUpdateForTheOpenFolderReloads) {
  Pane p;
  p.start();
  p.select(1);
  ASSERT_TRUE(waitUntil([&] { return p.visionCalls.size() == 1; }));
  p.writeIndex({entry("b.jpg", "MARK_FOOD", {"cake"})});

  auto& center = NotificationCenter::defaultCenter();
  center.post(VisionIndexService::kDidUpdateNotification, {}, {{"folderPath", p.root + "/other"}});
  center.post(VisionIndexService::kDidUpdateNotification, {}, {{"folderPath", 42}});
  center.post(VisionIndexService::kDidUpdateNotification);
  spin(200);
  EXPECT_FALSE(p.state.currentVisionClassification.get());

  center.post(VisionIndexService::kDidUpdateNotification, {}, {{"folderPath", p.dir}});
  ASSERT_TRUE(waitUntil([&] { return p.state.currentVisionClassification.get().has_value(); }));
  EXPECT_EQ(*p.state.currentVisionClassification.get(), "MARK_FOOD");
  EXPECT_EQ(p.state.currentVisionTags.get(), QStringList({"cake"}));
}

TEST(PreviewPane11, SwitchedOffOrWithoutFolderNothingIsPublished) {
  Pane p;
  p.writeIndex({entry("a.jpg", "MARK_PEOPLE", {"person"})});
  p.start();
  p.select(0);
  ASSERT_TRUE(waitUntil([&] { return p.poseCalls.size() == 1; }));
  p.poseCalls[0].second(onePerson("a.jpg"));
  ASSERT_FALSE(p.state.poseCompositionLines->isEmpty());

  p.pane->setVisionIndexEnabled(false);
  EXPECT_FALSE(p.state.currentVisionClassification.get());
  EXPECT_TRUE(p.state.currentVisionTags->isEmpty());
  EXPECT_TRUE(p.noPose());
  p.select(1);
  p.select(0);
  EXPECT_EQ(p.poseCalls.size(), 1);
  EXPECT_TRUE(p.visionCalls.isEmpty());

  p.pane->setVisionIndexEnabled(true);
  EXPECT_EQ(*p.state.currentVisionClassification.get(), "MARK_PEOPLE");
  EXPECT_FALSE(p.state.poseCompositionLines->isEmpty());  // cached

  p.state.originalFolderPath = std::optional<QString>();
  spin(20);
  EXPECT_TRUE(p.noPose());
}

TEST(PreviewPane11, AHeldKeyAnalysesOnlyThePictureItStopsOn) {
  // How each picture's first analysis is reached: an index without a mark
  // (the Vision analysis), a people mark (the pose), neither index nor
  // summary (the Vision analysis after the summary's read).
  struct Case {
    const char* what;
    std::optional<QString> indexMark;
  };
  for (const Case& c : {Case{"unmarked index", QString()}, Case{"people mark", QString("MARK_PEOPLE")},
                        Case{"no index", std::nullopt}}) {
    SCOPED_TRACE(c.what);
    Pane p;
    p.files = {"p0.jpg", "p1.jpg", "p2.jpg", "p3.jpg", "p4.jpg", "p5.jpg"};
    if (c.indexMark) {
      std::vector<VisionRecognitionResult> entries;
      for (const QString& f : p.files) entries.push_back(entry(f, *c.indexMark, {"cat"}));
      p.writeIndex(entries);
    }
    p.settleMs = 500;
    p.start();
    // Auto-repeats about 20 ms apart, each handled before the next.
    for (int i = 0; i < int(p.files.size()); ++i) {
      p.state.selectedImageIndex = i;
      spin(20);
    }
    ASSERT_TRUE(waitUntil([&] { return !p.poseCalls.isEmpty() || !p.visionCalls.isEmpty(); }));
    spin(50);
    QStringList asked;
    for (const auto& call : p.visionCalls) asked << call.first;
    for (const auto& call : p.poseCalls) asked << call.first;
    EXPECT_EQ(asked, QStringList{p.path("p5.jpg")});
  }
}

TEST(PreviewPane11, ThePicturesAnalysesWaitForItsPreview) {
  // The preview's load is held on its worker until the test lets it go; the
  // worker shares what it touches, so a failed run never leaves it behind.
  struct Hold {
    QSemaphore held;
    std::atomic<bool> reached{false};
  };
  const auto hold = std::make_shared<Hold>();
  PreviewDecoder::setLoadHookForTesting([hold](const QString& path) {
    if (!path.endsWith(QStringLiteral("/a.jpg"))) return;
    hold->reached = true;
    hold->held.acquire();
  });
  struct Unhook {
    std::shared_ptr<Hold> hold;
    ~Unhook() {
      PreviewDecoder::setLoadHookForTesting({});
      hold->held.release(8);
    }
  } unhook{hold};

  Pane p;
  p.writeIndex({entry("a.jpg", "", {"cat"})});
  p.start();
  p.select(0);
  ASSERT_TRUE(waitUntil([&] { return hold->reached.load(); }));
  spin(100);  // the settle delay (none here) has long passed
  EXPECT_TRUE(p.visionCalls.isEmpty());

  hold->held.release();
  ASSERT_TRUE(waitUntil([&] { return p.visionCalls.size() == 1; }));
  EXPECT_EQ(p.visionCalls[0].first, p.path("a.jpg"));
}

TEST(PreviewPane11, MovingOnCancelsTheAnalysisUnderWayAndComingBackAsksAgain) {
  enum Kind { vision, pose, faces };
  for (const Kind kind : {vision, pose, faces}) {
    SCOPED_TRACE(int(kind));
    Pane p;
    const QString mark = kind == vision ? QString() : QStringLiteral("MARK_PEOPLE");
    p.writeIndex({entry("a.jpg", mark, {"cat"}), entry("b.jpg", mark, {"cat"})});
    p.start();
    auto tokens = [&]() -> QList<CancelToken>& { return kind == vision ? p.visionTokens : kind == pose ? p.poseTokens : p.faceTokens; };
    // Selects a picture and waits for its request of this kind; the request's index.
    auto selectAndWait = [&](int picture) {
      const int before = int(tokens().size());
      const int posesBefore = int(p.poseCalls.size());
      p.select(picture);
      if (kind == faces) {
        // Nobody found: the faces are looked for.
        EXPECT_TRUE(waitUntil([&] { return int(p.poseCalls.size()) > posesBefore; }));
        p.poseCalls.back().second(std::nullopt);
      }
      EXPECT_TRUE(waitUntil([&] { return int(tokens().size()) > before; }));
      return int(tokens().size()) - 1;
    };
    // Answers request `i` with something found.
    auto answer = [&](int i) {
      if (kind == vision) {
        p.visionCalls[i].second(entry("a.jpg", "MARK_FOOD", {"cake"}));
      } else if (kind == pose) {
        p.poseCalls[i].second(onePerson("a.jpg"));
      } else {
        FaceObservation face;
        face.boundingBox = QRectF(0.3, 0.3, 0.2, 0.2);
        face.confidence = 0.9f;
        face.yaw = 0.3f;
        p.faceCalls[i].second(PoseFaceAnalyzer::Answer{{QStringLiteral("a.jpg"), {face}}});
      }
      spin(20);
    };
    auto shown = [&] {
      return kind == vision ? p.state.currentVisionClassification.get() == std::optional<QString>("MARK_FOOD")
             : kind == pose ? !p.state.poseCompositionLines->isEmpty()
                            : !p.state.faceCompositionLines->isEmpty();
    };

    const int first = selectAndWait(0);
    EXPECT_FALSE(tokens()[first].isCancelled());
    const int other = selectAndWait(1);
    EXPECT_TRUE(tokens()[first].isCancelled());
    EXPECT_FALSE(tokens()[other].isCancelled());

    // Back on a.jpg, whose cancelled analysis will never answer: asked afresh.
    const int again = selectAndWait(0);
    EXPECT_TRUE(tokens()[other].isCancelled());
    EXPECT_FALSE(tokens()[again].isCancelled());
    answer(again);
    EXPECT_TRUE(shown());
  }
}

}  // namespace
