// Two sibling folders share their parent's roll binding. Synced from two
// panels while the roll is still being created, against the local roll
// service: one roll bought for one ticket, both folders' pictures in it, and
// the success sheet showing the wallet the service holds.
#include <gtest/gtest.h>
#include <httplib.h>

#include <QColor>
#include <QDir>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPushButton>
#include <optional>

#include "AllowBlocking.h"
#include "AccountFixture.h"
#include "RollSyncSupport.h"
#include "EnvOverride.h"
#include "TestSupport.h"
#include "roll/client/RollBinding.h"
#include "roll/client/RollManagerService.h"
#include "roll/session/RollSyncState.h"
#include "roll/session/views/CreateRollDialogs.h"
#include "roll/session/views/RollSyncPanel.h"
#include "ui/ChromeWidgets.h"

using Outcome = RollSyncState::Outcome;
using TestSupport::waitUntil;

namespace {

const std::string kCreatePath = "/api/brimtessa/rolls/create";

// `count` small JPEGs named <prefix>_0001.JPG ... in `folder`.
bool makePictures(const QString& folder, const QString& prefix, int count) {
  if (!QDir().mkpath(folder)) return false;
  for (int i = 0; i < count; ++i) {
    QImage image(320, 200 + 8 * i, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((i * 50 + prefix.size() * 90) % 360, 190, 220));
    QPainter(&image).drawText(20, 40, prefix + QString::number(i));
    if (!image.save(folder + QStringLiteral("/%1_%2.JPG").arg(prefix).arg(i + 1, 4, 10, QLatin1Char('0')), "JPG"))
      return false;
  }
  return true;
}

int createRequests() {
  int n = 0;
  for (const auto& r : AccountFixture::rollServer().requests()) n += r.method == "POST" && r.path == kCreatePath;
  return n;
}

class RollSiblingBinding : public ::testing::Test {
 protected:
  void SetUp() override { AccountFixture::reset(); }
  void TearDown() override { AccountFixture::reset(); }
};

TEST_F(RollSiblingBinding, SiblingsSyncedDuringASlowCreateShareOneRollBoughtOnce) {
  // A new account each run: a repeat starts from a new user's one ticket.
  static int run = 0;
  const QString account = AccountFixture::signIn(QStringLiteral("1395550%1").arg(++run, 4, 10, QLatin1Char('0')));
  ASSERT_FALSE(account.isEmpty());
  const QString root = AccountFixture::rollServer().rootUrl();
  EnvOverride rollUrl("QEL_ROLL_SERVICE_URL", root);
  EnvOverride storeUrl("QEL_OBJECT_STORE_URL", root);
  ASSERT_TRUE(giveRollTickets(account, 2));
  ASSERT_EQ(rollTickets(account), 3);

  const QString shoot = TestSupport::makeTempDir(QStringLiteral("siblings")) + QStringLiteral("/shoot");
  const QString a = shoot + QStringLiteral("/a");
  const QString b = shoot + QStringLiteral("/b");
  ASSERT_TRUE(makePictures(a, QStringLiteral("A"), 4));
  ASSERT_TRUE(makePictures(b, QStringLiteral("B"), 3));

  // The roll service takes its time over the creation.
  AccountFixture::rollServer().script({"POST", kCreatePath, 0, "", 2000});
  RollSyncPanel panelA(a, false, false, std::nullopt);
  RollSyncPanel panelB(b, false, false, std::nullopt);

  panelA.startButton()->click();
  ASSERT_TRUE(waitUntil([&] { return panelA.createConfirmationDialog() != nullptr; }, 20000));
  // A ticket comes in from elsewhere while the user reads the sheet.
  ASSERT_TRUE(giveRollTickets(account, 1));
  TestSupport::LogCapture log;
  panelA.createConfirmationDialog()->confirmButton()->click();
  ASSERT_TRUE(waitUntil([&] { return log.contains(QStringLiteral("📋 [RollReqNewAction] 申请新的 RollId...")); }, 20000));

  // The sibling's SYN while the roll is being made; whatever it asks, the user confirms.
  panelB.startButton()->click();
  ASSERT_TRUE(waitUntil([&] { return panelB.state().generation() > 0 || panelB.createConfirmationDialog(); }, 20000));
  if (panelB.createConfirmationDialog()) panelB.createConfirmationDialog()->confirmButton()->click();

  auto ended = [](RollSyncState& s) { return s.generation() > 0 && !s.isSyncing && s.outcome.get() != Outcome::none; };
  ASSERT_TRUE(waitUntil([&] { return ended(panelA.state()) && ended(panelB.state()); }, 60000));
  EXPECT_EQ(panelA.state().outcome.get(), Outcome::completed) << panelA.state().statusMessage.get().toStdString();
  EXPECT_EQ(panelB.state().outcome.get(), Outcome::completed) << panelB.state().statusMessage.get().toStdString();

  // One roll for one ticket, kept once for both folders.
  EXPECT_EQ(createRequests(), 1);
  EXPECT_EQ(rollTickets(account), 3);
  const QString rollId = panelA.state().rollId;
  EXPECT_FALSE(rollId.isEmpty());
  EXPECT_EQ(panelB.state().rollId.get(), rollId);
  EXPECT_EQ(AllowBlocking::call([&] { return RollReqNewAction::shared().readExistingRollId(a); }), rollId);
  EXPECT_EQ(AllowBlocking::call([&] { return RollReqNewAction::shared().readExistingRollId(b); }), rollId);
  std::optional<RollResult<std::vector<RollPic>>> pics;
  RollManagerService::shared().fetchRollPics(rollId, 1000, 0, [&](RollResult<std::vector<RollPic>> r) { pics = r; });
  ASSERT_TRUE(waitUntil([&] { return pics.has_value(); }, 20000));
  ASSERT_TRUE(pics->ok());
  EXPECT_EQ(pics->value().size(), 7u);

  // The buyer's sheet shows what the wallet holds now; the sibling bought nothing.
  ASSERT_TRUE(waitUntil([&] { return panelA.createSuccessView() != nullptr; }, 20000));
  EXPECT_EQ(panelA.createSuccessView()->rollId(), rollId);
  EXPECT_EQ(panelA.createSuccessView()->newBalanceText(), QStringLiteral("3 ROLL-TICKETS"));
  EXPECT_EQ(panelB.createSuccessView(), nullptr);

  // A later sync of the first folder finds every picture in place.
  panelA.startButton()->click();
  ASSERT_TRUE(waitUntil([&] { return panelA.state().isSyncing.get(); }, 20000));
  ASSERT_TRUE(waitUntil([&] { return ended(panelA.state()); }, 60000));
  EXPECT_EQ(panelA.state().outcome.get(), Outcome::completed);
  EXPECT_EQ(panelA.state().uploadedCount.get(), 0);
  EXPECT_EQ(panelA.state().alreadyPresentCount.get(), 4);
  EXPECT_EQ(createRequests(), 1);
}

}  // namespace
