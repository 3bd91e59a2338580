// The main window driven offscreen: launch restore, remembered folder, navigation requests, sidebar.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <utility>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "AllowBlocking.h"
#include "CardWithoutXattrs.h"
#include "FileSizeLimit.h"
#include "HeldFiles.h"
#include "TestSupport.h"
#include "account/LoginManager.h"
#include "app/ContentView.h"
#include "flow/views/FlowView.h"
#include "flow/FlowViewMemoryManager.h"
#include "flow/cards/views/FinderService.h"
#include "flow/channels/ChannelItem.h"
#include "flow/channels/ChannelStore.h"
#include "services/navigation/FolderNavigationUtils.h"
#include "app/NavigationItemView.h"
#include "app/UnifiedQELModeView.h"
#include "browse/common/BrowseModeRoot.h"
#include "ui/NoticeBox.h"
#include "services/files/PathUtils.h"
#include "ui/WindowManagementService.h"
#include "state/QELModeState.h"
#include "browse/common/BrowseModeRoot.h"
#include "browse/common/ModeSwitcherView.h"
#include "browse/common/ThumbnailGridArea.h"
#include "platform/Bookmark.h"
#include "platform/FileTags.h"
#include "services/navigation/CurrentDirectory.h"
#include "browse/mode11/QELMode11View.h"
#include "browse/mode1/BrowseAreaView1.h"
#include "browse/mode1/QELMode1View.h"
#include "platform/NotificationCenter.h"
#include "platform/PendingNotices.h"
#include "platform/UserDefaults.h"

using TestSupport::LogCapture;

namespace {

void resetDefaults() {
  auto& d = UserDefaults::standard();
  for (const QString& k : d.keys()) d.remove(k);
}

// Runs the application's loop (deferred deletes included) until `done()` holds
// or `ms` have passed.
bool loopUntil(const std::function<bool()>& done, int ms = 20000) {
  QEventLoop loop;
  QElapsedTimer waited;
  waited.start();
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done() || waited.elapsed() > ms) loop.quit();
  });
  poll.start(5);
  loop.exec();
  return done();
}

QString makeShoot(const QString& root, const QString& name, int images) {
  const QString dir = root + "/" + name;
  QDir().mkpath(dir);
  for (int i = 0; i < images; ++i) {
    QImage img(64, 48, QImage::Format_RGB32);
    img.fill(QColor::fromHsv((i * 40) % 360, 200, 220));
    img.save(QString("%1/IMG_%2.jpg").arg(dir).arg(i, 4, 10, QChar('0')), "JPG");
  }
  return dir;
}

// Runs `then` as `widget` is painted the first time, before it paints.
class FirstPaint : public QObject {
 public:
  FirstPaint(QWidget* widget, std::function<void()> then) : m_then(std::move(then)) { widget->installEventFilter(this); }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && m_then) std::exchange(m_then, {})();
    return false;
  }

 private:
  std::function<void()> m_then;
};

struct Window {
  std::unique_ptr<ContentView> view;
  Window() : view(std::make_unique<ContentView>(LoginManager::shared())) {
    view->resize(1400, 900);
    view->show();
  }
  QELModeState& state() { return view->sharedQELState(); }
};

}  // namespace

TEST(ContentView, FirstLaunchShowsProfessorClassicWithSidebar) {
  resetDefaults();
  LogCapture log;
  Window w;
  EXPECT_EQ(w.view->selectedTab(), NavigationItem::qelMode);
  EXPECT_EQ(w.view->currentAppMode(), AppMode::classic);
  EXPECT_TRUE(w.view->sidebarShown());
  EXPECT_TRUE(w.view->toolbarItemsShown());
  EXPECT_FALSE(w.view->session().showProfessorResumePrompt());
  EXPECT_TRUE(log.contains("[CONTENT-VIEW] 恢复模式状态: 模式=CLASSIC - 经典 - 标准模式1, 标签=PROFESSOR"));
  EXPECT_FALSE(UserDefaults::standard().contains("LastSelectedTab"));  // no tab change at launch
}

TEST(ContentView, RestoresModeAndTab) {
  const struct {
    QVariant mode;
    QVariant tab;
    AppMode expectedMode;
    NavigationItem expectedTab;
  } cases[] = {{11, "PROFESSOR", AppMode::creative, NavigationItem::qelMode},
               {5, "HOME", AppMode::classic, NavigationItem::home},
               {1, "nonsense", AppMode::classic, NavigationItem::qelMode},
               {1, "RAW PICK", AppMode::classic, NavigationItem::rawPick}};
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "row " << row++);
    resetDefaults();
    UserDefaults::standard().set("LastAppMode", c.mode);
    UserDefaults::standard().set("LastSelectedTab", c.tab);
    UserDefaults::standard().set("FlowView_IsAppLaunch", true);
    Window w;
    EXPECT_EQ(w.view->currentAppMode(), c.expectedMode);
    EXPECT_EQ(w.view->selectedTab(), c.expectedTab);
    EXPECT_EQ(UserDefaults::standard().contains("FlowView_IsAppLaunch"), c.expectedTab != NavigationItem::home);
  }
  Window w;  // creative was restored above: its host shows mode 11
  resetDefaults();
}

TEST(ContentView, FolderRequestLoadsRemembersAndSurvivesRestart) {
  resetDefaults();
  const QString root = TestSupport::makeTempDir("shoots");
  const QString shoot = makeShoot(root, "day1", 10);
  QFile::copy(shoot + "/IMG_0001.jpg", shoot + "/IMG_0001.JPG");
  {
    Window w;
    w.view->setSelectedTab(NavigationItem::home);
    LogCapture log;
    NotificationCenter::defaultCenter().post("NavigateToProfessorWithFolder", QUrl::fromLocalFile(shoot));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return w.state().imageFiles->size() == 11 && !w.state().isLoadingImages; }));
    EXPECT_EQ(w.view->selectedTab(), NavigationItem::qelMode);
    EXPECT_FALSE(w.view->session().showProfessorResumePrompt());  // the request is this launch's resume choice
    EXPECT_EQ(w.state().selectedImageIndex.get(), 0);
    EXPECT_EQ(log.count("ContentView - 开始加载文件夹: " + shoot), 1);  // handled exactly once
    w.state().selectedImageIndex = 7;
    w.view->session().saveSharedState();
  }
  auto& d = UserDefaults::standard();
  EXPECT_EQ(d.string("QEL_OriginalFolderPath"), shoot);
  EXPECT_EQ(d.object("QEL_SelectedImageIndex"), QVariant(qlonglong(7)));
  EXPECT_FALSE(d.data("QEL_FolderBookmarkData").isEmpty());

  // Next launch: the folder is known but not listed until the user resumes;
  // the prompt offers it at once.
  Window w;
  EXPECT_EQ(w.state().originalFolderPath.get(), shoot);
  EXPECT_TRUE(w.state().imageFiles->isEmpty());
  EXPECT_TRUE(w.view->session().showProfessorResumePrompt());
  w.view->setSelectedTab(NavigationItem::home);
  w.view->setSelectedTab(NavigationItem::qelMode);
  EXPECT_TRUE(w.view->session().showProfessorResumePrompt());
  LogCapture log;
  w.view->session().continueResume();
  ASSERT_TRUE(TestSupport::waitUntil([&] { return w.state().imageFiles->size() == 11; }));
  // The prompt cleared the selection; "继续浏览" brings the remembered one back.
  ASSERT_TRUE(TestSupport::waitUntil([&] { return w.state().selectedImageIndex.get() == 7; }));
  EXPECT_TRUE(log.contains("ContentView - 恢复选中图像索引: 7"));
  EXPECT_FALSE(log.contains("ContentView - 索引无效，选择第一张图像"));

  // A mode switch keeps the selection.
  w.state().selectedImageIndex = 7;
  log.clear();
  w.view->session().changeMode(AppMode::creative);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return log.contains("ContentView - 恢复选中图像索引: 7"); }));
  EXPECT_NE(qobject_cast<QELMode11View*>(w.view->modeHost()->modeView()), nullptr);
  EXPECT_EQ(d.object("LastAppMode"), QVariant(qlonglong(11)));
  resetDefaults();
}

