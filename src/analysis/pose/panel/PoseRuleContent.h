#pragma once
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "analysis/pose/PoseValueLevel1.h"
#include "analysis/pose/PoseValueLevel2.h"

// What the rule view of one person says, line by line: how the level-1 rule
// (stand, sit or diverse from the thighs) and the level-2 rule judged the
// person, with the direction figures behind both. Figures use fixed,
// locale-independent formats.

enum class PoseRuleStyle { heading, personHeading, label, pose, detail, fine, note, status, warning };

struct PoseRuleSpan {
  QString text;
  PoseRuleStyle style;
};

// One line of a box: spans in a row, or a divider.
struct PoseRuleLine {
  std::vector<PoseRuleSpan> spans;
  int indent = 0;  // points from the box's inner edge
  bool divider = false;
  QString text() const;  // the spans joined by one blank
};

struct PoseRuleBox {
  std::vector<PoseRuleLine> lines;
  QStringList texts() const;  // every line's text, dividers as "—"
};

struct PoseRuleViewContent {
  std::optional<QString> personHeading;  // "Person[1]" for the first of several people
  PoseRuleBox level1;
  std::optional<PoseRuleBox> level2;  // only once level 1 is known
};

QString conditionDirectionDescription(ConditionDirectionRelation relation);

PoseRuleViewContent poseRuleViewContent(int personIndex, const std::optional<PoseValueLevel1Result>& lev1,
                                        const std::optional<PoseValueLevel2Result>& lev2, bool isMultiPerson);
