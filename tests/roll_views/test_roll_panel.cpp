// The roll panel: its two tabs and the hand-over of a folder to the sync tab.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <memory>

#include "AllowBlocking.h"
#include "FakeRollServices.h"
#include "TestSupport.h"
#include "platform/NotificationCenter.h"
#include "roll/client/RollBinding.h"
#include "roll/session/RollSyncRuns.h"
#include "roll/session/RollSyncState.h"
#include "roll/session/views/CreateRollDialogs.h"
#include "roll/session/views/RollPanelContentView.h"
#include "roll/session/views/RollSyncPanel.h"
#include "ui/ChromeWidgets.h"

using Tab = RollPanelContentView::Tab;
using TestSupport::LogCapture;
using TestSupport::spin;
using TestSupport::waitUntil;

namespace {
struct Fixture {
  std::shared_ptr<FakeSyncBackend> backend = std::make_shared<FakeSyncBackend>();
  std::shared_ptr<FakeWallet> wallet = std::make_shared<FakeWallet>();
  RollSyncPanel::Services services = fakeServices(backend, wallet);
  std::unique_ptr<RollPanelContentView> panel;

  explicit Fixture(std::optional<QString> folder) { open(std::move(folder)); }
  // A new panel over the same runs, as the overlay makes one when it comes back.
  void open(std::optional<QString> folder) {
    panel = std::make_unique<RollPanelContentView>(std::move(folder));
    panel->setSyncServices(services);
    panel->resize(760, 320);
    panel->show();
  }
};

// Runs the deleteLater of a dropped tab's content.
void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

void post(const QVariantMap& info) {
  NotificationCenter::defaultCenter().post(QStringLiteral("SwitchToSyncTab"), {}, info);
}

// The panel's own lines about the roll-id file (the list logs its loads).
QStringList fileLines(const LogCapture& log) { return log.lines().filter(QStringLiteral("RollId 文件")); }

// Waits until the binding's worker has done every job queued so far.
void drainBinding() {
  bool done = false;
  RollReqNewAction::shared().readExistingRollIdAsync(QStringLiteral("/nonexistent/JPG"), [&](auto) { done = true; });
  ASSERT_TRUE(TestSupport::waitUntil([&] { return done; }));
}

QString read(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("<none>");
}

void write(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}
}  // namespace

TEST(RollPanel, TwoTabsAndTheSyncTabIsMadeAfreshForTheFolder) {
  const QString folder = TestSupport::makeTempDir(QStringLiteral("p")) + "/JPG";
  Fixture f(folder);
  EXPECT_EQ(f.panel->currentTab(), Tab::list);
  EXPECT_EQ(f.panel->listTabButton()->text(), "ROLL-LIST");
  EXPECT_EQ(f.panel->syncTabButton()->text(), "SYN");
  EXPECT_TRUE(f.panel->listTabButton()->isChecked());
  EXPECT_EQ(f.panel->syncPanel(), nullptr);
  ASSERT_NE(f.panel->listView(), nullptr);

  f.panel->syncTabButton()->click();
  EXPECT_EQ(f.panel->currentTab(), Tab::sync);
  EXPECT_TRUE(f.panel->syncTabButton()->isChecked());
  EXPECT_FALSE(f.panel->listTabButton()->isChecked());
  ASSERT_NE(f.panel->syncPanel(), nullptr);
  EXPECT_EQ(f.panel->syncPanel()->identity(), "sync-" + folder);
  EXPECT_EQ(f.panel->syncPanel()->folderPath(), folder);
  EXPECT_EQ(f.panel->listView(), nullptr);

  // Leaving drops the sync view; coming back makes a new one.
  QPointer<RollSyncPanel> first = f.panel->syncPanel();
  f.panel->listTabButton()->click();
  EXPECT_EQ(f.panel->syncPanel(), nullptr);
  flushDeletes();
  EXPECT_TRUE(first.isNull());
  f.panel->syncTabButton()->click();
  ASSERT_NE(f.panel->syncPanel(), nullptr);
  EXPECT_EQ(f.panel->syncPanel()->state().statusMessage.get(), "准备同步...");

  Fixture none(std::nullopt);
  none.panel->syncTabButton()->click();
  ASSERT_NE(none.panel->syncPanel(), nullptr);
  EXPECT_EQ(none.panel->syncPanel()->identity(), "sync-nil");
  EXPECT_FALSE(none.panel->syncPanel()->startButton()->isEnabled());
}

