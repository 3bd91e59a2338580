/*
 * Keeps one main window over temporary picture folders and drives it through the table's screens,
 * size by size. The constructor clears the saved settings, makes the folders and shows the window;
 * the destructor clears the settings again. eachScreen sets a size, has each case open its screen
 * through the Walk, hands it to the caller's check, then sends overlays and dialogs away with
 * Escape. Because the window is shared, openTab and openMode restore the current size and the side
 * bar, and settle runs queued work between steps.
 */
#include "ScreensWalk.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLayout>
#include <QTest>

#include "MarkedPicture.h"
#include "Reachable.h"
#include "SmallJpegs.h"
#include "TestSupport.h"
#include "account/LoginManager.h"
#include "app/ContentView.h"
#include "app/UnifiedQELModeView.h"
#include "browse/mode11/QELMode11View.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "state/AppMode.h"
#include "state/QELModeState.h"
#include "ui/ModalAlert.h"

namespace Screens {

Walk::Walk() {
  auto& defaults = UserDefaults::standard();
  for (const QString& k : defaults.keys()) defaults.remove(k);
  // Set after the clear, which would remove it, and before the window is built.
  defaults.set(QStringLiteral("QEL_HasRequestedPermissions"), true);
  // No question waits for an answer; a file manager is never opened.
  ModalAlert::setAnswerer([](const ModalAlert& a) {
    // Picks "确定" wherever it stands, else the last button: with three buttons and no "确定" the
    // answer is 2.
    const int sure = int(a.buttons.indexOf(QStringLiteral("确定")));
    return sure >= 0 ? sure : int(a.buttons.size()) - 1;
  });
  m_temp = TestSupport::makeTempDir(QStringLiteral("screens"));
  m_project = m_temp + QStringLiteral("/project");
  // openMode waits for exactly these 12 pictures, so change both counts together.
  m_shoot = TestSupport::colouredJpegShoot(m_project + QStringLiteral("/roll01/JPG"), 12);
  // The first picture, selected when a mode opens, has its corners marked.
  EXPECT_TRUE(MarkedPicture::save(m_shoot + QStringLiteral("/IMG_0001.jpg"), QSize(600, 400)));
  TestSupport::colouredJpegShoot(m_project + QStringLiteral("/roll02/JPG"), 3);

  m_view = std::make_unique<ContentView>(LoginManager::shared());
  m_view->setFolderChooser([this](QWidget*) { return std::optional<QString>(m_project); });
  m_view->resize(1400, 900);
  m_view->show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(m_view.get()));
  m_view->activateWindow();
  (void)QTest::qWaitForWindowActive(m_view.get());
  // The flow's HOME: the project folder.
  m_view->chooseHomeDirectory();
  settle();
}

Walk::~Walk() {
  dropOwned();
  m_view.reset();
  ModalAlert::setAnswerer({});
  auto& defaults = UserDefaults::standard();
  for (const QString& k : defaults.keys()) defaults.remove(k);
}

QList<std::pair<QString, QSize>> Walk::sizes() {
  return {{QStringLiteral("900x700"), QSize(900, 700)},
          {QStringLiteral("1400x900"), QSize(1400, 900)},
          {QStringLiteral("2560x1440"), QSize(2560, 1440)}};
}

// Call this before openTab or openMode: both resize to m_size, which the constructor leaves unset.
void Walk::resizeWindow(QSize size) {
  m_size = size;
  m_view->resize(size);
  settle();
}

void Walk::settle() const {
  // Each round ends once everything queued before its marker has run. Later rounds catch work
  // queued by that work, up to three deep; timers and worker threads are not waited for.
  for (int i = 0; i < 3; ++i) {
    bool done = false;
    QMetaObject::invokeMethod(qApp, [&] { done = true; }, Qt::QueuedConnection);
    TestSupport::waitUntil([&] { return done; });
  }
}

void Walk::dropOwned() {
  // The list is emptied before anything is deleted, and a window already gone reads as null and is
  // skipped.
  for (const QPointer<QWidget>& w : std::exchange(m_owned, {}))
    if (w) delete w.data();
  settle();
}

QWidget* Walk::openTab(int tab) {
  m_view->setSelectedTab(NavigationItem(tab));
  settle();
  if (!m_view->sidebarShown()) m_view->toggleSidebar();
  m_view->resize(m_size);
  settle();
  return m_view->detailView();
}

