// The sync panel: its status line over the run's published fields, and the
// wallet check and create confirmation before a run.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "FakeRollServices.h"
#include "TestSupport.h"
#include "roll/client/RollBinding.h"
#include "roll/session/RollSyncState.h"
#include "roll/session/views/CreateRollDialogs.h"
#include "roll/session/views/RollPanelContentView.h"
#include "roll/session/views/RollSyncPanel.h"
#include "ui/ChromeWidgets.h"

using Phase = RollSyncState::SyncPhase;
using Outcome = RollSyncState::Outcome;
using TestSupport::LogCapture;
using TestSupport::spin;
using TestSupport::waitUntil;

namespace {
struct SyncFixture {
  std::shared_ptr<FakeSyncBackend> backend = std::make_shared<FakeSyncBackend>();
  std::shared_ptr<FakeWallet> wallet = std::make_shared<FakeWallet>();
  QString parent = TestSupport::makeTempDir(QStringLiteral("roll"));
  QString folder = parent + QStringLiteral("/JPG");
  std::unique_ptr<RollSyncPanel> panel;

  explicit SyncFixture(bool withFolder = true, bool isExisting = false, std::optional<QString> rollId = std::nullopt) {
    QDir().mkpath(folder);
    panel = std::make_unique<RollSyncPanel>(withFolder ? std::optional(folder) : std::nullopt, false, isExisting,
                                            rollId, nullptr, fakeServices(backend, wallet));
    panel->resize(600, 90);
    panel->show();
  }
  RollSyncState& s() { return panel->state(); }
  QString rollIdFile() const { return parent + QStringLiteral("/.idx_rollid"); }
};

QString syncRead(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("<none>");
}
}  // namespace

TEST(RollSyncPanel, StatusLineFollowsTheRunFromFirstWordsToDone) {
  SyncFixture f;
  EXPECT_EQ(f.panel->statusText(), "准备同步...");
  EXPECT_EQ(f.panel->elapsedText(), "");  // nothing has run
  EXPECT_TRUE(f.panel->startButton()->isEnabled());
  EXPECT_FALSE(f.panel->cancelButton()->isVisibleTo(f.panel.get()));
  EXPECT_EQ(f.panel->identity(), "sync-" + f.folder);

  f.s().isSyncing = true;
  f.s().currentPhase = Phase::requestingRollId;
  f.s().statusMessage = QStringLiteral("ROLL: R-1");
  EXPECT_EQ(f.panel->statusText(), "ROLL: R-1");
  EXPECT_FALSE(f.panel->startButton()->isEnabled());
  EXPECT_TRUE(f.panel->cancelButton()->isVisibleTo(f.panel.get()));
  EXPECT_EQ(f.panel->elapsedText(), "00:00");  // shown while a run is on

  f.s().currentPhase = Phase::indexing;
  f.s().syncTotal = 12;
  EXPECT_EQ(f.panel->statusText(), "SYN 0/12");
  f.s().syncCurrent = 5;
  f.s().progress = RollSyncState::progressFor(5, 12);
  f.s().elapsedTime = 3725.4;
  EXPECT_EQ(f.panel->statusText(), "SYN 5/12");
  EXPECT_EQ(f.panel->progressBar()->value(), qRound(RollSyncState::progressFor(5, 12) * 1000));
  EXPECT_EQ(f.panel->elapsedText(), "62:05");

  f.s().syncCurrent = 12;
  f.s().uploadedCount = 9;
  f.s().alreadyPresentCount = 3;
  f.s().currentPhase = Phase::completed;
  f.s().outcome = Outcome::completed;
  f.s().isSyncing = false;
  EXPECT_EQ(f.panel->statusHeadline(), "DONE.");
  // How the pictures went, not only how many, and what they cost.
  EXPECT_EQ(f.panel->statusText(), "DONE. - SYN 12/12 · 上传 9 张，已存在 3 张，失败 0 张；上传的 9 张已扣额度 9 张");
  EXPECT_EQ(f.panel->progressBar()->value(), 1000);
  EXPECT_EQ(f.panel->elapsedText(), "62:05");
  EXPECT_TRUE(f.panel->startButton()->isEnabled());
  EXPECT_FALSE(f.panel->cancelButton()->isVisibleTo(f.panel.get()));

  // Copies of one picture in the folder: told as copies; nothing sent: nothing spent.
  f.s().uploadedCount = 1;
  f.s().alreadyPresentCount = 11;
  f.s().copyCount = 5;
  EXPECT_EQ(f.panel->statusText(), "DONE. - SYN 12/12 · 上传 1 张，已存在 11 张，失败 0 张；"
                                   "其中 5 张是本次上传的图片的副本，未重复上传，未为其扣额度；上传的 1 张已扣额度 1 张");
  f.s().uploadedCount = 0;
  f.s().alreadyPresentCount = 12;
  f.s().copyCount = 0;
  EXPECT_EQ(f.panel->statusText(), "DONE. - SYN 12/12 · 上传 0 张，已存在 12 张，失败 0 张；本次未扣额度");
}

