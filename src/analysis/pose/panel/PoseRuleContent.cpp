/*
 * Turns one person's level-1 and level-2 evaluations into styled lines of text, with no widget
 * involved. poseRuleViewContent is the entry point: it fills the level-1 box in every case, and
 * the level-2 box when a level-1 result is at hand. Both boxes take their side blocks and vector
 * figures from the same helpers, so equal figures read alike in either. A missing result becomes a
 * line of its own wording, so a box never comes out empty.
 */
#include "analysis/pose/panel/PoseRuleContent.h"

namespace {
using S = PoseRuleStyle;

// asprintf ignores the locale, so the decimal point stays a dot everywhere. The format must
// consume exactly one double, since a format passed in as a variable is not checked against its
// argument.
QString fixed(const char* format, double value) { return QString::asprintf(format, value); }

// The braces fill PoseRuleLine by position (spans, indent, divider flag), so reordering the fields
// of that struct means changing these three helpers too.
PoseRuleLine line(QString text, S style, int indent) { return {{{std::move(text), style}}, indent, false}; }
PoseRuleLine row(QString first, S firstStyle, QString second, S secondStyle, int indent) {
  return {{{std::move(first), firstStyle}, {std::move(second), secondStyle}}, indent, false};
}
PoseRuleLine divider(int indent = 0) { return {{}, indent, true}; }

// Side, relation and its figures, as both levels show them.
void addSideBlocks(std::vector<PoseRuleLine>& out, const PoseSideEvaluations& sides, int indent) {
  // Walks the fixed list of sides rather than the map, so the order on screen comes from that
  // list, and a side that was not evaluated is skipped without a gap.
  for (PoseBodySide side : PoseBodySides::all) {
    const auto it = sides.find(side);
    if (it == sides.end()) continue;
    const ConditionDirectionResult& d = it->second;
    out.push_back(line(PoseBodySides::rawValue(side) + QStringLiteral("侧: ") + ConditionDirectionRelations::rawValue(d.relation),
                       S::label, indent));
    // The two leading blanks set the description and the figures in under the side's name,
    // although all three lines carry the same indent.
    out.push_back(line(QStringLiteral("  ") + conditionDirectionDescription(d.relation), S::note, indent));
    out.push_back(line(QStringLiteral("  角度: ") + fixed("%.1f", d.angleToDownward) + QStringLiteral("° | 置信度: ") +
                           fixed("%.2f", d.combinedConfidence),
                       S::fine, indent));
  }
}

QString vectorText(const ConditionDirectionResult& d) {
  return QStringLiteral("向量: (") + fixed("%.3f", d.vector.x()) + QStringLiteral(", ") + fixed("%.3f", d.vector.y()) +
         QStringLiteral(")");
}

PoseRuleBox level1Box(const std::optional<PoseValueLevel1Result>& lev1) {
  PoseRuleBox box;
  box.lines.push_back(line(QStringLiteral("姿态评估算法 POSE_VALUE_LEV1"), S::heading, 0));
  // No level-1 result yet counts as still being computed; the heading stays, so the box keeps its
  // title while waiting.
  if (!lev1) {
    box.lines.push_back(line(QStringLiteral("计算中..."), S::status, 0));
    return box;
  }
  const QString pose = PoseValueLevel1Poses::rawValue(lev1->pose);
  // The prefix depends on the matched direction alone, while the details below need the matched
  // side as well. A direction without a side therefore names its relation here and then falls
  // through to the reason.
  const QString prefix = lev1->matchedDirection
                             ? ConditionDirectionRelations::rawValue(lev1->matchedDirection->relation) + QStringLiteral(" 为")
                             : QStringLiteral("LEV1 结果 →");
  box.lines.push_back(row(prefix, S::label, pose, S::pose, 8));
  if (lev1->matchedDirection && lev1->matchedSide) {
    const ConditionDirectionResult& d = *lev1->matchedDirection;
    box.lines.push_back(line(QStringLiteral("匹配侧边: ") + PoseBodySides::rawValue(*lev1->matchedSide), S::note, 8));
    box.lines.push_back(line(QStringLiteral("角度: ") + fixed("%.1f", d.angleToDownward) + QStringLiteral("°"), S::detail, 16));
    box.lines.push_back(line(vectorText(d), S::detail, 16));
    box.lines.push_back(line(QStringLiteral("向量长度: ") + fixed("%.3f", d.vectorLength), S::detail, 16));
    box.lines.push_back(line(QStringLiteral("置信度: ") + fixed("%.2f", d.combinedConfidence), S::detail, 16));
  } else if (lev1->reason) {
    // The reason is shown just where no complete match was found; with a match the figures take
    // its place.
    box.lines.push_back(line(*lev1->reason, S::warning, 8));
  } else {
    box.lines.push_back(line(QStringLiteral("未提供匹配原因"), S::status, 8));
  }
  // Shown whether or not a side matched, so the figures behind a failed match can be read as well.
  if (!lev1->pairEvaluations.empty()) {
    box.lines.push_back(divider());
    box.lines.push_back(line(QStringLiteral("方向评估算法 CONDITION_DIRECTION"), S::heading, 0));
    addSideBlocks(box.lines, lev1->pairEvaluations, 8);
  }
  return box;
}

// Needs level 1 because its pose is the fallback: with no level-2 result, that pose is shown as
// the level-2 outcome, followed by a note that it was kept.
PoseRuleBox level2Box(const PoseValueLevel1Result& lev1, const std::optional<PoseValueLevel2Result>& lev2) {
  PoseRuleBox box;
  box.lines.push_back(line(QStringLiteral("姿态评估算法 POSE_VALUE_LEV2"), S::heading, 0));
  const QString lev1Pose = PoseValueLevel1Poses::rawValue(lev1.pose);
  if (!lev2) {
    box.lines.push_back(row(QStringLiteral("LEV2 结果 →"), S::label, lev1Pose, S::pose, 0));
    box.lines.push_back(line(QStringLiteral("未命中第二层条件，维持 ") + lev1Pose, S::note, 0));
    return box;
  }
  box.lines.push_back(row(lev2->matchedCondition + QStringLiteral(" →"), S::label, PoseValueLevel2Poses::rawValue(lev2->pose),
                          S::pose, 8));
  if (lev2->reason) box.lines.push_back(line(*lev2->reason, S::note, 16));
  if (!lev2->kneeAnkleEvaluations.empty()) {
    box.lines.push_back(divider(8));
    box.lines.push_back(line(QStringLiteral("Knee to Ankle 评估"), S::heading, 8));
    addSideBlocks(box.lines, lev2->kneeAnkleEvaluations, 16);
  }
  // Binds a reference to the optional and tests it in one step; the block is skipped when the
  // ankles gave no cross direction.
  if (const auto& cross = lev2->crossDirectionResult) {
    box.lines.push_back(divider(8));
    box.lines.push_back(line(QStringLiteral("横跨方向评估 (leftAnkle to rightAnkle)"), S::heading, 8));
    box.lines.push_back(line(QStringLiteral("关系: ") + ConditionDirectionRelations::rawValue(cross->relation), S::label, 16));
    box.lines.push_back(line(vectorText(*cross), S::detail, 16));
    if (lev2->crossWidth) box.lines.push_back(line(QStringLiteral("横跨宽度: ") + fixed("%.3f", *lev2->crossWidth), S::detail, 16));
    if (lev2->hipWidth) {
      box.lines.push_back(line(QStringLiteral("腰部宽度: ") + fixed("%.3f", *lev2->hipWidth), S::detail, 16));
      // The threshold is hip width times the factor, and is shown just when there is a cross width
      // to hold against it. The label spells out 1.8 as text while the figure uses the constant,
      // so the two have to change together; at 1.8 a hip width of 0.100 gives 0.180.
      if (lev2->crossWidth)
        box.lines.push_back(line(QStringLiteral("阈值 (1.8倍): ") +
                                     fixed("%.3f", *lev2->hipWidth * PoseValueLevel2Estimator::kWalkSpreadFactor),
                                 S::detail, 16));
    }
  }
  return box;
}
}  // namespace