TEST(RollPanel, SwitchToSyncTabWithOnlyAFolderShowsItsSyncViewAndWritesNothing) {
  const QString parent = TestSupport::makeTempDir(QStringLiteral("p"));
  Fixture f(parent + "/A");
  LogCapture log;
  post({{"folderPath", parent + "/B"}});
  EXPECT_EQ(f.panel->currentTab(), Tab::sync);
  EXPECT_EQ(f.panel->targetFolderPath(), parent + "/B");
  EXPECT_EQ(f.panel->effectiveSyncFolder(), parent + "/B");
  EXPECT_FALSE(f.panel->isExistingRoll());
  EXPECT_FALSE(f.panel->existingRollId());
  EXPECT_FALSE(f.panel->autoStartSync());
  ASSERT_NE(f.panel->syncPanel(), nullptr);
  EXPECT_EQ(f.panel->syncPanel()->identity(), "sync-" + parent + "/B");
  EXPECT_FALSE(f.panel->syncPanel()->isExistingRoll());
  spin(400);
  EXPECT_FALSE(f.panel->syncPanel()->state().isSyncing);  // shown, not started
  EXPECT_EQ(f.wallet->fetches, 0);
  EXPECT_FALSE(QFileInfo::exists(parent + "/.idx_rollid"));
  EXPECT_TRUE(fileLines(log).isEmpty());

  // The folder stays the notified one whatever tab the user picks meanwhile.
  f.panel->listTabButton()->click();
  f.panel->syncTabButton()->click();
  EXPECT_EQ(f.panel->syncPanel()->folderPath(), parent + "/B");
}

TEST(RollPanel, SwitchToSyncTabForARollBindsTheFolderOnlyWhenTheFileSaysOtherwise) {
  const QString parent = TestSupport::makeTempDir(QStringLiteral("p"));
  const QString file = parent + "/.idx_rollid";
  Fixture f(std::nullopt);
  LogCapture log;

  post({{"folderPath", parent + "/JPG"}, {"rollId", "R-1"}, {"isExistingRoll", true}});
  drainBinding();
  EXPECT_EQ(read(file), "R-1");
  EXPECT_TRUE(log.contains("✅ [RollPanel] 已创建 RollId 文件: " + file + " -> R-1"));
  ASSERT_NE(f.panel->syncPanel(), nullptr);
  EXPECT_TRUE(f.panel->syncPanel()->isExistingRoll());
  EXPECT_EQ(f.panel->syncPanel()->existingRollId(), "R-1");

  // The same id between blanks and line ends: untouched, nothing logged.
  write(file, "  R-1 \n");
  log.clear();
  post({{"folderPath", parent + "/JPG"}, {"rollId", "R-1"}, {"isExistingRoll", true}});
  drainBinding();
  EXPECT_EQ(read(file), "  R-1 \n");
  EXPECT_TRUE(fileLines(log).isEmpty());

  // Another id: rewritten. "isExistingRoll" as a text is no Boolean.
  post({{"folderPath", parent + "/JPG"}, {"rollId", "R-2"}, {"isExistingRoll", "true"}});
  drainBinding();
  EXPECT_EQ(read(file), "R-2");
  EXPECT_TRUE(log.contains("✅ [RollPanel] 已更新 RollId 文件: " + file + " -> R-2"));
  EXPECT_FALSE(f.panel->isExistingRoll());
  EXPECT_EQ(f.panel->existingRollId(), "R-2");
}

