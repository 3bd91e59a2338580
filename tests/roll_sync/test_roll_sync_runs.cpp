// The session's sync runs: one state per folder, kept while a run has used it,
// whoever shows it.
#include <gtest/gtest.h>

#include <QPointer>
#include <memory>

#include "TestSupport.h"
#include "roll/client/RollIndexImages.h"
#include "roll/ui/RollSyncRuns.h"
#include "roll/ui/RollSyncState.h"

namespace {

// Holds every run at its roll id, so a run stays going until cancelled.
class HeldBackend : public RollSyncBackend {
 public:
  int waiting = 0;
  void readExistingRollId(const QString&, std::function<void(std::optional<QString>)> done) override {
    done(QStringLiteral("R1"));
  }
  void getOrCreateRollId(const QString&, std::function<void(RollResult<QString>)>) override { ++waiting; }
  void scanFolder(const QString&, std::function<void(FolderScan)>) override {}
  void fetchRollDetail(const QString&, std::function<void(RollResult<Roll>)>) override {}
  void fetchSTSToken(const QString&, std::function<void(RollResult<STSToken>)>) override {}
  void fetchExistingPics(const QString&, std::function<void(RollResult<std::vector<ExistingPic>>)>) override {}
  void countNotUploaded(const QString&, const QStringList&, std::shared_ptr<const std::vector<ExistingPic>>,
                        std::function<void(int)>) override {}
  void generateIndexImages(const QString&, const QString&, std::shared_ptr<IndexImageStream>,
                           Background::Progress, std::function<void(std::optional<RollSyncError>)>,
                           CancelToken) override {}
  void syncPicture(const QString&, const QString&, const STSToken&, std::shared_ptr<const std::vector<ExistingPic>>,
                   std::optional<qint64>, const QObject*, std::function<void(PictureResult)>) override {}
};

}  // namespace

TEST(RollSyncRuns, OneStatePerFolderKeptOnlyOnceARunHasUsedIt) {
  auto backend = std::make_shared<HeldBackend>();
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
  auto backend = std::make_shared<HeldBackend>();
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
