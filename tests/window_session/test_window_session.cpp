// The main window's session without its widgets: where navigation requests
// lead, the remembered folder saved and resumed at a later launch, and the
// resume prompt's countdown.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QSignalSpy>
#include <QUrl>

#include "AllowBlocking.h"
#include "TestSupport.h"
#include "state/QELModeState.h"
#include "platform/Bookmark.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "services/navigation/FolderSession.h"
#include "services/navigation/WindowSession.h"

using TestSupport::LogCapture;

namespace {

// The last tab and mode as the shell's managers keep them, across sessions.
struct RememberedPlaces : WindowSession::Memory {
  AppMode mode = AppMode::classic;
  std::optional<NavigationItem> tab;
  int flowEntries = 0;
  AppMode restoreAppMode() override { return mode; }
  NavigationItem restoreSelectedTab() override { return tab.value_or(NavigationItem::qelMode); }
  void saveAppMode(AppMode m) override { mode = m; }
  void saveSelectedTab(NavigationItem t) override { tab = t; }
  void flowEntered() override { ++flowEntries; }
};

void clearWindowDefaults() {
  auto& d = UserDefaults::standard();
  for (const QString& k : d.keys()) d.remove(k);
}

QString windowShoot(const QString& hint, int images) {
  const QString dir = TestSupport::makeTempDir(hint);
  for (int i = 0; i < images; ++i) {
    QImage img(16, 12, QImage::Format_RGB32);
    img.fill(Qt::gray);
    img.save(QStringLiteral("%1/IMG_%2.jpg").arg(dir).arg(i, 4, 10, QLatin1Char('0')), "JPG");
  }
  return dir;
}

bool loadedAll(const QELModeState& s, int count) { return s.imageFiles->size() == count && !s.isLoadingImages; }

}  // namespace

// Each request leads to its page; a request whose payload does not hold
// leaves the window where it is.
TEST(WindowSession, NavigationRequestsLeadToTheirPages) {
  clearWindowDefaults();
  const QString shoot = windowShoot("nav", 2);
  RememberedPlaces places;
  places.tab = NavigationItem::console;
  WindowSession session(places);
  session.start();
  ASSERT_EQ(session.selectedTab(), NavigationItem::console);
  QSignalSpy tabs(&session, &WindowSession::selectedTabChanged);
  QSignalSpy items(&session, &WindowSession::repertoireItemRequested);
  int localWork = 0;
  QObject observer;
  auto& nc = NotificationCenter::defaultCenter();
  nc.addObserver("SelectLocalWorkSection", &observer, [&](const Notification&) { ++localWork; });

  const QUrl folder = QUrl::fromLocalFile(shoot);
  const QVariantMap creative{{"mode", QVariant::fromValue(AppMode::creative)}};
  const struct {
    const char* name;
    QVariant object;
    QVariantMap userInfo;
    NavigationItem expected;  // console: refused, the window stays
    AppMode mode;
  } cases[] = {
      {"NavigateToLocalWorkSettings", {}, {}, NavigationItem::settings, AppMode::classic},
      {"NavigateToRepertoireItem", {}, {{"filePath", "/r/a.kelvra"}}, NavigationItem::console, AppMode::classic},
      {"NavigateToRepertoireItem", {}, {{"filePath", "/r/a.kelvra"}, {"fileName", "a"}}, NavigationItem::repertoire,
       AppMode::classic},
      {"NavigateBackToFlow", {}, {}, NavigationItem::home, AppMode::classic},
      {"NavigateToProfessorWithFolder", QUrl("https://example.com/x"), {}, NavigationItem::console, AppMode::classic},
      {"NavigateToProfessorWithFolder", folder, {}, NavigationItem::qelMode, AppMode::classic},
      {"NavigateToProfessorWithFolderAndMode", folder, {{"mode", 11}}, NavigationItem::console, AppMode::classic},
      {"NavigateToProfessorWithFolderAndMode", folder, creative, NavigationItem::qelMode, AppMode::creative},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " " << c.userInfo.keys().join(',').toStdString());
    session.setSelectedTab(NavigationItem::console);
    tabs.clear();
    nc.post(c.name, c.object, c.userInfo);
    EXPECT_EQ(session.selectedTab(), c.expected);
    EXPECT_EQ(session.currentAppMode(), c.mode);
    EXPECT_EQ(places.tab, c.expected);
    if (c.expected != NavigationItem::console) {
      ASSERT_EQ(tabs.size(), 1);
      EXPECT_EQ(tabs[0][0].value<NavigationItem>(), c.expected);
      EXPECT_EQ(tabs[0][1].value<NavigationItem>(), NavigationItem::console);
    }
    if (c.expected == NavigationItem::qelMode) {
      EXPECT_TRUE(TestSupport::waitUntil([&] { return loadedAll(session.state(), 2); }));
      EXPECT_EQ(UserDefaults::standard().string("QEL_OriginalFolderPath"), shoot);
    }
  }
  // The pages take their part of a request once they are up.
  ASSERT_TRUE(TestSupport::waitUntil([&] { return localWork == 1 && items.size() == 1; }));
  EXPECT_EQ(items[0], (QVariantList{"/r/a.kelvra", "a"}));
  EXPECT_EQ(places.flowEntries, 1);
  clearWindowDefaults();
}