TEST(RollSyncPanel, QuotaStopStaysFailedWithItsTextAndCountsNeverDone) {
  SyncFixture f;
  f.s().isSyncing = true;
  f.s().currentPhase = Phase::indexing;
  f.s().syncTotal = 5;
  f.s().syncCurrent = 2;
  f.s().progress = RollSyncState::progressFor(2, 5);
  const QString quota = QStringLiteral("额度不足：剩余 0 张，需要 3 张");
  f.s().currentPhase = Phase::failed;
  f.s().statusMessage = quota;
  f.s().error = quota;
  f.s().outcome = Outcome::quotaInsufficient;
  f.s().isSyncing = false;
  EXPECT_EQ(f.panel->statusText(), quota + " - SYN 2/5");
  EXPECT_EQ(f.panel->statusHeadline(), "");
  EXPECT_FALSE(f.panel->statusText().contains("DONE"));
  EXPECT_EQ(f.panel->progressBar()->value(), qRound(RollSyncState::progressFor(2, 5) * 1000));  // not full

  // A run that failed before it counted anything shows only its reason.
  SyncFixture early;
  early.s().currentPhase = Phase::failed;
  early.s().outcome = Outcome::failed;
  early.s().statusMessage = QStringLiteral("错误: 余额不足");
  EXPECT_EQ(early.panel->statusText(), "错误: 余额不足");
}

TEST(RollSyncPanel, PartialFailureShowsItsTallyInPlaceOfDone) {
  SyncFixture f;
  f.s().isSyncing = true;
  f.s().syncTotal = 12;
  f.s().syncCurrent = 11;
  f.s().uploadedCount = 8;
  f.s().alreadyPresentCount = 1;
  f.s().failedCount = 3;
  f.s().currentPhase = Phase::completed;
  f.s().progress = 1.0;
  const QString tally = QStringLiteral("部分完成：上传 8 张，已存在 1 张，失败 3 张");
  f.s().statusMessage = tally;
  f.s().outcome = Outcome::partialFailure;
  f.s().isSyncing = false;
  EXPECT_EQ(f.panel->statusText(), tally + " - SYN 11/12");
  EXPECT_EQ(f.panel->statusHeadline(), "");
  EXPECT_FALSE(f.panel->statusText().contains("DONE"));

  // A cancelled run says so, with the counts it reached.
  SyncFixture c;
  c.s().syncTotal = 4;
  c.s().syncCurrent = 1;
  c.s().currentPhase = Phase::cancelled;
  c.s().outcome = Outcome::cancelled;
  c.s().statusMessage = QStringLiteral("已取消");
  EXPECT_EQ(c.panel->statusText(), "已取消 - SYN 1/4");
}