TEST(ContentView, ResumingAtLaunchHandsTheKeysToTheBrowseView) {
  resetDefaults();
  const QString shoot = makeShoot(TestSupport::makeTempDir("resume"), "day", 4);
  UserDefaults::standard().set("QEL_OriginalFolderPath", shoot);
  Window w;
  w.view->activateWindow();
  // Offered at launch, without leaving and re-entering the tab.
  ASSERT_TRUE(TestSupport::waitUntil([&] { return w.view->session().showProfessorResumePrompt(); }));
  auto* resume = w.view->findChild<QPushButton*>("resumeContinue");
  ASSERT_NE(resume, nullptr);
  ASSERT_TRUE(resume->isVisible());
  QTest::mouseClick(resume, Qt::LeftButton);
  ASSERT_TRUE(TestSupport::waitUntil([&] {
    return w.state().imageFiles->size() == 4 && !w.state().isLoadingImages && w.state().selectedImageIndex.get() == 0;
  }));
  // The first arrow key after "继续浏览" moves the selection.
  QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : w.view->window()->focusWidget();
  ASSERT_NE(focus, nullptr);
  EXPECT_TRUE(focus->isVisible());
  QTest::keyClick(focus, Qt::Key_Right);
  EXPECT_TRUE(TestSupport::waitUntil([&] { return w.state().selectedImageIndex.get() == 1; }, 1000));
  resetDefaults();
}

TEST(ContentView, ARequestedFolderIsRememberedWithoutAnotherSave) {
  resetDefaults();
  const QString root = TestSupport::makeTempDir("remember");
  const QString before = makeShoot(root, "before", 1);
  const QString requested = makeShoot(root, "requested", 2);
  UserDefaults::standard().set("QEL_OriginalFolderPath", before);
  Window w;
  w.view->setSelectedTab(NavigationItem::home);
  NotificationCenter::defaultCenter().post("NavigateToProfessorWithFolder", QUrl::fromLocalFile(requested));
  ASSERT_TRUE(TestSupport::waitUntil([&] { return w.state().imageFiles->size() == 2; }));
  // What the next launch will offer.
  EXPECT_EQ(UserDefaults::standard().string("QEL_OriginalFolderPath"), requested);
  const auto bookmark = AllowBlocking::call([&] { return Bookmark::resolve(UserDefaults::standard().data("QEL_FolderBookmarkData")); });
  ASSERT_TRUE(bookmark.has_value());
  EXPECT_EQ(bookmark->path, requested);
  resetDefaults();
}

TEST(ContentView, AFolderAndModeRequestTurnsTheWindowFullScreenByTheNewMode) {
  resetDefaults();
  const QString shoot = makeShoot(TestSupport::makeTempDir("fs"), "x", 2);
  Window w;
  w.view->setSelectedTab(NavigationItem::home);
  ASSERT_EQ(w.view->currentAppMode(), AppMode::classic);
  NotificationCenter::defaultCenter().post("NavigateToProfessorWithFolderAndMode", QUrl::fromLocalFile(shoot),
                                           {{"mode", QVariant::fromValue(AppMode::corvant)}});
  // The window itself goes full screen, active or not, and only once.
  EXPECT_TRUE(TestSupport::waitUntil([&] { return w.view->isFullScreen() && w.view->window()->isFullScreen(); }, 2000));
  TestSupport::spin(250);
  EXPECT_TRUE(w.view->window()->isFullScreen());
  w.view->window()->showNormal();
  resetDefaults();
}

TEST(ContentView, OnlyDroppedBundlesAreOpened) {
  resetDefaults();
  Window w;
  QList<QUrl> opened;
  w.view->setOpenUrlHandler([&](const QUrl& url) { opened << url; });
  auto drop = [&](const QList<QUrl>& urls) {
    QMimeData mime;
    mime.setUrls(urls);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w.view.get(), &enter);
    QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w.view.get(), &dropped);
    return enter.isAccepted();
  };
  // Photos dragged in by mistake: not taken, no alert per file.
  EXPECT_FALSE(drop({QUrl::fromLocalFile("/shoot/a.JPG"), QUrl::fromLocalFile("/shoot/b.jpg")}));
  EXPECT_TRUE(opened.isEmpty());
  EXPECT_TRUE(drop({QUrl::fromLocalFile("/shoot/a.JPG"), QUrl::fromLocalFile("/r/roll.kelvra/")}));
  EXPECT_EQ(opened, (QList<QUrl>{QUrl::fromLocalFile("/r/roll.kelvra/")}));
  // Either kind, by its name: the opener reads the disk (and says when it is no bundle).
  opened.clear();
  EXPECT_TRUE(drop({QUrl::fromLocalFile("/r/SET.ZELMAR")}));
  EXPECT_EQ(opened, (QList<QUrl>{QUrl::fromLocalFile("/r/SET.ZELMAR")}));
  resetDefaults();
}

