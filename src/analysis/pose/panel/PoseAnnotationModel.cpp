/*
 * Turns detected joints into what the pose overlay shows: view positions, confidences, colours,
 * limb lines and hover texts. PersonAnnotation settles the hand and ankle corrections once in its
 * constructor and then answers queries by joint name without altering the person. Positions go
 * through one fitted picture rectangle, and visibility depends on the confidence after scaling to
 * the person's best joint. The record of corrections already logged is shared by the whole process
 * and guarded by a lock.
 */
#include "analysis/pose/panel/PoseAnnotationModel.h"

#include <QLineF>
#include <QMutex>
#include <QStringList>
#include <algorithm>

#include "analysis/pose/PoseJointFixer.h"
#include "core/LabelColors.h"
#include "platform/Log.h"

namespace N = PoseJointName;

namespace PoseOverlayGeometry {
// Fits the picture inside the container, centred and with its aspect kept. A 200x100 picture in a
// 100x100 container becomes 100x50 at y 25. A picture without a positive size fills the container.
QRectF imageRect(QSizeF imageSize, QSizeF container) {
  const double iw = imageSize.width(), ih = imageSize.height();
  const double cw = container.width(), ch = container.height();
  if (!(iw > 0) || !(ih > 0)) return QRectF(0, 0, cw, ch);
  const double aspect = iw / ih;
  if (cw / ch < aspect) {
    const double h = cw / aspect;
    return QRectF(0, (ch - h) * 0.5, cw, h);
  }
  const double w = aspect * ch;
  return QRectF((cw - w) * 0.5, 0, w, ch);
}

QPointF map(QPointF p, const QRectF& r) { return {r.x() + p.x() * r.width(), r.y() + (1 - p.y()) * r.height()}; }
}  // namespace PoseOverlayGeometry

namespace PoseConfidence {
// Scales so that the person's best joint reads 1, but only when that best exceeds 0.7. With a best
// of 0.8, 0.4 becomes 0.5; with a best of 0.6 it stays 0.4, so a weak detection is not made to
// look strong.
float normalized(float confidence, const PosePerson& person) {
  if (person.joints.empty()) return confidence;
  double best = double(person.joints.front().confidence);
  for (const auto& j : person.joints) best = std::max(best, double(j.confidence));
  if (best > 0.7) return float(std::min((1.0 / best) * double(confidence), 1.0));
  return confidence;
}

int colorStep(float confidence) {
  // One step per tenth above 0.5: 0.78 gives 2. Values below 0.5 end at 0 and values above 1 at 5.
  const int step = int((double(confidence) - 0.5) / 0.1);
  return std::clamp(step, 0, 5);
}

std::optional<QColor> jointColor(float confidence) {
  const double c = double(confidence);
  QColor color = LabelColors::blue();
  if (c < kVisibleFloor) return std::nullopt;
  if (c < 0.3) {
    // Opacity runs from 0.3 at confidence 0.15 to 0.5 at 0.3.
    color.setAlphaF(float(0.3 + (c - 0.15) / 0.15 * 0.2));
  } else if (c < 0.4) {
    // The divisor is negative, so opacity falls from 0.5 at 0.3 to 0.25 at 0.4, where it meets the
    // fixed value of the next band.
    color.setAlphaF(float(0.5 + (c - 0.3) / -0.1 * 0.25));
  } else if (confidence < 0.5f) {
    color.setAlphaF(0.25f);
  } else {
    // From 0.5 on the colour is opaque and darkens by step. Step 2 gives k 0.3 and RGB (0.09,
    // 0.12, 0.7); step 5 reaches the limits (0.2, 0.3, 0.3).
    const double k = 0.15 * colorStep(confidence);
    color = QColor::fromRgbF(float(std::min(0.3 * k, 0.2)), float(std::min(0.4 * k, 0.3)), float(std::max(1 - k, 0.3)));
  }
  return color;
}
}  // namespace PoseConfidence

