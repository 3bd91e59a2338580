// Sibling folders share their parent's roll and may hold the same file names
// with different pictures. Against the local roll service, one after the
// other and together: each folder's own pictures reach the roll, each record
// describes the object it names (byte for byte that folder's index image,
// made from that very picture), and a later sync finds every one in place.
// An older record that names no folder, of a name both folders hold, cannot
// be told apart: the run stops before anything goes up.
#include <gtest/gtest.h>
#include <httplib.h>

#include <QColor>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QRandomGenerator>
#include <memory>
#include <optional>

#include "AllowBlocking.h"
#include "AccountFixture.h"
#include "RollSyncSupport.h"
#include "EnvOverride.h"
#include "TestSupport.h"
#include "roll/client/RollBinding.h"
#include "roll/client/RollIndexImages.h"
#include "roll/client/RollManagerService.h"
#include "roll/client/RollSynToCosAction.h"
#include "roll/session/RollSyncState.h"

using Outcome = RollSyncState::Outcome;
using TestSupport::waitUntil;

namespace {

constexpr int kCount = 5;

// IMG_0001..0005.JPG, each folder's pictures different from the other's.
bool makeFolder(const QString& folder, int hue) {
  if (!QDir().mkpath(folder)) return false;
  for (int i = 0; i < kCount; ++i) {
    QImage image(900 + 40 * i + hue, 600, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((hue + 37 * i) % 360, 200, 220));
    QPainter(&image).drawText(30, 60, QStringLiteral("%1 %2").arg(hue).arg(i));
    if (!image.save(folder + QStringLiteral("/IMG_%1.JPG").arg(i + 1, 4, 10, QLatin1Char('0')), "JPG")) return false;
  }
  return true;
}

// The roll's records as the service gives them.
QJsonArray records(const QString& rollId) {
  httplib::Client c("127.0.0.1", AccountFixture::rollServer().port());
  const auto r = c.Get("/api/brimtessa/rolls/" + rollId.toStdString() + "/pics?limit=1000&offset=0", bearer());
  if (!r || r->status != 200) return {};
  return QJsonDocument::fromJson(QByteArray::fromStdString(r->body))
      .object()
      .value("data")
      .toObject()
      .value("pics")
      .toArray();
}

// Every record's object is byte for byte the index image of the folder it
// names, made from that folder's picture of the name; the record's size is
// the object's; each folder's every picture is there once.
void expectEachFolderPublished(const QString& rollId, const QString& shoot, const QStringList& folders) {
  const QJsonArray pics = records(rollId);
  EXPECT_EQ(pics.size(), kCount * folders.size());
  QStringList seen;
  const QString objects = AccountFixture::rollStateDir() + QStringLiteral("/objects/");
  for (const QJsonValue& v : pics) {
    const QJsonObject pic = v.toObject();
    const QString name = pic.value("file_name").toString();
    const QString localId = pic.value("local_file_id").toString();
    const QString folder = localId.section(u'/', 0, 0);
    EXPECT_TRUE(folders.contains(folder)) << localId.toStdString();
    EXPECT_TRUE(localId.startsWith(folder + QLatin1Char('/') + name + QLatin1Char('_'))) << localId.toStdString();
    seen << folder + QLatin1Char('/') + name;
    const QString index = RollIndexAction::folderIndexPath(rollId, shoot + QLatin1Char('/') + folder) + '/' + name;
    const QByteArray object = TestSupport::readBytes(objects + pic.value("cos_key").toString());
    EXPECT_FALSE(object.isEmpty()) << name.toStdString();
    EXPECT_EQ(object, TestSupport::readBytes(index)) << localId.toStdString();
    EXPECT_EQ(pic.value("file_size").toInteger(), object.size()) << localId.toStdString();
    EXPECT_EQ(RollIndexAction::madeFrom(index),
              RollIndexAction::sourceStamp(shoot + QLatin1Char('/') + folder + QLatin1Char('/') + name))
        << localId.toStdString();
  }
  seen.removeDuplicates();
  EXPECT_EQ(seen.size(), kCount * folders.size());
  int stored = 0;
  QDirIterator it(objects + QStringLiteral("brimtessa/") + rollId, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    it.next();
    ++stored;
  }
  EXPECT_EQ(stored, pics.size()) << "objects that no record names";
}

class RollSameNames : public ::testing::Test {
 protected:
  // Its tests call the engine and the service directly.
  const ScopedAllowBlockingForTesting callsTheEngine;

