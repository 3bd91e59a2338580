/*
 * Classifies the vector from one joint to another by comparing the height difference with a
 * threshold and the angle from straight down with a cone. The result carries the inputs, the
 * measured numbers and a sentence saying why the class was chosen. The raw-value functions turn
 * the class into a stable string and back, and shortestDecimal() prints the cone angle inside the
 * reason.
 */
#include "analysis/pose/ConditionDirection.h"

#include <QLocale>
#include <algorithm>
#include <cmath>

namespace ConditionDirectionRelations {
QString rawValue(ConditionDirectionRelation relation) {
  switch (relation) {
    case ConditionDirectionRelation::r1Vertical: return QStringLiteral("CONDITION_DIRECTION.R1");
    case ConditionDirectionRelation::r2Horizontal: return QStringLiteral("CONDITION_DIRECTION.R2");
    case ConditionDirectionRelation::r3Upward: return QStringLiteral("CONDITION_DIRECTION.R3");
  }
  return {};
}
// Searches through rawValue(), so the strings are written in one place. The list here must name
// every class, or that class could not be read back.
std::optional<ConditionDirectionRelation> fromRawValue(const QString& raw) {
  for (auto r : {ConditionDirectionRelation::r1Vertical, ConditionDirectionRelation::r2Horizontal,
                 ConditionDirectionRelation::r3Upward})
    if (rawValue(r) == raw) return r;
  return std::nullopt;
}
}  // namespace ConditionDirectionRelations

QString shortestDecimal(double value) {
  // 40 prints as "40" and becomes "40.0"; 0.5 and exponent forms such as 1e+20 stay as they are,
  // as do infinity and not-a-number.
  QString s = QString::number(value, 'g', QLocale::FloatingPointShortest);
  if (std::isfinite(value) && !s.contains(QLatin1Char('.')) && !s.contains(QLatin1Char('e'))) s += QLatin1String(".0");
  return s;
}

std::optional<ConditionDirectionResult> evaluateConditionDirection(const PoseJointCoordinate& a,
                                                                   const PoseJointCoordinate& b, double coneAngle,
                                                                   double heightThreshold) {
  if (!a.location || !b.location) return std::nullopt;
  const QPointF pa = *a.location, pb = *b.location;
  const double dx = pb.x() - pa.x(), dy = pb.y() - pa.y();
  const double length = std::hypot(dx, dy);
  // The negated test also refuses a length that is not a number. A zero length would divide by
  // zero below.
  if (!(length > 0)) return std::nullopt;

  // Cosine of the angle to straight down (0, -1). Rounding can push it just past 1, where acos
  // gives no number, hence the clamp.
  const double c = std::max(std::min(-dy / length, 1.0), -1.0);
  const double angle = std::acos(c) * 180.0 / M_PI;
  // y grows upwards, so h is positive when A is the higher joint.
  const double h = pa.y() - pb.y();

  ConditionDirectionResult r;
  // From (0.5, 0.6) to (0.5, 0.4) h is 0.2 and the angle 0, so the class is r1Vertical.
  if (h > heightThreshold && angle <= coneAngle) {
    r.relation = ConditionDirectionRelation::r1Vertical;
    r.reason = QStringLiteral("A 高于 B，且向量位于向下 ") + shortestDecimal(coneAngle) + QStringLiteral("° 锥内");
  } else if (h < -heightThreshold) {
    r.relation = ConditionDirectionRelation::r3Upward;
    r.reason = QStringLiteral("A 低于 B，B 明显更高（ΔY=") + QString::asprintf("%.3f", pb.y() - pa.y()) + QLatin1Char(')');
  } else {
    // Left over are nearly level joints, and an A that is higher but outside the cone: dx 0.2 with
    // dy -0.1 gives 63.4 degrees, beyond the default 40.
    r.relation = ConditionDirectionRelation::r2Horizontal;
    r.reason = std::abs(h) <= heightThreshold
                   ? QStringLiteral("A 与 B 高度接近（ΔY=") + QString::asprintf("%.3f", h) + QStringLiteral(")，判定为水平侧向")
                   : QStringLiteral("向量偏离垂直锥角（") + QString::asprintf("%.1f", angle) + QStringLiteral("°）");
  }
  r.pointAName = a.name;
  r.pointBName = b.name;
  r.pointA = pa;
  r.pointB = pb;
  r.vector = QPointF(dx, dy);
  r.vectorLength = length;
  r.angleToDownward = angle;
  r.confidenceA = double(a.confidence);
  r.confidenceB = double(b.confidence);
  r.combinedConfidence = std::max(std::min((r.confidenceA + r.confidenceB) * 0.5, 1.0), 0.0);
  return r;
}