namespace {
// Each correction is told once per person position for the life of the
// process; exports draw off the main thread, hence the lock.
bool firstTimeFor(QSet<int>& logged, int personId) {
  // One lock serves both sets, so they should be touched only through this function. Test and
  // insert happen under the same hold, so two threads cannot both be first.
  static QMutex lock;
  QMutexLocker hold(&lock);
  if (logged.contains(personId)) return false;
  logged.insert(personId);
  return true;
}
QSet<int>& loggedHandFixPersonIds() {
  static QSet<int> set;
  return set;
}
QSet<int>& loggedAnkleFixPersonIds() {
  static QSet<int> set;
  return set;
}
}  // namespace

PersonAnnotation::PersonAnnotation(const PosePerson& person, int personId, QSizeF imageSize, QSizeF containerSize)
    : m_person(person),
      m_personId(personId),
      m_imageRect(PoseOverlayGeometry::imageRect(imageSize, containerSize)),
      m_joints(person.jointsByName()) {
  if (const auto hand = PoseJointFixer::suspiciousHand(person)) {
    m_hiddenHands.insert(hand->name);
    if (firstTimeFor(loggedHandFixPersonIds(), personId))
      Log::line(QStringLiteral("POSE_PANEL_FIX_JOINT - Person[%1] 屏蔽 hand=%2, len=%3, globalMax=%4, conf=%5")
                    .arg(personId)
                    .arg(hand->name, QString::asprintf("%.3f", hand->forearmLength),
                         QString::asprintf("%.3f", hand->longestSegment), QString::asprintf("%.3f", double(hand->confidence))));
  }
  // Decided for this person of this picture: a swap seen on one picture says
  // nothing about whoever stands at the same position on the next.
  if (const auto swap = PoseJointFixer::ankleSwap(person)) {
    m_ankleOverrides = {{N::leftAnkle, swap->leftAnkle}, {N::rightAnkle, swap->rightAnkle}};
    if (firstTimeFor(loggedAnkleFixPersonIds(), personId))
      Log::line(QStringLiteral("POSE_PANEL_FIX_JOINT_STEP2 - Person[%1] 交换 ankle: 原始差异=%2%, 交换后差异=%3%, L:%4→%5, R:%6→%7")
                    .arg(personId)
                    .arg(QString::asprintf("%.1f", swap->shinMismatch * 100), QString::asprintf("%.1f", swap->crossedMismatch * 100),
                         QString::asprintf("%.3f", swap->shinLeft), QString::asprintf("%.3f", swap->crossLeft),
                         QString::asprintf("%.3f", swap->shinRight), QString::asprintf("%.3f", swap->crossRight)));
  }
  // Repeated names overwrite earlier ones, which matches the later-wins rule of the joint map.
  for (const auto& j : person.joints) m_confidences[j.name] = PoseConfidence::normalized(j.confidence, person);
}

float PersonAnnotation::displayConfidence(const QString& name) const {
  if (m_hiddenHands.contains(name)) return 0;
  const auto it = m_confidences.find(name);
  return it == m_confidences.end() ? 0.f : it->second;
}

std::optional<QPointF> PersonAnnotation::viewPoint(const QString& name) const {
  if (m_hiddenHands.contains(name)) return std::nullopt;
  std::optional<QPointF> point;
  // An override replaces only the position; the confidence is still looked up under the ankle's
  // own name. The visibility floor therefore applies to swapped ankles as well.
  if (const auto o = m_ankleOverrides.find(name); o != m_ankleOverrides.end()) {
    point = o->second;
  } else if (const auto j = m_joints.find(name); j != m_joints.end()) {
    point = j->second.location;
  }
  if (!point || double(displayConfidence(name)) < PoseConfidence::kVisibleFloor) return std::nullopt;
  return PoseOverlayGeometry::map(*point, m_imageRect);
}

