// One table from a key press to an action, per browse mode.
#include <gtest/gtest.h>

#include <QKeyEvent>

#include "HotkeyTestSupport.h"
#include "hotkeys/ActionTable.h"

TEST(ActionTable, EachModeAnswersToItsOwnKeys) {
  using A = HotkeyAction;
  const struct {
    AppMode mode;
    int key;
    Qt::KeyboardModifiers mods;
    const char* text;
    std::optional<HotkeyAction> action;
  } cases[] = {
      // The fixed keys of modes 1 to 3.
      {AppMode::classic, Qt::Key_Right, Qt::NoModifier, "", A::navigateNext},
      {AppMode::corvant, Qt::Key_Up, Qt::NoModifier, "", A::navigateUp},
      {AppMode::corvantRoll, Qt::Key_4, Qt::NoModifier, "4", A::annotateGreen},
      {AppMode::classic, Qt::Key_N, Qt::ShiftModifier, "N", A::navigateFolderNext},
      {AppMode::corvant, Qt::Key_B, Qt::NoModifier, "b", A::navigateFolderPrevious},
      {AppMode::classic, Qt::Key_1, Qt::ControlModifier, "1", std::nullopt},  // the window's shortcut
      {AppMode::corvant, Qt::Key_Delete, Qt::NoModifier, "", std::nullopt},   // no delete in these modes
      {AppMode::classic, Qt::Key_7, Qt::NoModifier, "7", std::nullopt},
      // The waterfall mode: the configurable table, key and modifiers alike.
      {AppMode::waterfallTamblor, Qt::Key_1, Qt::NoModifier, "1", A::annotateRed},
      {AppMode::waterfallTamblor, Qt::Key_1, Qt::ShiftModifier, "!", std::nullopt},
      {AppMode::waterfallTamblor, Qt::Key_Left, Qt::NoModifier, "", A::navigatePrevious},
      // The creative mode: the table's keys whatever the modifiers.
      {AppMode::creative, Qt::Key_Left, Qt::ShiftModifier, "", A::navigatePrevious},
  };
  HotkeyManager::shared().hotkeys = HotkeyManager::defaultTable();
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "row " << row++);
    const QKeyEvent event(QEvent::KeyPress, c.key, c.mods, QString::fromLatin1(c.text));
    EXPECT_EQ(ActionTable::action(c.mode, &event), c.action);
  }
}
