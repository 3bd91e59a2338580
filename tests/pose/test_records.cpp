// Pose records, joint vocabulary, shot sizes and the preview's joint lines.
#include <gtest/gtest.h>

#include "PoseFixtures.h"
#include "TestSupport.h"
#include "analysis/pose/CompositionShot.h"
#include "analysis/pose/PoseJointLines.h"

using namespace posefix;
namespace N = PoseJointName;

// QStringList equality covers order as well as content, so moving, adding or dropping a joint in
// poseJointOrder() fails here even if each name is still correct.
TEST(PoseRecords, StoredJointNamesInOrderWithLabels) {
  const QStringList want = {"root", "neck", "head", "left_eye", "right_eye", "left_ear", "right_ear",
                            "left_shoulder", "right_shoulder", "left_forearm", "right_forearm", "left_hand",
                            "right_hand", "left_upLeg", "right_upLeg", "left_leg", "right_leg", "left_foot",
                            "right_foot"};
  QStringList got;
  for (auto j : poseJointOrder()) got << storedJointName(j);
  EXPECT_EQ(got, want);

  // The conversion drops the whole "_1_joint" or "_joint" ending and passes a bare name such as
  // "root" through unchanged. Removing just "_joint" would leave "left_shoulder_1".
  EXPECT_EQ(storedJointName(QStringLiteral("left_shoulder_1_joint")), "left_shoulder");
  EXPECT_EQ(storedJointName(QStringLiteral("head_joint")), "head");
  EXPECT_EQ(storedJointName(QStringLiteral("root")), "root");

  // Labels are keyed by the stored name, and their wording differs from it: "forearm" reads as
  // elbow and "foot" as ankle.
  const auto elbow = PoseJointDisplayTranslator::labels("left_forearm");
  ASSERT_TRUE(elbow);
  EXPECT_EQ(elbow->en, "left elbow");
  EXPECT_EQ(elbow->cn, "左肘");
  EXPECT_EQ(PoseJointDisplayTranslator::labels("head")->cn, "鼻尖");
  EXPECT_EQ(PoseJointDisplayTranslator::labels("right_foot")->en, "right ankle");
  // A name that still has its "_joint" ending finds nothing, so it has to go through
  // storedJointName before the lookup.
  EXPECT_FALSE(PoseJointDisplayTranslator::labels("left_forearm_joint"));
  EXPECT_FALSE(PoseJointDisplayTranslator::labels("Left_upLeg"));  // case-sensitive
}

// The name map and the bounding box treat a repeated joint differently: the map keeps the last
// entry, while the box spans each located entry in the list.
TEST(PoseRecords, LaterJointOfTheSameNameWinsAndBoxNeedsALocation) {
  const std::vector<PoseJointCoordinate> joints = {joint(N::leftKnee, 0.1, 0.2), joint(N::root, 0.5, 0.5),
                                                   joint(N::leftKnee, 0.3, 0.4)};
  const auto map = jointsByName(joints);
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(*map.at(N::leftKnee).location, QPointF(0.3, 0.4));
  EXPECT_TRUE(jointsByName({}).empty());

  // The first left knee at (0.1, 0.2) still sets the box's corner although the map dropped it.
  // Built from the map, the box would start at x 0.3. The far corner is the root at (0.5, 0.5),
  // giving 0.4 by 0.3.
  const auto box = jointBoundingBox(joints);
  ASSERT_TRUE(box);
  EXPECT_DOUBLE_EQ(box->x(), 0.1);
  EXPECT_DOUBLE_EQ(box->y(), 0.2);
  EXPECT_DOUBLE_EQ(box->width(), 0.4);
  EXPECT_DOUBLE_EQ(box->height(), 0.3);
  // A joint without a location adds no point, and with no points the result is empty rather than a
  // zero-sized box.
  EXPECT_FALSE(jointBoundingBox({{N::root, std::nullopt, 0}}));
  EXPECT_FALSE(person({}).boundingBox);
}

// ---- shot size

