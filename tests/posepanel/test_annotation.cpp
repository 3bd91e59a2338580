// The skeleton overlay: confidence colours, tooltips, hover choice, the
// display corrections and where joints land in an aspect-fit picture.
#include <gtest/gtest.h>

#include <cmath>

#include "../pose/PoseFixtures.h"
#include "TestSupport.h"
#include "analysis/pose/panel/PoseAnnotationModel.h"

namespace N = PoseJointName;
using posefix::person;

TEST(PoseConfidenceRamp, StepsAndOpacities) {
  struct Row {
    float c;
    std::optional<int> step;  // blue ramp step from 0.5 up
    double opacity;           // -1: no dot
  };
  const Row rows[] = {
      {0.1f, {}, -1},  {0.15f, {}, 0.3}, {0.3f, {}, 0.5}, {0.4f, {}, 0.25}, {0.45f, {}, 0.25},
      {0.5f, 0, 1.0},  {0.6f, 1, 1.0},   {0.7f, 1, 1.0},  {0.8f, 3, 1.0},   {0.9f, 3, 1.0},
      {1.0f, 5, 1.0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.c);
    const auto color = PoseConfidence::jointColor(r.c);
    if (r.opacity < 0) {
      EXPECT_FALSE(color);
      continue;
    }
    ASSERT_TRUE(color);
    EXPECT_NEAR(color->alphaF(), r.opacity, 0.005);
    if (!r.step) continue;
    EXPECT_EQ(PoseConfidence::colorStep(r.c), *r.step);
    const double k = 0.15 * *r.step;
    EXPECT_NEAR(color->redF(), std::min(0.3 * k, 0.2), 0.003);
    EXPECT_NEAR(color->greenF(), std::min(0.4 * k, 0.3), 0.003);
    EXPECT_NEAR(color->blueF(), std::max(1 - k, 0.3), 0.003);
  }
}

TEST(PoseConfidenceRamp, NormalisedAgainstTheBestJoint) {
  const PosePerson sure = person({{N::neck, 0.5, 0.8, 0.8f}, {N::root, 0.5, 0.5, 0.4f}});
  EXPECT_FLOAT_EQ(PoseConfidence::normalized(0.4f, sure), 0.5f);
  EXPECT_FLOAT_EQ(PoseConfidence::normalized(0.8f, sure), 1.0f);
  const PosePerson unsure = person({{N::neck, 0.5, 0.8, 0.7f}, {N::root, 0.5, 0.5, 0.4f}});
  EXPECT_FLOAT_EQ(PoseConfidence::normalized(0.4f, unsure), 0.4f);
}

TEST(PoseHover, TooltipTexts) {
  EXPECT_EQ(PoseHover::displayText(posefix::joint(N::leftElbow, 0.42, 0.64), 0.873f),
            QStringLiteral("LeftElbow(0.42,0.64) conf:87.3%"));
  EXPECT_EQ(PoseHover::displayText(posefix::joint(N::root, 0.5, 0.5), 1.0f), QStringLiteral("Root(0.50,0.50) conf:100.0%"));
  // A name without a label keeps its underscore: only blanks split it.
  EXPECT_EQ(PoseHover::displayText(posefix::joint(QStringLiteral("odd_joint x"), 0.1, 0.2), 0.5f),
            QStringLiteral("Odd_jointX(0.10,0.20) conf:50.0%"));
}

TEST(PoseHover, NearestJointPerPersonThreeNearestOverall) {
  // Five people, each with one joint at a growing distance from (100, 100)
  // on a 200 × 200 square picture filling the layer.
  PoseCompositionResult result;
  const double offsets[] = {20, 5, 25, 10, 15};
  for (double d : offsets) result.persons.push_back(person({{N::neck, (100 + d) / 200.0, 0.5, 0.9f}}));
  const auto hovered = PoseHover::hoveredJoints(result, QSizeF(200, 200), QSizeF(200, 200), QPointF(100, 100));
  ASSERT_EQ(hovered.size(), 3u);
  EXPECT_EQ(hovered[0].personId, 1);
  EXPECT_EQ(hovered[1].personId, 3);
  EXPECT_EQ(hovered[2].personId, 4);
  EXPECT_NEAR(hovered[0].location.x(), 105, 1e-9);

  // Exactly 30 points away, or too unsure, is never chosen.
  PoseCompositionResult edge;
  edge.persons.push_back(person({{N::neck, 130 / 200.0, 0.5, 0.9f}}));
  edge.persons.push_back(person({{N::neck, 0.5, 0.5, 0.1f}}));
  EXPECT_TRUE(PoseHover::hoveredJoints(edge, QSizeF(200, 200), QSizeF(200, 200), QPointF(100, 100)).empty());
}