// A long reason, such as a creation whose answer was lost, wraps in the room
// left of the timer and is read whole, at the width the directory panel gives
// the roll panel.
TEST(RollSyncPanel, ALongReasonIsReadWholeBesideTheTimer) {
  const QString folder = TestSupport::makeTempDir(QStringLiteral("roll")) + QStringLiteral("/JPG");
  ASSERT_TRUE(QDir().mkpath(folder));
  auto backend = std::make_shared<FakeSyncBackend>();
  auto wallet = std::make_shared<FakeWallet>();
  QWidget window;
  window.setGeometry(0, 0, 760, 300);
  auto* rollPanel = new RollPanelContentView(folder, &window);
  rollPanel->setSyncServices(fakeServices(backend, wallet));
  rollPanel->setGeometry(window.rect());
  window.show();
  rollPanel->syncTabButton()->click();
  RollSyncPanel* panel = rollPanel->syncPanel();
  ASSERT_NE(panel, nullptr);

  RollSyncState& s = panel->state();
  const QString reason = QStringLiteral("错误: ") + RollReqNewAction::createUnknownText();
  s.isSyncing = true;
  s.elapsedTime = 0.4;
  s.currentPhase = Phase::failed;
  s.outcome = Outcome::failed;
  s.statusMessage = reason;
  s.isSyncing = false;

  QLabel* detail = panel->statusDetailLabel();
  ASSERT_EQ(detail->text(), reason);
  ASSERT_EQ(panel->elapsedText(), "00:00");
  // Whole: on one line it fits the label's width; wrapped, its lines fit its
  // height once the layouts around it have followed the new text.
  const auto whole = [&] {
    if (!detail->wordWrap())
      return QFontMetrics(detail->font()).horizontalAdvance(reason) <= detail->contentsRect().width();
    return detail->heightForWidth(detail->width()) <= detail->height();
  };
  EXPECT_TRUE(waitUntil(whole)) << "the reason is cut: " << detail->width() << "x" << detail->height();
  auto inPanel = [&](const QWidget* w) { return QRect(w->mapTo(panel, QPoint(0, 0)), w->size()); };
  QLabel* timer = nullptr;
  for (QLabel* label : panel->findChildren<QLabel*>())
    if (label->text() == QLatin1String("00:00")) timer = label;
  ASSERT_NE(timer, nullptr);
  EXPECT_FALSE(inPanel(detail).intersects(inPanel(timer)));
  EXPECT_TRUE(panel->rect().contains(inPanel(detail))) << "the reason runs past the panel";
  const QRect shown(panel->mapTo(&window, QPoint(0, 0)), panel->size());
  EXPECT_TRUE(window.rect().contains(shown));
  if (const QString dir = qEnvironmentVariable("QEL_SHOT_DIR"); !dir.isEmpty())
    window.grab().save(dir + QStringLiteral("/roll-sync-long-reason.png"));
}

// The host sizes the roll panel by what it asks for: a status line that
// wraps onto more lines asks again, so the start row is never squeezed.
TEST(RollSyncPanel, AStatusLineThatWrapsAsksItsHostForTheRoom) {
  const QString folder = TestSupport::makeTempDir(QStringLiteral("roll")) + QStringLiteral("/JPG");
  ASSERT_TRUE(QDir().mkpath(folder));
  QWidget window;
  window.setGeometry(0, 0, 760, 600);
  auto* rollPanel = new RollPanelContentView(folder, &window);
  rollPanel->setSyncServices(fakeServices(std::make_shared<FakeSyncBackend>(), std::make_shared<FakeWallet>()));
  rollPanel->setGeometry(0, 0, 760, 200);
  window.show();
  // As the overlay does: the panel's height is what it asks for, asked again on its word.
  const auto host = [rollPanel] { rollPanel->setFixedHeight(rollPanel->heightShowingRolls(6)); };
  QObject::connect(rollPanel, &RollPanelContentView::wantedHeightChanged, rollPanel, host);
  rollPanel->syncTabButton()->click();
  RollSyncPanel* panel = rollPanel->syncPanel();
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(waitUntil([&] { return panel->width() > 0 && panel->isVisible(); }));
  host();

  RollSyncState& s = panel->state();
  s.isSyncing = true;
  s.currentPhase = Phase::failed;
  s.outcome = Outcome::failed;
  s.statusMessage = QStringLiteral("错误: ") + RollReqNewAction::createUnknownText() + RollReqNewAction::createUnknownText();
  s.isSyncing = false;
  ChromeButton* start = panel->startButton();
  QLabel* detail = panel->statusDetailLabel();
  EXPECT_TRUE(waitUntil([&] {
    return start->height() >= start->sizeHint().height() && detail->height() >= detail->heightForWidth(detail->width());
  })) << "start " << start->height() << "/" << start->sizeHint().height() << ", line " << detail->height() << "/"
      << detail->heightForWidth(detail->width());
}

