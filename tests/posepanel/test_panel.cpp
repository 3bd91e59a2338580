// The pose panel: following the selection, loading with its guards,
// evaluating every person, arrow keys, the overlay's controls and exports,
// and the rule explanation texts.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTest>
#include <QToolButton>
#include <thread>

#include "../pose/PoseFixtures.h"
#include "AllowBlocking.h"
#include "HeldFiles.h"
#include "PanelFixtures.h"
#include "TestSupport.h"
#include "analysis/pose/panel/views/PoseAnnotationLayer.h"
#include "analysis/pose/panel/PosePanelModel.h"
#include "analysis/pose/panel/views/PosePanelOverlay.h"
#include "analysis/pose/panel/PoseRuleContent.h"
#include "state/QELModeState.h"
#include "platform/vision/BodyPoseDetector.h"

namespace N = PoseJointName;
using TestSupport::waitUntil;

namespace {
// Expected when a load is asked for without a selection: Shoot sets the folder path but leaves the
// index unset, so here the file name is the part that is missing.
const QString kMissing = QStringLiteral("POSE_PANEL - 无法加载：缺少文件名或文件夹路径");

// A folder of two readable pictures and one that is not a picture.
struct Shoot {
  // A child of the temp directory that does not exist yet, so the constructor must make it before
  // it writes pictures.
  QString folder = QDir(TestSupport::makeTempDir()).filePath("shoot");
  QELModeState state;
  Shoot() {
    QDir().mkpath(folder);
    panelfix::writePicture(folder, "a.jpg");
    panelfix::writePicture(folder, "b.jpg", QSize(480, 640));
    // The .jpg name gets this file into the list like the others, and its text bytes then fail
    // when it is decoded.
    QFile bad(QDir(folder).filePath("c.jpg"));
    bad.open(QIODevice::WriteOnly);
    bad.write("not a picture");
    bad.close();
    // selectedImageIndex stays unset, so each test decides for itself when the first load begins.
    state.originalFolderPath = folder;
    state.imageFiles = QStringList{"a.jpg", "b.jpg", "c.jpg"};
  }
};
}  // namespace

// Walks one model through a chain of selections. The steps build on each other: the last one needs
// the a.jpg result that the first one left in the cache.
TEST(PosePanelModel, FollowsTheSelectionWithItsGuards) {
  Shoot shoot;
  panelfix::FakeAnalyzer fake(1, 150);
  PosePanelModel model(shoot.state, *fake.analyzer);
  // Made before start(), because the missing-path line is logged during that call.
  TestSupport::LogCapture log;
  model.start();
  EXPECT_TRUE(log.contains(kMissing));
  EXPECT_FALSE(model.poseResult());

  // Assigning the index is enough to start a load, and isLoading() is already true on the next
  // line, before any event loop turn.
  shoot.state.selectedImageIndex = 0;
  EXPECT_TRUE(model.isLoading());
  model.loadCurrentImageAndPose();  // the same file while its answer is out
  EXPECT_TRUE(log.contains(QStringLiteral("POSE_PANEL - 正在加载中，跳过重复请求: a.jpg")));
  // Both conditions are needed: loading also ends without a picture when a file cannot be read, as
  // c.jpg shows below.
  ASSERT_TRUE(waitUntil([&] { return !model.isLoading() && !model.image().isNull(); }));
  ASSERT_TRUE(model.poseResult());
  EXPECT_EQ(model.lev1Results().size(), 1u);
  EXPECT_TRUE(model.showsAnnotations());
  EXPECT_TRUE(log.contains(QStringLiteral("POSE_PANEL - recalculatePoseEvaluations: 完成, lev1Results.count=1, lev2Results.count=1")));
  // One detection for two requests: the repeated load was turned away before it reached the
  // analyzer.
  EXPECT_EQ(*fake.calls, 1);

  // Moving on before the answer: the late answer is dropped.
  shoot.state.selectedImageIndex = 1;
  // No event loop turn lies between the two assignments, so the answer for b.jpg can arrive only
  // when nothing is selected any more. That is the "b.jpg != nil" in the log line.
  shoot.state.selectedImageIndex = std::nullopt;
  ASSERT_TRUE(waitUntil([&] { return !model.isLoading(); }));
  EXPECT_TRUE(log.contains(QStringLiteral("POSE_PANEL - 文件名已改变，忽略结果: b.jpg != nil")));
  // A dropped answer must also give up the name being loaded, not just end the loading state.
  EXPECT_FALSE(model.currentLoadingFileName());

  // An unreadable file clears the previous picture and says why.
  shoot.state.selectedImageIndex = 2;
  ASSERT_TRUE(waitUntil([&] { return !model.isLoading() && model.image().isNull(); }));
  EXPECT_TRUE(model.imageProblem().contains("c.jpg"));
  EXPECT_FALSE(model.showsAnnotations());

  // Back to a file analysed before: answered from the cache, shown the same way.
  const int detections = *fake.calls;
  shoot.state.selectedImageIndex = 0;
  ASSERT_TRUE(waitUntil([&] { return !model.isLoading() && model.showsAnnotations(); }));
  EXPECT_EQ(model.poseResult()->fileName, QStringLiteral("a.jpg"));
  EXPECT_EQ(*fake.calls, detections);
}