TEST(ContentView, EveryModePageCarriesOneSwitcher) {
  resetDefaults();
  Window w;
  for (AppMode mode : {AppMode::creative, AppMode::corvant, AppMode::corvantRoll, AppMode::waterfallTamblor,
                       AppMode::classic}) {
    SCOPED_TRACE(AppModes::title(mode).toStdString());
    w.view->setCurrentAppMode(mode);
    QWidget* page = w.view->modeHost()->modeView();
    QList<ModeSwitcherView*> shown;
    // Once the old page has gone and the new one is laid out.
    const auto visibleSwitchers = [&] {
      shown.clear();
      for (ModeSwitcherView* s : w.view->findChildren<ModeSwitcherView*>())
        if (s->isVisible()) shown << s;
      return shown.size() == 1 && shown[0]->geometry().top() == ModeSwitcherView::kCornerInset &&
             shown[0]->geometry().right() + 1 == page->width() - ModeSwitcherView::kCornerInset;
    };
    EXPECT_TRUE(TestSupport::waitUntil(visibleSwitchers));
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0]->parentWidget(), page);
    // In the top-trailing corner, inside the page.
    EXPECT_EQ(shown[0]->geometry().top(), ModeSwitcherView::kCornerInset);
    EXPECT_EQ(shown[0]->geometry().right() + 1, page->width() - ModeSwitcherView::kCornerInset);
  }
  // From the creative placeholder, the switcher leads on (a real click on a chip).
  w.view->setCurrentAppMode(AppMode::creative);
  const auto pageSwitcher = [&] { return w.view->modeHost()->modeView()->findChild<ModeSwitcherView*>(); };
  EXPECT_TRUE(TestSupport::waitUntil([&] { return pageSwitcher() && pageSwitcher()->isVisible(); }));
  auto* switcher = pageSwitcher();
  ASSERT_NE(switcher, nullptr);
  QTest::mouseClick(switcher, Qt::LeftButton, {}, switcher->elementRect(ModeSwitcherView::Element::collapsedButton).center().toPoint());
  ASSERT_TRUE(TestSupport::waitUntil([&] { return switcher->isExpanded(); }));
  TestSupport::spin(50);
  const QPoint chip = switcher->elementRect(ModeSwitcherView::Element::chip, AppMode::corvantRoll).center().toPoint();
  QTest::mouseClick(switcher, Qt::LeftButton, {}, chip);
  EXPECT_TRUE(TestSupport::waitUntil([&] { return w.view->currentAppMode() == AppMode::corvantRoll; }));
  TestSupport::spin(200);
  w.view->window()->showNormal();
  resetDefaults();
}

TEST(ContentView, NavigationRequestsWithPayloadChecks) {
  resetDefaults();
  const QString shoot = makeShoot(TestSupport::makeTempDir("s"), "x", 2);
  Window w;
  w.view->setSelectedTab(NavigationItem::home);
  auto& nc = NotificationCenter::defaultCenter();
  nc.post("NavigateToProfessorWithFolderAndMode", QUrl::fromLocalFile(shoot), {{"mode", 11}});
  EXPECT_EQ(w.view->selectedTab(), NavigationItem::home);
  nc.post("NavigateToProfessorWithFolderAndMode", QUrl::fromLocalFile(shoot),
          {{"mode", QVariant::fromValue(AppMode::creative)}});
  EXPECT_EQ(w.view->selectedTab(), NavigationItem::qelMode);
  EXPECT_EQ(w.view->currentAppMode(), AppMode::creative);
  EXPECT_FALSE(w.view->session().showProfessorResumePrompt());
  ASSERT_TRUE(TestSupport::waitUntil([&] { return w.state().imageFiles->size() == 2; }));
  EXPECT_FALSE(w.view->isFullScreen());

  QList<QVariantMap> opened;
  nc.addObserver("QEL_OpenRepertoireItem", w.view.get(), [&](const Notification& n) { opened << n.userInfo; });
  nc.post("NavigateToRepertoireItem", {}, {{"filePath", "/r/a.kelvra"}});
  EXPECT_EQ(w.view->selectedTab(), NavigationItem::qelMode);
  nc.post("NavigateToRepertoireItem", {}, {{"filePath", "/r/a.kelvra"}, {"fileName", "a"}});
  EXPECT_EQ(w.view->selectedTab(), NavigationItem::repertoire);
  EXPECT_TRUE(opened.isEmpty());
  ASSERT_TRUE(TestSupport::waitUntil([&] { return opened.size() == 1; }));
  EXPECT_EQ(opened[0].value("fileName").toString(), "a");

  int selected = 0;
  nc.addObserver("SelectLocalWorkSection", w.view.get(), [&](const Notification&) { ++selected; });
  // The window appearing again must not add a second set of observers.
  w.view->hide();
  w.view->show();
  nc.post("NavigateToLocalWorkSettings");
  EXPECT_EQ(w.view->selectedTab(), NavigationItem::settings);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return selected == 1; }));
  TestSupport::spin(150);
  EXPECT_EQ(selected, 1);
  LogCapture log;
  nc.post("NavigateBackToFlow");
  EXPECT_EQ(w.view->selectedTab(), NavigationItem::home);
  EXPECT_EQ(log.lines(), (QStringList{"[flow-repertoire-switch] 📬 ContentView 收到 NavigateBackToFlow 通知",
                                      "[MODE-MEMORY] 保存选中标签 - HOME",
                                      "[flow-repertoire-switch] ✅ 已切换到 HOME 标签"}));
  resetDefaults();
}

TEST(ContentView, ChromeFollowsFullScreenAndFlowRequests) {
  resetDefaults();
  Window w;
  w.view->handleDidEnterFullScreen();
  EXPECT_FALSE(w.view->sidebarShown());
  EXPECT_FALSE(w.view->toolbarItemsShown());
  EXPECT_TRUE(w.view->usesFloatingSidebar());
  w.view->handleDidExitFullScreen();
  EXPECT_TRUE(w.view->toolbarItemsShown());
  EXPECT_FALSE(w.view->sidebarShown());  // back only through the button
  w.view->toggleSidebar();
  EXPECT_TRUE(w.view->sidebarShown());

  auto& nc = NotificationCenter::defaultCenter();
  QList<QVariantMap> toggled;
  nc.addObserver("FlowSidebarManuallyToggled", w.view.get(), [&](const Notification& n) { toggled << n.userInfo; });
  w.view->setSelectedTab(NavigationItem::settings);
  nc.post("FlowSidebarHiddenChanged", {}, {{"hidden", true}});
  EXPECT_TRUE(w.view->isSidebarVisible());
  w.view->toggleSidebar();
  EXPECT_TRUE(toggled.isEmpty());
  w.view->toggleSidebar();
  w.view->setSelectedTab(NavigationItem::home);
  nc.post("FlowSidebarHiddenChanged", {}, {{"hidden", "yes"}});
  EXPECT_TRUE(w.view->isSidebarVisible());
  nc.post("FlowSidebarHiddenChanged", {}, {{"hidden", true}});
  EXPECT_FALSE(w.view->isSidebarVisible());
  w.view->toggleSidebar();
  ASSERT_EQ(toggled.size(), 1);
  EXPECT_EQ(toggled[0].value("visible"), QVariant(true));
  nc.post("FlowTopBarHiddenChanged", {}, {{"hidden", true}});
  EXPECT_TRUE(w.view->isWindowToolbarHidden());
  resetDefaults();
}

