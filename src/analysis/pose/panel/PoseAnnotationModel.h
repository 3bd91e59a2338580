#pragma once
#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QSizeF>
#include <QString>
#include <map>
#include <optional>
#include <vector>

#include "analysis/pose/PoseRecords.h"

// What the skeleton overlay draws, computed from the detection: where each
// joint lands in a picture drawn aspect-fit and centred in an area, how sure
// it looks, and which joints lie under the pointer. Shared by the panel and
// the exported index images, so both show the same thing.

// One joint under the pointer.
struct HoveredJoint {
  QString name;
  QPointF location;     // in the overlay's coordinates
  QString displayText;  // "LeftElbow(0.42,0.64) conf:87.3%"
  int personId = 0;     // position in the result's persons
};

namespace PoseOverlayGeometry {
// The picture's rectangle when fitted into `container` keeping its aspect
// ratio and centred; the whole container for a degenerate picture size.
QRectF imageRect(QSizeF imageSize, QSizeF container);
// A normalised point (y up) in that rectangle (y down).
QPointF map(QPointF normalised, const QRectF& imageRect);
}  // namespace PoseOverlayGeometry

namespace PoseConfidence {
// Confidences scaled so the person's best joint reads 1 when that joint is
// above 0.7; unchanged otherwise.
float normalized(float confidence, const PosePerson& person);
// Below this a joint is neither drawn nor hovered.
constexpr double kVisibleFloor = 0.15;
// The blue ramp step of a display confidence of 0.5 and above (0..5).
int colorStep(float confidence);
// The dot colour (alpha = opacity); none below the visible floor.
std::optional<QColor> jointColor(float confidence);
}  // namespace PoseConfidence

// The drawing queries of one person. The display corrections (a suspicious
// wrist hidden, ankles given to the other knees) are decided for this person
// of this picture when the object is made; they change only what is drawn.
// Each correction logs once per person position for the life of the process.
class PersonAnnotation {
 public:
  PersonAnnotation(const PosePerson& person, int personId, QSizeF imageSize, QSizeF containerSize);

  const PosePerson& person() const { return m_person; }
  int personId() const { return m_personId; }
  const QSet<QString>& suspiciousHandJoints() const { return m_hiddenHands; }
  // Empty, or {"left_foot", "right_foot"} with their exchanged positions.
  const std::map<QString, QPointF>& ankleSwapOverrides() const { return m_ankleOverrides; }
  const std::map<QString, float>& normalizedConfidences() const { return m_confidences; }
  float displayConfidence(const QString& name) const;
  std::optional<QPointF> viewPoint(const QString& name) const;
  // The lowest drawn joint on screen, where the person's badge hangs.
  std::optional<QPointF> lowestJointPoint() const;

 private:
  PosePerson m_person;
  int m_personId;
  QRectF m_imageRect;
  PoseJointMap m_joints;
  QSet<QString> m_hiddenHands;
  std::map<QString, QPointF> m_ankleOverrides;
  std::map<QString, float> m_confidences;
};

// Limb lines drawn for every person, in drawing order, with their colours.
struct PoseLimbLine {
  QString from;
  QString to;
  QColor color;
};
const std::vector<PoseLimbLine>& poseLimbLines();

namespace PoseHover {
// Tooltip of a joint: the English label in upper camel case, its detected
// coordinates and its display confidence in percent.
QString displayText(const PoseJointCoordinate& joint, float displayConfidence);
// Each person's nearest visible joint within 30 points of `pointer`, the
// nearest three of those, nearest first. Uses the joints as detected.
std::vector<HoveredJoint> hoveredJoints(const PoseCompositionResult& result, QSizeF imageSize, QSizeF containerSize,
                                        QPointF pointer);
constexpr double kHoverRadius = 30.0;
constexpr int kMaxTooltips = 3;
}  // namespace PoseHover
