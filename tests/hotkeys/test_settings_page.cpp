/*
 * Drives the hotkey settings page through its widgets and checks what ends up in the manager's
 * table. A first click on a row's key display opens an editor, and a second click starts the
 * listener, which then takes a press sent to any widget in the application. A captured key is
 * stored and closes the editor, while the save and cancel buttons end editing without a new key.
 * The other tests cover the texts, tag colours, card contents and layout that the page is built
 * from.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QHash>
#include <QTest>

#include "HotkeyTestSupport.h"
#include "core/TagColor.h"
#include "hotkeys/views/HotkeyDisplay.h"
#include "hotkeys/views/HotkeySettingsView.h"
#include "hotkeys/KeyListener.h"

using namespace HotkeyTest;
using TestSupport::LogCapture;

namespace {

// Flattens the drawn key caps to their texts, so that order and wording can be compared as plain
// lists.
QStringList tokenTexts(const std::optional<Hotkey>& h) {
  QStringList out;
  for (const SquareKeyToken& t : HotkeyDisplayNew::tokens(h, QApplication::palette())) out << t.text;
  return out;
}

// Sends a press with a physical scan code and no text, so the key has to be found from the scan
// code or the Qt key. The evdev code is raised by 8 to match X11 numbering: 19 for R becomes 27.
void settingsPagePressPhysical(QWidget* w, int evdev, int qtKey, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QKeyEvent ev(QEvent::KeyPress, qtKey, mods, quint32(evdev + 8), 0, 0, QString());
  QApplication::sendEvent(w, &ev);
}

// A shown page over its own manager. The view uses fixture.manager, so fixture must stay declared
// before view: it is then built first and destroyed last.
struct Page {
  Page() : fixture(), view(fixture.manager) {
    view.resize(1200, 900);
    view.show();
    TestSupport::spin(10);
  }
  HotkeyRowNew* row(HotkeyAction a) { return view.row(a); }
  // The target depends on the row's state: the first click lands on the plain display and opens
  // the editor, the next lands on the editor's own display and starts listening.
  void clickDisplay(HotkeyAction a) {
    HotkeyRowNew* r = row(a);
    if (r->editor())
      r->editor()->display()->click();
    else
      r->display()->click();
    TestSupport::spin(5);
  }
  Fixture fixture;
  HotkeySettingsView view;
};

}  // namespace

TEST(HotkeyTexts, TokensAndTexts) {
  EXPECT_EQ(tokenTexts(std::nullopt), QStringList{"未"});
  // The names of this platform's modifier keys, in its order.
  EXPECT_EQ(tokenTexts(Hotkey{"f", EventModifiers(EventModifiers::command)}), (QStringList{"Ctrl", "F"}));
  // The caps come in a fixed order however the bits were combined: command is Ctrl, option Alt,
  // shift Shift and control Super.
  EXPECT_EQ(tokenTexts(Hotkey{"a", EventModifiers(EventModifiers::command | EventModifiers::shift |
                                                 EventModifiers::option | EventModifiers::control)}),
            (QStringList{"Ctrl", "Alt", "Shift", "Super", "A"}));
  // Modifier bits without a name add no cap, so only the key is left.
  EXPECT_EQ(tokenTexts(Hotkey{"⌫", EventModifiers(64 | 1)}), QStringList{"Backspace"});
  // An arrow may be stored as the sign or as a private-use character; both have to read the same.
  for (const char* k : {"←", "\uF702"}) EXPECT_EQ(tokenTexts(Hotkey{k, {}}), QStringList{"←"});
  EXPECT_EQ(KeyEquivalents::displayText("\uF701"), "↓");
  // Upper-casing may lengthen the text, so the result can't be assumed to be one character.
  EXPECT_EQ(KeyEquivalents::displayText("ß"), "SS");
  for (const char* k : {"⏎", "⇥", "␣", "⎋", "1", "["}) EXPECT_EQ(KeyEquivalents::displayText(k), k);

  EXPECT_EQ(HotkeyActions::title(HotkeyAction::rotateLeft), "左旋转");
  EXPECT_EQ(HotkeyActions::detailText(HotkeyAction::toggleDirPanel), "双击数字4唤出文件夹面板，单击数字4关闭");
  EXPECT_EQ(HotkeyActions::symbolName(HotkeyAction::toggleFullScreen), "arrow.up.left.and.arrow.down.right");
  EXPECT_EQ(HotkeyActions::title(HotkeyAction::annotatePurple), "紫色标注");

  int clicks = 0;
  HotkeyDisplayNew display(std::nullopt, [&] { ++clicks; });
  display.click();
  EXPECT_EQ(clicks, 1);
}

// Modifier caps, keys and descriptions are shown whole at any page width
// (a narrow page scrolls), and the key columns of a card line up.
TEST(HotkeyPage, NothingIsCut) {
  Fixture fixture;
  // Long bindings, of three and five caps, put the key column under pressure at the narrow widths.
  fixture.manager.updateHotkey(Hotkey{"f", EventModifiers(EventModifiers::command | EventModifiers::shift)},
                               HotkeyAction::toggleFullScreen);
  fixture.manager.updateHotkey(Hotkey{"r", EventModifiers(EventModifiers::command | EventModifiers::option |
                                                          EventModifiers::shift | EventModifiers::control)},
                               HotkeyAction::rotateLeft);
  for (int width : {560, 800, 1200}) {
    SCOPED_TRACE(width);
    HotkeySettingsView view(fixture.manager);
    view.resize(width, 1000);
    view.show();
    TestSupport::spin(20);
    // Keyed by card, because rows need to line up only within their own card.
    QHash<QWidget*, int> columnWidth;
    for (HotkeyRowNew* row : view.rows()) {
      SCOPED_TRACE(HotkeyActions::title(row->action).toStdString());
      HotkeyDisplayNew* display = row->display();
      ASSERT_TRUE(display);
      EXPECT_GE(display->width(), display->sizeHint().width());
      // The display's right edge, converted to row coordinates, must lie inside the row; being
      // wide enough is no help if it is pushed out.
      EXPECT_LE(display->mapTo(row, QPoint(display->width(), 0)).x(), row->width());
      QLabel* description = row->descriptionLabel();
      // The height the wrapped text needs at its actual width must fit under the label's height
      // limit, or the last lines would be lost.
      EXPECT_LE(description->heightForWidth(description->contentsRect().width() + description->contentsMargins().left()),
                description->maximumHeight());
      const int column = row->keyColumn()->width();
      QWidget* card = row->parentWidget();
      // The first row of a card has nothing to compare with; each later one is checked against the
      // row before it.
      if (columnWidth.contains(card)) { EXPECT_EQ(column, columnWidth[card]); }
      columnWidth[card] = column;
    }
  }
}

// Chinese and English names share a colour, and case doesn't matter. A name outside the known ones
// still gets a repeatable colour with saturation 0.7 and value 0.8; the tolerance allows for
// rounding inside QColor.
TEST(HotkeyTexts, TagColours) {
  EXPECT_EQ(tagColor("红色"), tagColor("RED"));
  EXPECT_EQ(tagColor("Grey"), tagColor("灰色"));
  EXPECT_NE(tagColor("蓝色"), tagColor("绿色"));
  const QColor other = tagColor("客户A");
  EXPECT_EQ(other, tagColor("客户A"));
  EXPECT_NEAR(other.hsvSaturationF(), 0.7, 0.01);
  EXPECT_NEAR(other.valueF(), 0.8, 0.01);
}

TEST(HotkeySettings, CardsHoldEveryActionOnce) {
  const auto cards = HotkeySettingsView::cards();
  ASSERT_EQ(cards.size(), 3);
  EXPECT_EQ(cards[0].title, "方向与文件夹导航");
  EXPECT_EQ(cards[0].actions,
            (QList<HotkeyAction>{HotkeyAction::navigatePrevious, HotkeyAction::navigateNext, HotkeyAction::navigateUp,
                                 HotkeyAction::navigateDown, HotkeyAction::navigateFolderNext,
                                 HotkeyAction::navigateFolderPrevious, HotkeyAction::toggleFullScreen,
                                 HotkeyAction::toggleDirPanel}));
  EXPECT_EQ(cards[1].title, "颜色标签 1-6");
  EXPECT_EQ(cards[1].actions.size(), 6);
  EXPECT_EQ(cards[2].actions,
            (QList<HotkeyAction>{HotkeyAction::deleteFile, HotkeyAction::restoreFile, HotkeyAction::rotateLeft}));
  Page page;
  // One row per action: 8 directions and folder keys, 6 labels and 3 file actions.
  EXPECT_EQ(page.view.rows().size(), 17);
  for (HotkeyRowNew* r : page.view.rows()) {
    EXPECT_EQ(r->height(), 80);
    // A quarter of the row, or what the widest binding of its card needs.
    EXPECT_GE(r->keyColumn()->width(), r->width() / 4);
    EXPECT_GE(r->keyColumn()->width(), r->keyColumnNeed());
  }
}

TEST(HotkeySettings, CaptureAKeyAndStoreIt) {
  Page page;
  // Must exist before the key press, since the message checked below is written during the
  // capture.
  LogCapture log;
  page.clickDisplay(HotkeyAction::rotateLeft);
  HotkeyRowNew* row = page.row(HotkeyAction::rotateLeft);
  ASSERT_TRUE(row->isEditing());
  ASSERT_TRUE(row->editor());
  HotkeyEditorNew* editor = row->editor();
  // Opening the editor alone must not capture keys, so an ordinary press after one click changes
  // nothing.
  EXPECT_FALSE(editor->isListening());
  EXPECT_FALSE(editor->saveButton()->isVisible());

  page.clickDisplay(HotkeyAction::rotateLeft);  // second click: listen
  EXPECT_TRUE(editor->isListening());
  EXPECT_EQ(editor->listeningLabel()->text(), "请按下快捷键...");
  EXPECT_TRUE(editor->saveButton()->isVisible());
  EXPECT_TRUE(editor->keyListener().isListening());

  // Ctrl+R anywhere in the application.
  QWidget elsewhere;
  // The receiving widget has no tie to the page, so the listener has to catch the press at
  // application level.
  settingsPagePressPhysical(&elsewhere, 19, Qt::Key_R, Qt::ControlModifier);
  const Hotkey expected{"r", EventModifiers(EventModifiers::command)};
  EXPECT_EQ(page.fixture.manager.hotkey(HotkeyAction::rotateLeft), expected);
  // The capture itself ends editing; no click on the save button is needed.
  EXPECT_FALSE(page.view.editingHotkey());
  EXPECT_FALSE(row->isEditing());
  // The row has swapped its editor for a display again, so the display is fetched anew and the old
  // editor pointer is left alone.
  ASSERT_TRUE(row->display());
  EXPECT_EQ(row->display()->hotkey(), expected);
  EXPECT_TRUE(log.contains("HotkeyEditorNew - 从KeyListener接收到按键: r, 修饰键: EventModifiers(rawValue: 16)"));
  TestSupport::spin(10);
  // Stored across launches.
  HotkeyManager relaunched(UserDefaults::standard());
  EXPECT_EQ(relaunched.hotkey(HotkeyAction::rotateLeft), expected);
}

TEST(HotkeySettings, CancelSaveAndSwitchingRows) {
  Page page;
  // "保存" without a key on an unbound action does nothing and keeps listening.
  page.clickDisplay(HotkeyAction::toggleDirPanel);
  page.clickDisplay(HotkeyAction::toggleDirPanel);
  HotkeyEditorNew* editor = page.row(HotkeyAction::toggleDirPanel)->editor();
  ASSERT_TRUE(editor && editor->isListening());
  // There is neither a captured key nor an old one to store, so the editor stays open.
  editor->saveButton()->click();
  EXPECT_TRUE(editor->isListening());
  EXPECT_EQ(page.view.editingHotkey(), HotkeyAction::toggleDirPanel);
  EXPECT_FALSE(page.fixture.manager.hotkey(HotkeyAction::toggleDirPanel));

  // Another row's click moves the editing; the listener of the first goes away.
  page.clickDisplay(HotkeyAction::restoreFile);
  EXPECT_EQ(page.view.editingHotkey(), HotkeyAction::restoreFile);
  // Lets the event loop run so that the replaced editor and its listener are gone before the next
  // press.
  TestSupport::spin(10);
  QWidget elsewhere;
  // The restoreFile row has had only one click and isn't listening, so Z must be stored for
  // neither row.
  settingsPagePressPhysical(&elsewhere, 44, Qt::Key_Z);
  EXPECT_FALSE(page.fixture.manager.hotkey(HotkeyAction::toggleDirPanel));
  EXPECT_EQ(page.view.editingHotkey(), HotkeyAction::restoreFile);

  // "保存" on a bound action re-stores its key; "取消" stores nothing.
  page.clickDisplay(HotkeyAction::restoreFile);
  // The second click started listening, but no key was pressed; saving falls back to the existing
  // "z" and closes the editor.
  page.row(HotkeyAction::restoreFile)->editor()->saveButton()->click();
  EXPECT_FALSE(page.view.editingHotkey());
  EXPECT_EQ(page.fixture.manager.hotkey(HotkeyAction::restoreFile), (Hotkey{"z", {}}));

  page.clickDisplay(HotkeyAction::annotateRed);
  page.clickDisplay(HotkeyAction::annotateRed);
  HotkeyEditorNew* red = page.row(HotkeyAction::annotateRed)->editor();
  red->cancelButton()->click();
  EXPECT_FALSE(page.view.editingHotkey());
  TestSupport::spin(10);
  // Pressed after cancelling, X would overwrite the red binding if the listener were still active.
  settingsPagePressPhysical(&elsewhere, 45, Qt::Key_X);
  EXPECT_EQ(page.fixture.manager.hotkey(HotkeyAction::annotateRed), (Hotkey{"1", {}}));

  // A key another action already has is stored anyway.
  page.clickDisplay(HotkeyAction::annotateBlue);
  page.clickDisplay(HotkeyAction::annotateBlue);
  // Duplicates are allowed: blue takes "1" and red keeps it, with no swap and no clearing.
  settingsPagePressPhysical(&elsewhere, 2, Qt::Key_1);
  EXPECT_EQ(page.fixture.manager.hotkey(HotkeyAction::annotateBlue), (Hotkey{"1", {}}));
  EXPECT_EQ(page.fixture.manager.hotkey(HotkeyAction::annotateRed), (Hotkey{"1", {}}));
}