TEST(RollPanel, MalformedNotificationsChangeNothingAndANewFolderGetsANewSyncView) {
  const QString parent = TestSupport::makeTempDir(QStringLiteral("p"));
  Fixture f(parent + "/A");
  post({});
  post({{"folderPath", 42}});
  post({{"rollId", "R-9"}});
  EXPECT_EQ(f.panel->currentTab(), Tab::list);
  EXPECT_FALSE(f.panel->targetFolderPath());
  EXPECT_FALSE(QFileInfo::exists(parent + "/.idx_rollid"));

  post({{"folderPath", parent + "/B"}});
  QPointer<RollSyncPanel> first = f.panel->syncPanel();
  ASSERT_FALSE(first.isNull());
  first->state().statusMessage = QStringLiteral("ROLL: X");
  post({{"folderPath", parent + "/C"}});
  ASSERT_NE(f.panel->syncPanel(), nullptr);
  EXPECT_EQ(f.panel->syncPanel()->identity(), "sync-" + parent + "/C");
  EXPECT_EQ(f.panel->syncPanel()->state().statusMessage.get(), "准备同步...");
  flushDeletes();
  EXPECT_TRUE(first.isNull());

  // The subscription ends with the panel.
  const int observers = NotificationCenter::defaultCenter().observerCount("SwitchToSyncTab");
  f.panel.reset();
  EXPECT_EQ(NotificationCenter::defaultCenter().observerCount("SwitchToSyncTab"), observers - 1);
  post({{"folderPath", parent + "/D"}});
}

// What the panel writes is what the run then reads: an id padded past the
// reader's size cap would leave the run without a roll, and it would buy one.
TEST(RollPanel, TheRollIdFileIsWrittenByTheBindingsRules) {
  const QString parent = TestSupport::makeTempDir(QStringLiteral("p"));
  write(parent + "/.idx_rollid", "R-1" + QByteArray(70 * 1024, ' '));
  Fixture f(std::nullopt);
  post({{"folderPath", parent + "/JPG"}, {"rollId", "R-1"}, {"isExistingRoll", true}});
  drainBinding();
  EXPECT_EQ(AllowBlocking::call([&] { return RollReqNewAction::shared().readExistingRollId(parent + "/JPG"); }), QStringLiteral("R-1"));
  EXPECT_EQ(read(parent + "/.idx_rollid"), "R-1");
}

TEST(RollPanel, ARunGoesOnAcrossTabsFoldersAndPanelsAndTheSyncTabShowsItAgain) {
  const QString parent = TestSupport::makeTempDir(QStringLiteral("p"));
  const QString a = parent + "/A", b = parent + "/B";
  Fixture f(a);
  f.backend->existingRollId = QStringLiteral("R-1");  // no confirmation: the run starts at once
  f.wallet->wallet = WalletInfo{1, 0};
  f.panel->syncTabButton()->click();
  f.panel->syncPanel()->startButton()->click();
  ASSERT_TRUE(waitUntil([&] { return f.backend->getOrCreateCalls == 1; }));  // held there
  RollSyncState* run = &f.panel->syncPanel()->state();
  ASSERT_TRUE(run->isSyncing);

  // Another tab: the panel goes, its run stays.
  QPointer<RollSyncPanel> first = f.panel->syncPanel();
  f.panel->listTabButton()->click();
  flushDeletes();
  EXPECT_TRUE(first.isNull());
  EXPECT_TRUE(run->isSyncing);
  f.panel->syncTabButton()->click();
  ASSERT_NE(f.panel->syncPanel(), nullptr);
  EXPECT_EQ(&f.panel->syncPanel()->state(), run);
  EXPECT_EQ(f.panel->syncPanel()->statusText(), "ROLL...");
  EXPECT_TRUE(f.panel->syncPanel()->cancelButton()->isVisibleTo(f.panel->syncPanel()));
  EXPECT_FALSE(f.panel->syncPanel()->startButton()->isEnabled());

  // Another folder has its own state; the first one's run goes on.
  post({{"folderPath", b}});
  flushDeletes();
  EXPECT_EQ(f.panel->syncPanel()->statusText(), "准备同步...");
  EXPECT_TRUE(run->isSyncing);
  post({{"folderPath", a}});
  EXPECT_EQ(&f.panel->syncPanel()->state(), run);

  // The overlay closed and opened again.
  f.panel.reset();
  flushDeletes();
  EXPECT_TRUE(run->isSyncing);
  EXPECT_EQ(f.services.runs->find(a), run);
  f.open(a);
  f.panel->syncTabButton()->click();
  EXPECT_EQ(&f.panel->syncPanel()->state(), run);

  // Only the cancel stops it.
  f.panel->syncPanel()->cancelButton()->click();
  EXPECT_FALSE(run->isSyncing);
  EXPECT_EQ(f.panel->syncPanel()->statusText(), "已取消");
  EXPECT_EQ(f.backend->getOrCreateCalls, 1);
}