// A mode that opens full screen asks for it when PROFESSOR shows it, once
// per request; other modes and other tabs never do.
TEST(WindowSession, FullScreenIsAskedForByTheModeOnProfessor) {
  clearWindowDefaults();
  RememberedPlaces places;
  places.mode = AppMode::corvant;
  WindowSession session(places);
  QSignalSpy wanted(&session, &WindowSession::fullScreenWanted);
  session.start();
  ASSERT_TRUE(TestSupport::waitUntil([&] { return wanted.size() == 1; }));
  session.setSelectedTab(NavigationItem::settings);
  session.changeMode(AppMode::classic);
  session.setSelectedTab(NavigationItem::qelMode);
  session.changeMode(AppMode::waterfallTamblor);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return wanted.size() == 2; }));
  // Asked for, then left before the moment passed: nothing. The visit after
  // it asks, and its answer comes after the first one's.
  session.setSelectedTab(NavigationItem::settings);
  session.setSelectedTab(NavigationItem::qelMode);
  session.setSelectedTab(NavigationItem::console);
  QObject probe;
  Dispatch::mainAfter(100, &probe, [&] { session.setSelectedTab(NavigationItem::qelMode); });
  ASSERT_TRUE(TestSupport::waitUntil([&] { return wanted.size() >= 3; }));
  EXPECT_EQ(wanted.size(), 3);
  clearWindowDefaults();
}