// The side bar floating over a full-screen page goes when the pointer is no
// longer over it, also when the pointer jumps away at once: it showed under a
// pointer that never moved inside it.
TEST(ContentView, TheFloatingSidebarGoesWhenThePointerJumpsAway) {
  resetDefaults();
  Window w;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.view.get()));
  w.view->handleDidEnterFullScreen();
  ASSERT_TRUE(w.view->usesFloatingSidebar());
  QWindow* handle = w.view->windowHandle();
  ASSERT_NE(handle, nullptr);
  const auto floating = [&] {
    auto* bar = w.view->findChild<QWidget*>(QStringLiteral("floatingSidebar"));
    return bar && bar->isVisible();
  };
  for (const QPoint away : {QPoint(700, 300), QPoint(260, 890)}) {
    SCOPED_TRACE(away.x());
    QTest::mouseMove(handle, QPoint(2, 300));
    ASSERT_TRUE(TestSupport::waitUntil(floating)) << "the edge did not show it";
    QTest::mouseMove(handle, away);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !floating(); })) << "still shown with the pointer away";
  }
  // Over the bar it stays.
  QTest::mouseMove(handle, QPoint(2, 300));
  ASSERT_TRUE(TestSupport::waitUntil(floating));
  QTest::mouseMove(handle, QPoint(120, 400));
  TestSupport::spin(50);
  EXPECT_TRUE(floating());
  resetDefaults();
}

TEST(ContentView, SidebarRowsAndHomeEntry) {
  resetDefaults();
  Window w;
  QStringList rows;
  for (auto* item : w.view->findChildren<NavigationItemView*>())
    if (item->parentWidget()->objectName() == "sidebar" && item->isVisibleTo(w.view.get())) rows << item->title();
  EXPECT_EQ(rows, (QStringList{"CONSOLE", "HOME", "PROFESSOR", "IMAGE DATA", "REPERTOIRE", "SETTINGS"}));

  w.view->beginHomeRename();
  w.view->setHomeRenameInput("  ");
  w.view->saveHomeTitle();
  EXPECT_EQ(w.view->customHomeTitle(), "HOME");
  EXPECT_FALSE(w.view->showHomeRenameSheet());
  w.view->beginHomeRename();
  w.view->setHomeRenameInput(" 作品 ");
  w.view->saveHomeTitle();
  EXPECT_EQ(w.view->customHomeTitle(), "作品");
  EXPECT_EQ(UserDefaults::standard().string("QEL_CustomHomeTitle"), "作品");

  const QString home = QDir::cleanPath(TestSupport::makeTempDir("home"));
  {
    // The bookmark reads the folder on a worker: the GUI thread names it not.
    TestSupport::HeldFiles held(home);
    w.view->setFolderChooser([&](QWidget*) { return std::optional<QString>(home); });
    w.view->chooseHomeDirectory();
    EXPECT_EQ(UserDefaults::standard().string("QEL_HomeDirectoryPath"), home);
    EXPECT_TRUE(held.guiThreadPaths().isEmpty()) << held.guiThreadPaths().join(", ").toStdString();
    held.release();
  }
  EXPECT_TRUE(TestSupport::waitUntil([] { return !UserDefaults::standard().data("QEL_HomeDirectoryBookmark").isEmpty(); }));
  EXPECT_TRUE(w.view->homeDirectoryBookmarkData().has_value());
  // A folder without a bookmark must not keep the old folder's bookmark.
  w.view->setFolderChooser([&](QWidget*) { return std::optional<QString>(home + "/vanished"); });
  w.view->chooseHomeDirectory();
  EXPECT_EQ(UserDefaults::standard().string("QEL_HomeDirectoryPath"), home + "/vanished");
  EXPECT_FALSE(UserDefaults::standard().contains("QEL_HomeDirectoryBookmark"));
  EXPECT_FALSE(w.view->homeDirectoryBookmarkData().has_value());
  w.view->setFolderChooser([](QWidget*) { return std::optional<QString>(); });
  w.view->chooseHomeDirectory();
  EXPECT_EQ(UserDefaults::standard().string("QEL_HomeDirectoryPath"), home + "/vanished");
  resetDefaults();
}

TEST(WindowManagement, LayoutUpdatesAndLogLine) {
  QELModeState s;
  LogCapture log;
  WindowManagementService::updateLayout({1500, 800}, s);
  EXPECT_EQ(s.availableBrowseWidth.get(), 1000);
  EXPECT_TRUE(log.contains("[WINDOW-MANAGEMENT] 窗口大小更新: 总宽度=1500.0, 浏览区域宽度=1000.0, 每行图像数=7"));
  log.clear();
  WindowManagementService::updateLayout({1505, 800}, s);
  EXPECT_TRUE(log.lines().isEmpty());
  WindowManagementService::updateLayout({650, 800}, s);
  EXPECT_EQ(s.availableBrowseWidth.get(), 200);
  EXPECT_TRUE(log.contains("[WINDOW-MANAGEMENT] 窗口大小更新: 总宽度=650.0, 浏览区域宽度=150.0, 每行图像数=1"));
  log.clear();
  WindowManagementService::updateLayout({640, 800}, s);
  EXPECT_EQ(log.lines().size(), 1);
}

TEST(FolderNavigation, SiblingsWrapAndDeepModeVisitsImageLeaves) {
  const QString root = TestSupport::makeTempDir("nav");
  makeShoot(root, "A", 1);
  makeShoot(root, "B/b1", 1);
  makeShoot(root, "B/b2/deep", 2);
  QDir().mkpath(root + "/B/empty");
  makeShoot(root, "C", 1);
  QDir().mkpath(root + "/.hidden");
  QELModeState s;
  CurrentDirectory::set(s, root + "/C");
  ASSERT_TRUE(TestSupport::waitUntil([&] { return s.directoryBaseList->size() == 3; }));

  auto step = [&](FolderNavigationDirection d) {
    bool done = false;
    FolderNavigationUtils::navigate(d, s, [&] { done = true; });
    EXPECT_TRUE(TestSupport::waitUntil([&] { return done; }));  // the new folder's listing is in
    return s.originalFolderPath.get().value_or("");
  };
  EXPECT_EQ(step(FolderNavigationDirection::next), root + "/A");  // C wraps to A
  EXPECT_EQ(step(FolderNavigationDirection::previous), root + "/C");
  EXPECT_EQ(step(FolderNavigationDirection::previous), root + "/B/b1");  // B has sub-folders: deep mode
  EXPECT_TRUE(s.isInDeepMode.get());
  EXPECT_EQ(s.recursiveDirectoryList.get(), (QStringList{root + "/B/b1", root + "/B/b2/deep"}));
  EXPECT_EQ(s.authorizedDirectory.get(), root);
  EXPECT_EQ(step(FolderNavigationDirection::next), root + "/B/b2/deep");
  EXPECT_EQ(s.imageFiles->size(), 2);
  EXPECT_EQ(step(FolderNavigationDirection::next), root + "/C");  // end of the leaves: on to B's next sibling
  EXPECT_FALSE(s.isInDeepMode.get());
}

