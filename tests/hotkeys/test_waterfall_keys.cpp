// The waterfall mode's keys, pressed in the real page over real files: the
// twelve actions it binds act, every other configured key does nothing.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "../classic_mode_and_browse/BrowseFixtures.h"
#include "AllowBlocking.h"
#include "ModeHost.h"
#include "browse/mode4/QELMode4View.h"
#include "hotkeys/HotkeyDispatcher.h"
#include "hotkeys/HotkeyManager.h"
#include "platform/ImageSource.h"
#include "services/navigation/BrowseTrash.h"
#include "services/navigation/CurrentDirectory.h"

namespace {

// Chooses which check a row gets; the switch in the test has one branch for each value.
enum class Effect { select, label, folder, nothing };

// One key and what it should do. Which of the later fields count depends on effect: a select row
// uses from and to, a label or folder row uses result, and a nothing row uses none of them.
struct KeyRow {
  const char* what;
  Qt::Key key;
  Qt::KeyboardModifiers mods;
  Effect effect;
  // select: from and to, as (row, column) of the grid.
  QPoint from;
  QPoint to;
  // label: the tag the selected file gets; folder: the sibling reached.
  const char* result;
};

// A file without orientation data counts as 1, the upright value, so it compares equal to one that
// states it.
int orientationOf(const QString& path) {
  const auto props = AllowBlocking::call([&] { return ImageSource::readProperties(path); });
  return props.hasOrientation ? props.orientation : 1;
}

// What "nothing" is checked against: the page and the disk.
struct Snapshot {
  QStringList listed;
  std::optional<int> selected;
  std::optional<QString> folder;
  QStringList onDisk;
  QStringList selectedTags;
  int orientation = 1;
  int undoEntries = 0;
  bool fullScreen = false;
  // Compares every field, so a new one takes part by itself, but snapshot() has to fill it or it
  // will be equal on both sides.
  bool operator==(const Snapshot&) const = default;
};

// Joins the page's state with what is on disk: tags and orientation are read from the selected
// file, so a change that the page doesn't show is noticed too.
Snapshot snapshot(ModeHost<QELMode4View>& host, const QString& dir) {
  Snapshot s;
  s.listed = host.state.imageFiles.get();
  s.selected = host.selection();
  s.folder = host.state.originalFolderPath.get();
  s.onDisk = QDir(dir).entryList(QDir::Files);
  const QString selected = QDir(dir).filePath(host.selectedName());
  s.selectedTags = ::tagsOf(selected);
  s.orientation = orientationOf(selected);
  s.undoEntries = int(host.state.deletedFilesHistory->size());
  s.fullScreen = host.window.isFullScreen();
  return s;
}

}  // namespace