// The folder, its picture and the mode are saved; the next launch offers
// them, empty until "继续浏览", which lists the folder at that picture.
TEST(WindowSession, TheLastPlaceIsResumedAtTheNextLaunch) {
  clearWindowDefaults();
  const QString shoot = windowShoot("resume", 10);
  RememberedPlaces places;
  {
    WindowSession session(places);
    session.start();
    EXPECT_FALSE(session.showProfessorResumePrompt());  // nothing remembered yet
    NotificationCenter::defaultCenter().post("NavigateToProfessorWithFolder", QUrl::fromLocalFile(shoot));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return loadedAll(session.state(), 10); }));
    session.state().selectedImageIndex = 7;
    LogCapture log;
    session.changeMode(AppMode::creative);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return log.contains("ContentView - 恢复选中图像索引: 7"); }));
    // Leaving the page writes the picture left, and so does the window's end.
    session.state().selectedImageIndex = 6;
    session.setSelectedTab(NavigationItem::settings);
    EXPECT_EQ(UserDefaults::standard().integer("QEL_SelectedImageIndex"), 6);
    session.setSelectedTab(NavigationItem::qelMode);
    EXPECT_FALSE(session.showProfessorResumePrompt());  // this launch chose its folder
    session.state().selectedImageIndex = 5;
  }
  EXPECT_EQ(places.mode, AppMode::creative);

  WindowSession session(places);
  QSignalSpy asked(&session, &WindowSession::resumeChanged);
  session.start();
  QELModeState& s = session.state();
  EXPECT_EQ(session.currentAppMode(), AppMode::creative);
  EXPECT_EQ(session.selectedTab(), NavigationItem::qelMode);
  EXPECT_EQ(s.originalFolderPath.get(), shoot);
  EXPECT_TRUE(session.showProfessorResumePrompt());
  EXPECT_TRUE(session.hasResumeTimer());
  EXPECT_EQ(session.resumeCountdown(), 5);
  EXPECT_FALSE(asked.isEmpty());
  // Its count waits for the window to show it; seen twice, it starts once.
  EXPECT_FALSE(session.isResumeCountingDown());
  session.resumePromptSeen();
  EXPECT_TRUE(session.isResumeCountingDown());
  session.resumePromptSeen();
  EXPECT_EQ(session.resumeCountdown(), 5);
  // Nothing is listed while the prompt waits, and its selection is cleared.
  EXPECT_TRUE(TestSupport::waitUntil([&] { return !s.selectedImageIndex.get(); }));
  EXPECT_TRUE(s.imageFiles->isEmpty());

  LogCapture log;
  session.continueResume();
  EXPECT_FALSE(session.showProfessorResumePrompt());
  EXPECT_FALSE(session.offersResumeWayBack());
  ASSERT_TRUE(TestSupport::waitUntil([&] { return loadedAll(s, 10); }));
  EXPECT_EQ(s.selectedImageIndex.get(), 5);
  EXPECT_TRUE(log.contains("ContentView - 恢复选中图像索引: 5"));
  EXPECT_TRUE(log.contains("ContentView - 成功加载 10 张图像"));
  clearWindowDefaults();
}

// The remembered folder went between launches: the prompt still offers it,
// and resuming lists nothing, selects nothing and ends the load.
TEST(WindowSession, AResumedFolderThatVanishedListsNothing) {
  clearWindowDefaults();
  const QString shoot = windowShoot("vanish", 3);
  auto& d = UserDefaults::standard();
  d.set("QEL_OriginalFolderPath", shoot);
  d.set("QEL_FolderBookmarkData", AllowBlocking::call([&] { return Bookmark::create(shoot); }).value());
  d.set("QEL_SelectedImageIndex", 2);
  ASSERT_TRUE(QDir(shoot).removeRecursively());

  RememberedPlaces places;
  WindowSession session(places);
  session.start();
  ASSERT_TRUE(session.showProfessorResumePrompt());
  LogCapture log;
  session.continueResume();
  QELModeState& s = session.state();
  ASSERT_TRUE(TestSupport::waitUntil([&] { return log.contains("ContentView - 成功加载 0 张图像"); }));
  EXPECT_TRUE(TestSupport::waitUntil([&] { return !s.isLoadingImages; }));
  EXPECT_TRUE(s.imageFiles->isEmpty());
  EXPECT_FALSE(s.selectedImageIndex.get());
  EXPECT_FALSE(log.contains("ContentView - 恢复选中图像索引: 2"));
  EXPECT_FALSE(log.contains("ContentView - 索引无效，选择第一张图像"));
  EXPECT_FALSE(session.showProfessorResumePrompt());
  clearWindowDefaults();
}

