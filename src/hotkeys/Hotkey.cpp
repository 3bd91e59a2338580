/*
 * Holds the fixed data of the culling actions and the text and JSON forms of keys and bindings.
 * One static table supplies every name, title and symbol, and the lookups index or search it. The
 * key helpers cut text down to one character, which fromJson relies on when it reads a stored
 * binding. Apart from the action list, built once on first use, nothing here keeps state.
 */
#include "hotkeys/Hotkey.h"

#include <QJsonValue>
#include <QTextBoundaryFinder>

#include "platform/JsonInteger.h"

namespace {
// One row per action. `raw` is the stored form, so changing it would orphan saved entries. `title`
// and `detail` are UTF-8; the other strings are read as Latin-1 and must stay ASCII.
struct HotkeyInfo {
  HotkeyAction action;
  const char* raw;
  const char* caseName;
  const char* title;
  const char* detail;
  const char* symbol;
};

// Rows must follow the enum's declaration order, because info() uses the enum value as the index.
// A new action needs its row at the same position.
const HotkeyInfo kHotkeyActions[] = {
    {HotkeyAction::navigatePrevious, "navigate_previous", "navigatePrevious", "上一张图片", "浏览到上一张图片", "arrow.left"},
    {HotkeyAction::navigateNext, "navigate_next", "navigateNext", "下一张图片", "浏览到下一张图片", "arrow.right"},
    {HotkeyAction::navigateUp, "navigate_up", "navigateUp", "上一行图片", "浏览到上一行图片", "arrow.up"},
    {HotkeyAction::navigateDown, "navigate_down", "navigateDown", "下一行图片", "浏览到下一行图片", "arrow.down"},
    {HotkeyAction::navigateFolderNext, "navigate_folder_next", "navigateFolderNext", "下一个文件夹", "切换到下一个文件夹",
     "folder.badge.plus"},
    {HotkeyAction::navigateFolderPrevious, "navigate_folder_previous", "navigateFolderPrevious", "上一个文件夹",
     "切换到上一个文件夹", "folder.badge.minus"},
    {HotkeyAction::annotateRed, "annotate_red", "annotateRed", "红色标注", "为当前图片添加红色标注", "circle.fill"},
    {HotkeyAction::annotateYellow, "annotate_yellow", "annotateYellow", "黄色标注", "为当前图片添加黄色标注", "circle.fill"},
    {HotkeyAction::annotateOrange, "annotate_orange", "annotateOrange", "橙色标注", "为当前图片添加橙色标注", "circle.fill"},
    {HotkeyAction::annotateGreen, "annotate_green", "annotateGreen", "绿色标注", "为当前图片添加绿色标注", "circle.fill"},
    {HotkeyAction::annotateBlue, "annotate_blue", "annotateBlue", "蓝色标注", "为当前图片添加蓝色标注", "circle.fill"},
    {HotkeyAction::annotatePurple, "annotate_purple", "annotatePurple", "紫色标注", "为当前图片添加紫色标注", "circle.fill"},
    {HotkeyAction::deleteFile, "delete_file", "deleteFile", "删除文件", "删除当前选中的文件", "trash"},
    {HotkeyAction::restoreFile, "restore_file", "restoreFile", "恢复文件", "恢复最近删除的文件", "arrow.uturn.backward"},
    {HotkeyAction::rotateLeft, "rotate_left", "rotateLeft", "左旋转", "将当前图片向左旋转90度", "rotate.left"},
    {HotkeyAction::toggleFullScreen, "toggle_full_screen", "toggleFullScreen", "切换全屏", "切换全屏显示模式",
     "arrow.up.left.and.arrow.down.right"},
    {HotkeyAction::toggleDirPanel, "toggle_dir_panel", "toggleDirPanel", "文件夹面板",
     "双击数字4唤出文件夹面板，单击数字4关闭", "folder.fill"},
};

// Indexes without a range check: rotateLeft is 14 and reads the fifteenth row. A value cast from
// outside the enum would read past the table.
const HotkeyInfo& info(HotkeyAction a) { return kHotkeyActions[int(a)]; }
}  // namespace