TEST(PoseOverlayGeometry, AspectFitAndDegenerateSizes) {
  // A 6000 × 4000 picture on the 448 square: 448 × 298.7, centred.
  const QRectF r = PoseOverlayGeometry::imageRect(QSizeF(6000, 4000), QSizeF(448, 448));
  EXPECT_NEAR(r.width(), 448, 1e-9);
  EXPECT_NEAR(r.height(), 298.667, 1e-3);
  EXPECT_NEAR(r.y(), (448 - 298.667) / 2, 1e-3);
  // y grows upward in the detection, downward on screen.
  EXPECT_EQ(PoseOverlayGeometry::map(QPointF(0, 1), r), r.topLeft());
  const QRectF whole = PoseOverlayGeometry::imageRect(QSizeF(0, 100), QSizeF(300, 200));
  EXPECT_EQ(PoseOverlayGeometry::map(QPointF(0.5, 0.5), whole), QPointF(150, 100));
}

// A person position no annotation of this process has used: corrections are
// told once per position for the life of the process.
int untoldPersonId() {
  static int next = 1000;
  return next++;
}

// A person whose left forearm is the longest limb segment.
PosePerson longForearm(float wristConfidence) {
  return person({{N::leftShoulder, 0.5, 0.8}, {N::leftElbow, 0.5, 0.7}, {N::leftWrist, 0.5, 0.3, wristConfidence}});
}

TEST(PersonAnnotation, UncertainWristOfTheLongestForearmIsHidden) {
  TestSupport::LogCapture log;
  const int id = untoldPersonId();
  const PersonAnnotation hidden(longForearm(0.79f), id, QSizeF(100, 100), QSizeF(100, 100));
  EXPECT_FALSE(hidden.viewPoint(N::leftWrist));
  EXPECT_EQ(hidden.displayConfidence(N::leftWrist), 0.f);
  EXPECT_TRUE(hidden.viewPoint(N::leftElbow));
  const PersonAnnotation kept(longForearm(0.8f), untoldPersonId(), QSizeF(100, 100), QSizeF(100, 100));
  EXPECT_TRUE(kept.viewPoint(N::leftWrist));
  // Rebuilt for every pointer move, yet told once per person position.
  PersonAnnotation again(longForearm(0.79f), id, QSizeF(100, 100), QSizeF(100, 100));
  EXPECT_EQ(log.count(QStringLiteral("POSE_PANEL_FIX_JOINT - Person[%1] 屏蔽 hand=left_hand, len=0.400, globalMax=0.400, conf=0.790").arg(id)), 1);
}

// Without `crossed`: straight legs. With it: shins of 0.10 and 0.16 (60 %
// apart) whose crossed distances are 0.12 and 0.14 (16.7 %).
PosePerson legs(bool crossed) {
  if (!crossed)
    return person({{N::leftKnee, 0.4, 0.5}, {N::rightKnee, 0.6, 0.5}, {N::leftAnkle, 0.4, 0.35}, {N::rightAnkle, 0.6, 0.35}});
  const double a = std::sqrt(0.14 * 0.14 - 0.01);  // right knee beside the left one
  const double dx = (0.12 * 0.12 - 0.16 * 0.16 + a * a) / (2 * a);
  const double dy = std::sqrt(0.12 * 0.12 - dx * dx);
  return person({{N::leftKnee, 0.4, 0.5}, {N::rightKnee, 0.4 + a, 0.5}, {N::leftAnkle, 0.4, 0.4},
                 {N::rightAnkle, 0.4 + dx, 0.5 - dy}});
}

TEST(PersonAnnotation, AnkleSwapIsDecidedPerPicture) {
  TestSupport::LogCapture log;
  const int id = untoldPersonId();
  const PersonAnnotation first(legs(true), id, QSizeF(100, 100), QSizeF(100, 100));
  ASSERT_EQ(first.ankleSwapOverrides().size(), 2u);
  // The swapped left ankle is drawn where the right one was detected.
  const PoseJointMap detected = legs(true).jointsByName();
  EXPECT_EQ(*first.viewPoint(N::leftAnkle), PoseOverlayGeometry::map(*detected.at(N::rightAnkle).location, QRectF(0, 0, 100, 100)));
  // The next picture's person at the same position keeps its own ankles.
  const PersonAnnotation next(legs(false), id, QSizeF(100, 100), QSizeF(100, 100));
  EXPECT_TRUE(next.ankleSwapOverrides().empty());
  EXPECT_EQ(*next.viewPoint(N::leftAnkle), QPointF(40, 65));
  int lines = 0;
  for (const QString& l : log.lines()) lines += l.startsWith(QStringLiteral("POSE_PANEL_FIX_JOINT_STEP2 - Person[%1] 交换 ankle: ").arg(id)) ? 1 : 0;
  EXPECT_EQ(lines, 1);
}

TEST(PersonAnnotation, BadgeHangsUnderTheLowestDrawnJoint) {
  const PersonAnnotation p(person({{N::neck, 0.5, 0.8}, {N::root, 0.5, 0.5}, {N::leftAnkle, 0.3, 0.1, 0.05f}}), 0,
                           QSizeF(100, 100), QSizeF(100, 100));
  // The unsure ankle is not drawn, so the root is the lowest point.
  EXPECT_EQ(*p.lowestJointPoint(), QPointF(50, 50));
}