// A script changed one of the two keys: the bookmark names another folder
// than the path the header shows. The folder shown is the one listed (and so
// labelled), and the other's bookmark is not kept.
TEST(WindowSession, AFolderAndABookmarkThatDisagreeActOnTheFolderShown) {
  clearWindowDefaults();
  const QString shown = windowShoot("shown", 2);
  const QString other = windowShoot("other", 5);
  auto& d = UserDefaults::standard();
  d.set("QEL_OriginalFolderPath", shown);
  d.set("QEL_FolderBookmarkData", AllowBlocking::call([&] { return Bookmark::create(other); }).value());

  RememberedPlaces places;
  WindowSession session(places);
  session.start();
  ASSERT_TRUE(session.showProfessorResumePrompt());
  session.continueResume();
  QELModeState& s = session.state();
  ASSERT_TRUE(TestSupport::waitUntil([&] { return !s.isLoadingImages && !s.imageFiles->isEmpty(); }));
  EXPECT_EQ(s.originalFolderPath.get(), shown);
  EXPECT_EQ(s.imageFiles->size(), 2);
  if (const auto& bookmark = s.folderBookmarkData.get()) {
    EXPECT_EQ(AllowBlocking::call([&] { return Bookmark::resolve(*bookmark); })->path, shown);
  }
  if (d.contains("QEL_FolderBookmarkData")) {
    const QByteArray kept = d.data("QEL_FolderBookmarkData");
    EXPECT_NE(AllowBlocking::call([&] { return Bookmark::resolve(kept); })->path, other);
  }
  clearWindowDefaults();
}

// The countdown runs on its own until the user answers: "关闭" keeps the
// way back and asks again on the next visit; anything that opens a folder
// answers for the whole launch.
TEST(WindowSession, TheCountdownStopsAtTheUsersAnswer) {
  const QString shoot = windowShoot("answer", 2);
  const QString other = windowShoot("answer-other", 4);
  const struct {
    const char* answer;
    std::function<void(WindowSession&)> give;
    bool answersTheLaunch;
  } cases[] = {
      {"关闭", [](WindowSession& w) { w.dismissResumePrompt(); }, false},
      {"继续浏览", [](WindowSession& w) { w.continueResume(); }, true},
      {"another folder chosen in the page",
       [&](WindowSession& w) {
         // As a page does: chosen, then listed from the main queue.
         FolderSession::choose(w.state(), QUrl::fromLocalFile(other), "Test", &w, [&w] { w.loadFolder(); });
       },
       true},
      {"a folder request",
       [&](WindowSession&) {
         NotificationCenter::defaultCenter().post("NavigateToProfessorWithFolder", QUrl::fromLocalFile(other));
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    clearWindowDefaults();
    UserDefaults::standard().set("QEL_OriginalFolderPath", shoot);
    RememberedPlaces places;
    WindowSession session(places);
    QSignalSpy closed(&session, &WindowSession::resumePromptClosed);
    session.start();
    ASSERT_TRUE(session.showProfessorResumePrompt());
    // Once seen, the timer counts by itself.
    session.resumePromptSeen();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return session.resumeCountdown() == 4; }, 10000));
    c.give(session);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !session.showProfessorResumePrompt(); }));
    EXPECT_FALSE(session.hasResumeTimer());
    EXPECT_EQ(session.hasSelectedResumeThisLaunch(), c.answersTheLaunch);
    EXPECT_EQ(session.offersResumeWayBack(), !c.answersTheLaunch);
    if (c.answersTheLaunch) {
      const QString listed = c.answer == std::string("继续浏览") ? shoot : other;
      ASSERT_TRUE(TestSupport::waitUntil([&] {
        return session.state().originalFolderPath.get() == listed && loadedAll(session.state(), listed == shoot ? 2 : 4);
      }));
    } else {
      EXPECT_EQ(closed.size(), 1);
    }
    // The next visit to the page asks again only when the launch is unanswered.
    session.setSelectedTab(NavigationItem::console);
    session.setSelectedTab(NavigationItem::qelMode);
    EXPECT_EQ(session.showProfessorResumePrompt(), !c.answersTheLaunch);
    EXPECT_EQ(session.hasResumeTimer(), !c.answersTheLaunch);
    EXPECT_FALSE(session.isResumeCountingDown());  // not until it is seen again
    if (!c.answersTheLaunch) {
      EXPECT_EQ(session.resumeCountdown(), 5);
    }
  }
  clearWindowDefaults();
}