// Four moves, six labels and two folder steps make the twelve; the remaining six rows press keys
// for five actions that must stay without effect. Each row gets new folders and a new page, so no
// result carries over.
TEST(WaterfallKeys, TwelveActionsActAndTheOtherKeysDoNothing) {
  using E = Effect;
  const KeyRow rows[] = {
      {"navigatePrevious", Qt::Key_Left, {}, E::select, {0, 1}, {0, 0}, ""},
      {"navigateNext", Qt::Key_Right, {}, E::select, {0, 1}, {0, 2}, ""},
      {"navigateUp", Qt::Key_Up, {}, E::select, {1, 1}, {0, 1}, ""},
      {"navigateDown", Qt::Key_Down, {}, E::select, {0, 1}, {1, 1}, ""},
      {"annotateRed", Qt::Key_1, {}, E::label, {}, {}, "红色"},
      {"annotateYellow", Qt::Key_2, {}, E::label, {}, {}, "黄色"},
      {"annotateOrange", Qt::Key_3, {}, E::label, {}, {}, "橙色"},
      {"annotateGreen", Qt::Key_4, {}, E::label, {}, {}, "绿色"},
      {"annotateBlue", Qt::Key_5, {}, E::label, {}, {}, "蓝色"},
      {"annotatePurple", Qt::Key_6, {}, E::label, {}, {}, "紫色"},
      {"navigateFolderNext", Qt::Key_N, {}, E::folder, {}, {}, "C"},
      {"navigateFolderPrevious", Qt::Key_B, {}, E::folder, {}, {}, "A"},
      {"deleteFile", Qt::Key_Backspace, {}, E::nothing, {}, {}, ""},
      {"deleteFile (Delete)", Qt::Key_Delete, {}, E::nothing, {}, {}, ""},
      {"restoreFile", Qt::Key_Z, {}, E::nothing, {}, {}, ""},
      {"rotateLeft", Qt::Key_L, {}, E::nothing, {}, {}, ""},
      {"toggleFullScreen", Qt::Key_F, Qt::ControlModifier, E::nothing, {}, {}, ""},
      {"toggleDirPanel", Qt::Key_D, {}, E::nothing, {}, {}, ""},
  };
  HotkeyManager& table = HotkeyManager::shared();
  // The table is shared by the whole process, so bindings left by earlier code are cleared first.
  table.hotkeys = HotkeyManager::defaultTable();
  // The directory panel has no default key: give it one, so it has a key to ignore.
  table.updateHotkey(Hotkey{QStringLiteral("d"), EventModifiers()}, HotkeyAction::toggleDirPanel);

  for (const KeyRow& row : rows) {
    SCOPED_TRACE(row.what);
    const QString root = TestSupport::makeTempDir("waterfallKeys");
    // B, opened below, lies between these two, so both the next and the previous folder exist: C
    // and A.
    for (const char* sibling : {"A", "C"}) {
      QDir(root).mkdir(sibling);
      BrowseFixtures::writeJpeg(root + "/" + sibling + "/IMG_0001.JPG", 1);
    }
    const QString dir = root + "/B";
    QDir(root).mkdir("B");
    // Numbers are padded to four digits, giving IMG_0001.JPG to IMG_0016.JPG, so name order is
    // also number order.
    for (int i = 1; i <= 16; ++i)
      BrowseFixtures::writeJpeg(QDir(dir).filePath(QStringLiteral("IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0'))), i);

    ModeHost<QELMode4View> host;
    ASSERT_TRUE(host.open(dir, 16));
    CurrentDirectory::set(host.state, dir);
    // The folder keys need the sibling list, which arrives later; its three entries are A, B and
    // C.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return host.state.directoryBaseList->size() == 3; }));
    // The column count follows from the layout, so the rows use grid positions. Column 2 needs at
    // least three per row, and with at most seven, position (1, 1) is index 8 or lower, well
    // inside the 15 pictures left after the deletion.
    const int perRow = host.state.effectiveImagesPerRow();
    ASSERT_GT(perRow, 2);
    ASSERT_LT(perRow, 8);
    // Something for an undo to bring back: a picture already in the Trash.
    host.state.selectedImageIndex = 15;
    // Index 15 is the last of the 16 pictures, so removing it leaves the indexes used below
    // unchanged.
    BrowseTrash::of(host.state).deleteSelected(QStringLiteral("test - "));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return host.state.imageFiles->size() == 15; }));
    host.state.selectedImageIndex = 1;
    host.settle();

    switch (row.effect) {
      case E::select: {
        // In these points x is the row and y the column. With 5 per row, (1, 1) is index 6, and Up
        // must lead to (0, 1), index 1.
        host.state.selectedImageIndex = row.from.x() * perRow + row.from.y();
        host.press(row.key, row.mods);
        EXPECT_EQ(host.selection(), row.to.x() * perRow + row.to.y());
        break;
      }
      case E::label: {
        // The path is taken before the press, so the check stays on the file that was selected
        // then.
        const QString file = QDir(dir).filePath(host.selectedName());
        host.press(row.key, row.mods);
        EXPECT_EQ(::tagsOf(file), QStringList{QString::fromUtf8(row.result)});
        break;
      }
      case E::folder: {
        host.press(row.key, row.mods);
        const QString sibling = root + "/" + row.result;
        // The folder change finishes later, so it is waited for instead of being read at once.
        EXPECT_TRUE(TestSupport::waitUntil([&] { return host.state.originalFolderPath.get() == sibling; }));
        break;
      }
      case E::nothing: {
        const Snapshot before = snapshot(host, dir);
        // Starts after the first snapshot, so only messages caused by the press are caught.
        TestSupport::LogCapture log;
        host.press(row.key, row.mods);
        // Whatever the key might have queued has run by now.
        ASSERT_TRUE(AllowBlocking::call([&] { return HotkeyDispatcher::shared().waitForPendingIO(5000); }));
        host.settle();
        EXPECT_TRUE(snapshot(host, dir) == before);
        // Equal snapshots could still hide an action that was dispatched and had no visible
        // result; the missing log lines rule that out for messages with these prefixes.
        EXPECT_FALSE(log.contains("WindowManagementService -"));
        EXPECT_FALSE(log.contains("HotkeyDispatcher -"));
        break;
      }
    }
  }
  // Drops the extra "d" binding from the shared table so that later tests start from the defaults.
  table.hotkeys = HotkeyManager::defaultTable();
}