namespace HotkeyActions {

// Filled from the table on the first call and kept for the program's life, so the returned
// reference stays valid.
const QList<HotkeyAction>& allCases() {
  static const QList<HotkeyAction> all = [] {
    QList<HotkeyAction> l;
    for (const HotkeyInfo& i : kHotkeyActions) l << i.action;
    return l;
  }();
  return all;
}

QString rawValue(HotkeyAction a) { return QString::fromLatin1(info(a).raw); }

std::optional<HotkeyAction> fromRawValue(const QString& raw) {
  for (const HotkeyInfo& i : kHotkeyActions)
    if (raw == QLatin1String(i.raw)) return i.action;
  return std::nullopt;
}

QString caseName(HotkeyAction a) { return QString::fromLatin1(info(a).caseName); }

bool isNavigation(HotkeyAction a) {
  return a == HotkeyAction::navigatePrevious || a == HotkeyAction::navigateNext || a == HotkeyAction::navigateUp ||
         a == HotkeyAction::navigateDown;
}

QString title(HotkeyAction a) { return QString::fromUtf8(info(a).title); }
QString detailText(HotkeyAction a) { return QString::fromUtf8(info(a).detail); }
QString symbolName(HotkeyAction a) { return QString::fromLatin1(info(a).symbol); }

}  // namespace HotkeyActions

namespace KeyEquivalents {

// Goes by grapheme, not by code unit: "e" followed by a combining accent comes back as two units,
// because a reader sees one character. If the finder reports no boundary, the first unit is used.
QString firstCharacter(const QString& text) {
  if (text.isEmpty()) return QString();
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  const qsizetype end = finder.toNextBoundary();
  return end <= 0 ? text.left(1) : text.left(end);
}

// Two UTF-16 units are enough for any scalar. An emoji stored as a surrogate pair decodes to one
// value; "ab" decodes to two, and the first, 97, is returned.
uint firstScalar(const QString& key) {
  if (key.isEmpty()) return 0;
  const auto scalars = key.left(2).toUcs4();
  return scalars.isEmpty() ? 0 : scalars.first();
}

// For display only, since the result can differ from the key: "f" becomes "F". Arrows already in
// the standard encoding pass through unchanged, as upper-casing does not affect them.
QString displayText(const KeyEquivalent& key) {
  if (key == QStringLiteral("\uF702")) return leftArrow;
  if (key == QStringLiteral("\uF703")) return rightArrow;
  if (key == QStringLiteral("\uF700")) return upArrow;
  if (key == QStringLiteral("\uF701")) return downArrow;
  // Named as it is printed on a PC keyboard.
  if (key == deleteKey) return QStringLiteral("Backspace");
  return key.toUpper();
}

}  // namespace KeyEquivalents

// Bit 63 must stay clear: the cast to qint64 would make the number negative, and fromJson refuses
// negatives.
QJsonObject Hotkey::toJson() const {
  QJsonObject o;
  o.insert(QStringLiteral("key"), key);
  o.insert(QStringLiteral("modifiers"), qint64(modifiers.rawValue));
  return o;
}

// Reads one binding and gives either a complete one or nothing. Other members of the object are
// ignored, and modifier bits without a name here are kept.
std::optional<Hotkey> Hotkey::fromJson(const QJsonValue& value) {
  if (!value.isObject()) return std::nullopt;
  const QJsonObject o = value.toObject();
  const QJsonValue key = o.value(QStringLiteral("key"));
  const QJsonValue mods = o.value(QStringLiteral("modifiers"));
  // JSON has a single number type, so isDouble also accepts whole numbers; fractions are sorted
  // out by the integer read below.
  if (!key.isString() || !mods.isDouble()) return std::nullopt;
  // Whole, non-negative and within the signed 64-bit range; anything else
  // (fractions, negatives, 2^63 and above) makes the stored table unreadable.
  const auto raw = JsonInteger::read(mods, 0);
  if (!raw) return std::nullopt;
  Hotkey h;
  const QString text = key.toString();
  h.key = text.isEmpty() ? QStringLiteral("a") : KeyEquivalents::firstCharacter(text);
  h.modifiers = EventModifiers(quint64(*raw));
  return h;
}

QString describeKey(const KeyEquivalent& key) { return key; }

// Prints the bits as one decimal number: command with shift gives "EventModifiers(rawValue: 18)".
QString describeModifiers(EventModifiers modifiers) {
  return QStringLiteral("EventModifiers(rawValue: %1)").arg(modifiers.rawValue);
}