// The panel's picture comes from the preview path with a cancel: closing the
// panel while the card has not answered returns at once, the read still held.
TEST(PosePanelModel, ClosingWhileItsPictureIsReadWaitsForNothing) {
  Shoot shoot;
  panelfix::FakeAnalyzer fake(1);
  // Set up after Shoot has written its pictures, so the writing is not held, and before the model
  // exists, so its first read is.
  TestSupport::HeldFiles held(QDir::cleanPath(QFileInfo(shoot.folder).absoluteFilePath()));
  // Held by pointer so that the test can run the destructor at a chosen moment, while the state
  // and the analyzer it refers to live on.
  auto model = std::make_unique<PosePanelModel>(shoot.state, *fake.analyzer);
  model->start();
  shoot.state.selectedImageIndex = 0;
  // Closing before a read is really blocked would prove nothing, so the test first waits until one
  // is.
  ASSERT_TRUE(waitUntil([&] { return held.waiting() > 0; }));

  // A closing that waited for the read would never return: the card answers
  // after a while all the same, so such a fault fails instead of hanging.
  std::atomic<bool> closed{false};
  // Polls for up to 100 × 50 ms, about five seconds, and leaves early once the closing is done.
  // The release comes after the loop in both cases, so the held read is let go however the test
  // turns out.
  std::thread card([&] {
    for (int i = 0; i < 100 && !closed.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    held.release();
  });
  model.reset();
  // Must be sampled before closed is set, because the thread then releases the read and the count
  // can fall to 0. Had reset() waited for the read, the release would have come first and the
  // check at the end would fail.
  const int stillHeld = held.waiting();
  closed = true;
  // The thread uses closed and held by reference, so it has to end before they go out of scope.
  card.join();
  EXPECT_GT(stillHeld, 0);
}

// Feeds the model a hand-made result in place of the analyzer's, then changes the tags alone to
// show that level 2 is judged again from the people already there.
TEST(PosePanelModel, DiversePeopleReadWithABookTag) {
  Shoot shoot;
  panelfix::FakeAnalyzer fake;
  PosePanelModel model(shoot.state, *fake.analyzer);
  shoot.state.selectedImageIndex = 0;
  model.start();
  // The analyzer's own answer has to be in first, or it could replace the result applied below.
  ASSERT_TRUE(waitUntil([&] { return !model.isLoading(); }));
  PoseCompositionResult result;
  // Names the selected file, since a result for another name is ignored.
  result.fileName = "a.jpg";
  // No thighs: the level-1 rule cannot tell stand from sit.
  result.persons.push_back(posefix::person({{N::neck, 0.5, 0.8}, {N::leftShoulder, 0.55, 0.8}}));
  TestSupport::LogCapture log;
  model.applyPoseResult(result, "a.jpg");
  ASSERT_EQ(model.lev1Results().size(), 1u);
  EXPECT_EQ(model.lev1Results().at(0).pose, PoseValueLevel1Pose::diverse);
  // A diverse person without a helpful tag has no entry at all in the level-2 map, rather than an
  // empty one.
  EXPECT_TRUE(model.lev2Results().empty());
  EXPECT_TRUE(log.contains(QStringLiteral("POSE_PANEL - Person[0] LEV2: 无结果")));

  // Read on the next line without waiting: the change of tags evaluates the people again within
  // the assignment.
  shoot.state.currentVisionTags = QStringList{"Bookshelf"};
  ASSERT_EQ(model.lev2Results().size(), 1u);
  EXPECT_EQ(model.lev2Results().at(0).pose, PoseValueLevel2Pose::diverseLayread);
}

TEST(PosePanelModel, ArrowKeysStayInsideTheList) {
  QELModeState state;
  QStringList files;
  for (int i = 0; i < 20; ++i) files << QStringLiteral("%1.jpg").arg(i);
  state.imageFiles = files;
  // 32 + 6 * 128 = 800, which the model must turn into six columns. The 20 files then fill rows
  // 0-5, 6-11 and 12-17, with 18 and 19 in a short last row.
  state.availableBrowseWidth = 32 + 6 * 128;  // six per row
  panelfix::FakeAnalyzer fake;
  PosePanelModel model(state, *fake.analyzer);
  using M = PosePanelModel::Move;
  struct Row {
    int from;
    M move;
    int to;
    // Empty for a move that is refused, since such a move must not record a direction either.
    std::optional<NavigationDirection> direction;
  };
  // Left and right step by 1, up and down by 6. From 13, down gives 19, the last file; from 14 it
  // would give 20, so the selection stays at 14 instead of moving to the nearest file.
  const Row rows[] = {
      {0, M::left, 0, {}},   {19, M::right, 19, {}}, {5, M::up, 5, {}},    {14, M::down, 14, {}},
      {3, M::left, 2, NavigationDirection::previous}, {3, M::right, 4, NavigationDirection::next},
      {7, M::up, 1, NavigationDirection::previous},   {13, M::down, 19, NavigationDirection::next},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.from);
    state.selectedImageIndex = r.from;
    // Cleared for each row, or a refused move would seem to have set the direction left by the row
    // before.
    state.lastNavigationDirection = std::nullopt;
    model.move(r.move);
    TestSupport::spin(5);
    EXPECT_EQ(state.selectedImageIndex.get(), r.to);
    EXPECT_EQ(state.lastNavigationDirection.get(), r.direction);
  }
}

