// The action rule table and the face texts.
#include <gtest/gtest.h>

#include "TestThread.h"
#include "PoseFixtures.h"
#include "TestSupport.h"
#include "analysis/pose/FaceAnalysis.h"
#include "analysis/pose/PoseActionRules.h"

// Holds two sets of fixed expectations: the action rules with their classifier, and the words used
// for a detected face. The inputs are built in memory and the results compared with literals, so a
// changed character in a label or log line fails here. The rule tests go from the table's own
// fields to classify(), which picks an action from joint positions. The face tests go from a
// single angle to the short preview and the long report, then to the conversion that feeds both
// from the vision layer's record.
QEL_TESTS_DRIVE_THE_ENGINE_OFF_THE_GUI_THREAD;

using namespace posefix;
namespace N = PoseJointName;

TEST(PoseActionTable, TwentyRulesInOrder) {
  const auto& rules = PoseActionRuleDefinition::allRules();
  ASSERT_EQ(rules.size(), 20u);
  QStringList raws;
  for (const auto& r : rules) raws << PoseActions::rawValue(r.action);
  EXPECT_EQ(raws.join(','), "layread,teasit,squat,balance,sideway,tuck,perch,prop,recline,supine,walk,prone,stand,"
                            "tread,side,knee,upkick,sit,lay,diverse");
  // Order, code, id and label all follow from a rule's place in the list. Index 16 must give order
  // 17, code C01-17, id action_list_c01.upkick and label 17.upkick, so a rule put in the middle
  // renumbers the ones after it.
  for (size_t i = 0; i < rules.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& r = rules[i];
    EXPECT_EQ(r.order, int(i) + 1);
    EXPECT_EQ(r.code, QString::asprintf("C01-%02d", int(i) + 1));
    EXPECT_EQ(r.id, "action_list_c01." + PoseActions::rawValue(r.action));
    EXPECT_EQ(r.telemetryLabel, QString::number(i + 1) + "." + PoseActions::rawValue(r.action));
    EXPECT_EQ(r.category, PoseActionCategory::actionListC01);
    // The twenty rules share one pending state and one note. Giving a single rule a real condition
    // means changing this loop as well.
    EXPECT_EQ(r.condition.state, PoseActionRuleDefinition::ConditionPlaceholder::State::pending);
    EXPECT_EQ(r.condition.notes, "待补充骨架/面部/上下文判定条件（可能组合第一层判定，也可能单独判断）");
  }

  const auto upkick = PoseActionRuleDefinition::rule(PoseAction::upkick);
  ASSERT_TRUE(upkick);
  EXPECT_EQ(upkick->order, 17);
  EXPECT_EQ(upkick->code, "C01-17");
  EXPECT_EQ(upkick->level1, PoseActionLevel1::supine);
  EXPECT_EQ(upkick->id, "action_list_c01.upkick");
  EXPECT_EQ(upkick->telemetryLabel, "17.upkick");
  EXPECT_EQ(upkick->displayName, "上踢 Upkick");
  const auto diverse = PoseActionRuleDefinition::rule(PoseAction::diverse);
  EXPECT_EQ(diverse->order, 20);
  EXPECT_EQ(diverse->code, "C01-20");
  EXPECT_EQ(PoseActionRuleDefinition::rule(PoseAction::tread)->displayName, "侧踏 Tread");
  EXPECT_EQ(PoseActionRuleDefinition::rule(PoseAction::layread)->summary, "人物躺靠姿态，常见手持书本或平板，需观察肩颈角度。");
  EXPECT_EQ(PoseActions::fromRawValue("prone"), PoseAction::prone);
  // Raw values are matched by exact case, and an unknown one gives an empty result, not diverse.
  EXPECT_FALSE(PoseActions::fromRawValue("Prone"));
  EXPECT_EQ(PoseActionCategories::rawValue(PoseActionCategory::actionListC01), "action_list_c01");
  EXPECT_EQ(PoseActionLevel1s::allCases().size(), 7u);
  EXPECT_EQ(PoseActionLevel1s::rawValue(PoseActionLevel1::supine), "supine");
}