TEST(ContentView, Screenshot) {
  resetDefaults();
  const QString shoot = makeShoot(TestSupport::makeTempDir("shot"), "wedding", 24);
  Window w;
  NotificationCenter::defaultCenter().post("NavigateToProfessorWithFolder", QUrl::fromLocalFile(shoot));
  ASSERT_TRUE(TestSupport::waitUntil([&] { return w.state().imageFiles->size() == 24; }));
  TestSupport::spin(500);
  const QString out = qEnvironmentVariable("QEL_SCREENSHOT_DIR");
  if (!out.isEmpty()) w.view->grab().save(out + "/contentview.png");
  resetDefaults();
}

TEST(ContentView, SettingsThatCannotBeSavedAreToldOnce) {
  resetDefaults();
  Window w;
  PendingNotices::shared().take();
  NoticeBox::followPending(PendingNotices::shared(), w.view.get());  // as the shell does with its window
  auto boxes = [&] { return w.view->findChildren<QMessageBox*>().size(); };
  const int before = boxes();
  {
    TestSupport::FileSizeLimit full(64);
    UserDefaults::standard().set("big", QString(8192, QChar('z')));
    EXPECT_FALSE(AllowBlocking::call([&] { return UserDefaults::standard().flush(); }));
    UserDefaults::standard().set("bigger", QString(8192, QChar('w')));
    EXPECT_FALSE(AllowBlocking::call([&] { return UserDefaults::standard().flush(); }));
  }
  // Told on the GUI thread.
  ASSERT_TRUE(TestSupport::waitUntil([&] { return boxes() == before + 1; })) << boxes();
  EXPECT_TRUE(PendingNotices::shared().isEmpty());
  auto* box = w.view->findChildren<QMessageBox*>().last();
  EXPECT_EQ(box->text(), "设置未能保存");
  EXPECT_EQ(box->windowTitle(), "QEL");
  EXPECT_FALSE(box->informativeText().isEmpty());
  box->close();
  resetDefaults();
}

// The prompt counts from when the window first paints it: a window slow to
// appear once showed it first at "1s".
TEST(ContentView, TheResumePromptCountsFromItsFirstPaint) {
  resetDefaults();
  UserDefaults::standard().set("QEL_OriginalFolderPath", makeShoot(TestSupport::makeTempDir("resume-seen"), "day", 2));
  ContentView view(LoginManager::shared());
  view.resize(1400, 900);
  view.show();  // nothing painted before the events below
  ASSERT_TRUE(view.session().showProfessorResumePrompt());
  EXPECT_FALSE(view.session().isResumeCountingDown());
  auto* prompt = view.findChild<QWidget*>("resumePrompt");
  ASSERT_NE(prompt, nullptr);
  // What the prompt says as it is first painted.
  QString firstPainted;
  QLabel* count = nullptr;
  for (QLabel* label : prompt->findChildren<QLabel*>())
    if (label->text().startsWith("此窗口将于")) count = label;
  ASSERT_NE(count, nullptr);
  FirstPaint watch(prompt, [&] { firstPainted = count->text(); });
  ASSERT_TRUE(TestSupport::waitUntil([&] { return view.session().isResumeCountingDown(); }));
  EXPECT_EQ(firstPainted, "此窗口将于 5s 后自动关闭");
  EXPECT_EQ(view.session().resumeCountdown(), 5);
  EXPECT_TRUE(TestSupport::waitUntil([&] { return view.session().resumeCountdown() == 4; }, 10000));
  resetDefaults();
}

// "继续浏览" after a relaunch lands on the remembered picture in every mode,
// not on the first; left alone, the prompt closes without loading anything.
TEST(ContentView, ContinueSelectsTheRememberedPicture) {
  const QString shoot = makeShoot(TestSupport::makeTempDir("resume-index"), "day", 50);
  auto& d = UserDefaults::standard();
  for (AppMode mode : {AppMode::classic, AppMode::corvantRoll, AppMode::waterfallTamblor}) {
    SCOPED_TRACE(AppModes::title(mode).toStdString());
    resetDefaults();
    d.set("QEL_HasRequestedPermissions", true);
    d.set("LastAppMode", AppModes::rawValue(mode));
    d.set("QEL_OriginalFolderPath", shoot);
    d.set("QEL_SelectedImageIndex", 41);
    Window w;
    ASSERT_EQ(w.view->currentAppMode(), mode);
    ASSERT_TRUE(w.view->session().showProfessorResumePrompt());
    LogCapture log;
    w.view->session().continueResume();
    ASSERT_TRUE(TestSupport::waitUntil([&] {
      return w.state().imageFiles->size() == 50 && !w.state().isLoadingImages && w.state().selectedImageIndex.get();
    }));
    // After the page's own reactions to the new list.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return w.state().selectedImageIndex.get() == 41; }));
    EXPECT_EQ(w.state().selectedImageIndex.get(), 41);
    EXPECT_EQ(w.state().selectedImageFileName(), "IMG_0041.jpg");
    EXPECT_TRUE(log.contains("ContentView - 恢复选中图像索引: 41"));
    w.view->window()->showNormal();
  }

  resetDefaults();
  d.set("QEL_OriginalFolderPath", shoot);
  d.set("QEL_SelectedImageIndex", 41);
  Window w;
  ASSERT_TRUE(w.view->session().showProfessorResumePrompt());
  for (int i = 0; i < 6; ++i) w.view->session().resumeCountdownTick();
  EXPECT_FALSE(w.view->session().showProfessorResumePrompt());
  TestSupport::spin(100);
  EXPECT_TRUE(w.state().imageFiles->isEmpty());
  EXPECT_FALSE(w.state().selectedImageIndex.get());
  resetDefaults();
}