QWidget* Walk::openMode(int mode) {
  QELModeState& state = m_view->sharedQELState();
  const bool there = m_view->selectedTab() == NavigationItem::qelMode && int(m_view->currentAppMode()) == mode &&
                     state.originalFolderPath.get() == m_shoot;
  if (!there) {
    // The mode must travel as an AppMode: test_contentview.cpp expects a request with a plain int
    // such as 11 to leave the tab unchanged.
    NotificationCenter::defaultCenter().post(QStringLiteral("NavigateToProfessorWithFolderAndMode"),
                                             QUrl::fromLocalFile(m_shoot),
                                             {{QStringLiteral("mode"), QVariant::fromValue(AppMode(mode))}});
    EXPECT_TRUE(TestSupport::waitUntil([&] {
      return int(m_view->currentAppMode()) == mode && state.originalFolderPath.get() == m_shoot &&
             !state.isLoadingImages && state.imageFiles->size() == 12;
    }));
    // A mode that opens full screen turns the window a moment later: wait
    // for it, so that it is left below and the page has the walk's size.
    if (AppModes::opensFullScreen(AppMode(mode))) {
      EXPECT_TRUE(TestSupport::waitUntil([&] { return m_view->window()->isFullScreen(); }, 3000));
    }
  }
  if (m_view->window()->isFullScreen()) {
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : m_view->modeHost()->modeView(),
                    Qt::Key_Escape);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !m_view->window()->isFullScreen(); }, 2000));
  }
  // Full screen hides the side bar, and leaving it does not bring the bar back.
  if (!m_view->sidebarShown()) m_view->toggleSidebar();
  m_view->resize(m_size);
  settle();
  return m_view->modeHost()->modeView();
}

QELMode11View* Walk::creative() { return qobject_cast<QELMode11View*>(openMode(int(AppMode::creative))); }

QStringList Walk::faults(QWidget* screen, Kind kind) const {
  QStringList out;
  switch (kind) {
    case Kind::page:
      // The whole window: the side bar and the page.
      out = Reachable::controlFaults(m_view.get());
      break;
    case Kind::overlay:
      // Compared in window coordinates: an overlay 600 wide placed at x 400 ends at 1000, outside
      // a window 900 wide.
      if (!m_view->rect().contains(QRect(screen->mapTo(m_view.get(), QPoint()), screen->size())))
        out << QStringLiteral("the overlay leaves the window");
      out += Reachable::controlFaults(screen);
      break;
    case Kind::dialog:
    case Kind::root:
      out = Reachable::controlFaults(screen);
      break;
  }
  return out;
}

void Walk::pressEscape(QWidget* screen) const {
  // The screen's window active, as the user's is; the key to its focus.
  QWidget* window = screen->window();
  window->activateWindow();
  (void)QTest::qWaitForWindowActive(window);
  // The window's own focus widget is used, so the key still reaches this screen if activation did
  // not succeed.
  QWidget* target = window->focusWidget() ? window->focusWidget() : window;
  QTest::keyClick(target, Qt::Key_Escape);
  settle();
}

void eachScreen(Walk& walk, const std::function<void(const QString& sizeName, const Case& c, QWidget* screen)>& check,
                const QList<std::pair<QString, QSize>>& sizes) {
  for (const auto& [sizeName, size] : sizes) {
    walk.resizeWindow(size);
    for (const Case& c : table()) {
      SCOPED_TRACE((c.name + " " + c.variant + " at " + sizeName).toStdString());
      // The check or Escape may delete the screen; the QPointer then turns null, which counts as
      // closed below.
      QPointer<QWidget> screen = c.open(walk);
      if (!screen) {
        ADD_FAILURE() << "could not open";
        walk.dropOwned();
        // A case that fails to open skips its close step, and the walk goes on with the next one.
        continue;
      }
      check(sizeName, c, screen);
      if (screen && (c.kind == Kind::overlay || c.kind == Kind::dialog)) {
        walk.pressEscape(screen);
        EXPECT_TRUE(TestSupport::waitUntil([&] { return !screen || !screen->isVisible(); }, 3000))
            << "Escape left it open";
      }
      if (c.close) c.close(walk);
      walk.dropOwned();
    }
  }
}

}  // namespace Screens
