#include "analysis/pose/panel/views/PoseAnalysisRuleView.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "analysis/pose/panel/PoseRuleContent.h"
#include "core/LabelColors.h"
#include "ui/SystemColors.h"

namespace {
QLabel* styledLabel(const PoseRuleSpan& span, QWidget* parent) {
  auto* label = new QLabel(span.text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont font = label->font();
  QColor color = SystemColors::secondaryLabel();
  auto mono = [&font] {
    font.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
    font.setStyleHint(QFont::Monospace);
  };
  switch (span.style) {
    case PoseRuleStyle::heading: font.setPixelSize(11), font.setWeight(QFont::DemiBold), color = SystemColors::label(); break;
    case PoseRuleStyle::personHeading: font.setPixelSize(11), font.setWeight(QFont::DemiBold), color = LabelColors::blue(); break;
    case PoseRuleStyle::label: mono(), font.setPixelSize(11); break;
    case PoseRuleStyle::pose: mono(), font.setPixelSize(12), font.setBold(true), color = LabelColors::green(); break;
    case PoseRuleStyle::detail: mono(), font.setPixelSize(10); break;
    case PoseRuleStyle::fine: mono(), font.setPixelSize(9); break;
    case PoseRuleStyle::note: font.setPixelSize(10); break;
    case PoseRuleStyle::status: font.setPixelSize(11); break;
    case PoseRuleStyle::warning: font.setPixelSize(11), color = LabelColors::orange(); break;
  }
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
  return label;
}

QFrame* poseAnalysisRuleDivider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  QPalette palette = line->palette();
  palette.setColor(QPalette::WindowText, SystemColors::separator());
  line->setPalette(palette);
  return line;
}

QFrame* boxWidget(const PoseRuleBox& box, QWidget* parent) {
  auto* frame = new QFrame(parent);
  frame->setObjectName(QStringLiteral("poseRuleBox"));
  frame->setStyleSheet(QStringLiteral("#poseRuleBox { background: %1; border-radius: 6px; }")
                           .arg(SystemColors::controlBackground().name(QColor::HexArgb)));
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->setSpacing(4);
  for (const PoseRuleLine& line : box.lines) {
    if (line.divider) {
      layout->addSpacing(4);
      layout->addWidget(poseAnalysisRuleDivider(frame));
      layout->addSpacing(4);
      continue;
    }
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    row->addSpacing(line.indent);
    for (size_t i = 0; i < line.spans.size(); ++i) {
      QLabel* label = styledLabel(line.spans[i], frame);
      // A line's last part breaks into lines where the panel is narrow: the
      // rules are read whole without sideways scrolling.
      if (i + 1 == line.spans.size()) {
        label->setWordWrap(true);
        row->addWidget(label, 1);
      } else {
        row->addWidget(label, 0, Qt::AlignTop);
      }
    }
    layout->addLayout(row);
  }
  return frame;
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
    row->addWidget(styledLabel({*content.personHeading, PoseRuleStyle::personHeading}, this));
    row->addWidget(poseAnalysisRuleDivider(this), 1);
    layout->addLayout(row);
  }
  // A box is as wide as its widest line.
  layout->addWidget(boxWidget(content.level1, this), 0, Qt::AlignLeft);
  if (content.level2) layout->addWidget(boxWidget(*content.level2, this), 0, Qt::AlignLeft);
}