TEST(PosePanelModel, ExportGuardsAndBatchOutcome) {
  QELModeState empty;
  panelfix::FakeAnalyzer fake;
  PosePanelModel model(empty, *fake.analyzer);
  // Folder path and files are both missing here. The message names the path, so that is checked
  // first; the next call has a path and gets as far as the empty list.
  model.startBatchIndexExport();
  EXPECT_EQ(model.batchStatusMessage(), QStringLiteral("缺少文件夹路径，无法批量导出"));
  empty.originalFolderPath = QStringLiteral("/nowhere");
  model.startBatchIndexExport();
  EXPECT_EQ(model.batchStatusMessage(), QStringLiteral("当前文件夹没有图像可导出"));
  model.startSingleIndexExport();
  EXPECT_EQ(model.exportStatusMessage(), QStringLiteral("缺少原图或姿态数据，无法导出"));
  // 0.999 is cut to 99%, not rounded, so 100% is not shown before the work is complete.
  model.updateBatchProgress("x.jpg", 0.999);
  EXPECT_EQ(model.batchStatusMessage(), QStringLiteral("处理 x.jpg (99%)"));

  Shoot shoot;
  PosePanelModel batch(shoot.state, *fake.analyzer);
  QStringList revealed;
  batch.setReveal([&](const QStringList& paths) { revealed = paths; });
  batch.startBatchIndexExport();
  EXPECT_TRUE(batch.isExportingBatch());
  ASSERT_TRUE(waitUntil([&] { return !batch.isExportingBatch(); }, 60000));
  // Progress goes back to zero at the end; the outcome is left to the status message.
  EXPECT_EQ(batch.batchProgress(), 0.0);
  // The batch counts as a success although c.jpg cannot be read, and it reveals a single path for
  // the whole run.
  ASSERT_EQ(revealed.size(), 1);
  EXPECT_EQ(batch.batchStatusMessage(), QStringLiteral("批量导出成功：") + QFileInfo(revealed[0]).fileName());
}