// A new user culls in mode 1 (a folder from its toolbar, then the arrows)
// and quits; "继续浏览" at the next launch lands on the picture left.
TEST(ContentView, Mode1PositionSurvivesARestart) {
  resetDefaults();
  const QString shoot = makeShoot(TestSupport::makeTempDir("mode1-restart"), "day", 20);
  {
    Window w;
    auto* mode1 = qobject_cast<QELMode1View*>(w.view->modeHost()->modeView());
    ASSERT_NE(mode1, nullptr);
    mode1->handleFolderSelection(QUrl::fromLocalFile(shoot));
    ASSERT_TRUE(TestSupport::waitUntil([&] {
      return w.state().imageFiles->size() == 20 && !w.state().isLoadingImages && w.state().selectedImageIndex.get() == 0;
    }));
    for (int i = 0; i < 7; ++i) QTest::keyClick(mode1, Qt::Key_Right);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return w.state().selectedImageIndex.get() == 7; }));
    // Away and back: the folder opened is kept, and the user quits from there.
    w.view->setSelectedTab(NavigationItem::settings);
    w.view->setSelectedTab(NavigationItem::qelMode);
    TestSupport::spin(100);
    EXPECT_FALSE(w.view->session().showProfessorResumePrompt());
    EXPECT_EQ(w.state().imageFiles->size(), 20);
  }
  Window w;
  ASSERT_TRUE(w.view->session().showProfessorResumePrompt());
  w.view->session().continueResume();
  ASSERT_TRUE(TestSupport::waitUntil([&] {
    return w.state().imageFiles->size() == 20 && !w.state().isLoadingImages && w.state().selectedImageIndex.get();
  }));
  EXPECT_TRUE(TestSupport::waitUntil([&] { return w.state().selectedImageIndex.get() == 7; }));
  EXPECT_EQ(w.state().selectedImageIndex.get(), 7);
  resetDefaults();
}

// A prompt missed (counted out, or closed) leaves a small "继续浏览" in the
// empty grid, through tab changes, until another folder is opened; it
// resumes as the prompt does, at the picture left.
TEST(ContentView, AMissedPromptLeavesAWayBackInTheEmptyGrid) {
  resetDefaults();
  const QString root = TestSupport::makeTempDir("way-back");
  const QString shoot = makeShoot(root, "day", 20);
  const QString other = makeShoot(root, "other", 5);
  auto& d = UserDefaults::standard();
  d.set("QEL_HasRequestedPermissions", true);
  d.set("QEL_OriginalFolderPath", shoot);
  d.set("QEL_SelectedImageIndex", 12);
  {
    Window w;
    // The one in the page shown (a page left goes only once control is back in the event loop).
    auto wayBack = [&]() -> QPushButton* {
      if (!w.view->modeHost()) return nullptr;
      for (auto* b : w.view->modeHost()->modeView()->findChildren<QPushButton*>("resumeWayBack"))
        if (b->isVisible()) return b;
      return nullptr;
    };
    auto countOut = [&] {
      for (int i = 0; i < 6; ++i) w.view->session().resumeCountdownTick();
      TestSupport::waitUntil([&] { return wayBack() != nullptr; });
    };
    ASSERT_TRUE(w.view->session().showProfessorResumePrompt());
    TestSupport::spin(50);
    EXPECT_EQ(wayBack(), nullptr);  // not beside the prompt's own button
    countOut();
    ASSERT_NE(wayBack(), nullptr);
    // Away and back: the prompt again, missed again; the way back stays.
    w.view->setSelectedTab(NavigationItem::settings);
    EXPECT_TRUE(w.view->session().offersResumeWayBack());
    w.view->setSelectedTab(NavigationItem::qelMode);
    ASSERT_TRUE(w.view->session().showProfessorResumePrompt());
    countOut();
    QPushButton* button = wayBack();
    ASSERT_NE(button, nullptr);
    auto* mode1 = qobject_cast<QELMode1View*>(w.view->modeHost()->modeView());
    ASSERT_NE(mode1, nullptr);
    EXPECT_EQ(button->parentWidget(), mode1->browseArea()->viewport());
    EXPECT_EQ(mode1->browseArea()->content(), BrowseAreaView1::Content::empty);
    EXPECT_TRUE(mode1->browseArea()->viewport()->rect().contains(button->geometry()));
    const QString out = qEnvironmentVariable("QEL_SCREENSHOT_DIR");
    if (!out.isEmpty()) w.view->grab().save(out + "/resume-way-back.png");
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(TestSupport::waitUntil([&] {
      return w.state().imageFiles->size() == 20 && !w.state().isLoadingImages && w.state().selectedImageIndex.get();
    }));
    EXPECT_TRUE(TestSupport::waitUntil([&] { return w.state().selectedImageIndex.get() == 12; }));
    EXPECT_EQ(w.state().selectedImageIndex.get(), 12);
    EXPECT_FALSE(w.view->session().offersResumeWayBack());
    EXPECT_EQ(wayBack(), nullptr);
  }
  for (const bool countedOut : {false, true}) {
    // The prompt closed or missed, another folder chosen in the toolbar: no
    // way back to the old one. That folder answers the prompt for the launch:
    // leaving and coming back, again and again, keeps it and its selection.
    SCOPED_TRACE(countedOut ? "counted out" : "closed");
    Window w;
    ASSERT_TRUE(w.view->session().showProfessorResumePrompt());
    if (countedOut)
      for (int i = 0; i < 6; ++i) w.view->session().resumeCountdownTick();
    else
      w.view->session().dismissResumePrompt();
    EXPECT_TRUE(w.view->session().offersResumeWayBack());
    auto* mode1 = qobject_cast<QELMode1View*>(w.view->modeHost()->modeView());
    ASSERT_NE(mode1, nullptr);
    mode1->handleFolderSelection(QUrl::fromLocalFile(other));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return w.state().imageFiles->size() == 5 && !w.state().isLoadingImages; }));
    EXPECT_FALSE(w.view->session().offersResumeWayBack());
    w.state().selectedImageIndex = 3;
    for (const NavigationItem away : {NavigationItem::console, NavigationItem::settings, NavigationItem::console}) {
      w.view->setSelectedTab(away);
      w.view->setSelectedTab(NavigationItem::qelMode);
      TestSupport::spin(100);
      EXPECT_FALSE(w.view->session().showProfessorResumePrompt());
      EXPECT_FALSE(w.view->session().offersResumeWayBack());
      EXPECT_EQ(w.state().originalFolderPath.get(), other);
      EXPECT_EQ(w.state().imageFiles->size(), 5);
      EXPECT_EQ(w.state().selectedImageIndex.get(), 3);
    }
    auto* grid = qobject_cast<QELMode1View*>(w.view->modeHost()->modeView())->browseArea();
    EXPECT_EQ(grid->content(), BrowseAreaView1::Content::cells);
    EXPECT_EQ(grid->emptyAccessory(), nullptr);
  }
  {
    // A folder asked for by another tab, even an empty one, ends the offer.
    Window w;
    w.view->session().dismissResumePrompt();
    auto* grid = qobject_cast<QELMode1View*>(w.view->modeHost()->modeView())->browseArea();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return grid->emptyAccessory() != nullptr; }));
    const QString empty = TestSupport::makeTempDir("way-back-empty");
    NotificationCenter::defaultCenter().post("NavigateToProfessorWithFolder", QUrl::fromLocalFile(empty));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return w.state().originalFolderPath.get() == empty && !w.state().isLoadingImages; }));
    EXPECT_TRUE(TestSupport::waitUntil(
        [&] { return grid->content() == BrowseAreaView1::Content::empty && grid->emptyAccessory() == nullptr; }));
    EXPECT_FALSE(w.view->session().offersResumeWayBack());
  }
  resetDefaults();
}

