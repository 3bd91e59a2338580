/*
 * Holds the catalogue of pose actions as one static table and derives names, lists and rule
 * definitions from it. Lookups by action index the table directly, so its rows must stay in the
 * order of the PoseAction enum, and that order also numbers the rules. Classification is separate
 * from the table: isTread() tests the geometry of knees and hips, and classify() turns its answer
 * into an action whose rule can then be looked up.
 */
#include "analysis/pose/PoseActionRules.h"

#include <QLineF>
#include <algorithm>
#include <cmath>

namespace {
// Plain pointers to literals, so the table needs no construction at start-up. The texts become
// QStrings when the rules are first asked for.
struct ActionRow {
  PoseAction action;
  const char* raw;
  PoseActionLevel1 level1;
  const char* displayName;
  const char* summary;
};
using L = PoseActionLevel1;
using A = PoseAction;
// Declaration order of PoseAction.
const ActionRow kActions[] = {
    {A::layread, "layread", L::lay, "躺读 Lay & Read", "人物躺靠姿态，常见手持书本或平板，需观察肩颈角度。"},
    {A::teasit, "teasit", L::sit, "品茶坐 Tea Sit", "上半身挺直的坐姿，双手围绕杯具或桌面细节，突出轻松仪式感。"},
    {A::squat, "squat", L::squat, "下蹲 Squat", "低位蹲姿，髋膝折叠明显，重心贴近地面或椅面。"},
    {A::balance, "balance", L::stand, "平衡 Balance", "身体重心不在对称轴，腿部或手臂形成支撑以保持平衡。"},
    {A::sideway, "sideway", L::stand, "侧向 Sideway", "身体横向转动，正面不对镜头，肩线明显偏转。"},
    {A::tuck, "tuck", L::sit, "抱膝 Tuck", "膝盖贴近胸腔或手臂抱膝，整体呈紧凑包裹姿态。"},
    {A::perch, "perch", L::sit, "栖息 Perch", "人物坐于狭窄支撑点（如椅沿、台阶），双脚多半悬空。"},
    {A::prop, "prop", L::sit, "支撑 Prop", "借助道具支撑或交互，如手扶桌沿、靠墙等。"},
    {A::recline, "recline", L::lay, "斜倚 Recline", "上半身后仰并有支撑，常见于沙发或躺椅半躺姿态。"},
    {A::supine, "supine", L::supine, "仰卧 Supine", "仰面全身贴地或平面，背部朝下。"},
    {A::walk, "walk", L::stand, "行走 Walk", "动态行走或迈步瞬间，双脚处于分离状态。"},
    {A::prone, "prone", L::lay, "俯卧 Prone", "俯卧姿态，胸腹贴近平面，面部朝向地面。"},
    {A::stand, "stand", L::stand, "站立 Stand", "标准站姿，双脚支撑身体重量，脊背竖直。"},
    {A::tread, "tread", L::stand, "侧踏 Tread", "跨越高低差，常伴随脚掌抬升。"},
    {A::side, "side", L::lay, "侧卧 Side Lay", "身体侧卧，肩髋对齐于同一平面。"},
    {A::knee, "knee", L::knee, "跪 Kneel", "单膝或双膝着地，髋膝角度锐化。"},
    {A::upkick, "upkick", L::supine, "上踢 Upkick", "腿部向上踢或抬高，形成明显踢腿线条。"},
    {A::sit, "sit", L::sit, "坐 Sit", "常规坐姿，臀部着座面，躯干垂直或微倾。"},
    {A::lay, "lay", L::lay, "平躺 Lay", "平卧或自然躺下姿态，四肢松弛分布。"},
    {A::diverse, "diverse", L::diverse, "多样混合 Diverse", "无法明确归类到单一基础动作的混合姿态或特殊动作。"},
};

// Indexed by the enum's value, so the order must match PoseActionLevel1; a new level needs a name
// here and an entry in allCases().
const char* const kLevel1Names[] = {"stand", "squat", "knee", "lay", "sit", "supine", "diverse"};

// The knee joint counts as raised when the other knee leaves the hip at more
// than this angle from it.
constexpr double kTreadSpreadDegrees = 90.0;
}  // namespace

QString PoseActionCategories::rawValue(PoseActionCategory) { return QStringLiteral("action_list_c01"); }

QString PoseActionLevel1s::rawValue(PoseActionLevel1 level) { return QString::fromLatin1(kLevel1Names[int(level)]); }

const std::vector<PoseActionLevel1>& PoseActionLevel1s::allCases() {
  static const std::vector<PoseActionLevel1> cases = {L::stand, L::squat, L::knee, L::lay, L::sit, L::supine, L::diverse};
  return cases;
}

// Reads the row by position: stand has the value 12 and takes the thirteenth row. A row out of
// place would give one action another's name.
QString PoseActions::rawValue(PoseAction action) { return QString::fromLatin1(kActions[int(action)].raw); }

