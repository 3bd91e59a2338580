/*
 * Turns a detected face into the record the pose features use and renders such records as Chinese
 * text. fromVision() makes the record; describeFaces() condenses the first face into a few preview
 * lines, while reportLines() writes out every face in full. Both texts draw on the same helpers
 * for the angles that are present and the regions that have points, so they agree on what counts
 * as available. The functions hold no state and leave printing to the caller.
 */
#include "analysis/pose/FaceAnalysis.h"

#include <cmath>

namespace FaceAnalysis {
namespace {
const char* angleName(Angle a) {
  switch (a) {
    case Angle::roll: return "roll";
    case Angle::yaw: return "yaw";
    case Angle::pitch: return "pitch";
  }
  return "";
}

struct AngleValue {
  Angle angle;
  float degrees;
};
// Keeps the fixed order roll, yaw, pitch and leaves out an angle the detector did not give, so an
// absent angle is never shown as 0.
std::vector<AngleValue> presentAngles(const FaceObservation& face) {
  std::vector<AngleValue> out;
  if (face.roll) out.push_back({Angle::roll, degrees(*face.roll)});
  if (face.yaw) out.push_back({Angle::yaw, degrees(*face.yaw)});
  if (face.pitch) out.push_back({Angle::pitch, degrees(*face.pitch)});
  return out;
}

// The pointers refer into the face's own landmarks, so the face must outlive the list and its
// landmarks must not change meanwhile.
std::vector<const FaceLandmarkCoordinate*> regionsWithPoints(const FaceObservation& face) {
  std::vector<const FaceLandmarkCoordinate*> out;
  for (const auto& l : face.landmarks)
    if (!l.points.isEmpty()) out.push_back(&l);
  return out;
}

int pointTotal(const std::vector<const FaceLandmarkCoordinate*>& regions) {
  int total = 0;
  for (const auto* r : regions) total += int(r->points.size());
  return total;
}

// Coordinates of exactly 0 or 1 count as inside.
bool outsideUnit(QPointF p) { return p.x() < 0 || p.y() < 0 || p.x() > 1 || p.y() > 1; }

const QString kPrefix = QStringLiteral("POSE_FACE\t");
}  // namespace

FaceObservation fromVision(const vision::FaceObservation& face) {
  FaceObservation out;
  out.boundingBox = face.boundingBox;
  out.roll = face.roll;
  out.yaw = face.yaw;
  out.pitch = face.pitch;
  out.confidence = face.confidence;
  // A region the detector did not report gets no entry at all, while one reported with no points
  // is kept with an empty list; regionsWithPoints() drops the latter when text is made.
  for (const QString& name : vision::faceLandmarkRegionNames())
    if (const auto* region = face.region(name)) out.landmarks.push_back({name, region->points, face.confidence});
  return out;
}

float degrees(float radians) { return radians * 180.0f / 3.1415925f; }

// The limits are strict: 4.9 degrees is still frontal or level, 5 is not. For roll, 85 lies within
// 10 of 90 and reads as lying on the left side, while 30 fits no band and reads as tilted.
QString reportDescriptor(Angle angle, float d) {
  switch (angle) {
    case Angle::roll:
      if (std::abs(d) < 5) return QStringLiteral("正面");
      if (std::abs(d - 90) < 10) return QStringLiteral("左侧躺");
      if (std::abs(d + 90) < 10) return QStringLiteral("右侧躺");
      // Half a turn can arrive with either sign, so 172 and -172 both read as upside down.
      if (std::abs(d - 180) < 10 || std::abs(d + 180) < 10) return QStringLiteral("倒置");
      return QStringLiteral("倾斜");
    case Angle::yaw:
      if (std::abs(d) < 5) return QStringLiteral("正面");
      return d > 0 ? QStringLiteral("向右转") : QStringLiteral("向左转");
    case Angle::pitch:
      if (std::abs(d) < 5) return QStringLiteral("水平");
      return d > 0 ? QStringLiteral("向上抬头") : QStringLiteral("向下低头");
  }
  return {};
}

// Yaw and pitch of 5 degrees or more get the shorter words; roll and the near-zero cases share the
// report's wording. A yaw of 12 gives "右转" here and "向右转" in the report.
QString previewDescriptor(Angle angle, float d) {
  if (angle == Angle::yaw && std::abs(d) >= 5) return d > 0 ? QStringLiteral("右转") : QStringLiteral("左转");
  if (angle == Angle::pitch && std::abs(d) >= 5) return d > 0 ? QStringLiteral("抬头") : QStringLiteral("低头");
  return reportDescriptor(angle, d);
}

// reportLines() passes regions that have points, so the placeholder for an empty region does not
// come from there.
QString describeLandmarkPoints(const QString& name, const QVector<QPointF>& points) {
  if (points.isEmpty()) return name + QStringLiteral(": 🙈");
  QStringList parts;
  for (const QPointF& p : points) parts << QString::asprintf("(%.3f,%.3f)", p.x(), p.y());
  return name + QStringLiteral(": ") + parts.join(QStringLiteral(", "));
}

// Each line is added only when it has content, so a face with neither angles nor points gives
// nothing rather than an empty list.
std::optional<QStringList> describeFaces(const std::vector<FaceObservation>& faces) {
  if (faces.empty()) return std::nullopt;
  const FaceObservation& face = faces.front();
  QStringList lines;

  QStringList angles;
  // The wording is chosen from the unrounded angle while the number is rounded to whole degrees,
  // so a yaw of 4.6 shows "5°" beside "正面".
  for (const auto& a : presentAngles(face))
    angles << QLatin1String(angleName(a.angle)) + QString::asprintf(":%.0f°(", double(a.degrees)) +
                  previewDescriptor(a.angle, a.degrees) + QLatin1Char(')');
  if (!angles.isEmpty()) lines << QStringLiteral("姿态: ") + angles.join(QLatin1Char(' '));

  const auto regions = regionsWithPoints(face);
  const int total = pointTotal(regions);
  if (total >= 1)
    lines << QStringLiteral("特征点: ") + QString::number(regions.size()) + QStringLiteral("区域 ") +
                 QString::number(total) + QStringLiteral("点");

  QStringList key;
  // The order comes from this list and not from the landmarks. Searching the filtered regions
  // means a key region without points is left out instead of being shown with 0.
  for (const char* name : {"leftEye", "rightEye", "nose", "outerLips"}) {
    for (const auto* r : regions) {
      if (r->name != QLatin1String(name)) continue;
      key << r->name + QLatin1Char(':') + QString::number(r->points.size()) + QStringLiteral("点");
      break;
    }
  }
  if (!key.isEmpty()) lines << QStringLiteral("关键: ") + key.join(QLatin1Char(' '));

  if (lines.isEmpty()) return std::nullopt;
  return lines;
}

// The first line names the file and the face count; the lines after it start with kPrefix. An
// empty list would still give the heading and the coordinate note, so the caller decides whether a
// report is wanted.
QStringList reportLines(const QString& fileName, const std::vector<FaceObservation>& faces) {
  QStringList out;
  out << QStringLiteral("POSE_FACE - ") + fileName + QStringLiteral(": 检测到 ") + QString::number(faces.size()) +
             QStringLiteral(" 张人脸");
  out << kPrefix + QStringLiteral("[说明] 坐标系统：归一化坐标 (0.0-1.0)，以图像左上角为原点");
  int number = 0;
  for (const auto& face : faces) {
    const QRectF& b = face.boundingBox;
    out << kPrefix + QStringLiteral("-- 人脸 #") + QString::number(++number) + QStringLiteral(" --");
    out << kPrefix + QString::asprintf("边界框: x=%.3f, y=%.3f, width=%.3f, height=%.3f", b.x(), b.y(), b.width(), b.height());
    // A box that just touches an edge, such as x 0.6 with width 0.4, is meant to count as within
    // the picture; going past it adds the note.
    if (b.x() < 0 || b.y() < 0 || b.x() + b.width() > 1 || b.y() + b.height() > 1)
      out << kPrefix + QStringLiteral("\t[注意] 边界框超出图像范围，可能部分人脸在画面外");
    if (b.y() < 0) out << kPrefix + QStringLiteral("\t[提示] y坐标为负，表示人脸上部分超出图像上边界");

    QStringList angles;
    for (const auto& a : presentAngles(face))
      angles << QLatin1String(angleName(a.angle)) + QString::asprintf(": %.2f° (", double(a.degrees)) +
                    reportDescriptor(a.angle, a.degrees) + QLatin1Char(')');
    // With no angles the line says so, and the legend explaining roll, yaw and pitch is left out
    // with them.
    if (angles.isEmpty()) {
      out << kPrefix + QStringLiteral("头部姿态: 无角度数据");
    } else {
      out << kPrefix + QStringLiteral("头部姿态: ") + angles.join(QStringLiteral(", "));
      out << kPrefix + QStringLiteral("\t[说明] roll=绕Z轴旋转(侧躺/倒置), yaw=左右转头, pitch=上下抬头");
    }

    const auto regions = regionsWithPoints(face);
    out << kPrefix + QStringLiteral("特征点统计: ") + QString::number(regions.size()) + QStringLiteral(" 个区域，共 ") +
               QString::number(pointTotal(regions)) + QStringLiteral(" 个点");
    // Counts single points over all regions, so one region can add several; the note appears from
    // the first one on.
    int outside = 0;
    for (const auto* r : regions)
      for (const QPointF& p : r->points) outside += outsideUnit(p) ? 1 : 0;
    if (outside >= 1)
      out << kPrefix + QStringLiteral("\t[注意] 有 ") + QString::number(outside) +
                 QStringLiteral(" 个特征点坐标超出 0-1 范围，可能部分特征在画面外");
    out << kPrefix + QStringLiteral("特征点详情:");
    for (const auto* r : regions) out << kPrefix + QLatin1Char('\t') + describeLandmarkPoints(r->name, r->points);
  }
  return out;
}

}  // namespace FaceAnalysis