// The directory panel sizes the roll corner for the list's rolls (an empty
// list gets little room); on the sync tab the corner asks for the height its
// panel needs, as this desktop's fonts size it, so the card never hangs below
// the corner.
TEST(RollPanel, TheSyncTabAsksForTheHeightItsCardNeeds) {
  const QString folder = TestSupport::makeTempDir(QStringLiteral("roll")) + QStringLiteral("/JPG");
  ASSERT_TRUE(QDir().mkpath(folder));
  Fixture f(folder);
  int asked = 0;
  QObject::connect(f.panel.get(), &RollPanelContentView::wantedHeightChanged, [&] { ++asked; });
  f.panel->syncTabButton()->click();
  ASSERT_NE(f.panel->syncPanel(), nullptr);
  ASSERT_TRUE(waitUntil([&] { return asked > 0; }));
  const int needed = f.panel->heightShowingRolls(6);
  EXPECT_GE(needed, f.panel->syncPanel()->sizeHint().height());
  f.panel->setFixedHeight(needed);
  spin(20);
  QWidget* card = f.panel->syncPanel()->findChild<RoundedPanel*>();
  ASSERT_NE(card, nullptr);
  const QRect cardRect(card->mapTo(f.panel.get(), QPoint(0, 0)), card->size());
  EXPECT_TRUE(f.panel->rect().contains(cardRect))
      << "card bottom " << cardRect.bottom() << ", panel height " << f.panel->height();
}

// Sized for several rolls, the roll panel stands much taller than the sync
// card at its top: the success sheet stands clear of the whole panel, not
// just of the card, so it never hangs across the panel's lower edge.
TEST(RollPanel, TheSuccessSheetStandsClearOfTheWholePanel) {
  const QString folder = TestSupport::makeTempDir(QStringLiteral("roll")) + QStringLiteral("/JPG");
  ASSERT_TRUE(QDir().mkpath(folder));
  Fixture f(folder);
  f.wallet->wallet = WalletInfo{3, 1};
  f.panel->setFixedSize(380, 320);
  f.panel->move(0, 0);
  f.panel->syncTabButton()->click();
  RollSyncPanel* sync = f.panel->syncPanel();
  ASSERT_NE(sync, nullptr);
  spin(20);
  ASSERT_LT(sync->height() + 40, f.panel->height());  // the card leaves the panel's lower part empty

  sync->startSyncFlow();
  ASSERT_TRUE(waitUntil([&] { return sync->createConfirmationDialog() != nullptr; }));
  sync->createConfirmationDialog()->confirmButton()->click();
  ASSERT_TRUE(waitUntil([&] { return f.backend->getOrCreateCalls == 1; }));
  sync->handleNewRollCreated(QStringLiteral("ROLL-NEW-1"));
  ASSERT_TRUE(waitUntil([&] { return sync->createSuccessView() != nullptr; }));
  QWidget* sheet = sync->createSuccessView();
  ASSERT_TRUE(waitUntil([&] { return sheet->isVisible(); }));
  spin(20);

  const QRect panel(f.panel->mapToGlobal(QPoint(0, 0)), f.panel->size());
  EXPECT_FALSE(sheet->frameGeometry().intersects(panel))
      << "sheet " << sheet->frameGeometry().top() << "–" << sheet->frameGeometry().bottom() << " x "
      << sheet->frameGeometry().left() << ", panel " << panel.top() << "–" << panel.bottom();
}