QString PoseRuleLine::text() const {
  QStringList parts;
  for (const auto& s : spans) parts << s.text;
  return parts.join(QLatin1Char(' '));
}

QStringList PoseRuleBox::texts() const {
  QStringList out;
  // A divider has no spans and its text() would be empty, so the dash keeps it visible in the
  // list.
  for (const auto& l : lines) out << (l.divider ? QStringLiteral("—") : l.text());
  return out;
}

QString conditionDirectionDescription(ConditionDirectionRelation relation) {
  switch (relation) {
    case ConditionDirectionRelation::r1Vertical: return QStringLiteral("A 在 B 垂直上方");
    case ConditionDirectionRelation::r2Horizontal: return QStringLiteral("水平侧向关系");
    case ConditionDirectionRelation::r3Upward: return QStringLiteral("A 在 B 下方 / B 更高");
  }
  // Reached just for a value outside the enumerators. With no default case, the compiler can warn
  // when a new relation lacks its text.
  return {};
}

PoseRuleViewContent poseRuleViewContent(int personIndex, const std::optional<PoseValueLevel1Result>& lev1,
                                        const std::optional<PoseValueLevel2Result>& lev2, bool isMultiPerson) {
  PoseRuleViewContent content;
  // Numbered from 1, as the badges on the picture are.
  if (isMultiPerson) content.personHeading = QStringLiteral("Person[%1]").arg(personIndex + 1);
  content.level1 = level1Box(lev1);
  // A level-2 result that arrives without level 1 is dropped here, as its box could not name the
  // pose it builds on.
  if (lev1) content.level2 = level2Box(*lev1, lev2);
  return content;
}
