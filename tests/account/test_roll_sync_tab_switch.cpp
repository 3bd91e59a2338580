// A sync started on the roll panel's SYN tab against the local roll service
// and object store: the user goes to the roll list while it uploads, and the
// run still lands every picture; back on SYN the panel shows how it ended.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <optional>

#include "AccountFixture.h"
#include "EnvOverride.h"
#include "TestSupport.h"
#include "roll/client/RollManagerService.h"
#include "roll/session/RollSyncRuns.h"
#include "roll/session/RollSyncState.h"
#include "roll/session/views/CreateRollDialogs.h"
#include "roll/session/views/RollListView.h"
#include "roll/session/views/RollPanelContentView.h"
#include "roll/session/views/RollSyncPanel.h"
#include "ui/ChromeWidgets.h"

using TestSupport::waitUntil;

namespace {

int storedObjects(const QString& rollId) {
  int n = 0;
  QDirIterator it(AccountFixture::rollStateDir() + QStringLiteral("/objects/brimtessa/") + rollId, QDir::Files,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    it.next();
    ++n;
  }
  return n;
}

class RollSyncTabSwitch : public ::testing::Test {
 protected:
  void SetUp() override { AccountFixture::reset(); }
  void TearDown() override { AccountFixture::reset(); }
};

TEST_F(RollSyncTabSwitch, ARunGoesOnWhileTheRollListIsShownAndEndsWithEveryPicture) {
  // A new account each run: a repeat has the new user's one ticket to spend again.
  static int runs = 0;
  const QString account = AccountFixture::signIn(QStringLiteral("1397654%1").arg(++runs, 4, 10, QLatin1Char('0')));
  ASSERT_FALSE(account.isEmpty());
  const QString root = AccountFixture::rollServer().rootUrl();
  EnvOverride rollUrl("QEL_ROLL_SERVICE_URL", root);
  EnvOverride storeUrl("QEL_OBJECT_STORE_URL", root);

  const QString folder = TestSupport::makeTempDir(QStringLiteral("tabswitch")) + QStringLiteral("/shoot/JPG");
  ASSERT_TRUE(QDir().mkpath(folder));
  constexpr int kCount = 12;
  for (int i = 0; i < kCount; ++i) {
    QImage image(320, 200 + 8 * i, QImage::Format_RGB32);
    image.fill(QColor::fromHsv(i * 30, 180, 220));
    QPainter(&image).drawText(20, 40, QString::number(i));
    ASSERT_TRUE(image.save(folder + QStringLiteral("/IMG_%1.JPG").arg(i + 1, 4, 10, QLatin1Char('0')), "JPG"));
  }

  // A new folder costs the user's one ticket, confirmed on the SYN tab.
  auto panel = std::make_unique<RollPanelContentView>(folder);
  panel->resize(760, 320);
  panel->show();
  panel->syncTabButton()->click();
  RollSyncPanel* sync = panel->syncPanel();
  ASSERT_NE(sync, nullptr);
  sync->startButton()->click();
  ASSERT_TRUE(waitUntil([&] { return sync->createConfirmationDialog() != nullptr; }, 20000));
  RollSyncState& run = sync->state();
  EXPECT_EQ(RollSyncRuns::shared()->find(folder), &run);

  // Away to the list once two pictures are up.
  bool left = false;
  bool leftWhileSyncing = false;
  int leftAt = 0;
  QObject::connect(&run, &Observable::changed, panel.get(), [&](int) {
    if (left || run.syncCurrent < 2) return;
    left = true;
    leftWhileSyncing = run.isSyncing;
    leftAt = run.syncCurrent;
    panel->listTabButton()->click();
  });
  sync->createConfirmationDialog()->confirmButton()->click();
  ASSERT_TRUE(waitUntil([&] { return left; }, 60000));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(leftWhileSyncing);
  EXPECT_LT(leftAt, kCount);
  EXPECT_EQ(panel->syncPanel(), nullptr);
  ASSERT_NE(panel->listView(), nullptr);

  ASSERT_TRUE(waitUntil([&] { return !run.isSyncing; }, 60000));
  EXPECT_EQ(run.outcome.get(), RollSyncState::Outcome::completed) << run.statusMessage.get().toStdString();
  EXPECT_EQ(run.syncCurrent.get(), kCount);
  EXPECT_EQ(run.uploadedCount.get(), kCount);
  EXPECT_EQ(run.failedCount.get(), 0);
  const QString rollId = run.rollId;

  // The service holds every picture, each with its object.
  std::optional<RollResult<std::vector<RollPic>>> pics;
  RollManagerService::shared().fetchRollPics(rollId, 1000, 0, [&](RollResult<std::vector<RollPic>> r) { pics = r; });
  ASSERT_TRUE(waitUntil([&] { return pics.has_value(); }, 20000));
  ASSERT_TRUE(pics->ok()) << pics->failure().localizedDescription().toStdString();
  EXPECT_EQ(pics->value().size(), size_t(kCount));
  EXPECT_EQ(storedObjects(rollId), kCount);

  // The list shows the roll; back on SYN the run is there, ended.
  EXPECT_TRUE(waitUntil([&] { return panel->listView() && panel->listView()->rows().size() == 1; }, 20000));
  panel->syncTabButton()->click();
  ASSERT_NE(panel->syncPanel(), nullptr);
  EXPECT_EQ(&panel->syncPanel()->state(), &run);
  EXPECT_EQ(panel->syncPanel()->statusText(),
            QStringLiteral("DONE. - SYN %1/%1 · 上传 %1 张，已存在 0 张，失败 0 张；上传的 %1 张已扣额度 %1 张").arg(kCount));
  EXPECT_TRUE(panel->syncPanel()->startButton()->isEnabled());
}

}  // namespace