TEST(CompositionShotTest, RawValuesAndLabels) {
  EXPECT_EQ(CompositionShots::fromRawValue("MCU"), CompositionShot::mcu);
  EXPECT_FALSE(CompositionShots::fromRawValue("mcu"));
  EXPECT_EQ(CompositionShots::rawValue(CompositionShot::ecu), "ECU");
  EXPECT_EQ(CompositionShots::label(CompositionShot::vls), "全远景VLS");
}

TEST(CompositionShotTest, ShotSizeTable) {
  // The set of located joints picks the shot. With shoulder, root and ankle present, the vertical
  // span then decides: 0.65 - 0.40 = 0.25 gives els, while 0.5 - 0.2 = 0.3 already gives vls, so
  // the limit belongs to the closer shot.
  struct Row {
    const char* what;
    PosePerson person;
    // Empty means the joints fit no shot, as with both elbows but no wrist. That differs from a
    // person with nothing located, who gets ecu.
    std::optional<CompositionShot> want;
  };
  // Every located joint has a confidence of at least 0.3 unless said.
  const std::vector<Row> rows = {
      {"full figure, short", person({{N::leftShoulder, 0.4, 0.65}, {N::root, 0.45, 0.5}, {N::leftAnkle, 0.45, 0.40}}),
       CompositionShot::els},
      {"full figure, tall", person({{N::leftShoulder, 0.4, 0.9}, {N::root, 0.45, 0.5}, {N::rightAnkle, 0.45, 0.1}}),
       CompositionShot::vls},
      {"span exactly 0.3", person({{N::rightShoulder, 0.4, 0.5}, {N::root, 0.45, 0.4}, {N::leftAnkle, 0.45, 0.2}}),
       CompositionShot::vls},
      {"full figure wins over everything",
       person({{N::leftShoulder, 0.4, 0.9}, {N::root, 0.45, 0.5}, {N::leftAnkle, 0.45, 0.1}, {N::leftElbow, 0.3, 0.7},
               {N::leftWrist, 0.3, 0.6}, {N::head, 0.4, 0.95}, {N::leftEar, 0.38, 0.95}}),
       CompositionShot::vls},
      {"medium long: hip, knee, no ankle",
       person({{N::leftShoulder, 0.4, 0.8}, {N::rightShoulder, 0.6, 0.8}, {N::leftElbow, 0.35, 0.6},
               {N::rightElbow, 0.65, 0.6}, {N::leftWrist, 0.35, 0.45}, {N::rightHip, 0.55, 0.4},
               {N::leftKnee, 0.45, 0.2}}),
       CompositionShot::mls},
      {"no hip, a knee, both elbows",
       person({{N::leftShoulder, 0.4, 0.8}, {N::rightShoulder, 0.6, 0.8}, {N::leftElbow, 0.35, 0.6},
               {N::rightElbow, 0.65, 0.6}, {N::leftWrist, 0.35, 0.45}, {N::leftKnee, 0.45, 0.2}}),
       std::nullopt},
      {"medium: arms, no legs",
       person({{N::leftShoulder, 0.4, 0.8}, {N::rightElbow, 0.65, 0.6}, {N::leftWrist, 0.35, 0.45}}),
       CompositionShot::ms},
      {"medium close-up: one elbow", person({{N::leftShoulder, 0.4, 0.5}, {N::rightShoulder, 0.6, 0.5}, {N::leftElbow, 0.35, 0.2}}),
       CompositionShot::mcu},
      {"both elbows, no wrist, no root",
       person({{N::leftShoulder, 0.4, 0.5}, {N::rightShoulder, 0.6, 0.5}, {N::leftElbow, 0.35, 0.2}, {N::rightElbow, 0.65, 0.2}}),
       std::nullopt},
      {"neck, ear and a shoulder", person({{N::neck, 0.5, 0.3}, {N::leftEar, 0.4, 0.6}, {N::leftShoulder, 0.3, 0.1}}),
       CompositionShot::mcu},
      {"neck and ear only", person({{N::neck, 0.5, 0.3}, {N::leftEar, 0.4, 0.6}}), CompositionShot::bcu},
      {"eyes and ears only", person({{N::leftEye, 0.45, 0.6}, {N::rightEye, 0.55, 0.6}, {N::rightEar, 0.6, 0.55}}),
       CompositionShot::ecu},
      {"shoulders, elbows, root, no wrist",
       person({{N::leftShoulder, 0.4, 0.8}, {N::rightShoulder, 0.6, 0.8}, {N::leftElbow, 0.35, 0.6},
               {N::rightElbow, 0.65, 0.6}, {N::root, 0.5, 0.4}}),
       std::nullopt},
      {"confidence plays no part", person({{N::leftShoulder, 0.4, 0.5, 0.01f}, {N::leftElbow, 0.35, 0.2, 0.01f}}),
       CompositionShot::mcu},
      {"nobody located", person({}), CompositionShot::ecu},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(CompositionShots::estimate("a.jpg", {row.person}), row.want);
  }
  // An empty person list gives the same answer as a person with no located joint. The check after
  // this one picks rows 10 and 0 by position, so a row inserted before them changes what it tests.
  EXPECT_EQ(CompositionShots::estimate("a.jpg", {}), CompositionShot::ecu);
  // Only the first person counts.
  EXPECT_EQ(CompositionShots::estimate("a.jpg", {rows[10].person, rows[0].person}), CompositionShot::bcu);
  EXPECT_FALSE(CompositionShots::verticalSpan({}));
  // The highest joint of row 0 is the shoulder at 0.65 and the lowest the ankle at 0.40. The
  // tolerance absorbs rounding in the subtraction.
  EXPECT_NEAR(*CompositionShots::verticalSpan(rows[0].person.jointsByName()), 0.25, 1e-12);
}

