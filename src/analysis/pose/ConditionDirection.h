#pragma once
#include <QPointF>
#include <QString>
#include <optional>

#include "analysis/pose/PoseRecords.h"

// The direction from joint A to joint B (hip to knee, knee to ankle, left
// ankle to right ankle) in one of three classes, with every number behind it.
// Declaration order is the ranking order (vertical first).
enum class ConditionDirectionRelation { r1Vertical, r2Horizontal, r3Upward };

namespace ConditionDirectionRelations {
QString rawValue(ConditionDirectionRelation relation);  // "CONDITION_DIRECTION.R1", ...
std::optional<ConditionDirectionRelation> fromRawValue(const QString& raw);
}  // namespace ConditionDirectionRelations

struct ConditionDirectionResult {
  ConditionDirectionRelation relation = ConditionDirectionRelation::r2Horizontal;
  QString pointAName;
  QString pointBName;
  QPointF pointA;
  QPointF pointB;
  QPointF vector;  // B - A
  double vectorLength = 0;
  double angleToDownward = 0;  // degrees, 0..180
  double combinedConfidence = 0;
  double confidenceA = 0;
  double confidenceB = 0;
  QString reason;
};

// Every caller uses these.
constexpr double kDirectionConeAngle = 40.0;
constexpr double kDirectionHeightThreshold = 0.02;

// Nothing when A or B has no location or they coincide. Pure.
std::optional<ConditionDirectionResult> evaluateConditionDirection(const PoseJointCoordinate& a,
                                                                   const PoseJointCoordinate& b,
                                                                   double coneAngle = kDirectionConeAngle,
                                                                   double heightThreshold = kDirectionHeightThreshold);

// A double in its shortest round-trip form with at least one decimal ("40.0").
QString shortestDecimal(double value);
