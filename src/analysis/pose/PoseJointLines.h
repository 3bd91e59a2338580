#pragma once
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "analysis/pose/PoseRecords.h"

// The preview's text table of where one person's joints are: one block per
// body area, one line per joint row (Chinese label, coordinates, confidence).
namespace PoseCompositionLogger {
struct Section {
  QString title;
  std::vector<std::vector<vision::BodyJoint>> rows;
};
// HEAD-AREA, BODY-AREA, BOTTOM-AREA.
const std::vector<Section>& sections();
// Columns of a text: ASCII counts 1, everything else 2.
int displayWidth(const QString& text);
// Thirteen lines, or nothing when no joint of the person has a location.
std::optional<QStringList> describeJoints(const PosePerson& person);
}  // namespace PoseCompositionLogger