// ---- joint lines

TEST(PoseJointLinesTest, ThirteenLinesWithLabelsCoordinatesAndPercent) {
  PosePerson p = person({{N::neck, 0.5124, 0.7339, 0.932f}, {N::root, 0.5, 0.4, 0.0004f}});
  const auto lines = PoseCompositionLogger::describeJoints(p);
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 13);
  EXPECT_EQ((*lines)[0], "-- HEAD-AREA --");
  // Two joints share a line. Coordinates round to three decimals and confidence to one decimal of
  // a percent; a joint without a location shows the emoji in place of its coordinates.
  EXPECT_EQ((*lines)[1], "颈部 (0.512,0.734) conf:93.2%    鼻尖 🙈 conf:0.0%");
  EXPECT_EQ((*lines)[4], "-- BODY-AREA --");
  EXPECT_EQ((*lines)[8], "-- BOTTOM-AREA --");
  // A confidence of 0.0004 is 0.04 %, which prints as 0.0%. The coordinates still appear, since
  // the location and not the confidence decides between them and the emoji.
  EXPECT_EQ((*lines)[9], "躯干 (0.500,0.400) conf:0.0%");
  EXPECT_EQ((*lines)[12], "左踝 🙈 conf:0.0%    右踝 🙈 conf:0.0%");

  // The later of two joints of the same name is shown.
  p.joints.push_back(joint(N::neck, 0.1, 0.2, 0.5f));
  EXPECT_EQ(PoseCompositionLogger::describeJoints(p)->at(1), "颈部 (0.100,0.200) conf:50.0%    鼻尖 🙈 conf:0.0%");

  // With no joint located there is no result at all, not thirteen lines of emoji.
  EXPECT_FALSE(PoseCompositionLogger::describeJoints(person({})));
  EXPECT_EQ(PoseCompositionLogger::displayWidth("root"), 4);
  // A Chinese character counts as two columns and an ASCII letter as one, so "a躯" is 1 + 2 = 3.
  EXPECT_EQ(PoseCompositionLogger::displayWidth("躯干"), 4);
  EXPECT_EQ(PoseCompositionLogger::displayWidth("a躯"), 3);
}
