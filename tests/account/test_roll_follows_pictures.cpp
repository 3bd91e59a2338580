// A picture already in the roll is never paid for again because it was
// renamed or moved, by us or by another program, against the local roll
// service: SYN after our grouping, its clean-up, another program's folder
// rename and file rename, and our split spends nothing and sends nothing; a
// rotated picture is told as an older copy in the roll, not bought twice,
// even once our grouping renamed it.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <optional>

#include "AccountFixture.h"
#include "AllowBlocking.h"
#include "EnvOverride.h"
#include "RollSyncSupport.h"
#include "TestSupport.h"
#include "analysis/vision/NameWork.h"
#include "platform/ImageMetadataWriter.h"
#include "roll/client/RollBinding.h"
#include "roll/client/RollManagerService.h"
#include "roll/session/RollSyncState.h"
#include "tools/SplitTool.h"

using Outcome = RollSyncState::Outcome;
using TestSupport::waitUntil;

namespace {

// `count` small JPEGs of alike names, each its own picture.
bool followedPictures(const QString& folder, int count) {
  if (!QDir().mkpath(folder)) return false;
  for (int i = 0; i < count; ++i) {
    QImage image(360, 240 + 8 * i, QImage::Format_RGB32);
    image.fill(QColor::fromHsv(i * 70, 180, 210));
    QPainter(&image).drawText(20, 40, QString::number(i));
    if (!image.save(folder + QStringLiteral("/DSC_%1.JPG").arg(i + 1, 4, 10, QLatin1Char('0')), "JPG")) return false;
  }
  return true;
}

int followCreateRequests() {
  int n = 0;
  for (const auto& r : AccountFixture::rollServer().requests())
    n += r.method == "POST" && r.path == "/api/brimtessa/rolls/create";
  return n;
}

class RollFollowsPictures : public ::testing::Test {
 protected:
  void SetUp() override { AccountFixture::reset(); }
  void TearDown() override { AccountFixture::reset(); }
};

TEST_F(RollFollowsPictures, RenamedMovedOrSplitPicturesAreNeverPaidForTwice) {
  static int run = 0;
  const QString account = AccountFixture::signIn(QStringLiteral("1396660%1").arg(++run, 4, 10, QLatin1Char('0')));
  ASSERT_FALSE(account.isEmpty());
  const QString root = AccountFixture::rollServer().rootUrl();
  EnvOverride rollUrl("QEL_ROLL_SERVICE_URL", root);
  EnvOverride storeUrl("QEL_OBJECT_STORE_URL", root);
  RollReqNewAction::installMoveFollower();

  const QString shoot = TestSupport::makeTempDir(QStringLiteral("follows")) + QStringLiteral("/shoot");
  QString folder = shoot + QStringLiteral("/JPG");
  constexpr int kCount = 4;
  ASSERT_TRUE(followedPictures(folder, kCount));

  RollSyncState state;
  ASSERT_EQ(syncFolder(state, folder), Outcome::completed) << state.statusMessage.get().toStdString();
  ASSERT_EQ(state.uploadedCount.get(), kCount);
  const QString rollId = state.rollId;
  const RollFacts first = rollFactsOf(rollId);
  ASSERT_EQ(first.pictures, kCount);
  const int creates = followCreateRequests();

  // Each step, then a SYN that finds every picture in the roll: nothing sent, nothing spent.
  const auto syncFindsAll = [&](const QString& at, const char* step) {
    const auto outcome = syncFolder(state, at);
    EXPECT_EQ(outcome, Outcome::completed) << step << ": " << state.statusMessage.get().toStdString();
    EXPECT_EQ(state.rollId.get(), rollId) << step;
    EXPECT_EQ(state.uploadedCount.get(), 0) << step;
    EXPECT_EQ(state.alreadyPresentCount.get(), kCount) << step;
    const RollFacts now = rollFactsOf(rollId);
    EXPECT_EQ(now.pictures, kCount) << step;
    EXPECT_EQ(now.quota, first.quota) << step;
    EXPECT_EQ(followCreateRequests(), creates) << step;
  };

  ASSERT_EQ(AllowBlocking::call([&] { return EDIT1_NAMEWORK::groupFiles(folder, std::nullopt).renamed; }), kCount);
  syncFindsAll(folder, "our grouping");
  ASSERT_EQ(AllowBlocking::call([&] { return EDIT1_NAMEWORK::cleanGroupPrefixes(folder, std::nullopt).renamed; }), kCount);
  syncFindsAll(folder, "its clean-up");

  // Another program renames the folder beside itself, then one picture in it.
  const QString picked = shoot + QStringLiteral("/picked");
  ASSERT_EQ(::rename(QFile::encodeName(folder), QFile::encodeName(picked)), 0);
  folder = picked;
  syncFindsAll(folder, "another program's folder rename");
  ASSERT_EQ(::rename(QFile::encodeName(folder + "/DSC_0002.JPG"), QFile::encodeName(folder + "/best.JPG")), 0);
  syncFindsAll(folder, "another program's file rename");

  // Our split: the pictures go into picked/JPG, whose roll is the one that holds them.
  ASSERT_TRUE(AllowBlocking::call([&] { return SplitTool::run(folder).complete(); }));
  ASSERT_TRUE(waitUntil(
      [&] { return AllowBlocking::call([&] { return RollReqNewAction::readRollIdFile(folder + "/JPG"); }) == rollId; }, 20000));
  folder += QStringLiteral("/JPG");
  syncFindsAll(folder, "our split");

  // A rotated picture is told, not bought again.
  QString why;
  ASSERT_TRUE(AllowBlocking::call([&] { return ImageMetadataWriter::writeOrientation(folder + "/DSC_0003.JPG", 8, &why); }))
      << why.toStdString();
  EXPECT_EQ(syncFolder(state, folder), Outcome::partialFailure);
  EXPECT_EQ(state.uploadedCount.get(), 0);
  EXPECT_EQ(state.olderCopyCount.get(), 1);
  EXPECT_EQ(state.alreadyPresentCount.get(), kCount - 1);
  EXPECT_TRUE(state.statusMessage.get().contains(QStringLiteral("ROLL 中为旧版本 1 张"))) << state.statusMessage.get().toStdString();
  const RollFacts after = rollFactsOf(rollId);
  EXPECT_EQ(after.pictures, kCount);
  EXPECT_EQ(after.quota, first.quota);

  // Turned, then renamed by our grouping: still the picture the roll holds.
  ASSERT_EQ(AllowBlocking::call([&] { return EDIT1_NAMEWORK::groupFiles(folder, std::nullopt).renamed; }), kCount);
  EXPECT_EQ(syncFolder(state, folder), Outcome::partialFailure);
  EXPECT_EQ(state.uploadedCount.get(), 0);
  EXPECT_EQ(state.olderCopyCount.get(), 1);
  EXPECT_EQ(rollFactsOf(rollId).quota, first.quota);
  EXPECT_EQ(rollFactsOf(rollId).pictures, kCount);

  // A new picture beside it is paid for, and the end line never says nothing was.
  ASSERT_TRUE(followedPictures(shoot + QStringLiteral("/new"), kCount + 1));
  ASSERT_TRUE(QFile::rename(shoot + QStringLiteral("/new/DSC_%1.JPG").arg(kCount + 1, 4, 10, QLatin1Char('0')),
                            folder + QStringLiteral("/new.JPG")));
  EXPECT_EQ(syncFolder(state, folder), Outcome::partialFailure);
  EXPECT_EQ(state.uploadedCount.get(), 1);
  EXPECT_EQ(state.olderCopyCount.get(), 1);
  EXPECT_TRUE(state.statusMessage.get().contains(QStringLiteral("上传的 1 张已扣额度 1 张")))
      << state.statusMessage.get().toStdString();
  EXPECT_EQ(rollFactsOf(rollId).quota, first.quota - 1);
}

}  // namespace