std::optional<QPointF> PersonAnnotation::lowestJointPoint() const {
  std::optional<QPointF> lowest;
  for (const auto& j : m_person.joints) {
    const auto p = viewPoint(j.name);
    // View y grows downward, so the lowest joint has the largest y. Hidden and faint joints are
    // left out because viewPoint returns nothing for them.
    if (p && (!lowest || p->y() > lowest->y())) lowest = p;
  }
  return lowest;
}

const std::vector<PoseLimbLine>& poseLimbLines() {
  static const std::vector<PoseLimbLine> lines = {
      {N::leftShoulder, N::leftElbow, QColor::fromRgbF(0, 0.8f, 0)},
      {N::leftElbow, N::leftWrist, QColor::fromRgbF(0, 0.8f, 0)},
      {N::leftHip, N::leftKnee, QColor::fromRgbF(0, 0.8f, 0)},
      {N::leftKnee, N::leftAnkle, QColor::fromRgbF(0, 0.8f, 0)},
      {N::rightShoulder, N::rightElbow, QColor::fromRgbF(0.4f, 0.7f, 1.0f)},
      {N::rightElbow, N::rightWrist, QColor::fromRgbF(0.2f, 0.6f, 1.0f)},
      {N::rightHip, N::rightKnee, QColor::fromRgbF(0, 0.5f, 1.0f)},
      {N::rightKnee, N::rightAnkle, QColor::fromRgbF(0, 0.3f, 0.9f)},
  };
  return lines;
}

namespace PoseHover {
QString displayText(const PoseJointCoordinate& joint, float displayConfidence) {
  const auto labels = PoseJointDisplayTranslator::labels(joint.name);
  const QString label = labels ? labels->en : joint.name;
  QString camel;
  // Joins the words with capitals, so "left knee" becomes "LeftKnee". An unlabelled name has its
  // underscores kept, as in "Left_hand".
  for (const QString& piece : label.split(QLatin1Char(' '), Qt::SkipEmptyParts))
    camel += piece.left(1).toUpper() + piece.mid(1).toLower();
  // The printed coordinates are the normalised ones, not view positions; a joint without a
  // location prints as (0.00,0.00).
  const QPointF p = joint.location.value_or(QPointF());
  return camel + QString::asprintf("(%.2f,%.2f) conf:%.1f%%", p.x(), p.y(), double(displayConfidence) * 100);
}

std::vector<HoveredJoint> hoveredJoints(const PoseCompositionResult& result, QSizeF imageSize, QSizeF containerSize,
                                        QPointF pointer) {
  struct Candidate {
    HoveredJoint joint;
    double distance;
  };
  const QRectF rect = PoseOverlayGeometry::imageRect(imageSize, containerSize);
  std::vector<Candidate> candidates;
  for (size_t k = 0; k < result.persons.size(); ++k) {
    const PosePerson& person = result.persons[k];
    // Starting at the radius makes it a strict limit: a joint exactly that far away is not
    // hovered. Each person offers at most the one nearest joint, so a crowded body cannot use up
    // the tooltips.
    double best = kHoverRadius;
    std::optional<Candidate> chosen;
    for (const auto& joint : person.joints) {
      if (!joint.location) continue;
      const float c = PoseConfidence::normalized(joint.confidence, person);
      if (double(c) < PoseConfidence::kVisibleFloor) continue;
      const QPointF q = PoseOverlayGeometry::map(*joint.location, rect);
      const double d = QLineF(pointer, q).length();
      if (d < best) {
        best = d;
        chosen = Candidate{{joint.name, q, displayText(joint, c), int(k)}, d};
      }
    }
    if (chosen) candidates.push_back(*chosen);
  }
  // Nearest people come first, and equal distances keep the order of the result. Sorting before
  // the cut ensures that the farthest candidates are dropped.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.distance < b.distance; });
  std::vector<HoveredJoint> out;
  for (size_t i = 0; i < candidates.size() && i < size_t(kMaxTooltips); ++i) out.push_back(candidates[i].joint);
  return out;
}
}  // namespace PoseHover