TEST(RollSyncPanel, WithoutAFolderTheButtonIsOffAndAStartOnlySaysWhy) {
  SyncFixture f(false);
  EXPECT_EQ(f.panel->identity(), "sync-nil");
  EXPECT_FALSE(f.panel->startButton()->isEnabled());
  f.panel->startSyncFlow();
  spin(20);
  EXPECT_EQ(f.panel->statusText(), "错误: 未选择文件夹");
  EXPECT_EQ(f.wallet->fetches, 0);
  EXPECT_FALSE(f.s().isSyncing);
}

TEST(RollSyncPanel, EmptyWalletShowsTheInsufficientBalanceSheetAndStartsNothing) {
  SyncFixture f;
  f.wallet->wallet = WalletInfo{0, 4};
  f.panel->startButton()->click();
  ASSERT_TRUE(waitUntil([&] { return f.panel->insufficientBalanceAlert() != nullptr; }));
  EXPECT_EQ(f.panel->insufficientBalanceAlert()->currentBalance(), 0);
  EXPECT_EQ(f.panel->insufficientBalanceAlert()->required(), 1);
  EXPECT_EQ(f.panel->insufficientBalanceAlert()->redeemButton(), nullptr);
  EXPECT_EQ(f.panel->createConfirmationDialog(), nullptr);
  EXPECT_EQ(f.backend->getOrCreateCalls, 0);
  EXPECT_FALSE(f.s().isSyncing);
  EXPECT_TRUE(f.panel->startButton()->isEnabled());

  f.panel->insufficientBalanceAlert()->okButton()->click();
  EXPECT_FALSE(f.panel->showInsufficientBalanceAlert());
  EXPECT_EQ(f.panel->insufficientBalanceAlert(), nullptr);
  spin(20);
  EXPECT_EQ(f.backend->getOrCreateCalls, 0);
}

TEST(RollSyncPanel, ThreeTicketsConfirmThenRunAndTheSuccessSheetShowsTheWalletReadAgain) {
  SyncFixture f;
  f.wallet->wallet = WalletInfo{3, 1};
  f.panel->startSyncFlow();
  f.panel->startSyncFlow();  // a second press while the wallet is read
  ASSERT_TRUE(waitUntil([&] { return f.panel->createConfirmationDialog() != nullptr; }));
  EXPECT_EQ(f.wallet->fetches, 1);
  EXPECT_EQ(f.panel->createConfirmationDialog()->balanceAfterText(), "2 ROLL-TICKETS");
  EXPECT_EQ(f.backend->getOrCreateCalls, 0);  // nothing bought before the confirmation

  f.panel->createConfirmationDialog()->confirmButton()->click();
  EXPECT_FALSE(f.panel->showCreateConfirmationDialog());
  ASSERT_TRUE(waitUntil([&] { return f.backend->getOrCreateCalls == 1; }));
  EXPECT_TRUE(f.s().isSyncing);

  // The run reports the roll it created. The sheet shows the wallet read
  // again, not the first reading less one: a ticket went elsewhere meanwhile.
  f.wallet->wallet = WalletInfo{1, 1};
  f.panel->handleNewRollCreated(QStringLiteral("ROLL-NEW-1"));
  ASSERT_TRUE(waitUntil([&] { return f.panel->createSuccessView() != nullptr; }));
  EXPECT_EQ(f.panel->createSuccessView()->rollId(), "ROLL-NEW-1");
  EXPECT_EQ(f.panel->createSuccessView()->newBalanceText(), "1 ROLL-TICKETS");
  EXPECT_EQ(f.panel->walletBalance(), (WalletInfo{1, 1}));
  EXPECT_EQ(f.wallet->fetches, 2);

  // The sheet comes while the run goes on: it holds nothing back, and the
  // panel's cancel works under it.
  EXPECT_TRUE(f.panel->createSuccessView()->isVisible());
  EXPECT_FALSE(f.panel->createSuccessView()->isModal());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  ASSERT_TRUE(f.panel->cancelButton()->isVisible());
  f.panel->cancelButton()->click();
  EXPECT_FALSE(f.s().isSyncing);
  EXPECT_EQ(f.s().outcome.get(), Outcome::cancelled);

  f.panel->createSuccessView()->okButton()->click();
  EXPECT_FALSE(f.panel->showCreateSuccessView());
  EXPECT_FALSE(f.panel->createdRollId());
  EXPECT_FALSE(f.panel->newBalanceAfterCreate());
  EXPECT_EQ(f.panel->createSuccessView(), nullptr);
}