TEST(PoseActionTable, TreadDetector) {
  struct Row {
    const char* what;
    std::vector<PosePerson> persons;
    PoseAction want;
  };
  // In the tread row the left knee is 0.05 above its hip, the right knee 0.10 below, and the knees
  // lie to either side of the hips. The other rows each take something away: both knees 0.20 below
  // the hips, both knees above and to the right of the one hip given, no hip, or one knee. Each of
  // them falls back to diverse.
  const std::vector<Row> rows = {
      {"nobody", {}, PoseAction::diverse},
      {"left knee raised, right knee away",
       {person({{N::leftKnee, 0.40, 0.50}, {N::rightKnee, 0.60, 0.35}, {N::leftHip, 0.45, 0.45}, {N::rightHip, 0.55, 0.45}})},
       PoseAction::tread},
      {"ordinary standing",
       {person({{N::leftKnee, 0.45, 0.30}, {N::rightKnee, 0.55, 0.30}, {N::leftHip, 0.45, 0.50}, {N::rightHip, 0.55, 0.50}})},
       PoseAction::diverse},
      {"both knees raised the same way",
       {person({{N::leftKnee, 0.60, 0.55}, {N::rightKnee, 0.62, 0.50}, {N::leftHip, 0.45, 0.45}})},
       PoseAction::diverse},
      {"no hips", {person({{N::leftKnee, 0.40, 0.50}, {N::rightKnee, 0.60, 0.35}})}, PoseAction::diverse},
      {"one knee missing", {person({{N::leftKnee, 0.40, 0.50}, {N::leftHip, 0.45, 0.45}})}, PoseAction::diverse},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(PoseActions::classify(row.persons), row.want);
  }
}

// ---- faces

TEST(FaceTexts, AngleDescriptorTable) {
  using A = FaceAnalysis::Angle;
  struct Row {
    A angle;
    float degrees;
    const char* report;
    const char* preview;
  };
  // The rows sit close to the limits. A roll of 4.99° is still frontal while a pitch of -5°
  // already counts as lowered, and a roll becomes upside down somewhere between 169.5° and 171°.
  // Report and preview wording differ only in the turned yaw and the raised or lowered pitch rows.
  const Row rows[] = {
      {A::roll, 4.99f, "正面", "正面"},     {A::roll, 90.f, "左侧躺", "左侧躺"}, {A::roll, -85.f, "右侧躺", "右侧躺"},
      {A::roll, -179.f, "倒置", "倒置"},    {A::roll, 171.f, "倒置", "倒置"},    {A::roll, 169.5f, "倾斜", "倾斜"},
      {A::roll, 30.f, "倾斜", "倾斜"},      {A::yaw, -4.f, "正面", "正面"},      {A::yaw, 12.f, "向右转", "右转"},
      {A::yaw, -12.f, "向左转", "左转"},    {A::pitch, 0.f, "水平", "水平"},     {A::pitch, 8.f, "向上抬头", "抬头"},
      {A::pitch, -5.f, "向下低头", "低头"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.degrees);
    EXPECT_EQ(FaceAnalysis::reportDescriptor(r.angle, r.degrees), QString::fromUtf8(r.report));
    EXPECT_EQ(FaceAnalysis::previewDescriptor(r.angle, r.degrees), QString::fromUtf8(r.preview));
  }
  // π is taken as 3.1415925, so the single-precision π comes out a little over 180°.
  EXPECT_GT(FaceAnalysis::degrees(3.1415927f), 180.f);
  // 1.5708 × 180 / 3.1415925 is about 90.0002, and the tolerance is tight enough to tell that from
  // a plain 90.
  EXPECT_NEAR(FaceAnalysis::degrees(1.5708f), 90.0002f, 1e-4f);
}

