#pragma once
#include <QWidget>
#include <optional>

#include "analysis/pose/PoseRecords.h"
#include "analysis/pose/PoseValueLevel1.h"
#include "analysis/pose/PoseValueLevel2.h"

// How both pose rule levels judged one person, as text in two framed boxes.
// Built once from its inputs; the panel makes a new one when they change.
class PoseAnalysisRuleView : public QWidget {
  Q_OBJECT
 public:
  PoseAnalysisRuleView(int personIndex, const PosePerson& person, const std::optional<PoseValueLevel1Result>& lev1Result,
                       const std::optional<PoseValueLevel2Result>& lev2Result, bool isMultiPerson, QWidget* parent = nullptr);
};