// A picture far down a folder opened by hand, then CONSOLE and back: the
// page is built anew, and its grid shows the folder with that picture on
// screen in every grid mode.
TEST(ContentView, ATabSwitchKeepsTheSelectedPictureOnScreen) {
  const QString shoot = makeShoot(TestSupport::makeTempDir("tab-switch"), "day", 150);
  auto& d = UserDefaults::standard();
  for (AppMode mode : {AppMode::classic, AppMode::corvant, AppMode::waterfallTamblor, AppMode::creative}) {
    SCOPED_TRACE(AppModes::title(mode).toStdString());
    resetDefaults();
    d.set("QEL_HasRequestedPermissions", true);
    d.set("LastAppMode", AppModes::rawValue(mode));
    Window w;
    auto* root = qobject_cast<BrowseModeRoot*>(w.view->modeHost()->modeView());
    ASSERT_NE(root, nullptr);
    root->handleFolderSelection(QUrl::fromLocalFile(shoot));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return w.state().imageFiles->size() == 150 && !w.state().isLoadingImages; }));
    root->handleImageSelection(145);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return w.state().selectedImageIndex.get() == 145; }));
    w.view->setSelectedTab(NavigationItem::console);
    w.view->setSelectedTab(NavigationItem::qelMode);
    TestSupport::spin(400);
    ASSERT_EQ(w.state().imageFiles->size(), 150);
    ASSERT_EQ(w.state().selectedImageIndex.get(), 145);
    root = qobject_cast<BrowseModeRoot*>(w.view->modeHost()->modeView());
    auto* grid = qobject_cast<ThumbnailGridArea*>(root->browsePane());
    ASSERT_NE(grid, nullptr);
    EXPECT_TRUE(grid->viewport()->rect().contains(grid->squareRectInViewport(145)))
        << grid->squareRectInViewport(145).y() << " in " << grid->viewport()->height();
    const QString out = qEnvironmentVariable("QEL_SCREENSHOT_DIR");
    if (!out.isEmpty()) w.view->window()->grab().save(QString("%1/tab-switch-mode%2.png").arg(out).arg(AppModes::rawValue(mode)));
    w.view->window()->showNormal();
  }
  resetDefaults();
}

// A card's damaged label file, met while a folder loads, is told over the
// window; the labels read back from it show on the pictures.
TEST(ContentView, ADamagedLabelFileIsToldInTheWindow) {
  TestSupport::CardWithoutXattrs card;  // keeps no user attributes
  resetDefaults();
  const QString shoot = makeShoot(TestSupport::makeTempDir("card"), "DCIM", 3);
  {
    QFile sidecar(shoot + "/.qel-tags.json");
    ASSERT_TRUE(sidecar.open(QIODevice::WriteOnly));
    sidecar.write("{\n  \"IMG_0001.jpg\": [\"红色\"],\n  \"IMG_0002.jpg\": [\"蓝");
  }
  Window w;
  auto notices = [&] { return w.view->findChildren<QMessageBox*>("tagFileNotice"); };
  NotificationCenter::defaultCenter().post("NavigateToProfessorWithFolder", QUrl::fromLocalFile(shoot));
  ASSERT_TRUE(TestSupport::waitUntil([&] { return notices().size() == 1 && !w.state().isLoadingImages && w.state().fileTags->contains("IMG_0001.jpg"); }));
  QMessageBox* box = notices().first();
  EXPECT_EQ(box->text(), "标签文件已损坏");
  EXPECT_TRUE(box->isVisible());
  EXPECT_FALSE(box->isModal());
  EXPECT_TRUE(box->informativeText().contains(shoot)) << box->informativeText().toStdString();
  EXPECT_TRUE(box->informativeText().contains("已从中恢复 1 个文件的标签。")) << box->informativeText().toStdString();
  EXPECT_EQ(w.state().fileTags->value("IMG_0001.jpg"), QStringList{"红色"});
  TestSupport::spin(100);
  EXPECT_EQ(notices().size(), 1) << "once for the folder";
  box->close();
  resetDefaults();
}

// A new HOME starts the flow at its top folder: the channel, the folder and
// the SPACE record of the old one go; each channel keeps its own folder.
TEST(ContentView, ANewHomeOpensAtItsTopFolder) {
  resetDefaults();
  const QString oldHome = TestSupport::makeTempDir("oldHome");
  makeShoot(oldHome, "day1", 1);
  const QString channelDir = TestSupport::makeTempDir("channel");
  makeShoot(channelDir, "sub", 1);
  const QString newHome = TestSupport::makeTempDir("newHome");
  makeShoot(newHome, "top", 1);
  ChannelItem channel;
  channel.id = QUuid::createUuid();
  channel.title = QStringLiteral("客户");
  channel.icon = QStringLiteral("📕");
  channel.path = channelDir;
  channel.bookmarkData = AllowBlocking::call([&] { return Bookmark::create(channelDir); });
  ChannelStore::saveCustomChannels({channel});
  auto& d = UserDefaults::standard();
  d.set("QEL_HomeDirectoryPath", oldHome);
  auto& memory = FlowViewMemoryManager::shared();
  memory.saveSelection(channel.id, channelDir + "/sub");
  FlowRepertoireSwitchManager::shared().saveState(300, 40, channelDir + "/sub", channel.id);
  d.set("LastSelectedTab", "HOME");

  Window w;
  ASSERT_EQ(w.view->selectedTab(), NavigationItem::home);
  auto* flow = qobject_cast<FlowView*>(w.view->detailView());
  ASSERT_TRUE(flow);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return flow->model().currentFolderURL->has_value(); }));  // the old record

  w.view->setFolderChooser([&](QWidget*) { return std::optional<QString>(newHome); });
  w.view->chooseHomeDirectory();
  EXPECT_FALSE(memory.loadSelectedChannelId());
  EXPECT_FALSE(memory.currentFolderPath());
  EXPECT_TRUE(FlowRepertoireSwitchManager::shared().restoreState().isEmpty());
  EXPECT_EQ(memory.loadChannelPositions().value(FlowViewMemoryManager::idText(channel.id)), channelDir + "/sub");
  flow = qobject_cast<FlowView*>(w.view->detailView());
  ASSERT_TRUE(flow);
  EXPECT_TRUE(TestSupport::waitUntil([&] { return flow->model().homePath.get() == newHome; }));
  EXPECT_EQ(flow->session().rootURL(), QUrl::fromLocalFile(newHome));
  EXPECT_FALSE(flow->model().currentFolderURL->has_value());
  // Read on a worker.
  ASSERT_TRUE(
      TestSupport::waitUntil([&] { return !flow->session().isLoadingFolder() && flow->model().topicFolders->size() == 1; }));
  EXPECT_EQ(flow->model().topicFolders.get()[0].url, QUrl::fromLocalFile(newHome + "/top"));
  resetDefaults();
}

