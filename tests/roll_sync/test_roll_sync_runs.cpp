// The session's sync runs: one state per folder, kept while a run has used it,
// whoever shows it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <memory>
#include <utility>

#include "RollBackendFakes.h"
#include "TestSupport.h"
#include "platform/QuitGate.h"
#include "roll/client/RollIndexImages.h"
#include "roll/session/RollSyncRuns.h"
#include "roll/session/RollSyncState.h"

TEST(RollSyncRuns, OneStatePerFolderKeptOnlyOnceARunHasUsedIt) {
  auto backend = std::make_shared<HeldRollBackend>();
  RollSyncRuns runs(backend);
  const QString folder = QStringLiteral("/shoot/A/JPG");

  RollSyncState& a = runs.attach(folder);
  EXPECT_EQ(&runs.attach(folder + QStringLiteral("/")), &a);  // the same folder however written
  EXPECT_NE(&runs.attach(std::nullopt), &a);
  runs.detach(std::nullopt);
  EXPECT_EQ(runs.find(std::nullopt), nullptr);

  // Shown and left without a run: nothing kept for it.
  runs.detach(folder);
  EXPECT_EQ(runs.find(folder), &a);  // still held once
  runs.detach(folder);
  EXPECT_EQ(runs.find(folder), nullptr);

  // A run outlives every screen that showed it; the next one finds it.
  RollSyncState& b = runs.attach(folder);
  ASSERT_TRUE(b.start(folder));
  runs.detach(folder);
  ASSERT_EQ(runs.find(folder), &b);
  EXPECT_TRUE(b.isSyncing);
  EXPECT_EQ(&runs.attach(folder), &b);
  EXPECT_EQ(runs.runningCount(), 1);

  // And after it ended, to be shown again.
  b.cancel();
  runs.detach(folder);
  EXPECT_EQ(runs.find(folder), &b);
  EXPECT_EQ(b.outcome.get(), RollSyncState::Outcome::cancelled);
  EXPECT_EQ(runs.runningCount(), 0);
}

TEST(RollSyncRuns, CancelAllStopsEveryRunningRunAndTheStatesGoWithTheRuns) {
  auto backend = std::make_shared<HeldRollBackend>();
  auto runs = std::make_unique<RollSyncRuns>(backend);
  RollSyncState& a = runs->attach(QStringLiteral("/s/A"));
  RollSyncState& b = runs->attach(QStringLiteral("/s/B"));
  ASSERT_TRUE(a.start(QStringLiteral("/s/A")));
  ASSERT_TRUE(b.start(QStringLiteral("/s/B")));
  EXPECT_EQ(backend->waiting, 2);
  EXPECT_EQ(runs->runningCount(), 2);
  runs->cancelAll();
  EXPECT_EQ(runs->runningCount(), 0);
  EXPECT_EQ(a.outcome.get(), RollSyncState::Outcome::cancelled);
  EXPECT_EQ(b.outcome.get(), RollSyncState::Outcome::cancelled);

  QPointer<RollSyncState> gone(&a);
  runs.reset();
  EXPECT_TRUE(gone.isNull());
}

// Quitting while a picture is in flight: the quit is held, the event loop
// still running, until the picture has settled, or until the gate's bound has
// passed, and the log says which; a second quit goes through without a word
// of either.
TEST(RollSyncRuns, AQuitWaitsForThePictureInFlightNoLongerThanItSays) {
  enum class Then { settles, neverSettles, secondQuit };
  for (const Then then : {Then::settles, Then::neverSettles, Then::secondQuit}) {
    SCOPED_TRACE(int(then));
    auto backend = std::make_shared<PictureInFlightBackend>();
    QuitGate gate;
    gate.setBoundForTesting(200);
    RollSyncRuns runs(backend);
    runs.holdQuitWhileRunning(gate);
    RollSyncState& state = runs.attach(QStringLiteral("/s/A"));
    ASSERT_TRUE(state.start(QStringLiteral("/s/A")));
    ASSERT_EQ(backend->inFlight.size(), 1u);

    TestSupport::LogCapture log;
    QObject context;
    QTimer::singleShot(0, &context, [] { QCoreApplication::quit(); });
    QTimer::singleShot(0, &context, [&] {
      ASSERT_TRUE(state.isSyncing);  // held, waiting for the picture
      ASSERT_TRUE(gate.holding());
      if (then == Then::settles)
        std::exchange(backend->inFlight.back(), nullptr)(
            RollSyncBackend::PictureResult{RollSyncBackend::PictureResult::Kind::uploaded, std::nullopt, 5});
      if (then == Then::secondQuit) QCoreApplication::quit();
    });
    QCoreApplication::exec();

    EXPECT_TRUE(log.contains(QStringLiteral("⏳ [RollSyncRuns] 退出前等待正在上传的图片完成登记（最多 0.2 秒）")))
        << log.lines().join(u'\n').toStdString();
    const bool settled = then == Then::settles;
    EXPECT_EQ(state.isSyncing.get(), !settled);
    EXPECT_EQ(state.uploadedCount.get(), settled ? 1 : 0);
    EXPECT_EQ(log.contains(QStringLiteral("✅ [RollSyncRuns] 已上传的图片均已登记")), settled);
    EXPECT_EQ(log.contains(QStringLiteral("⚠️ [RollSyncRuns] 等待登记超时，未登记的图片将在下次同步时登记")),
              then == Then::neverSettles);
    runs.detach(QStringLiteral("/s/A"));
  }
}

// Without a picture in flight a quit is not held at all.
TEST(RollSyncRuns, AQuitWithNothingInFlightGoesThroughAtOnce) {
  auto backend = std::make_shared<HeldRollBackend>();
  QuitGate gate;
  RollSyncRuns runs(backend);
  runs.holdQuitWhileRunning(gate);
  RollSyncState& state = runs.attach(QStringLiteral("/s/A"));
  ASSERT_TRUE(state.start(QStringLiteral("/s/A")));  // waiting for its roll: nothing stored yet
  TestSupport::LogCapture log;
  QObject context;
  QTimer::singleShot(0, &context, [] { QCoreApplication::quit(); });
  QCoreApplication::exec();
  EXPECT_EQ(state.outcome.get(), RollSyncState::Outcome::cancelled);
  EXPECT_TRUE(log.lines().filter(QStringLiteral("[RollSyncRuns]")).isEmpty());
  EXPECT_FALSE(gate.holding());
  runs.detach(QStringLiteral("/s/A"));
}