// A folder without a roll of its own whose pictures one of the person's
// rolls holds (moved there by another program) costs nothing: no sheet, the
// run binds it and the line says so. Otherwise the sheet says what a new
// roll costs: the ticket and the folder's pictures of its quota.
TEST(RollSyncPanel, PicturesARollHoldsBindWithoutASheetElseTheSheetSaysTheQuota) {
  {
    SyncFixture f;
    f.wallet->wallet = WalletInfo{0, 0};  // no ticket needed
    f.backend->inRolls = FolderInRolls{6, QStringLiteral("R-HELD"), QStringLiteral("ROLL-1"), 6, {}, {}, 0};
    f.panel->startSyncFlow();
    ASSERT_TRUE(waitUntil([&] { return f.backend->bindFoundCalls == 1; }));
    // The binding's answer comes back after the call.
    EXPECT_TRUE(waitUntil([&] { return f.s().rollId.get() == QStringLiteral("R-HELD"); }));
    EXPECT_EQ(f.panel->insufficientBalanceAlert(), nullptr);
    EXPECT_EQ(f.panel->createConfirmationDialog(), nullptr);
    EXPECT_EQ(f.backend->getOrCreateCalls, 0);
    EXPECT_EQ(f.s().rollId.get(), "R-HELD");
    EXPECT_TRUE(f.panel->statusText().contains("本文件夹的 6 张图片已在 ROLL「ROLL-1」（R-HELD）中")) << f.panel->statusText().toStdString();
  }
  SyncFixture f;
  f.wallet->wallet = WalletInfo{3, 0};
  f.backend->inRolls = FolderInRolls{12, QStringLiteral("R-FEW"), QStringLiteral("ROLL-2"), 5, {}, {}, 0};  // under half: a roll of its own
  f.panel->startSyncFlow();
  ASSERT_TRUE(waitUntil([&] { return f.panel->createConfirmationDialog() != nullptr; }));
  EXPECT_EQ(f.panel->createConfirmationDialog()->pictureCostText(), "12 张");
  EXPECT_EQ(f.panel->createConfirmationDialog()->balanceAfterText(), "2 ROLL-TICKETS");
  EXPECT_EQ(f.backend->bindFoundCalls, 0);
}

// Pictures in an archived roll (which takes no more): nothing is bound to it,
// and the sheet before a new roll says where they are and what can be done.
TEST(RollSyncPanel, PicturesInAnArchivedRollAreNamedOnTheSheet) {
  SyncFixture f;
  f.wallet->wallet = WalletInfo{3, 0};
  f.backend->inRolls = FolderInRolls{6, {}, {}, 0, QStringLiteral("R-ARCH"), QStringLiteral("ROLL-OLD"), 6};
  f.panel->startSyncFlow();
  ASSERT_TRUE(waitUntil([&] { return f.panel->createConfirmationDialog() != nullptr; }));
  const QString note = f.panel->createConfirmationDialog()->noteText();
  EXPECT_EQ(note, RollSyncState::archivedRollText(f.backend->inRolls));
  EXPECT_TRUE(note.startsWith("本文件夹的 6 张图片已在已归档的 ROLL「ROLL-OLD」（R-ARCH）中。")) << note.toStdString();
  EXPECT_TRUE(note.contains("在 ROLL 列表的“已归档”中恢复归档，再点 SYN")) << note.toStdString();
  EXPECT_EQ(f.backend->bindFoundCalls, 0);
  EXPECT_EQ(f.backend->getOrCreateCalls, 0);

  // Held by an open roll as well: bound to that one, no sheet.
  SyncFixture open;
  open.wallet->wallet = WalletInfo{3, 0};
  open.backend->inRolls = FolderInRolls{6, QStringLiteral("R-OPEN"), QStringLiteral("ROLL-NEW"), 6,
                                        QStringLiteral("R-ARCH"), QStringLiteral("ROLL-OLD"), 6};
  open.panel->startSyncFlow();
  ASSERT_TRUE(waitUntil([&] { return open.backend->bindFoundCalls == 1; }));
  EXPECT_EQ(open.panel->createConfirmationDialog(), nullptr);
}

