/*
 * Lays out one person's joints as text lines for display. sections() fixes which joints share a
 * line and in what order, and describeJoints walks it, looking up each joint by its stored name.
 * Labels are padded by displayWidth rather than by character count, so that Chinese and Latin text
 * can share a row.
 */
#include "analysis/pose/PoseJointLines.h"

#include <algorithm>

namespace PoseCompositionLogger {

const std::vector<Section>& sections() {
  using B = vision::BodyJoint;
  // Three titles and ten rows make the thirteen lines; the rows name nineteen joints, each once.
  static const std::vector<Section> s = {
      {QStringLiteral("HEAD-AREA"), {{B::neck, B::nose}, {B::leftEye, B::rightEye}, {B::leftEar, B::rightEar}}},
      {QStringLiteral("BODY-AREA"),
       {{B::leftShoulder, B::rightShoulder}, {B::leftElbow, B::rightElbow}, {B::leftWrist, B::rightWrist}}},
      {QStringLiteral("BOTTOM-AREA"),
       {{B::root}, {B::leftHip, B::rightHip}, {B::leftKnee, B::rightKnee}, {B::leftAnkle, B::rightAnkle}}},
  };
  return s;
}

int displayWidth(const QString& text) {
  int width = 0;
  // Going through UCS-4 makes a surrogate pair one character of two columns instead of two
  // characters of four. "左眼" measures 4.
  for (char32_t c : text.toUcs4()) width += c < 128 ? 1 : 2;
  return width;
}

std::optional<QStringList> describeJoints(const PosePerson& person) {
  const PoseJointMap joints = person.jointsByName();
  // An empty map passes this test as well, so a person without joints also gives nullopt.
  if (std::none_of(joints.begin(), joints.end(), [](const auto& e) { return e.second.location.has_value(); }))
    return std::nullopt;
  QStringList lines;
  for (const auto& section : sections()) {
    lines << QStringLiteral("-- ") + section.title + QStringLiteral(" --");
    for (const auto& row : section.rows) {
      struct Entry {
        QString label;
        PoseJointCoordinate joint;
      };
      std::vector<Entry> entries;
      int width = 0;
      for (auto bodyJoint : row) {
        const QString name = storedJointName(bodyJoint);
        const auto labels = PoseJointDisplayTranslator::labels(name);
        auto it = joints.find(name);
        // A joint without a translation shows its stored name, and one missing from the map is
        // printed as unlocated at 0.0%.
        entries.push_back({labels ? labels->cn : name, it != joints.end() ? it->second : PoseJointCoordinate{name, {}, 0}});
        width = std::max(width, displayWidth(entries.back().label));
      }
      QStringList texts;
      for (const auto& e : entries) {
        // The pad count cannot be negative, since width is the row's maximum: a 4-column label
        // beside a 6-column one gets two spaces.
        const QString padded = e.label + QString(width - displayWidth(e.label), QLatin1Char(' '));
        const QString percent = QString::asprintf("%.1f%%", double(e.joint.confidence * 100.0f));
        if (e.joint.location)
          texts << padded + QString::asprintf(" (%.3f,%.3f) conf:", e.joint.location->x(), e.joint.location->y()) + percent;
        else
          texts << padded + QStringLiteral(" 🙈 conf:") + percent;
      }
      lines << texts.join(QStringLiteral("    "));
    }
  }
  return lines;
}

}  // namespace PoseCompositionLogger
