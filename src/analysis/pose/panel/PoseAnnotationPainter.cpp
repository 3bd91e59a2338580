/*
 * Draws a picture aspect-fit into an area and lays the detected skeletons over it, through
 * whatever QPainter the caller supplies. renderSnapshot fills a black canvas, calls paintPicture,
 * then paintAnnotations, which builds one PersonAnnotation per person and hands it to paintPerson.
 * Picture and skeletons line up only when both steps get the same picture size and the same area,
 * because the fitted rectangle is worked out separately for each. Nothing is kept between calls.
 */
#include "analysis/pose/panel/PoseAnnotationPainter.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "core/LabelColors.h"

namespace PoseAnnotationPainter {
namespace {
constexpr double kLineWidth = 2;
// A diameter; drawEllipse takes radii, so it is halved there.
constexpr double kDotSize = 8;

QFont font(double pixelSize, QFont::Weight weight) {
  QFont f;
  // Sized in pixels, not points, so the text does not change with the DPI of the device painted
  // on.
  f.setPixelSize(int(pixelSize));
  f.setWeight(weight);
  return f;
}

QString personTag(int personId) { return QStringLiteral("[%1]").arg(personId + 1); }

// The box is centred 12 below the anchor: a joint at (100, 200) gets a badge from (88, 204) to
// (112, 220).
void paintBadge(QPainter& p, QPointF anchor, int personId) {
  const QRectF box(anchor.x() - 12, anchor.y() + 12 - 8, 24, 16);
  p.setPen(Qt::NoPen);
  p.setBrush(LabelColors::blue());
  p.drawRoundedRect(box, 3, 3);
  p.setFont(font(10, QFont::Bold));
  p.setPen(Qt::white);
  p.drawText(box, Qt::AlignCenter, personTag(personId));
}

void paintTooltip(QPainter& p, const HoveredJoint& joint, int index, bool isMultiPerson) {
  const QFont prefixFont = font(10, QFont::Bold), textFont = font(11, QFont::Medium);
  const QString prefix = isMultiPerson ? personTag(joint.personId) + QLatin1Char(':') : QString();
  const QFontMetricsF pm(prefixFont), tm(textFont);
  const double prefixWidth = prefix.isEmpty() ? 0 : pm.horizontalAdvance(prefix) + 4;
  // The 12 here and the 8 in the height are the margins that `inner` takes off again (6 at each
  // side, 4 above and below); change them together or the text no longer fits.
  const double width = prefixWidth + tm.horizontalAdvance(joint.displayText) + 12;
  const double height = std::max(prefix.isEmpty() ? 0 : pm.height(), tm.height()) + 8;
  // Index 0 sits 16 above its joint, index 1 sits 36 and index 2 sits 56, so tooltips of
  // neighbouring joints stack upwards.
  const QPointF centre(joint.location.x(), joint.location.y() - 16 - 20 * index);
  const QRectF box(centre.x() - width / 2, centre.y() - height / 2, width, height);
  p.setPen(QPen(LabelColors::withOpacity(LabelColors::blue(), 0.5), 1));
  p.setBrush(QColor::fromRgbF(0, 0, 0, 0.75f));
  p.drawRoundedRect(box, 4, 4);
  const QRectF inner = box.adjusted(6, 4, -6, -4);
  if (!prefix.isEmpty()) {
    p.setFont(prefixFont);
    p.setPen(LabelColors::blue());
    p.drawText(QRectF(inner.left(), inner.top(), prefixWidth, inner.height()), Qt::AlignLeft | Qt::AlignVCenter, prefix);
  }
  p.setFont(textFont);
  p.setPen(Qt::white);
  p.drawText(inner.adjusted(prefixWidth, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, joint.displayText);
}
}  // namespace

void paintPicture(QPainter& painter, const QImage& picture, QSizeF area) {
  // A null picture has zero width and height, which the scale below divides by.
  if (picture.isNull()) return;
  const QRectF target = PoseOverlayGeometry::imageRect(picture.size(), area);
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // A 4000 × 3000 picture in a 448 × 448 area gets a 448 × 336 target and a scale of 0.112, so it
  // is shrunk beforehand.
  const double scale = std::min(target.width() / picture.width(), target.height() / picture.height());
  // Downscale in one smooth step first: a direct draw of a large picture
  // into a small rectangle only filters bilinearly and aliases.
  if (scale < 0.5) {
    const QImage scaled = picture.scaled(target.size().toSize(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    painter.drawImage(target, scaled);
  } else {
    painter.drawImage(target, picture);
  }
  painter.restore();
}

void paintPerson(QPainter& p, const PersonAnnotation& person, bool isMultiPerson, const std::vector<HoveredJoint>& hovered) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // Limbs go first so that the dots, the badge and the tooltips lie on top of them.
  for (const PoseLimbLine& line : poseLimbLines()) {
    const auto a = person.viewPoint(line.from), b = person.viewPoint(line.to);
    if (!a || !b) continue;
    QPen pen(line.color, kLineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    p.setPen(pen);
    p.drawLine(*a, *b);
  }
  p.setPen(Qt::NoPen);
  for (const auto& joint : person.person().joints) {
    const auto point = person.viewPoint(joint.name);
    const auto color = PoseConfidence::jointColor(person.displayConfidence(joint.name));
    if (!point || !color) continue;
    p.setBrush(*color);
    p.drawEllipse(*point, kDotSize / 2, kDotSize / 2);
  }
  if (isMultiPerson)
    if (const auto anchor = person.lowestJointPoint()) paintBadge(p, *anchor, person.personId());
  for (size_t i = 0; i < hovered.size(); ++i) paintTooltip(p, hovered[i], int(i), isMultiPerson);
  p.restore();
}

void paintAnnotations(QPainter& painter, const PoseCompositionResult& result, QSizeF imageSize, QSizeF containerSize,
                      const std::vector<HoveredJoint>& hovered) {
  const bool multi = result.persons.size() > 1;
  for (size_t k = 0; k < result.persons.size(); ++k) {
    // Tooltips are split by owner, so the stacking index starts at 0 for each person.
    std::vector<HoveredJoint> own;
    for (const auto& h : hovered)
      if (h.personId == int(k)) own.push_back(h);
    paintPerson(painter, PersonAnnotation(result.persons[k], int(k), imageSize, containerSize), multi, own);
  }
}

QImage renderSnapshot(const std::optional<PoseCompositionResult>& result, const QImage& picture, QSize canvas) {
  if (canvas.isEmpty()) return {};
  QImage out(canvas, QImage::Format_RGB32);
  if (out.isNull()) return {};
  out.fill(Qt::black);
  QPainter painter(&out);
  paintPicture(painter, picture, canvas);
  if (result) paintAnnotations(painter, *result, picture.size(), canvas);
  // The painter must let go of the image before it is returned.
  painter.end();
  return out;
}

}  // namespace PoseAnnotationPainter