// A parent that cannot keep the roll's id is told before any sheet offers a
// roll; the line names the file and the reason once.
TEST(RollSyncPanel, AFolderThatCannotKeepItsRollIdIsToldBeforeAnySheet) {
  for (const qint64 tickets : {qint64(3), qint64(0)}) {
    SyncFixture f;
    f.wallet->wallet = WalletInfo{tickets, 0};
    const QString why = QStringLiteral("无法写入 RollId 文件“") + f.rollIdFile() + QStringLiteral("”：没有权限");
    f.backend->refusal = RollSyncError::fileError(why);
    f.panel->startSyncFlow();
    ASSERT_TRUE(waitUntil([&] { return f.backend->refusalChecks == 1 && f.panel->startButton()->isEnabled(); }));
    // The sheets are decided as the check answers: none opened.
    EXPECT_EQ(f.panel->createConfirmationDialog(), nullptr);
    EXPECT_EQ(f.panel->insufficientBalanceAlert(), nullptr);
    EXPECT_EQ(f.backend->getOrCreateCalls, 0);
    EXPECT_EQ(f.panel->statusText(), "文件错误: " + why);
    EXPECT_EQ(f.s().outcome.get(), Outcome::failed);
  }
}

TEST(RollSyncPanel, AFolderWithARollStartsAtOnceAfterReadingTheWallet) {
  SyncFixture f;
  f.wallet->wallet = WalletInfo{5, 0};
  f.backend->existingRollId = QStringLiteral("R-OLD");
  LogCapture log;
  f.panel->startSyncFlow();
  ASSERT_TRUE(waitUntil([&] { return f.backend->getOrCreateCalls == 1; }));
  EXPECT_EQ(f.panel->walletBalance(), (WalletInfo{5, 0}));
  EXPECT_EQ(f.panel->createConfirmationDialog(), nullptr);
  EXPECT_TRUE(log.contains("✅ [RollSynUIView] 文件夹中已有 RollId，直接开始同步"));
}

TEST(RollSyncPanel, AnUnreadableWalletStillStartsTheRunAndLogsWhy) {
  SyncFixture f;
  f.wallet->wallet.reset();
  LogCapture log;
  f.panel->startSyncFlow();
  ASSERT_TRUE(waitUntil([&] { return f.backend->getOrCreateCalls == 1; }));
  EXPECT_EQ(f.panel->createConfirmationDialog(), nullptr);
  bool logged = false;
  for (const QString& l : log.lines()) logged |= l.startsWith("⚠️ [RollSynUIView] 余额检查失败: ");
  EXPECT_TRUE(logged);
}

TEST(RollSyncPanel, AnExistingRollWritesItsIdBesideTheFolderAndSkipsTheWallet) {
  SyncFixture f(true, true, QStringLiteral("R-77"));
  LogCapture log;
  f.backend->onReadExisting = [&] { EXPECT_EQ(syncRead(f.rollIdFile()), "R-77"); };  // written before the run reads
  f.panel->startSyncFlow();
  ASSERT_TRUE(waitUntil([&] { return f.backend->getOrCreateCalls == 1; }));
  EXPECT_EQ(f.backend->readExistingCalls, 1);
  EXPECT_EQ(f.wallet->fetches, 0);
  EXPECT_EQ(syncRead(f.rollIdFile()), "R-77");
  EXPECT_EQ(RollReqNewAction::rollIdFilePath(f.folder), f.rollIdFile());
  EXPECT_TRUE(log.contains("✅ [RollSynUIView] 已创建 RollId 文件: " + f.rollIdFile() + " -> R-77"));
  EXPECT_TRUE(log.contains("✅ [RollSynUIView] 已存在的 Roll，直接开始同步（跳过创建确认）"));
}