// Compares the whole string with case, so "Tread" or an empty string finds nothing.
std::optional<PoseAction> PoseActions::fromRawValue(const QString& raw) {
  for (const auto& row : kActions)
    if (raw == QLatin1String(row.raw)) return row.action;
  return std::nullopt;
}

// Built from the table on the first call, so a new row shows up here without further change.
const std::vector<PoseAction>& PoseActions::allCases() {
  static const std::vector<PoseAction> cases = [] {
    std::vector<PoseAction> v;
    for (const auto& row : kActions) v.push_back(row.action);
    return v;
  }();
  return cases;
}

// Needs both knees and at least one hip of the first person; anything less gives false. Each knee
// is tried against each located hip, and one fitting pair is enough.
bool PoseActions::isTread(const std::vector<PosePerson>& persons) {
  if (persons.empty()) return false;
  const PoseJointMap joints = persons.front().jointsByName();
  // A joint that is absent and one without a location both come back as nothing.
  auto located = [&](const QString& name) -> std::optional<QPointF> {
    auto it = joints.find(name);
    if (it == joints.end()) return std::nullopt;
    return it->second.location;
  };
  const auto leftKnee = located(PoseJointName::leftKnee), rightKnee = located(PoseJointName::rightKnee);
  if (!leftKnee || !rightKnee) return false;
  std::vector<QPointF> hips;
  for (const QString* name : {&PoseJointName::leftHip, &PoseJointName::rightHip})
    if (const auto h = located(*name)) hips.push_back(*h);
  for (const QPointF knee : {*leftKnee, *rightKnee}) {
    for (const QPointF hip : hips) {
      // The knee must be strictly higher than the hip, as y grows upwards. Someone standing with
      // both knees below the hips is passed over here.
      if (!(hip.y() < knee.y())) continue;
      // The loop holds copies, so the knee is recognised by its coordinates. If both knees share
      // one point, the other knee is that same point and the angle comes out as about 0.
      const bool isLeft = knee.x() == leftKnee->x() && knee.y() == leftKnee->y();
      const QPointF other = isLeft ? *rightKnee : *leftKnee;
      const QPointF u = knee - hip, v = other - hip;
      const double lu = std::hypot(u.x(), u.y()), lv = std::hypot(v.x(), v.y());
      // The other knee can lie exactly on the hip, which leaves no direction to measure and would
      // divide by zero below.
      if (!(lu > 0) || !(lv > 0)) continue;
      // Rounding can carry the cosine slightly past 1 or -1, where acos gives no number.
      const double c = std::clamp((u.x() * v.x() + u.y() * v.y()) / (lu * lv), -1.0, 1.0);
      // From a hip at (0.5, 0.5), knees at (0.6, 0.7) and (0.4, 0.3) point opposite ways, 180
      // degrees, and fire. With both raised, at (0.6, 0.7) and (0.4, 0.7), the angle is about 53
      // and they do not.
      if (std::acos(c) * 180.0 / M_PI > kTreadSpreadDegrees) return true;
    }
  }
  return false;
}

// An empty list gives diverse, since isTread() is false for it.
PoseAction PoseActions::classify(const std::vector<PosePerson>& persons) {
  return isTread(persons) ? PoseAction::tread : PoseAction::diverse;
}

const std::vector<PoseActionRuleDefinition>& PoseActionRuleDefinition::allRules() {
  static const std::vector<PoseActionRuleDefinition> rules = [] {
    std::vector<PoseActionRuleDefinition> v;
    int order = 0;
    for (const auto& row : kActions) {
      // Counted before use, so numbering starts at 1. Moving a row changes its code and telemetry
      // label, but not its id.
      ++order;
      PoseActionRuleDefinition r;
      r.id = QStringLiteral("action_list_c01.") + QLatin1String(row.raw);
      r.action = row.action;
      r.level1 = row.level1;
      r.order = order;
      // The code is padded to two digits and the telemetry label is not: squat, the third row,
      // gets "C01-03" and "3.squat".
      r.code = QString::asprintf("C01-%02d", order);
      // The display texts hold Chinese and must be read as UTF-8; the raw names are plain ASCII,
      // for which Latin-1 is enough.
      r.displayName = QString::fromUtf8(row.displayName);
      r.summary = QString::fromUtf8(row.summary);
      r.telemetryLabel = QString::number(order) + QLatin1Char('.') + QLatin1String(row.raw);
      r.condition = {ConditionPlaceholder::State::pending,
                     QStringLiteral("待补充骨架/面部/上下文判定条件（可能组合第一层判定，也可能单独判断）")};
      v.push_back(r);
    }
    return v;
  }();
  return rules;
}

// Gives a copy of the rule. Each action of the enum has a row, so a valid action finds one.
std::optional<PoseActionRuleDefinition> PoseActionRuleDefinition::rule(PoseAction action) {
  for (const auto& r : allRules())
    if (r.action == action) return r;
  return std::nullopt;
}
