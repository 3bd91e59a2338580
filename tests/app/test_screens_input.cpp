// Every sheet, overlay and dialog of the window, opened in turn over the
// browse page as the screens' walk opens them, at 900 x 700 beside the side
// bar and at the window's least size: each control reachable, a click at the middle of each
// of its parts that is no control, then the culling keys typed as a user
// types them (to the widget with the keys). The screen stays shown, and
// nothing reaches what lies behind it: no picture's label, place or content
// and no open folder changes.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDirIterator>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTabBar>
#include <QTest>
#include <QTextEdit>

#include "AllowBlocking.h"
#include "ScreensWalk.h"
#include "TestSupport.h"
#include "app/ContentView.h"
#include "hotkeys/HotkeyDispatcher.h"
#include "platform/FileTags.h"
#include "services/culling/CullingOperations.h"
#include "state/QELModeState.h"

namespace {

using Screens::Kind;
using Screens::Walk;

// What a click may act on: the screen's controls are left alone (a button
// closes its sheet by design), as is a part that acts on clicks of its own.
bool isControl(const QWidget* w) {
  return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLineEdit*>(w) ||
         qobject_cast<const QTextEdit*>(w) || qobject_cast<const QPlainTextEdit*>(w) ||
         qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QComboBox*>(w) ||
         qobject_cast<const QAbstractSlider*>(w) || qobject_cast<const QAbstractItemView*>(w) ||
         qobject_cast<const QTabBar*>(w) || qobject_cast<const QMenu*>(w) ||
         w->cursor().shape() == Qt::PointingHandCursor;
}

bool underAControl(const QWidget* w, const QWidget* screen) {
  for (; w && w != screen; w = w->parentWidget())
    if (isControl(w)) return true;
  return false;
}

// The parts of the screen to click: the middle of each one shown there, where
// what the window has at that point is that part or a plain part inside it.
QList<std::pair<QPointer<QWidget>, QPoint>> plainParts(QWidget* screen) {
  QList<std::pair<QPointer<QWidget>, QPoint>> out;
  QWidget* window = screen->window();
  QList<QPoint> seen;
  for (QWidget* part : screen->findChildren<QWidget*>()) {
    if (!part->isVisible() || part->isWindow() || part->width() < 2 || part->height() < 2) continue;
    const QPoint middle = part->mapTo(window, part->rect().center());
    QWidget* hit = window->childAt(middle);
    if (!hit || (hit != part && !part->isAncestorOf(hit)) || underAControl(hit, screen)) continue;
    if (seen.contains(middle)) continue;
    seen << middle;
    out.append({hit, hit->mapFrom(window, middle)});
  }
  return out;
}

// The pictures and the browse page: names, sizes, times and labels of every
// file under the project, and the page's folder, list, selection and labels.
struct Behind {
  QStringList files;
  std::optional<QString> folder;
  QStringList list;
  std::optional<int> selected;
  QMap<QString, QStringList> tags;
  bool operator==(const Behind& o) const {
    return files == o.files && folder == o.folder && list == o.list && selected == o.selected && tags == o.tags;
  }
};

std::string describe(const Behind& b) {
  return ("folder " + b.folder.value_or("-") + ", selected " +
          (b.selected ? QString::number(*b.selected) : QStringLiteral("-")) + ", " + QString::number(b.list.size()) +
          " listed, " + QString::number(b.tags.size()) + " labelled; files:\n  " + b.files.join("\n  "))
      .toStdString();
}

Behind behind(const Walk& walk) {
  Behind b;
  {
    // The test reads the disk; the label writes and Trash moves the keys may
    // have started land first.
    const ScopedAllowBlockingForTesting reading;
    Culling::waitForLabelWrites();
    HotkeyDispatcher::shared().waitForPendingIO(10000);
    QDirIterator it(walk.project(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QFileInfo f(it.next());
      QStringList tags;
      FileTags::readTags(f.filePath(), tags);
      b.files << QStringLiteral("%1 %2 %3 %4")
                     .arg(f.filePath().mid(walk.project().size()))
                     .arg(f.size())
                     .arg(f.lastModified().toMSecsSinceEpoch())
                     .arg(tags.join(','));
    }
  }
  b.files.sort();
  const QELModeState& state = walk.view().sharedQELState();
  b.folder = state.originalFolderPath.get();
  b.list = state.imageFiles.get();
  b.selected = state.selectedImageIndex.get();
  b.tags = state.fileTags.get();
  return b;
}

// Where a user's key goes: the focus of the screen's window, else the window.
QWidget* keyTarget(QWidget* screen) {
  QWidget* window = screen->window();
  QWidget* focus = QApplication::focusWidget();
  return focus && focus->window() == window ? focus : window;
}

// Creative mode's panels leave the keys to the page under them: its own key
// handler and the hotkey table act while any of them is open (the pose
// panel keeps only the arrows).
bool leavesTheKeysToThePage(const Screens::Case& c) {
  static const QStringList panels = {"DirPanelOverlayView",  "ClassifierPanelOverlayView", "AssistantRollOverlay",
                                     "VisionIndexTagView",   "HistogramOverlayView",       "PosePanelOverlay"};
  return panels.contains(c.name);
}

}  // namespace

TEST(ScreensInput, AClickInsideAndTheCullingKeysStayInEachSheetAndOverlay) {
  Walk walk;
  const QList<std::pair<QString, QSize>> sizes = {{QStringLiteral("900x700"), QSize(900, 700)},
                                                  {QStringLiteral("900x460"), QSize(900, 460)}};
  const QList<std::pair<Qt::Key, char>> keys = {{Qt::Key_1, '1'}, {Qt::Key_2, '2'},         {Qt::Key_3, '3'},
                                                {Qt::Key_4, '4'}, {Qt::Key_5, '5'},         {Qt::Key_6, '6'},
                                                {Qt::Key_L, 'l'}, {Qt::Key_Backspace, '\b'}, {Qt::Key_Z, 'z'},
                                                {Qt::Key_N, 'n'}, {Qt::Key_B, 'b'}};
  int screens = 0;
  Screens::eachScreen(
      walk,
      [&](const QString&, const Screens::Case& c, QWidget* opened) {
        if (c.kind != Kind::overlay && c.kind != Kind::dialog) return;
        ++screens;
        QPointer<QWidget> screen = opened;
        // At the window's least size too, each control is whole and reachable.
        QStringList faults;
        TestSupport::waitUntil([&] { return (faults = walk.faults(opened, c.kind)).isEmpty(); }, 1500);
        EXPECT_TRUE(faults.isEmpty()) << faults.mid(0, 8).join('\n').toStdString();
        // Its window is the active one, as the user's is.
        screen->window()->activateWindow();
        (void)QTest::qWaitForWindowActive(screen->window());
        const Behind before = behind(walk);
        for (const auto& [part, at] : plainParts(screen)) {
          if (!screen || !screen->isVisible()) break;
          if (!part || !part->isVisible()) continue;
          const QString what = QStringLiteral("%1 \"%2\"").arg(part->metaObject()->className(), part->objectName());
          QTest::mouseClick(part, Qt::LeftButton, {}, at);
          walk.settle();
          EXPECT_TRUE(screen && screen->isVisible()) << "a click on " << what.toStdString() << " closed it";
        }
        if (!screen || !screen->isVisible() || leavesTheKeysToThePage(c)) return;
        // The clicks left the keys with the screen, not with what lies behind it.
        QWidget* focus = QApplication::focusWidget();
        const bool keysHere = c.kind == Kind::dialog ? focus && focus->window() == screen->window()
                                                     : focus && (focus == screen || screen->isAncestorOf(focus));
        EXPECT_TRUE(keysHere) << "after the clicks the keys are with "
                              << (focus ? focus->metaObject()->className() : "nothing");
        for (const auto& [key, text] : keys) {
          QTest::keyClick(keyTarget(screen), key, Qt::NoModifier);
          walk.settle();
          EXPECT_TRUE(screen && screen->isVisible()) << "the key " << (text == '\b' ? "Backspace" : std::string(1, text))
                                                     << " closed it";
          if (!screen || !screen->isVisible()) break;
        }
        const Behind after = behind(walk);
        EXPECT_TRUE(after == before) << "behind it, before:\n" << describe(before) << "\nafter:\n" << describe(after);
      },
      sizes);
  EXPECT_GT(screens, 20) << "the walk opened too few sheets and overlays";
}