TEST(PosePanelOverlay, OpensOverAPageExportsAndCloses) {
  Shoot shoot;
  shoot.state.selectedImageIndex = 0;
  panelfix::FakeAnalyzer fake(3, 300);
  QWidget host;
  host.resize(1100, 760);
  host.show();
  TestSupport::LogCapture log;
  bool closed = false;
  PosePanelOverlay* panel = PosePanelOverlay::open(&host, shoot.state, *fake.analyzer, [&] { closed = true; });
  // The banner has to be the first thing logged, ahead of any line about loading.
  EXPECT_EQ(log.lines().mid(0, 3), (QStringList{"=== FEATURE: POSE_PANEL ===",
                                                "✅ 姿态识别信息浮层 已被正确触发 (PROFESSOR/ASSISTANT/POSE_PANEL)",
                                                "=== END FEATURE: POSE_PANEL ==="}));
  EXPECT_EQ(panel->geometry(), host.rect());
  QToolButton* single = nullptr;
  // Found by its tooltip, so a change to that text makes this search fail even when the export
  // still works.
  for (auto* b : panel->findChildren<QToolButton*>())
    if (b->toolTip() == QStringLiteral("导出 448×448 姿态索引图到 _index 目录")) single = b;
  ASSERT_TRUE(single);
  EXPECT_FALSE(single->isEnabled());  // still analysing
  // isVisibleTo() leaves out labels that are hidden inside the panel, so leftover text in a hidden
  // label does not count as shown.
  auto labelShown = [&](const QString& text) {
    for (QLabel* l : panel->findChildren<QLabel*>())
      if (l->text() == text && l->isVisibleTo(panel)) return true;
    return false;
  };
  EXPECT_TRUE(labelShown(QStringLiteral("正在分析...")));
  // The button needs both picture and pose, so its being enabled also marks the end of the
  // analysis for the label checks below.
  ASSERT_TRUE(waitUntil([&] { return single->isEnabled(); }));
  EXPECT_TRUE(labelShown(QStringLiteral("检测到 3 个人体")));
  // Numbered as the badges on the picture: [1] to [3].
  EXPECT_TRUE(labelShown(QStringLiteral("Person[1]")));
  EXPECT_TRUE(labelShown(QStringLiteral("Person[3]")));
  EXPECT_FALSE(labelShown(QStringLiteral("Person[0]")));
  if (const QString dir = qEnvironmentVariable("QEL_SHOT_DIR"); !dir.isEmpty())
    panel->grab().save(dir + QStringLiteral("/posepanel-fake.png"));

  QStringList revealed;
  panel->model().setReveal([&](const QStringList& paths) { revealed = paths; });
  QTest::mouseClick(single, Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return !revealed.isEmpty(); }));
  EXPECT_EQ(QImage(revealed[0]).size(), QSize(448, 448));
  EXPECT_TRUE(labelShown(QStringLiteral("导出成功：") + QFileInfo(revealed[0]).fileName()));

  // The card keeps its clicks; the backdrop closes the panel.
  QTest::mouseClick(panel->card(), Qt::LeftButton, {}, QPoint(300, 300));
  EXPECT_FALSE(closed);
  // Turns null when the panel is destroyed, which lets the test ask about the panel afterwards
  // without touching a dead pointer.
  QPointer<PosePanelOverlay> guard(panel);
  QTest::mouseClick(panel, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(closed);
  // Deferred deletion waits for an event loop that this test does not run, so it is carried out by
  // hand here.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(guard);
}