// The sync tab inside a window with room below it on the screen, the roll
// panel sized for several rolls and so nearly as tall as the window: the
// success sheet stays inside the window, clear of the sync card, rather than
// hanging below the window's edge.
TEST(RollPanel, TheSuccessSheetStaysInsideItsWindow) {
  const QString folder = TestSupport::makeTempDir(QStringLiteral("roll")) + QStringLiteral("/JPG");
  ASSERT_TRUE(QDir().mkpath(folder));
  auto backend = std::make_shared<FakeSyncBackend>();
  auto wallet = std::make_shared<FakeWallet>();
  wallet->wallet = WalletInfo{3, 1};
  QWidget window;
  window.setWindowTitle(QStringLiteral("QEL"));
  window.setGeometry(0, 0, 800, 400);
  auto* panel = new RollPanelContentView(folder, &window);
  panel->setSyncServices(fakeServices(backend, wallet));
  window.show();
  panel->syncTabButton()->click();
  RollSyncPanel* sync = panel->syncPanel();
  ASSERT_NE(sync, nullptr);
  sync->startSyncFlow();
  ASSERT_TRUE(waitUntil([&] { return sync->createConfirmationDialog() != nullptr; }));
  sync->createConfirmationDialog()->confirmButton()->click();
  ASSERT_TRUE(waitUntil([&] { return backend->getOrCreateCalls == 1; }));
  sync->handleNewRollCreated(QStringLiteral("ROLL-NEW-1"));
  ASSERT_TRUE(waitUntil([&] { return sync->createSuccessView() != nullptr; }));
  QWidget* sheet = sync->createSuccessView();
  ASSERT_TRUE(waitUntil([&] { return sheet->isVisible(); }));

  // The window leaves the screen's lower part free, room enough for the sheet
  // below it; the roll panel fills the window but for a margin.
  const QRect screen = window.screen()->availableGeometry();
  const int sheetHeight = sheet->frameGeometry().height();
  const int windowHeight = screen.height() - sheetHeight - 24;
  ASSERT_GT(windowHeight, sync->height() + sheetHeight + 40) << "a screen too small for the case";
  window.setGeometry(screen.left(), screen.top(), screen.width(), windowHeight);
  panel->setGeometry(20, 10, screen.width() - 40, windowHeight - 20);
  spin(20);

  auto globalRect = [](const QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); };
  const QRect placed = sheet->frameGeometry();
  EXPECT_TRUE(window.frameGeometry().contains(placed))
      << "sheet " << placed.top() << "–" << placed.bottom() << ", window bottom " << window.frameGeometry().bottom();
  EXPECT_FALSE(placed.intersects(globalRect(sync))) << "sheet top " << placed.top();

  if (const QString dir = qEnvironmentVariable("QEL_SHOT_DIR"); !dir.isEmpty()) {
    // The window and the sheet as they stand on the screen.
    QImage shot(screen.size(), QImage::Format_ARGB32);
    shot.fill(Qt::darkGray);
    QPainter p(&shot);
    p.drawPixmap(window.frameGeometry().topLeft() - screen.topLeft(), window.grab());
    p.drawPixmap(placed.topLeft() - screen.topLeft(), sheet->grab());
    p.setPen(Qt::red);  // the sheet's edge, on a window of the same colour
    p.drawRect(placed.translated(-screen.topLeft()).adjusted(0, 0, -1, -1));
    p.end();
    shot.save(dir + QStringLiteral("/roll-success-sheet-in-window.png"));
  }
}