TEST(WindowSession, RestoreSharedStateEdgeCases) {
  clearWindowDefaults();
  auto& d = UserDefaults::standard();
  d.set("QEL_OriginalFolderPath", "/photos/a");
  d.set("QEL_PathRefOfImage", "a");
  d.set("QEL_ProfessionalModeStyle", 3);
  d.set("QEL_ImagesPerRow", 5);
  d.set("QEL_SelectedImageIndex", -1);
  d.set("QEL_ImageAnnotations", QByteArray("{not json"));
  RememberedPlaces places;
  WindowSession session(places);
  session.start();
  QELModeState& s = session.state();
  EXPECT_EQ(s.originalFolderPath.get(), "/photos/a");
  EXPECT_FALSE(s.authorizedDirectory.get());
  EXPECT_EQ(s.pathRefOfImage.get(), "a");
  EXPECT_EQ(s.professionalModeStyle.get(), ProfessionalModeStyle::style1);
  EXPECT_EQ(s.imagesPerRow.get(), 5);
  EXPECT_FALSE(s.selectedImageIndex.get());
  EXPECT_TRUE(s.imageAnnotations->isEmpty());

  d.remove("QEL_SelectedImageIndex");
  session.restoreSharedState(false);
  EXPECT_EQ(s.selectedImageIndex.get(), 0);

  // Saving without a folder path keeps the stored folder keys; an unset authorised folder removes its key.
  d.set("QEL_AuthorizedDirectory", "/photos");
  session.saveSharedState();
  EXPECT_FALSE(d.contains("QEL_AuthorizedDirectory"));
  s.originalFolderPath = std::nullopt;
  d.set("QEL_AuthorizedDirectory", "/photos");
  session.saveSharedState();
  EXPECT_EQ(d.string("QEL_AuthorizedDirectory"), "/photos");
  EXPECT_EQ(d.object("QEL_ImagesPerRow"), QVariant(qlonglong(5)));
  EXPECT_EQ(d.object("QEL_ProfessionalModeStyle"), QVariant(qlonglong(1)));
  clearWindowDefaults();
}

TEST(WindowSession, ResumePromptCountsDownAndCloses) {
  clearWindowDefaults();
  UserDefaults::standard().set("QEL_OriginalFolderPath", "/somewhere");
  RememberedPlaces places;
  WindowSession session(places);
  session.start();
  session.setSelectedTab(NavigationItem::console);
  session.setSelectedTab(NavigationItem::qelMode);
  ASSERT_TRUE(session.showProfessorResumePrompt());
  QList<int> shown;
  for (int i = 0; i < 6 && session.showProfessorResumePrompt(); ++i) {
    shown << session.resumeCountdown();
    session.resumeCountdownTick();
  }
  EXPECT_EQ(shown, (QList<int>{5, 4, 3, 2, 1}));  // closed as it reaches 0, never "0s" on screen
  EXPECT_FALSE(session.showProfessorResumePrompt());
  EXPECT_FALSE(session.hasResumeTimer());
  EXPECT_FALSE(session.hasSelectedResumeThisLaunch());

  // Closing, leaving and coming back shows it again at 5; an empty path never shows it.
  session.setSelectedTab(NavigationItem::home);
  session.setSelectedTab(NavigationItem::qelMode);
  EXPECT_EQ(session.resumeCountdown(), 5);
  session.dismissResumePrompt();
  session.state().originalFolderPath = QString();
  session.setSelectedTab(NavigationItem::home);
  session.setSelectedTab(NavigationItem::qelMode);
  EXPECT_FALSE(session.showProfessorResumePrompt());
  clearWindowDefaults();
}