TEST(PoseRuleContent, LinesForEachKindOfResult) {
  // The vector's length is √(0.05² + 0.2²) ≈ 0.206, but its angle would be about 14°, not 12.345.
  // The expected 12.3° therefore shows that the stored fields are printed, not worked out again.
  ConditionDirectionResult down;
  down.relation = ConditionDirectionRelation::r1Vertical;
  down.vector = QPointF(-0.05, 0.2);
  down.vectorLength = 0.206;
  down.angleToDownward = 12.345;
  down.combinedConfidence = 0.9;
  PoseValueLevel1Result stand;
  stand.pose = PoseValueLevel1Pose::stand;
  stand.matchedSide = PoseBodySide::left;
  stand.matchedDirection = down;
  // One side alone is evaluated, so the direction part below lists the right side and nothing for
  // the left.
  stand.pairEvaluations = {{PoseBodySide::right, down}};

  // One person: no heading; no level 1 yet: no level-2 box at all.
  const auto pending = poseRuleViewContent(0, std::nullopt, PoseValueLevel2Result{}, false);
  // A level-2 result was passed in, yet it is held back until level 1 is known.
  EXPECT_FALSE(pending.personHeading);
  EXPECT_EQ(pending.level1.texts(), (QStringList{"姿态评估算法 POSE_VALUE_LEV1", "计算中..."}));
  EXPECT_FALSE(pending.level2);

  const auto judged = poseRuleViewContent(1, stand, std::nullopt, true);
  EXPECT_EQ(judged.personHeading, QStringLiteral("Person[2]"));  // the second person, badge [2]
  EXPECT_EQ(judged.level1.texts(),
            (QStringList{"姿态评估算法 POSE_VALUE_LEV1", "CONDITION_DIRECTION.R1 为 POSE_STAND", "匹配侧边: left", "角度: 12.3°",
                         "向量: (-0.050, 0.200)", "向量长度: 0.206", "置信度: 0.90", "—", "方向评估算法 CONDITION_DIRECTION",
                         "right侧: CONDITION_DIRECTION.R1", "  A 在 B 垂直上方", "  角度: 12.3° | 置信度: 0.90"}));
  // With level 1 known, a missing level-2 result still gives a box, which says that the level-1
  // pose stands.
  EXPECT_EQ(judged.level2->texts(),
            (QStringList{"姿态评估算法 POSE_VALUE_LEV2", "LEV2 结果 → POSE_STAND", "未命中第二层条件，维持 POSE_STAND"}));

  PoseValueLevel1Result diverse;
  diverse.matchedDirection = down;  // without a side: the reason follows
  diverse.reason = QStringLiteral("缺少髋膝");
  EXPECT_EQ(poseRuleViewContent(0, diverse, std::nullopt, false).level1.texts().mid(1, 2),
            (QStringList{"CONDITION_DIRECTION.R1 为 POSE_DIVERSE", "缺少髋膝"}));

  PoseValueLevel2Result walk;
  walk.pose = PoseValueLevel2Pose::standWalk;
  walk.matchedCondition = QStringLiteral("ankles spread");
  walk.crossDirectionResult = down;
  walk.hipWidth = 0.1;
  // crossWidth is not set yet, so the lines for the width across and for the threshold are left
  // out.
  EXPECT_EQ(poseRuleViewContent(0, stand, walk, false).level2->texts().mid(1),
            (QStringList{"ankles spread → POSE_WALK", "—", "横跨方向评估 (leftAnkle to rightAnkle)",
                         "关系: CONDITION_DIRECTION.R1", "向量: (-0.050, 0.200)", "腰部宽度: 0.100"}));
  // The threshold is 1.8 × the hip width of 0.1 = 0.180. Its line appears together with the width
  // across, here 0.300.
  walk.crossWidth = 0.3;
  EXPECT_EQ(poseRuleViewContent(0, stand, walk, false).level2->texts().mid(6),
            (QStringList{"横跨宽度: 0.300", "腰部宽度: 0.100", "阈值 (1.8倍): 0.180"}));
}

TEST(PosePanelOverlay, RealPhotosShowEveryPerson) {
  // The check for the detector may block, so it is made inside AllowBlocking.
  if (!AllowBlocking::call([&] { return vision::BodyPoseDetector::shared().isAvailable(); })) GTEST_SKIP() << "pose model not installed";
  // Seven pedestrians in a street; one footballer when the sample photos are installed.
  const QString folder = TestSupport::makeTempDir();
  QFile::copy(QDir::cleanPath(QStringLiteral(QEL_TEST_DATA "/../vision/data/street.jpg")), QDir(folder).filePath("street.jpg"));
  QFile::copy(QStringLiteral("/usr/share/doc/opencv-doc/examples/data/messi5.jpg"), QDir(folder).filePath("messi5.jpg"));
  QELModeState state;
  state.originalFolderPath = folder;
  // Lists what was really copied, as either copy can fail when its source is absent. Sorted by
  // name, messi5.jpg comes before street.jpg.
  state.imageFiles = QDir(folder).entryList({"*.jpg"}, QDir::Files, QDir::Name);
  state.selectedImageIndex = 0;
  QWidget host;
  host.resize(1100, 760);
  host.show();
  PosePanelOverlay* panel = PosePanelOverlay::open(&host, state);
  for (int i = 0; i < int(state.imageFiles->size()); ++i) {
    state.selectedImageIndex = i;
    // The picture of the previous file may still be there, so a finished load is asked for as
    // well.
    ASSERT_TRUE(waitUntil([&] { return !panel->model().isLoading() && !panel->model().image().isNull(); }, 60000));
    const QString name = state.imageFiles->at(i);
    if (const QString dir = qEnvironmentVariable("QEL_SHOT_DIR"); !dir.isEmpty())
      panel->grab().save(QStringLiteral("%1/posepanel-%2.png").arg(dir, QFileInfo(name).baseName()));
    ASSERT_TRUE(panel->model().poseResult()) << name.toStdString();
    const size_t people = panel->model().poseResult()->persons.size();
    if (name == QStringLiteral("street.jpg")) {
      // Looser than the seven people in the picture, to leave room for some that the detector
      // misses.
      EXPECT_GE(people, 4u);
    } else {
      EXPECT_GE(people, 1u);
    }
    // A person whose pose cannot be told still gets a level-1 result, so the two counts must
    // match.
    EXPECT_EQ(panel->model().lev1Results().size(), people);
  }
  panel->close();
}