  void SetUp() override {
    AccountFixture::reset();
    // An account of its own, with the one ticket a new account holds.
    const QString phone = QStringLiteral("1395%1").arg(QRandomGenerator::global()->bounded(1000000, 9999999));
    ASSERT_FALSE(AccountFixture::signIn(phone).isEmpty());
    const QString root = AccountFixture::rollServer().rootUrl();
    m_rollUrl = std::make_unique<EnvOverride>("QEL_ROLL_SERVICE_URL", root);
    m_storeUrl = std::make_unique<EnvOverride>("QEL_OBJECT_STORE_URL", root);
    m_shoot = TestSupport::makeTempDir(QStringLiteral("same-names")) + QStringLiteral("/shoot");
    ASSERT_TRUE(makeFolder(m_shoot + QStringLiteral("/a"), 10));
    ASSERT_TRUE(makeFolder(m_shoot + QStringLiteral("/b"), 200));
  }
  void TearDown() override {
    m_rollUrl.reset();
    m_storeUrl.reset();
    AccountFixture::reset();
  }
  QString a() const { return m_shoot + QStringLiteral("/a"); }
  QString b() const { return m_shoot + QStringLiteral("/b"); }
  QString m_shoot;
  std::unique_ptr<EnvOverride> m_rollUrl, m_storeUrl;
};

TEST_F(RollSameNames, OneAfterTheOtherEachFolderPublishesItsOwnPictures) {
  RollSyncState first;
  ASSERT_EQ(syncFolder(first, a()), Outcome::completed) << first.statusMessage.get().toStdString();
  EXPECT_EQ(first.uploadedCount.get(), kCount);
  const QString rollId = first.rollId;
  ASSERT_FALSE(rollId.isEmpty());

  RollSyncState second;
  ASSERT_EQ(syncFolder(second, b()), Outcome::completed) << second.statusMessage.get().toStdString();
  EXPECT_EQ(second.rollId.get(), rollId);
  EXPECT_EQ(second.uploadedCount.get(), kCount);
  EXPECT_EQ(second.alreadyPresentCount.get(), 0);
  expectEachFolderPublished(rollId, m_shoot, {QStringLiteral("a"), QStringLiteral("b")});

  // Both again: everything is in place; the index images are reused as they are.
  const QString aIndex = RollIndexAction::folderIndexPath(rollId, a()) + QStringLiteral("/IMG_0001.JPG");
  const QByteArray before = TestSupport::readBytes(aIndex);
  for (const QString& folder : {a(), b()}) {
    RollSyncState again;
    ASSERT_EQ(syncFolder(again, folder), Outcome::completed) << again.statusMessage.get().toStdString();
    EXPECT_EQ(again.uploadedCount.get(), 0);
    EXPECT_EQ(again.alreadyPresentCount.get(), kCount);
  }
  EXPECT_EQ(TestSupport::readBytes(aIndex), before);
  EXPECT_EQ(records(rollId).size(), 2 * kCount);
}

TEST_F(RollSameNames, TogetherEachFolderPublishesItsOwnPictures) {
  RollSyncState first, second;
  ASSERT_TRUE(first.start(a()));
  ASSERT_TRUE(second.start(b()));
  const auto ended = [](RollSyncState& s) { return !s.isSyncing.get() && s.outcome.get() != Outcome::none; };
  ASSERT_TRUE(waitUntil([&] { return ended(first) && ended(second); }, 120000));
  EXPECT_EQ(first.outcome.get(), Outcome::completed) << first.statusMessage.get().toStdString();
  EXPECT_EQ(second.outcome.get(), Outcome::completed) << second.statusMessage.get().toStdString();
  EXPECT_EQ(first.uploadedCount.get(), kCount);
  EXPECT_EQ(second.uploadedCount.get(), kCount);
  ASSERT_EQ(first.rollId.get(), second.rollId.get());
  expectEachFolderPublished(first.rollId, m_shoot, {QStringLiteral("a"), QStringLiteral("b")});
}

// A roll published before folders were told apart: its records name no folder.
TEST_F(RollSameNames, AnOlderRecordOfASharedNameStopsTheRunBeforeAnythingGoesUp) {
  std::optional<RollResult<QString>> bound;
  RollReqNewAction::shared().getOrCreateRollId(a(), [&](RollResult<QString> r) { bound = r; });
  ASSERT_TRUE(waitUntil([&] { return bound.has_value(); }, 20000));
  ASSERT_TRUE(bound->ok());
  const QString rollId = bound->value();
  // Put up and registered as before: the record's local file id is "<name>_<secs>".
  const QString elsewhere = TestSupport::makeTempDir(QStringLiteral("older")) + QStringLiteral("/IMG_0003.JPG");
  ASSERT_TRUE(QFile::copy(a() + QStringLiteral("/IMG_0003.JPG"), elsewhere));
  RollSynToCosAction& action = RollSynToCosAction::shared();
  std::optional<RollResult<STSToken>> sts;
  action.fetchSTSToken(rollId, [&](RollResult<STSToken> r) { sts = r; });
  ASSERT_TRUE(waitUntil([&] { return sts.has_value(); }, 20000));
  ASSERT_TRUE(sts->ok());
  const QString picId = RollSynToCosAction::makePicId();
  const QString key = RollSynToCosAction::cosKey(rollId, picId, QStringLiteral("jpg"));
  std::optional<RollResult<QString>> put;
  action.uploadToCOS(elsewhere, key, sts->value(), [&](RollResult<QString> r) { put = r; });
  ASSERT_TRUE(waitUntil([&] { return put.has_value(); }, 20000));
  ASSERT_TRUE(put->ok());
  std::optional<RollResult<std::optional<qint64>>> registered;
  action.registerPic(rollId, picId, QStringLiteral("IMG_0003.JPG"), key, put->value(), elsewhere, std::nullopt,
                     [&](RollResult<std::optional<qint64>> r) { registered = r; });
  ASSERT_TRUE(waitUntil([&] { return registered.has_value(); }, 20000));
  ASSERT_TRUE(registered->ok());
  ASSERT_FALSE(records(rollId).at(0).toObject().value("local_file_id").toString().contains(u'/'));
  AccountFixture::rollServer().clearRequests();

  TestSupport::LogCapture log;
  RollSyncState state;
  EXPECT_EQ(syncFolder(state, a()), Outcome::failed);
  EXPECT_TRUE(state.statusMessage.get().contains(QStringLiteral("无法区分同名图片 IMG_0003.JPG")))
      << state.statusMessage.get().toStdString();
  EXPECT_EQ(state.uploadedCount.get(), 0);
  // Nothing of this roll went up (runs of earlier tests may still be finishing theirs).
  for (const auto& r : AccountFixture::rollServer().requests()) {
    if (r.path.find(rollId.toStdString()) == std::string::npos) continue;
    EXPECT_NE(r.method, "PUT") << r.path;
    EXPECT_FALSE(r.path.ends_with("/pics/add")) << r.path;
  }
  EXPECT_EQ(records(rollId).size(), 1);

  // Without the sibling's picture of that name, the older record is this folder's.
  ASSERT_TRUE(QFile::rename(b() + QStringLiteral("/IMG_0003.JPG"), b() + QStringLiteral("/IMG_0103.JPG")));
  RollSyncState again;
  ASSERT_EQ(syncFolder(again, a()), Outcome::completed) << again.statusMessage.get().toStdString();
  EXPECT_EQ(again.alreadyPresentCount.get(), 1);
  EXPECT_EQ(again.uploadedCount.get(), kCount - 1);
}

}  // namespace