TEST(RollSyncPanel, OnlyARisingAutoStartStartsAfterAShortDelay) {
  SyncFixture f;
  f.wallet->wallet = WalletInfo{2, 0};
  f.panel->setAutoStart(false);
  spin(400);
  EXPECT_EQ(f.wallet->fetches, 0);
  f.panel->setAutoStart(true);
  spin(100);
  EXPECT_EQ(f.wallet->fetches, 0);  // 0.3 s later
  ASSERT_TRUE(waitUntil([&] { return f.panel->createConfirmationDialog() != nullptr; }));

  auto created = std::make_unique<RollSyncPanel>(f.folder, true, false, std::nullopt, nullptr,
                                                 fakeServices(f.backend, f.wallet));
  spin(400);
  EXPECT_EQ(f.wallet->fetches, 1);  // created true: no start
}

// The success sheet comes while the first run goes on: it stands clear of the
// panel, so the progress stays in sight and a click on 取消 reaches 取消,
// wherever the panel's window stands on the screen.
TEST(RollSyncPanel, TheSuccessSheetLeavesProgressAndCancelUncovered) {
  auto backend = std::make_shared<FakeSyncBackend>();
  auto wallet = std::make_shared<FakeWallet>();
  wallet->wallet = WalletInfo{3, 1};
  const QString folder = TestSupport::makeTempDir(QStringLiteral("roll")) + QStringLiteral("/JPG");
  QDir().mkpath(folder);
  // A card-sized panel in the middle of a small window, as the directory panel holds it.
  QWidget window;
  window.setGeometry(0, 0, 480, 360);
  auto* panel = new RollSyncPanel(folder, false, false, std::nullopt, &window, fakeServices(backend, wallet));
  panel->setGeometry(30, 135, 420, 90);
  window.show();

  panel->startSyncFlow();
  ASSERT_TRUE(waitUntil([&] { return panel->createConfirmationDialog() != nullptr; }));
  panel->createConfirmationDialog()->confirmButton()->click();
  ASSERT_TRUE(waitUntil([&] { return backend->getOrCreateCalls == 1; }));
  panel->handleNewRollCreated(QStringLiteral("ROLL-NEW-1"));
  ASSERT_TRUE(waitUntil([&] { return panel->createSuccessView() != nullptr; }));
  CreateRollSuccessView* sheet = panel->createSuccessView();
  ASSERT_TRUE(sheet->isVisible());
  ASSERT_TRUE(panel->cancelButton()->isVisible());

  auto globalRect = [](const QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); };
  // The window high on the screen, then low on it (the sheet follows the window).
  for (const QPoint windowAt : {QPoint(0, 0), QPoint(0, 240)}) {
    SCOPED_TRACE(windowAt.y());
    window.move(windowAt);
    spin(20);
    const QRect cancel = globalRect(panel->cancelButton());
    EXPECT_FALSE(sheet->frameGeometry().intersects(cancel)) << "sheet " << sheet->frameGeometry().y();
    EXPECT_FALSE(sheet->frameGeometry().intersects(globalRect(panel->progressBar())));
    EXPECT_EQ(QApplication::widgetAt(cancel.center()), panel->cancelButton());
  }

  // A click where 取消 is drawn stops the run; the sheet stays until 确定.
  const QPoint centre = globalRect(panel->cancelButton()).center();
  QWidget* hit = QApplication::widgetAt(centre);
  ASSERT_NE(hit, nullptr);
  QTest::mouseClick(hit, Qt::LeftButton, {}, hit->mapFromGlobal(centre));
  EXPECT_FALSE(panel->state().isSyncing);
  EXPECT_EQ(panel->state().outcome.get(), Outcome::cancelled);
  EXPECT_TRUE(panel->showCreateSuccessView());
}