TEST(FaceTexts, PreviewLinesAndReport) {
  FaceObservation face;
  face.boundingBox = QRectF(0.3, -0.02, 0.4, 0.5);
  face.roll = 1.5708f;
  face.yaw = 0.0f;
  face.confidence = 0.95f;
  // The empty faceContour is left out of the counts, so four entries give 3 regions and 2 + 3 + 1
  // = 6 points. The nose point at x 1.2 is the one reported outside 0-1.
  face.landmarks = {{"faceContour", {}, 0.95f},
                    {"leftEye", {{0.3, 0.6}, {0.35, 0.62}}, 0.95f},
                    {"nose", {{0.5, 0.5}, {0.5, 0.4}, {1.2, 0.45}}, 0.95f},
                    {"outerLips", {{0.5, 0.2}}, 0.95f}};

  // The second face has no angles and no points and adds no line to the preview. Pitch was not set
  // and is left out, whereas a yaw of 0 was set and is printed.
  const auto preview = FaceAnalysis::describeFaces({face, FaceObservation{}});
  ASSERT_TRUE(preview);
  EXPECT_EQ(*preview, (QStringList{"姿态: roll:90°(左侧躺) yaw:0°(正面)", "特征点: 3区域 6点",
                                   "关键: leftEye:2点 nose:3点 outerLips:1点"}));

  // Unlike the preview, the report gives each face a section, even the bare one with its zero box.
  // Both notes under the first box come from its y of -0.02.
  const QStringList report = FaceAnalysis::reportLines("a.jpg", {face, FaceObservation{}});
  const QStringList want = {
      "POSE_FACE - a.jpg: 检测到 2 张人脸",
      "POSE_FACE\t[说明] 坐标系统：归一化坐标 (0.0-1.0)，以图像左上角为原点",
      "POSE_FACE\t-- 人脸 #1 --",
      "POSE_FACE\t边界框: x=0.300, y=-0.020, width=0.400, height=0.500",
      "POSE_FACE\t\t[注意] 边界框超出图像范围，可能部分人脸在画面外",
      "POSE_FACE\t\t[提示] y坐标为负，表示人脸上部分超出图像上边界",
      "POSE_FACE\t头部姿态: roll: 90.00° (左侧躺), yaw: 0.00° (正面)",
      "POSE_FACE\t\t[说明] roll=绕Z轴旋转(侧躺/倒置), yaw=左右转头, pitch=上下抬头",
      "POSE_FACE\t特征点统计: 3 个区域，共 6 个点",
      "POSE_FACE\t\t[注意] 有 1 个特征点坐标超出 0-1 范围，可能部分特征在画面外",
      "POSE_FACE\t特征点详情:",
      "POSE_FACE\t\tleftEye: (0.300,0.600), (0.350,0.620)",
      "POSE_FACE\t\tnose: (0.500,0.500), (0.500,0.400), (1.200,0.450)",
      "POSE_FACE\t\touterLips: (0.500,0.200)",
      "POSE_FACE\t-- 人脸 #2 --",
      "POSE_FACE\t边界框: x=0.000, y=0.000, width=0.000, height=0.000",
      "POSE_FACE\t头部姿态: 无角度数据",
      "POSE_FACE\t特征点统计: 0 个区域，共 0 个点",
      "POSE_FACE\t特征点详情:",
  };
  EXPECT_EQ(report, want);

  // A face with nothing to say.
  EXPECT_FALSE(FaceAnalysis::describeFaces({FaceObservation{}}));
  EXPECT_FALSE(FaceAnalysis::describeFaces({}));
  FaceObservation tilted;
  // The angle is made with the same π that degrees() uses, so it comes back as -3.2°, is shown as
  // -3° and is small enough to be called frontal.
  tilted.roll = -3.2f * 3.1415925f / 180.f;
  EXPECT_EQ(*FaceAnalysis::describeFaces({tilted}), QStringList{"姿态: roll:-3°(正面)"});
  EXPECT_EQ(FaceAnalysis::describeLandmarkPoints("leftPupil", {}), "leftPupil: 🙈");
}

TEST(FaceTexts, FromTheVisionLayerKeepsRegionOrderAndConfidence) {
  vision::FaceObservation v;
  v.boundingBox = QRectF(0.1, 0.2, 0.3, 0.4);
  v.pitch = 0.1f;
  v.confidence = 0.8f;
  v.landmarks = {{"nose", {{0.5, 0.5}}}, {"faceContour", {}}};
  const FaceObservation f = FaceAnalysis::fromVision(v);
  ASSERT_EQ(f.landmarks.size(), 2u);
  EXPECT_EQ(f.landmarks[0].name, "faceContour");  // the reading order of the twelve regions
  EXPECT_EQ(f.landmarks[1].name, "nose");
  // The regions are given without a confidence of their own, so the face's 0.8 is carried over to
  // them.
  EXPECT_EQ(f.landmarks[1].confidence, 0.8f);
  EXPECT_EQ(f.pitch, 0.1f);
  // An angle that was not measured stays empty. Turning it into 0 would make the texts claim a
  // frontal face.
  EXPECT_FALSE(f.roll);
  EXPECT_EQ(f.boundingBox, v.boundingBox);
}
