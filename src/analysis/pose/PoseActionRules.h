#pragma once
#include <QString>
#include <optional>
#include <vector>

#include "analysis/pose/PoseRecords.h"

// The catalogue of twenty named pose actions (codes C01-01 to C01-20). Only
// `tread` has a detector so far; every other rule's condition is pending.

enum class PoseActionCategory { actionListC01 };
namespace PoseActionCategories {
QString rawValue(PoseActionCategory category);  // "action_list_c01"
}

enum class PoseActionLevel1 { stand, squat, knee, lay, sit, supine, diverse };
namespace PoseActionLevel1s {
QString rawValue(PoseActionLevel1 level);  // the case name
const std::vector<PoseActionLevel1>& allCases();
}  // namespace PoseActionLevel1s

enum class PoseAction {
  layread, teasit, squat, balance, sideway, tuck, perch, prop, recline, supine,
  walk, prone, stand, tread, side, knee, upkick, sit, lay, diverse
};
namespace PoseActions {
QString rawValue(PoseAction action);  // the case name
std::optional<PoseAction> fromRawValue(const QString& raw);
const std::vector<PoseAction>& allCases();
// `tread` when its detector fires on the first person, else `diverse`.
PoseAction classify(const std::vector<PosePerson>& persons);
// A knee above a hip while the other knee points away from it by more than 90°.
bool isTread(const std::vector<PosePerson>& persons);
}  // namespace PoseActions

struct PoseActionRuleDefinition {
  struct ConditionPlaceholder {
    enum class State { pending, waiting };
    State state = State::pending;
    QString notes;
  };

  QString id;  // "action_list_c01.<raw value>"
  PoseActionCategory category = PoseActionCategory::actionListC01;
  PoseAction action = PoseAction::diverse;
  PoseActionLevel1 level1 = PoseActionLevel1::diverse;
  int order = 0;           // 1-based
  QString code;            // "C01-01" ...
  QString displayName;     // "站立 Stand"
  QString summary;
  QString telemetryLabel;  // "13.stand"
  ConditionPlaceholder condition;

  // The twenty rules in order, built once.
  static const std::vector<PoseActionRuleDefinition>& allRules();
  static std::optional<PoseActionRuleDefinition> rule(PoseAction action);
};
