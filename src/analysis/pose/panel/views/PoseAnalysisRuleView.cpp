/*
 * Lays out the rule text of one person as widgets, from top to bottom: an optional heading row,
 * the level-1 box and, where present, the level-2 box. The wording comes from poseRuleViewContent,
 * and the constructor does all the work, so new results need a new view.
 */
#include "analysis/pose/panel/views/PoseAnalysisRuleView.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "analysis/pose/panel/PoseRuleContent.h"
#include "analysis/pose/panel/views/PoseRuleBoxView.h"
#include "ui/SystemColors.h"

namespace {
QFrame* poseAnalysisRuleDivider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  QPalette palette = line->palette();
  // A plain-shadowed frame line is drawn in the WindowText colour, so that is the role to set.
  palette.setColor(QPalette::WindowText, SystemColors::separator());
  line->setPalette(palette);
  return line;
}
}  // namespace

PoseAnalysisRuleView::PoseAnalysisRuleView(int personIndex, const PosePerson&,
                                           const std::optional<PoseValueLevel1Result>& lev1Result,
                                           const std::optional<PoseValueLevel2Result>& lev2Result, bool isMultiPerson,
                                           QWidget* parent)
    : QWidget(parent) {
  const PoseRuleViewContent content = poseRuleViewContent(personIndex, lev1Result, lev2Result, isMultiPerson);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  if (content.personHeading) {
    auto* row = new QHBoxLayout;
    auto* heading = new QLabel(*content.personHeading, this);
    // Keeps QLabel from guessing at rich text.
    heading->setTextFormat(Qt::PlainText);
    heading->setFont(poseRuleFont(PoseRuleStyle::personHeading, heading->font()));
    QPalette palette = heading->palette();
    palette.setColor(QPalette::WindowText, poseRuleColor(PoseRuleStyle::personHeading));
    heading->setPalette(palette);
    row->addWidget(heading);
    // The stretch of 1 hands the divider all the width the heading leaves over.
    row->addWidget(poseAnalysisRuleDivider(this), 1);
    layout->addLayout(row);
  }
  // A box is as wide as its widest line, or the panel's width where that is less.
  layout->addWidget(new PoseRuleBoxView(content.level1, this), 0, Qt::AlignLeft);
  // The level-2 box is absent until level 1 is known, and then no space is reserved for it.
  if (content.level2) layout->addWidget(new PoseRuleBoxView(*content.level2, this), 0, Qt::AlignLeft);
}