// SPACE from a flow that hid the sidebar and the window toolbar: the next tab
// gets both back, or it would have no way back to HOME. A sidebar the user
// hid with the button stays hidden.
TEST(ContentView, SpaceFromACollapsedFlowKeepsTheWayBackOnScreen) {
  resetDefaults();
  UserDefaults::standard().set("QEL_HomeDirectoryPath", TestSupport::makeTempDir("spaceHome"));
  UserDefaults::standard().set(
      "QEL_RepertoireToolbarItems",
      QVariantList{QVariantMap{{"position", "1"}, {"filePath", "/repertoires/a.kelvra"}, {"fileName", "a"}}});
  UserDefaults::standard().set("QEL_FlowFavCopyTargetPosition", 1);  // the slot SPACE opens
  Window w;
  w.view->setSelectedTab(NavigationItem::home);
  auto* flow = qobject_cast<FlowView*>(w.view->detailView());
  ASSERT_TRUE(flow);
  flow->session().collapseChromeStep();
  flow->session().collapseChromeStep();
  ASSERT_FALSE(w.view->isSidebarVisible());
  ASSERT_TRUE(w.view->isWindowToolbarHidden());
  flow->session().handleSpacePress();
  ASSERT_EQ(w.view->selectedTab(), NavigationItem::repertoire);
  EXPECT_TRUE(w.view->isSidebarVisible());
  EXPECT_TRUE(w.view->sidebarShown());
  EXPECT_FALSE(w.view->isWindowToolbarHidden());

  // The flow hides it, the user shows it and hides it again: it is the user's.
  w.view->setSelectedTab(NavigationItem::home);
  flow = qobject_cast<FlowView*>(w.view->detailView());
  ASSERT_TRUE(flow);
  flow->session().collapseChromeStep();
  ASSERT_FALSE(w.view->isSidebarVisible());
  w.view->toggleSidebar();
  w.view->toggleSidebar();
  ASSERT_FALSE(w.view->isSidebarVisible());
  flow->model().isSidebarCollapsed = true;
  flow->session().collapseChromeStep();
  ASSERT_TRUE(w.view->isWindowToolbarHidden());
  w.view->setSelectedTab(NavigationItem::settings);
  EXPECT_FALSE(w.view->isSidebarVisible());
  EXPECT_FALSE(w.view->isWindowToolbarHidden());
  resetDefaults();
}

// No file manager answered: the window says so, naming the path.
TEST(WindowManagement, NoFileManagerIsToldToTheUser) {
  resetDefaults();
  Window w;
  w.view->activateWindow();
  QStringList seen, titles;
  QObject guard;  // its end cancels a check still waiting
  // The alert is modal: read it and close it from inside its own loop.
  std::function<void()> closeAlert = [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      seen << box->text() + "|" + box->informativeText();
      titles << box->windowTitle();
      box->close();
    } else {
      QTimer::singleShot(10, &guard, closeAlert);
    }
  };
  QTimer::singleShot(0, &guard, closeAlert);
  PathUtils::reportFileManagerUnavailable("/shoots/day1/IMG_0001.jpg");
  ASSERT_EQ(seen, QStringList{"无法打开文件管理器|没有文件管理器响应，无法显示：\n/shoots/day1/IMG_0001.jpg"});

  // The flow's folder button goes the same way.
  FinderService& finder = FinderService::shared();
  finder.opener = [](const QUrl&) { return false; };
  QTimer::singleShot(0, &guard, closeAlert);
  finder.openInFinder(QUrl::fromLocalFile("/shoots/day2"), std::nullopt, "/shoots");
  finder.opener = {};
  ASSERT_EQ(seen.size(), 2);
  EXPECT_EQ(seen[1], "无法打开文件管理器|没有文件管理器响应，无法显示：\n/shoots/day2");
  EXPECT_EQ(titles, (QStringList{"QEL", "QEL"}));  // a short title bar, the message below it
  PathUtils::setFileManagerUnavailableHandler({});

  // The status bar's button names what it opens the folder with.
  auto* open = w.view->findChild<QAbstractButton*>("openPathButton");
  ASSERT_TRUE(open);
  EXPECT_EQ(open->toolTip(), "在文件管理器中打开");
  resetDefaults();
}

// A launch on another tab leaves nothing of the PROFESSOR page the window
// is built with: the page is hidden at once and goes once the application's
// loop runs (the window is shown before it starts).
// The window first builds the default mode's page and then turns to the
// remembered one while it is first shown: the default page must go, or it
// goes on decoding every picture the shown page selects.
TEST(ContentView, ALaunchOnARememberedModeKeepsOnlyThatModesPage) {
  for (const int mode : {2, 4, 11}) {
    SCOPED_TRACE(mode);
    resetDefaults();
    UserDefaults::standard().set("LastAppMode", mode);
    UserDefaults::standard().set("LastSelectedTab", "PROFESSOR");
    Window w;
    UnifiedQELModeView* host = w.view->modeHost();
    ASSERT_NE(host, nullptr);
    const auto pages = [host] {
      return host->findChildren<BrowseModeRoot*>(QString(), Qt::FindDirectChildrenOnly);
    };
    EXPECT_TRUE(loopUntil([&] { return pages().size() == 1; })) << pages().size() << " mode pages";
    EXPECT_EQ(pages().value(0), host->modeView());
  }
  resetDefaults();
}

TEST(ContentView, ALaunchOnAnotherTabLeavesNothingOfTheProfessorPage) {
  for (const char* tab : {"SETTINGS", "CONSOLE"}) {
    SCOPED_TRACE(tab);
    resetDefaults();
    UserDefaults::standard().set("LastSelectedTab", tab);
    Window w;
    EXPECT_TRUE(loopUntil([&] { return w.view->findChildren<UnifiedQELModeView*>().isEmpty(); }));
    EXPECT_EQ(NavigationItems::rawValue(w.view->selectedTab()), tab);
    for (const QLabel* l : w.view->findChildren<QLabel*>())
      EXPECT_FALSE(l->isVisible() && l->text() == "每行图像:");
  }
  resetDefaults();
}
