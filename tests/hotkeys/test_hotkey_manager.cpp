/*
 * Checks how HotkeyManager builds its table from UserDefaults and keeps the stored copy in step.
 * Constructing a manager is the load: it reads the stored JSON, falls back to defaults, brings
 * keys into standard form and writes the result back, so a second manager stands for a restart.
 * The tests share one stored value, which the fixture removes before and after each of them. The
 * last test covers key equality and the stored names of actions.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "TestSupport.h"
#include "hotkeys/HotkeyManager.h"
#include "platform/UserDefaults.h"

using TestSupport::LogCapture;

namespace {

// Written out here, so a renamed storage key, which would lose people's saved bindings, fails
// these tests.
const QString kKey = QStringLiteral("HotkeyManager_Hotkeys");

// Removing the value on both sides keeps a run that broke off from feeding its bindings to the
// next test, and leaves none behind for other suites.
class HotkeyManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { UserDefaults::standard().remove(kKey); }
  void TearDown() override { UserDefaults::standard().remove(kKey); }

  static void store(const QByteArray& json) { UserDefaults::standard().set(kKey, json); }
  // Insists on bytes rather than a string, then parses them. Text that is not a JSON object gives
  // an empty object, which the size checks catch.
  static QJsonObject stored() {
    const QVariant v = UserDefaults::standard().object(kKey);
    EXPECT_EQ(v.typeId(), QMetaType::QByteArray);
    return QJsonDocument::fromJson(v.toByteArray()).object();
  }
  static Hotkey key(const QString& k, quint64 mods = 0) { return Hotkey{k, EventModifiers(mods)}; }
};

}  // namespace

// With nothing stored, the defaults are migrated and saved at once. There are 17 actions, and
// toggleDirPanel has no default, which leaves 16.
TEST_F(HotkeyManagerTest, FirstStartStoresSixteenStandardBindings) {
  LogCapture log;
  HotkeyManager m(UserDefaults::standard());

  EXPECT_EQ(m.hotkeys->size(), 16);
  EXPECT_FALSE(m.hotkey(HotkeyAction::toggleDirPanel));
  EXPECT_EQ(m.hotkey(HotkeyAction::navigatePrevious), key("←"));
  EXPECT_EQ(m.hotkey(HotkeyAction::navigateNext), key("→"));
  EXPECT_EQ(m.hotkey(HotkeyAction::navigateUp), key("↑"));
  EXPECT_EQ(m.hotkey(HotkeyAction::navigateDown), key("↓"));
  EXPECT_EQ(m.hotkey(HotkeyAction::deleteFile), key("⌫"));
  EXPECT_EQ(m.hotkey(HotkeyAction::toggleFullScreen), key("f", EventModifiers::command));

  const QJsonObject json = stored();
  EXPECT_EQ(json.size(), 16);
  EXPECT_FALSE(json.contains("toggle_dir_panel"));
  // A flat list of pairs, stored name and then expected sign, hence the step of two.
  const QStringList arrows{"navigate_previous", "←", "navigate_next", "→", "navigate_up", "↑", "navigate_down", "↓"};
  for (int i = 0; i < arrows.size(); i += 2)
    EXPECT_EQ(json[arrows[i]].toObject()["key"].toString(), arrows[i + 1]) << arrows[i].toStdString();
  for (auto it = json.begin(); it != json.end(); ++it) {
    const QJsonObject hk = it.value().toObject();
    // QJsonObject returns its keys sorted, so the order in this comparison is stable.
    EXPECT_EQ(hk.keys(), (QStringList{"key", "modifiers"}));
    // Command is stored as the number 16, and full screen is the one default with a modifier.
    EXPECT_EQ(hk["modifiers"].toInteger(), it.key() == "toggle_full_screen" ? 16 : 0) << it.key().toStdString();
  }
  EXPECT_EQ(json["restore_file"].toObject()["key"].toString(), "z");
  // Compact text, no added white space.
  EXPECT_FALSE(UserDefaults::standard().data(kKey).contains(' '));

  // Just the four arrows are rewritten, so they alone are logged, in this order. The numbers are
  // the code points in decimal: U+F702 is 63234 and ← is 8592.
  const QStringList expected{
      "HotkeyManager - 开始迁移热键配置到标准编码",
      "HotkeyManager - 迁移热键: navigatePrevious", "  - 原编码: \uF702 (63234)", "  - 新编码: ← (8592)",
      "HotkeyManager - 迁移热键: navigateNext", "  - 原编码: \uF703 (63235)", "  - 新编码: → (8594)",
      "HotkeyManager - 迁移热键: navigateUp", "  - 原编码: \uF700 (63232)", "  - 新编码: ↑ (8593)",
      "HotkeyManager - 迁移热键: navigateDown", "  - 原编码: \uF701 (63233)", "  - 新编码: ↓ (8595)",
      "HotkeyManager - 热键配置迁移完成"};
  EXPECT_EQ(log.lines(), expected);

  // A later start loads the table and migrates nothing.
  log.clear();
  HotkeyManager again(UserDefaults::standard());
  EXPECT_EQ(again.hotkeys.get(), m.hotkeys.get());
  // The opening and closing lines come even when nothing needs migrating; what must be missing is
  // a line in between.
  EXPECT_EQ(log.lines(), (QStringList{"HotkeyManager - 开始迁移热键配置到标准编码", "HotkeyManager - 热键配置迁移完成"}));
}

TEST_F(HotkeyManagerTest, UnreadableStoredValuesAreReplacedByDefaults) {
  // Covers text that is no JSON, a wrong outer type, missing members, and modifiers that are no
  // whole number in range. 9223372036854775808 is 2^63, one more than a signed 64-bit integer
  // holds.
  const QList<QByteArray> broken{
      "not json",
      "[1,2]",
      R"({"rotate_left":"r"})",
      R"({"rotate_left":{"modifiers":0}})",
      R"({"rotate_left":{"key":"r"}})",
      R"({"rotate_left":{"key":"r","modifiers":-1}})",
      R"({"rotate_left":{"key":"r","modifiers":9223372036854775808}})",
      R"({"rotate_left":{"key":"r","modifiers":1.5}})",
      R"({"rotate_left":{"key":"r","modifiers":1e300}})",
      R"({"rotate_left":{"key":7,"modifiers":0}})",
      R"({"rotate_left":{"key":"r","modifiers":"0"}})",
      // One bad member spoils the whole table, also under an unknown name.
      R"({"rotate_left":{"key":"r","modifiers":0},"bogus":{"key":"x"}})",
  };
  for (const QByteArray& value : broken) {
    SCOPED_TRACE(value.toStdString());
    store(value);
    HotkeyManager m(UserDefaults::standard());
    // The default table is normalized first, because its arrows are not yet in the form that a
    // loaded table has.
    EXPECT_EQ(m.hotkeys.get(), [] {
      auto d = HotkeyManager::defaultTable();
      for (auto it = d.begin(); it != d.end(); ++it) *it = HotkeyManager::normalizedHotkey(*it);
      return d;
    }());
    EXPECT_EQ(stored().size(), 16);
    // The stored r must not survive: a table with one bad entry is replaced whole, not repaired.
    EXPECT_EQ(stored()["rotate_left"].toObject()["key"].toString(), "l");
  }
}

// Five known actions and one unknown name are stored, and the other defaults fill the table up to
// 16. Each stored entry takes a different path through normalization.
TEST_F(HotkeyManagerTest, StoredBindingsWinAndAreMigrated) {
  store(QStringLiteral(R"({"rotate_left":{"key":"r","modifiers":0},"navigate_up":{"key":"%1","modifiers":2},)"
                       R"("annotate_red":{"key":"","modifiers":0},"annotate_blue":{"key":"xy","modifiers":0},)"
                       R"("restore_file":{"key":"👍🏽!","modifiers":24},"no_such_action":{"key":"q","modifiers":0}})")
            .arg(QChar(0xF640))
            .toUtf8());
  LogCapture log;
  HotkeyManager m(UserDefaults::standard());
  EXPECT_EQ(m.hotkey(HotkeyAction::rotateLeft), key("r"));
  // Migration changes the key alone; the stored modifier 2, shift, stays.
  EXPECT_EQ(m.hotkey(HotkeyAction::navigateUp), key("↑", EventModifiers::shift));
  // An empty key becomes a.
  EXPECT_EQ(m.hotkey(HotkeyAction::annotateRed), key("a"));
  // A longer key is cut to its first character, so xy becomes x.
  EXPECT_EQ(m.hotkey(HotkeyAction::annotateBlue), key("x"));
  // First character means what a reader sees as one: the thumb and its skin tone are separate code
  // points but stay together, and the exclamation mark goes.
  EXPECT_EQ(m.hotkey(HotkeyAction::restoreFile), key("👍🏽", 24));
  EXPECT_EQ(m.hotkey(HotkeyAction::annotateYellow), key("2"));
  EXPECT_EQ(m.hotkeys->size(), 16);
  EXPECT_TRUE(log.contains("HotkeyManager - 迁移热键: navigateUp"));
  EXPECT_TRUE(log.contains("  - 原编码: \uF640 (63040)"));

  const QJsonObject json = stored();
  EXPECT_EQ(json.size(), 16);
  // An unknown but well-formed entry is ignored on load and gone after the write-back.
  EXPECT_FALSE(json.contains("no_such_action"));
  EXPECT_EQ(json["rotate_left"].toObject()["key"].toString(), "r");
  EXPECT_EQ(json["navigate_up"].toObject()["key"].toString(), "↑");
  EXPECT_EQ(json["navigate_up"].toObject()["modifiers"].toInteger(), 2);
}

// Removing deleteFile takes the stored table from 16 to 15, and binding toggleDirPanel brings it
// back to 16.
TEST_F(HotkeyManagerTest, UpdatesAreSavedAndRemovedDefaultsComeBack) {
  {
    HotkeyManager m(UserDefaults::standard());
    m.updateHotkey(std::nullopt, HotkeyAction::deleteFile);
    EXPECT_FALSE(stored().contains("delete_file"));
    m.updateHotkey(key("x"), HotkeyAction::rotateLeft);
    // Two actions may share a key; the manager neither refuses the second nor clears the first.
    m.updateHotkey(key("x"), HotkeyAction::toggleDirPanel);
    EXPECT_EQ(m.hotkey(HotkeyAction::rotateLeft), key("x"));
    EXPECT_EQ(m.hotkey(HotkeyAction::toggleDirPanel), key("x"));
    EXPECT_EQ(stored().size(), 16);
  }
  HotkeyManager restarted(UserDefaults::standard());
  // A removal does not outlast a restart: a default action missing from the stored table gets its
  // default again.
  EXPECT_EQ(restarted.hotkey(HotkeyAction::deleteFile), key("⌫"));
  EXPECT_EQ(restarted.hotkey(HotkeyAction::toggleDirPanel), key("x"));
  EXPECT_EQ(restarted.hotkey(HotkeyAction::rotateLeft), key("x"));
}

// The JSON is valid but stored as a string, so it is passed over and then replaced by bytes, which
// stored() checks.
TEST_F(HotkeyManagerTest, StoredValueOfAnotherTypeCountsAsNone) {
  UserDefaults::standard().set(kKey, QStringLiteral(R"({"rotate_left":{"key":"r","modifiers":0}})"));
  HotkeyManager m(UserDefaults::standard());
  EXPECT_EQ(m.hotkey(HotkeyAction::rotateLeft), key("l"));
  EXPECT_EQ(stored().size(), 16);
}

TEST(Hotkey, EqualityIsExactAndActionsRoundTrip) {
  // Equality tells a from A although the dispatcher's lookup does not.
  EXPECT_NE((Hotkey{"a", EventModifiers()}), (Hotkey{"A", EventModifiers()}));
  EXPECT_NE((Hotkey{"a", EventModifiers()}), (Hotkey{"a", EventModifiers(EventModifiers::shift)}));
  EXPECT_EQ((Hotkey{"a", EventModifiers(64)}), (Hotkey{"a", EventModifiers(64)}));
  EXPECT_EQ(HotkeyActions::allCases().size(), 17);
  // The raw values are the names in the stored JSON, so each must lead back to its own action.
  for (HotkeyAction a : HotkeyActions::allCases()) EXPECT_EQ(HotkeyActions::fromRawValue(HotkeyActions::rawValue(a)), a);
  EXPECT_FALSE(HotkeyActions::fromRawValue("Navigate_next"));
  EXPECT_EQ(HotkeyActions::rawValue(HotkeyAction::toggleFullScreen), "toggle_full_screen");
}
