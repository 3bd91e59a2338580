// Publishing a folder as a roll against the local roll service and object
// store: the roll bound once for one ticket, its index images, and upload runs
// through a failing picture list, a refused and a dropped object PUT, each
// checked against what the service really holds afterwards; a sync again after
// the index folder was rebuilt, a cancel as an object lands, a registration
// whose answer is lost, a quit while a registration is on its way, a store
// that stops answering, upload credentials the store refuses (a service
// down for seconds mid-run among them), pictures read ahead that never went up, and
// a recharge, its failure and its lost reply.
#include <gtest/gtest.h>
#include <httplib.h>

#include <QColor>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QCoreApplication>
#include <QPainter>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "AllowBlocking.h"
#include "AccountFixture.h"
#include "RollSyncSupport.h"
#include "account/api/AccountHttp.h"
#include "EnvOverride.h"
#include "TestSupport.h"
#include "localservice/core/LocalServer.h"
#include "localservice/objectstore/ObjectStore.h"
#include "localservice/roll/RollService.h"
#include "platform/QuitGate.h"
#include "platform/UserDefaults.h"
#include "roll/client/RollBinding.h"
#include "roll/client/RollIds.h"
#include "roll/client/RollIndexImages.h"
#include "roll/client/RollManagerService.h"
#include "roll/client/RollSynToCosAction.h"
#include "roll/session/RollListModel.h"
#include "roll/client/UnsettledUploads.h"
#include "roll/session/RollSyncRuns.h"
#include "roll/session/RollSyncState.h"
#include "roll/session/views/RechargeQuotaSheet.h"

namespace {

std::vector<localservice::RecordedRequest> rollRequests(const std::string& method, const std::string& pathPrefix) {
  std::vector<localservice::RecordedRequest> out;
  for (const auto& r : AccountFixture::rollServer().requests())
    if (r.method == method && r.path.starts_with(pathPrefix)) out.push_back(r);
  return out;
}

QStringList sorted(QStringList list) {
  list.sort();
  return list;
}

QStringList names(const QStringList& paths) {
  QStringList out;
  for (const QString& p : paths) out << QFileInfo(p).fileName();
  return sorted(out);
}

// What the service holds for the roll must be exactly `registered` (index
// image paths): one picture each, read back through the client, each with
// its object in the store holding the file's bytes, and no object beside them.
void expectServiceHolds(const QString& rollId, const QStringList& registered) {
  std::optional<RollResult<std::vector<RollPic>>> listed;
  RollManagerService::shared().fetchRollPics(rollId, 1000, 0, [&](RollResult<std::vector<RollPic>> r) { listed = r; });
  ASSERT_TRUE(TestSupport::waitUntil([&] { return listed.has_value(); }, 20000));
  ASSERT_TRUE(listed->ok()) << listed->failure().localizedDescription().toStdString();

  std::map<QString, QString> pathByName;
  for (const QString& p : registered) pathByName[QFileInfo(p).fileName()] = p;
  const QString objects = AccountFixture::rollStateDir() + QStringLiteral("/objects/");
  QStringList listedNames;
  for (const RollPic& pic : listed->value()) {
    listedNames << pic.fileName;
    EXPECT_TRUE(pic.cosKey.startsWith(QStringLiteral("brimtessa/") + rollId + QLatin1Char('/'))) << pic.cosKey.toStdString();
    const auto it = pathByName.find(pic.fileName);
    if (it == pathByName.end()) continue;  // reported by the name comparison below
    const QString object = objects + pic.cosKey;
    EXPECT_TRUE(QFileInfo(object).isFile()) << "registered without its object: " << pic.fileName.toStdString();
    EXPECT_EQ(TestSupport::readBytes(object), TestSupport::readBytes(it->second)) << pic.fileName.toStdString();
  }
  EXPECT_EQ(sorted(listedNames), names(registered));

  int stored = 0;
  QDirIterator it(objects + QStringLiteral("brimtessa/") + rollId, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    it.next();
    ++stored;
  }
  EXPECT_EQ(stored, registered.size()) << "objects in the store that no picture names";
}

// Small real JPEGs, each a different picture, in a folder of their own
// inside a new shoot folder, shot a while ago; the folder's path.
QString makeShoot(const QString& name, int count) {
  const QString folder = TestSupport::makeTempDir(name) + QStringLiteral("/shoot/JPG");
  if (!QDir().mkpath(folder)) return {};
  for (int i = 0; i < count; ++i) {
    QImage image(320 + 16 * i, 240, QImage::Format_RGB32);
    image.fill(QColor::fromHsv(i * 40, 200, 220));
    QPainter(&image).drawText(20, 40, QString::number(i));
    const QString path = folder + QStringLiteral("/DSC_%1.JPG").arg(i + 1, 4, 10, QLatin1Char('0'));
    if (!image.save(path, "JPG")) return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) ||
        !file.setFileTime(QDateTime(QDate(2024, 5, 1), QTime(10, 0, i)), QFileDevice::FileModificationTime))
      return {};
  }
  return folder;
}

// Small real JPEGs in `folder`, each a different picture (`seed` tells
// folders apart), shot a while ago.
bool makePictures(const QString& folder, int count, int seed) {
  if (!QDir().mkpath(folder)) return false;
  for (int i = 0; i < count; ++i) {
    QImage image(320 + 16 * i, 240, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((seed * 90 + i * 40) % 360, 200, 220));
    QPainter(&image).drawText(20, 40, QStringLiteral("%1-%2").arg(seed).arg(i));
    const QString path = folder + QStringLiteral("/DSC_%1.JPG").arg(i + 1, 4, 10, QLatin1Char('0'));
    if (!image.save(path, "JPG")) return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) ||
        !file.setFileTime(QDateTime(QDate(2024, 5, 1), QTime(10, 0, i)), QFileDevice::FileModificationTime))
      return false;
  }
  return true;
}

// Objects the store holds for the roll, and the pictures the roll lists, read
// at once (no event loop turn) from the service's own files and a plain client.
int storedObjectCount(const QString& rollId) {
  int stored = 0;
  QDirIterator it(AccountFixture::rollStateDir() + QStringLiteral("/objects/brimtessa/") + rollId, QDir::Files,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    it.next();
    ++stored;
  }
  return stored;
}

int listedPictureCount(const QString& rollId) {
  httplib::Client c("127.0.0.1", AccountFixture::rollServer().port());
  const auto r = c.Get("/api/brimtessa/rolls/" + rollId.toStdString() + "/pics?limit=1000&offset=0", bearer());
  if (!r || r->status != 200) return -1;
  const QJsonObject data = QJsonDocument::fromJson(QByteArray::fromStdString(r->body)).object().value("data").toObject();
  return int(data.value("pics").toArray().size());
}

// The roll of a new folder, bound before its first sync.
QString bindFolder(const QString& folder) {
  std::optional<RollResult<QString>> got;
  RollReqNewAction::shared().getOrCreateRollId(folder, [&](RollResult<QString> r) { got = r; });
  EXPECT_TRUE(TestSupport::waitUntil([&] { return got.has_value(); }, 20000));
  return got && got->ok() ? got->value() : QString();
}

std::optional<Roll> rollDetail(const QString& rollId) {
  std::optional<RollResult<Roll>> got;
  RollManagerService::shared().fetchRollDetail(rollId, [&](RollResult<Roll> r) { got = r; });
  EXPECT_TRUE(TestSupport::waitUntil([&] { return got.has_value(); }, 20000));
  if (!got || !got->ok()) return std::nullopt;
  return got->value();
}

class RollSyncEndToEnd : public ::testing::Test {
 protected:
  // Its tests run the sync directly, beside the local service this thread runs.
  const ScopedAllowBlockingForTesting callsTheEngine;

  void SetUp() override { AccountFixture::reset(); }
  void TearDown() override { AccountFixture::reset(); }
};

TEST_F(RollSyncEndToEnd, FolderBecomesRollThroughFaultsAndRepeatedRuns) {
  // A new user each time (the service lives as long as the program): one roll ticket.
  static int runs = 0;
  const QString account = AccountFixture::signIn(QStringLiteral("139123456%1").arg(++runs, 2, 10, QLatin1Char('0')));
  ASSERT_FALSE(account.isEmpty());
  const QString root = AccountFixture::rollServer().rootUrl();
  EnvOverride rollUrl("QEL_ROLL_SERVICE_URL", root);
  EnvOverride storeUrl("QEL_OBJECT_STORE_URL", root);
  ASSERT_EQ(rollTickets(account), 1);

  // A card folder of small real JPEGs, each a different picture.
  const QString shoot = TestSupport::makeTempDir(QStringLiteral("publish")) + QStringLiteral("/shoot");
  const QString folder = shoot + QStringLiteral("/JPG");
  ASSERT_TRUE(QDir().mkpath(folder));
  constexpr int kCount = 8;
  for (int i = 0; i < kCount; ++i) {
    QImage image(320 + 16 * i, 240, QImage::Format_RGB32);
    image.fill(QColor::fromHsv(i * 40, 200, 220));
    QPainter(&image).drawText(20, 40, QString::number(i));
    ASSERT_TRUE(image.save(folder + QStringLiteral("/DSC_%1.JPG").arg(i + 1, 4, 10, QLatin1Char('0')), "JPG"));
  }

  // The roll: made once for one ticket, its id kept beside the folder; asking
  // again reads the file and sends nothing.
  auto bind = [&] {
    std::optional<RollResult<QString>> got;
    RollReqNewAction::shared().getOrCreateRollId(folder, [&](RollResult<QString> r) { got = r; });
    EXPECT_TRUE(TestSupport::waitUntil([&] { return got.has_value(); }, 20000));
    EXPECT_TRUE(got && got->ok()) << (got && !got->ok() ? got->failure().localizedDescription().toStdString() : "");
    return got && got->ok() ? got->value() : QString();
  };
  const QString rollId = bind();
  ASSERT_TRUE(RollIds::isValid(rollId)) << rollId.toStdString();
  EXPECT_EQ(QString::fromUtf8(TestSupport::readBytes(shoot + QStringLiteral("/.idx_rollid"))).trimmed(), rollId);
  EXPECT_EQ(UserDefaults::standard().string(QStringLiteral("rollId_") + rollId), folder);
  EXPECT_EQ(bind(), rollId);
  EXPECT_EQ(rollRequests("POST", "/api/brimtessa/rolls/create").size(), 1u);
  EXPECT_EQ(rollTickets(account), 0);

  // The index images, beside the folder, one per picture.
  auto stream = std::make_shared<IndexImageStream>();
  std::optional<std::optional<RollSyncError>> indexed;
  QList<int> counts;
  RollIndexAction::generateIndexImages(
      rollId, folder, stream,
      [&](int done, int total) {
        if (total == kCount) counts << done;
      },
      [&](std::optional<RollSyncError> e) { indexed = e; });
  ASSERT_TRUE(TestSupport::waitUntil([&] { return indexed.has_value(); }, 30000));
  ASSERT_FALSE(indexed->has_value()) << (*indexed)->errorDescription().toStdString();
  // Every picture reported once; the order they arrive in is not checked here.
  std::sort(counts.begin(), counts.end());
  EXPECT_EQ(counts, (QList<int>{1, 2, 3, 4, 5, 6, 7, 8}));
  QStringList files;
  while (const auto p = stream->tryNext()) files << *p;
  files = sorted(files);
  ASSERT_EQ(files.size(), kCount);
  const QString indexDir = RollIndexAction::folderIndexPath(rollId, folder);
  for (const QString& f : files) {
    EXPECT_EQ(QFileInfo(f).absolutePath(), QFileInfo(indexDir).absoluteFilePath());
    EXPECT_TRUE(RollIndexAction::isCompleteIndexImage(f)) << f.toStdString();
  }

  localservice::LocalServer& service = AccountFixture::rollServer();
  const std::string picsPath = "/api/brimtessa/rolls/" + rollId.toStdString() + "/pics";
  const std::string objectsPath = "/brimtessa/" + rollId.toStdString() + "/";
  auto registeredFiles = [&] {
    std::optional<RollResult<std::vector<RollPic>>> listed;
    RollManagerService::shared().fetchRollPics(rollId, 1000, 0, [&](RollResult<std::vector<RollPic>> r) { listed = r; });
    EXPECT_TRUE(TestSupport::waitUntil([&] { return listed.has_value(); }, 20000));
    QStringList out;
    if (listed && listed->ok())
      for (const RollPic& pic : listed->value()) out << indexDir + QLatin1Char('/') + pic.fileName;
    return sorted(out);
  };

  // The picture list fails: without it the client cannot tell what the roll
  // holds, so it sends nothing and says why.
  service.clearRequests();
  service.script({"GET", picsPath, 503, R"({"success":false,"error":"busy"})"});
  service.script({"GET", picsPath, 503, R"({"success":false,"error":"busy"})"});
  RollSyncState listFailed;
  EXPECT_EQ(syncFolder(listFailed, folder), RollSyncState::Outcome::failed);
  EXPECT_EQ(listFailed.uploadedCount.get(), 0);
  EXPECT_TRUE(rollRequests("PUT", objectsPath).empty());
  EXPECT_TRUE(rollRequests("POST", picsPath + "/add").empty());
  expectServiceHolds(rollId, {});

  // One PUT refused, the next one dropped (an interim answer, then the
  // connection closes with no reply): two pictures fail, the rest land, and
  // no object stays without its picture.
  service.clearRequests();
  service.script({"PUT", objectsPath, 403, "<Error><Code>AccessDenied</Code></Error>"});
  service.script({"PUT", objectsPath, 101, ""});
  RollSyncState faulted;
  EXPECT_EQ(syncFolder(faulted, folder), RollSyncState::Outcome::partialFailure);
  EXPECT_EQ(faulted.uploadedCount.get(), kCount - 2);
  EXPECT_EQ(faulted.failedCount.get(), 2);
  EXPECT_EQ(faulted.alreadyPresentCount.get(), 0);
  EXPECT_EQ(rollRequests("PUT", objectsPath).size(), size_t(kCount));
  EXPECT_EQ(rollRequests("POST", picsPath + "/add").size(), size_t(kCount - 2));
  const QStringList landed = registeredFiles();
  EXPECT_EQ(landed.size(), kCount - 2);
  expectServiceHolds(rollId, landed);
  EXPECT_EQ(rollDetail(rollId).value_or(Roll{}).picQuota, std::optional<qint64>(540 - (kCount - 2)));

  // Again with the service well: only the two missing ones go.
  service.clearRequests();
  RollSyncState rest;
  EXPECT_EQ(syncFolder(rest, folder), RollSyncState::Outcome::completed);
  EXPECT_EQ(rest.uploadedCount.get(), 2);
  EXPECT_EQ(rest.alreadyPresentCount.get(), kCount - 2);
  EXPECT_EQ(rest.failedCount.get(), 0);
  EXPECT_EQ(rollRequests("PUT", objectsPath).size(), 2u);
  expectServiceHolds(rollId, files);

  // And once more: everything is there, nothing is sent.
  service.clearRequests();
  RollSyncState none;
  EXPECT_EQ(syncFolder(none, folder), RollSyncState::Outcome::completed);
  EXPECT_EQ(none.uploadedCount.get(), 0);
  EXPECT_EQ(none.alreadyPresentCount.get(), kCount);
  EXPECT_TRUE(rollRequests("PUT", objectsPath).empty());
  EXPECT_TRUE(rollRequests("POST", picsPath + "/add").empty());
  expectServiceHolds(rollId, files);
  EXPECT_EQ(rollTickets(account), 0);
}

TEST_F(RollSyncEndToEnd, ASyncAfterTheIndexFolderIsRebuiltUploadsNothingAgain) {
  static int runs = 0;
  const QString account = AccountFixture::signIn(QStringLiteral("139223456%1").arg(++runs, 2, 10, QLatin1Char('0')));
  ASSERT_FALSE(account.isEmpty());
  const QString root = AccountFixture::rollServer().rootUrl();
  EnvOverride rollUrl("QEL_ROLL_SERVICE_URL", root);
  EnvOverride storeUrl("QEL_OBJECT_STORE_URL", root);
  constexpr int kCount = 6;
  const QString folder = makeShoot(QStringLiteral("resync"), kCount);
  ASSERT_FALSE(folder.isEmpty());

  RollSyncState state;
  ASSERT_EQ(syncFolder(state, folder), RollSyncState::Outcome::completed) << state.statusMessage->toStdString();
  EXPECT_EQ(state.uploadedCount.get(), kCount);
  const QString rollId = state.rollId.get();
  ASSERT_TRUE(RollIds::isValid(rollId));
  const QString indexDir = RollIndexAction::folderIndexPath(rollId, folder);
  QStringList first;
  for (const QString& name : QDir(indexDir).entryList(QDir::Files)) first << indexDir + QLatin1Char('/') + name;
  ASSERT_EQ(first.size(), kCount);
  expectServiceHolds(rollId, first);

  // The index folder moved aside: every index image is made again, with a
  // later time. The roll's quota as the service reports it is scripted down
  // to 2, so a pre-check that counted these pictures as new would say so.
  ASSERT_TRUE(QDir().rename(indexDir, indexDir + QStringLiteral("-aside")));
  TestSupport::spin(1100);
  localservice::LocalServer& service = AccountFixture::rollServer();
  service.clearRequests();
  const std::string detailPath = "/api/brimtessa/rolls/" + rollId.toStdString();
  httplib::Client c("127.0.0.1", service.port());
  const auto real = c.Get(detailPath, {{"Authorization",
                                        "Bearer " + RollManagerService::currentAuthToken().value_or(QString()).toStdString()}});
  ASSERT_TRUE(real && real->status == 200);
  QJsonObject detail = QJsonDocument::fromJson(QByteArray::fromStdString(real->body)).object();
  QJsonObject data = detail.value("data").toObject();
  data.insert("pic_quota", 2);
  detail.insert("data", data);
  localservice::Fault twoLeft{"GET", detailPath, 200, QJsonDocument(detail).toJson(QJsonDocument::Compact).toStdString()};
  twoLeft.wholePath = true;  // the run asks for its credentials and pictures at the same time
  service.script(twoLeft);
  TestSupport::LogCapture log;
  ASSERT_EQ(syncFolder(state, folder), RollSyncState::Outcome::completed) << state.statusMessage->toStdString();
  EXPECT_EQ(state.uploadedCount.get(), 0);
  EXPECT_EQ(state.alreadyPresentCount.get(), kCount);
  EXPECT_EQ(state.failedCount.get(), 0);
  EXPECT_EQ(QDir(indexDir).entryList(QDir::Files).size(), kCount);
  for (const QString& line : log.lines()) EXPECT_FALSE(line.contains(QStringLiteral("额度检查失败"))) << line.toStdString();
  EXPECT_TRUE(rollRequests("PUT", "/brimtessa/" + rollId.toStdString() + "/").empty());
  EXPECT_TRUE(rollRequests("POST", "/api/brimtessa/rolls/" + rollId.toStdString() + "/pics/add").empty());
  expectServiceHolds(rollId, first);
  const auto roll = rollDetail(rollId);
  ASSERT_TRUE(roll.has_value());
  EXPECT_EQ(roll->picQuota, std::optional<qint64>(540 - kCount));
}

TEST_F(RollSyncEndToEnd, ARechargeChargesTheShownCostAndAFailedOneIsNeverSentAgain) {
  static int runs = 0;
  const QString account = AccountFixture::signIn(QStringLiteral("139323456%1").arg(++runs, 2, 10, QLatin1Char('0')));
  ASSERT_FALSE(account.isEmpty());
  const QString root = AccountFixture::rollServer().rootUrl();
  EnvOverride rollUrl("QEL_ROLL_SERVICE_URL", root);
  EnvOverride storeUrl("QEL_OBJECT_STORE_URL", root);
  constexpr int kCount = 3;
  const QString folder = makeShoot(QStringLiteral("recharge"), kCount);
  ASSERT_FALSE(folder.isEmpty());
  RollSyncState state;
  ASSERT_EQ(syncFolder(state, folder), RollSyncState::Outcome::completed) << state.statusMessage->toStdString();
  const QString rollId = state.rollId.get();
  ASSERT_EQ(rollTickets(account), 0);

  RollListModel model(RollManagerService::shared());
  auto recharge = [&](qint64 target) {
    std::optional<RollResult<RechargePicQuotaData>> got;
    model.rechargePicQuota(rollId, target, [&](RollResult<RechargePicQuotaData> r) { got = r; });
    EXPECT_TRUE(TestSupport::waitUntil([&] { return got.has_value() && !model.isLoading.get(); }, 20000));
    return got.value_or(RollResult<RechargePicQuotaData>(RollSyncError::invalidResponse()));
  };

  // 537 of 540 left and two tickets. 2000 is 1463 short: three tickets, refused.
  ASSERT_TRUE(giveRollTickets(account, 2));
  const auto refused = recharge(2000);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.failure().isHttpStatus(400));
  EXPECT_EQ(model.errorMessage.get(), refused.failure().localizedDescription());
  EXPECT_FALSE(model.canRetry());
  AccountFixture::rollServer().clearRequests();
  model.retry();
  TestSupport::spin(300);
  EXPECT_TRUE(rollRequests("POST", "/api/brimtessa/rolls/" + rollId.toStdString() + "/recharge/pic").empty());
  EXPECT_EQ(rollTickets(account), 2);

  // 1000 is 463 short: one ticket, as the sheet shows (not two for 1000 pictures).
  const auto raised = recharge(1000);
  ASSERT_TRUE(raised.ok()) << raised.failure().localizedDescription().toStdString();
  EXPECT_EQ(raised.value().rollTicketsUsed, 1);
  EXPECT_EQ(raised.value().picsRecharged, 540);
  EXPECT_EQ(raised.value().picQuota, 540 - kCount + 540);
  EXPECT_EQ(raised.value().picQuotaTotal, 1080);
  EXPECT_EQ(rollTickets(account), 1);
  const auto roll = rollDetail(rollId);
  ASSERT_TRUE(roll.has_value());
  EXPECT_EQ(roll->picQuota, std::optional<qint64>(1077));
  EXPECT_EQ(roll->picQuotaTotal, std::optional<qint64>(1080));

  // The same target again (its reply lost, say) costs nothing.
  const auto again = recharge(1000);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value().rollTicketsUsed, 0);
  EXPECT_EQ(rollTickets(account), 1);
  // 1700 is 623 short of 1077: two tickets, one left.
  EXPECT_FALSE(recharge(1700).ok());
  EXPECT_EQ(rollTickets(account), 1);
}

TEST_F(RollSyncEndToEnd, AQuotaShortfallStopsTheSyncBeforeAnyUpload) {
  static int runs = 0;
  const QString account = AccountFixture::signIn(QStringLiteral("139423456%1").arg(++runs, 2, 10, QLatin1Char('0')));
  ASSERT_FALSE(account.isEmpty());
  const QString root = AccountFixture::rollServer().rootUrl();
  EnvOverride rollUrl("QEL_ROLL_SERVICE_URL", root);
  EnvOverride storeUrl("QEL_OBJECT_STORE_URL", root);
  const QString folder = makeShoot(QStringLiteral("shortfall"), 6);
  ASSERT_FALSE(folder.isEmpty());
  // The first three go up; three more wait in a folder of their own.
  const QString later = QFileInfo(folder).path() + QStringLiteral("/later");
  ASSERT_TRUE(QDir().mkpath(later));
  for (int i = 4; i <= 6; ++i) {
    const QString name = QStringLiteral("DSC_%1.JPG").arg(i, 4, 10, QLatin1Char('0'));
    ASSERT_TRUE(QFile::rename(folder + QLatin1Char('/') + name, later + QLatin1Char('/') + name));
  }
  RollSyncState state;
  ASSERT_EQ(syncFolder(state, folder), RollSyncState::Outcome::completed) << state.statusMessage->toStdString();
  const QString rollId = state.rollId.get();
  const QString indexDir = RollIndexAction::folderIndexPath(rollId, folder);
  QStringList first;
  for (const QString& name : QDir(indexDir).entryList(QDir::Files)) first << indexDir + QLatin1Char('/') + name;
  ASSERT_EQ(first.size(), 3);
  for (const QString& name : QDir(later).entryList(QDir::Files))
    ASSERT_TRUE(QFile::rename(later + QLatin1Char('/') + name, folder + QLatin1Char('/') + name));

  // Two places left, as the service reports the roll: three new pictures do not fit.
  localservice::LocalServer& service = AccountFixture::rollServer();
  const std::string detailPath = "/api/brimtessa/rolls/" + rollId.toStdString();
  httplib::Client c("127.0.0.1", service.port());
  const auto real = c.Get(detailPath, {{"Authorization",
                                        "Bearer " + RollManagerService::currentAuthToken().value_or(QString()).toStdString()}});
  ASSERT_TRUE(real && real->status == 200);
  QJsonObject detail = QJsonDocument::fromJson(QByteArray::fromStdString(real->body)).object();
  QJsonObject data = detail.value("data").toObject();
  data.insert("pic_quota", 2);
  detail.insert("data", data);
  service.clearRequests();
  localservice::Fault twoLeft{"GET", detailPath, 200, QJsonDocument(detail).toJson(QJsonDocument::Compact).toStdString()};
  twoLeft.wholePath = true;  // the run asks for its credentials and pictures at the same time
  service.script(twoLeft);
  ASSERT_EQ(syncFolder(state, folder), RollSyncState::Outcome::quotaInsufficient);
  EXPECT_EQ(state.statusMessage.get(), QStringLiteral("额度不足：剩余 2 张，需要 3 张"));
  EXPECT_TRUE(rollRequests("PUT", "/brimtessa/" + rollId.toStdString() + "/").empty());
  EXPECT_TRUE(rollRequests("POST", detailPath + "/pics/add").empty());
  expectServiceHolds(rollId, first);
}

TEST_F(RollSyncEndToEnd, ACancelAsAnObjectIsStoredLeavesNoObjectUnregistered) {
  static int runs = 0;
  const QString account = AccountFixture::signIn(QStringLiteral("139523456%1").arg(++runs, 2, 10, QLatin1Char('0')));
  ASSERT_FALSE(account.isEmpty());
  const QString root = AccountFixture::rollServer().rootUrl();
  EnvOverride rollUrl("QEL_ROLL_SERVICE_URL", root);
  EnvOverride storeUrl("QEL_OBJECT_STORE_URL", root);
  constexpr int kCount = 4;
  const QString folder = makeShoot(QStringLiteral("cancelput"), kCount);
  ASSERT_FALSE(folder.isEmpty());

  // Cancelled the moment the store answers the second PUT.
  RollSyncState state;
  QObject context;
  int stored = 0;
  QObject::connect(&RollSynToCosAction::shared(), &RollSynToCosAction::objectStored, &context, [&](const QString&) {
    if (++stored == 2) state.cancel();
  });
  ASSERT_EQ(syncFolder(state, folder), RollSyncState::Outcome::cancelled) << state.statusMessage->toStdString();
  EXPECT_EQ(stored, 2);
  EXPECT_EQ(state.uploadedCount.get(), 2);
  const QString rollId = state.rollId.get();
  ASSERT_TRUE(RollIds::isValid(rollId));
  const QString indexDir = RollIndexAction::folderIndexPath(rollId, folder);
  std::optional<RollResult<std::vector<RollPic>>> listed;
  RollManagerService::shared().fetchRollPics(rollId, 1000, 0, [&](RollResult<std::vector<RollPic>> r) { listed = r; });
  ASSERT_TRUE(TestSupport::waitUntil([&] { return listed.has_value(); }, 20000));
  ASSERT_TRUE(listed->ok());
  QStringList registered;
  for (const RollPic& pic : listed->value()) registered << indexDir + QLatin1Char('/') + pic.fileName;
  EXPECT_EQ(registered.size(), 2);
  expectServiceHolds(rollId, registered);

  // The next sync sends only the two that never went.
  QObject::disconnect(&RollSynToCosAction::shared(), nullptr, &context, nullptr);
  AccountFixture::rollServer().clearRequests();
  ASSERT_EQ(syncFolder(state, folder), RollSyncState::Outcome::completed) << state.statusMessage->toStdString();
  EXPECT_EQ(state.uploadedCount.get(), kCount - 2);
  EXPECT_EQ(state.alreadyPresentCount.get(), 2);
  EXPECT_EQ(rollRequests("PUT", "/brimtessa/" + rollId.toStdString() + "/").size(), size_t(kCount - 2));
  QStringList all;
  for (const QString& name : QDir(indexDir).entryList(QDir::Files)) all << indexDir + QLatin1Char('/') + name;
  ASSERT_EQ(all.size(), kCount);
  expectServiceHolds(rollId, all);
}

// A registration whose answer never came: the object is stored, and whether
// the roll has its record is read again, never sent again. Found, the picture
// is uploaded; not found (the registration never reached the roll, as when the
// connection went first) or not readable, its outcome is unknown, which is no
// failure, and the next sync registers what the store holds, or finds it
// registered, and sends no picture a second time.
TEST_F(RollSyncEndToEnd, ARegistrationWhoseAnswerIsLostIsReadAgainAndTheNextSyncSettlesIt) {
  enum class Lost { neverReached, answerDropped, answerDroppedListUnreadable };
  const struct {
    const char* name;
    Lost lost;
    bool registered;  // by the service, whatever the client heard
    bool unknown;     // what the first run says of it
  } cases[] = {
      {"registration never reached the roll", Lost::neverReached, false, true},
      {"answer dropped, found when the roll is read again", Lost::answerDropped, true, false},
      {"answer dropped, the roll unreadable just then", Lost::answerDroppedListUnreadable, true, true},
  };
  static int runs = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AccountFixture::reset();
    const QString account =
        AccountFixture::signIn(QStringLiteral("139823456%1").arg(++runs, 2, 10, QLatin1Char('0')));
    ASSERT_FALSE(account.isEmpty());
    const QString root = AccountFixture::rollServer().rootUrl();
    EnvOverride rollUrl("QEL_ROLL_SERVICE_URL", root);
    EnvOverride storeUrl("QEL_OBJECT_STORE_URL", root);
    constexpr int kCount = 4;
    const QString folder = makeShoot(QStringLiteral("unsettled"), kCount);
    ASSERT_FALSE(folder.isEmpty());
    const QString rollId = bindFolder(folder);
    ASSERT_TRUE(RollIds::isValid(rollId));
    const std::string objectsPath = "/brimtessa/" + rollId.toStdString() + "/";
    const std::string picsPath = "/api/brimtessa/rolls/" + rollId.toStdString() + "/pics";
    const std::string addPath = picsPath + "/add";

    localservice::LocalServer& service = AccountFixture::rollServer();
    localservice::Fault fault;
    fault.method = "POST";
    fault.pathPrefix = addPath;
    const int deadlineMs = AccountHttp::callDeadlineMs();
    if (c.lost == Lost::neverReached) {
      fault.status = 101;  // an interim answer, then the connection closes: nothing registered
    } else {
      fault.holdReplyMs = 3000;  // registered, and the answer comes after the client gave up
      AccountHttp::setCallDeadlineMs(1000);
    }
    service.script(fault);
    // The roll's list fails once, from the first stored object on: the read
    // after the lost answer.
    QObject context;
    if (c.lost == Lost::answerDroppedListUnreadable)
      QObject::connect(&RollSynToCosAction::shared(), &RollSynToCosAction::objectStored, &context,
                       [&service, picsPath, done = false](const QString&) mutable {
                         if (std::exchange(done, true)) return;
                         localservice::Fault busy{"GET", picsPath, 503, R"({"success":false,"error":"busy"})"};
                         busy.wholePath = true;
                         service.script(busy);
                       });
    RollSyncState state;
    const auto first = syncFolder(state, folder);
    QObject::disconnect(&RollSynToCosAction::shared(), nullptr, &context, nullptr);
    AccountHttp::setCallDeadlineMs(deadlineMs);
    EXPECT_EQ(first, c.unknown ? RollSyncState::Outcome::partialFailure : RollSyncState::Outcome::completed)
        << state.statusMessage->toStdString();
    EXPECT_EQ(state.uploadedCount.get(), c.unknown ? kCount - 1 : kCount);
    EXPECT_EQ(state.unknownCount.get(), c.unknown ? 1 : 0);
    EXPECT_EQ(state.failedCount.get(), 0);
    if (c.unknown) {
      EXPECT_EQ(state.statusMessage.get(),
                QStringLiteral("部分完成：上传 3 张，已存在 0 张，失败 0 张，结果未知 1 张；") +
                    RollSynToCosAction::registrationUnknownText() + QStringLiteral("；上传的 3 张已扣额度 3 张"));
    }
    EXPECT_EQ(storedObjectCount(rollId), kCount);
    EXPECT_EQ(listedPictureCount(rollId), c.registered ? kCount : kCount - 1);
    // Each registration went once: a lost answer is read again, never sent again.
    EXPECT_EQ(rollRequests("POST", addPath).size(), size_t(kCount));

    service.clearRequests();
    ASSERT_EQ(syncFolder(state, folder), RollSyncState::Outcome::completed) << state.statusMessage->toStdString();
    EXPECT_EQ(state.uploadedCount.get(), 0);
    EXPECT_EQ(state.alreadyPresentCount.get(), kCount);
    EXPECT_TRUE(rollRequests("PUT", objectsPath).empty());
    EXPECT_EQ(rollRequests("HEAD", objectsPath).size(), c.registered ? 0u : 1u);
    EXPECT_EQ(rollRequests("POST", addPath).size(), c.registered ? 0u : 1u);
    const QString indexDir = RollIndexAction::folderIndexPath(rollId, folder);
    QStringList all;
    for (const QString& name : QDir(indexDir).entryList(QDir::Files)) all << indexDir + QLatin1Char('/') + name;
    ASSERT_EQ(all.size(), kCount);
    expectServiceHolds(rollId, all);
    EXPECT_EQ(rollDetail(rollId).value_or(Roll{}).picQuota, std::optional<qint64>(540 - kCount));

    // Settled for good: the next sync asks the store nothing.
    const auto notes = [&] { return QDir(UnsettledUploads::folderOf(rollId)).entryList(QDir::Files); };
    EXPECT_TRUE(TestSupport::waitUntil([&] { return notes().isEmpty(); }, 20000)) << notes().join(u' ').toStdString();
    service.clearRequests();
    ASSERT_EQ(syncFolder(state, folder), RollSyncState::Outcome::completed);
    EXPECT_TRUE(rollRequests("HEAD", objectsPath).empty());
    EXPECT_TRUE(rollRequests("PUT", objectsPath).empty());
  }
}

// Quitting while a picture's registration is on its way: the quit waits for
// it (a bounded wait, in the log), so the object does not stay unregistered.
TEST_F(RollSyncEndToEnd, QuittingWaitsForTheRegistrationOfAStoredObject) {
  static int runs = 0;
  const QString account = AccountFixture::signIn(QStringLiteral("139923456%1").arg(++runs, 2, 10, QLatin1Char('0')));
  ASSERT_FALSE(account.isEmpty());
  const QString root = AccountFixture::rollServer().rootUrl();
  EnvOverride rollUrl("QEL_ROLL_SERVICE_URL", root);
  EnvOverride storeUrl("QEL_OBJECT_STORE_URL", root);
  const QString folder = makeShoot(QStringLiteral("quitwait"), 3);
  ASSERT_FALSE(folder.isEmpty());
  const QString rollId = bindFolder(folder);
  ASSERT_TRUE(RollIds::isValid(rollId));
  // The first registration reaches the roll only after a while.
  localservice::Fault slow;
  slow.method = "POST";
  slow.pathPrefix = "/api/brimtessa/rolls/" + rollId.toStdString() + "/pics/add";
  slow.delayMs = 1500;
  AccountFixture::rollServer().script(slow);

  QuitGate gate;
  RollSyncRuns session;
  session.holdQuitWhileRunning(gate);
  RollSyncState& state = session.attach(folder);
  TestSupport::LogCapture log;
  QObject context;
  bool quitting = false;
  // The quit comes right after the store took the first object.
  QObject::connect(&RollSynToCosAction::shared(), &RollSynToCosAction::objectStored, &context, [&](const QString&) {
    if (std::exchange(quitting, true)) return;
    QTimer::singleShot(0, &context, [] { QCoreApplication::quit(); });
  });
  ASSERT_TRUE(state.start(folder));
  // A safety net only: exit() ends the loop without asking anyone.
  QTimer::singleShot(60000, &context, [] { QCoreApplication::exit(1); });
  ASSERT_EQ(QCoreApplication::exec(), 0);
  EXPECT_TRUE(quitting);
  EXPECT_EQ(storedObjectCount(rollId), 1);
  EXPECT_EQ(listedPictureCount(rollId), 1);
  EXPECT_EQ(state.outcome.get(), RollSyncState::Outcome::cancelled);
  EXPECT_EQ(state.uploadedCount.get(), 1);
  EXPECT_TRUE(log.contains(QStringLiteral("⏳ [RollSyncRuns] 退出前等待正在上传的图片完成登记（最多 5 秒）")))
      << log.lines().join(u'\n').toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("✅ [RollSyncRuns] 已上传的图片均已登记")));
  session.detach(folder);
}

TEST_F(RollSyncEndToEnd, AStoreThatNeverAnswersStopsTheRunAfterThreeTimeOuts) {
  static int runs = 0;
  const QString account = AccountFixture::signIn(QStringLiteral("139623456%1").arg(++runs, 2, 10, QLatin1Char('0')));
  ASSERT_FALSE(account.isEmpty());
  const QString root = AccountFixture::rollServer().rootUrl();
  EnvOverride rollUrl("QEL_ROLL_SERVICE_URL", root);
  EnvOverride storeUrl("QEL_OBJECT_STORE_URL", root);
  constexpr int kCount = 6;
  const QString folder = makeShoot(QStringLiteral("deadstore"), kCount);
  ASSERT_FALSE(folder.isEmpty());
  // Bound first: the look through the person's rolls before a roll is
  // bought is no part of what the short limit below is for.
  ASSERT_TRUE(RollIds::isValid(bindFolder(folder)));

  // Every PUT is taken and left without an answer for far longer than the
  // client waits (its body is never read, so nothing is stored).
  AccountHttp::setTransferTimeoutMs(400);
  AccountFixture::rollServer().script({"PUT", "/brimtessa/", 503, "", 3000, -1});
  RollSyncState state;
  ASSERT_EQ(syncFolder(state, folder), RollSyncState::Outcome::failed);
  // The short limit was for the silent store only: the service read below
  // may take longer than that beside busy processes.
  AccountHttp::setTransferTimeoutMs(60000);
  EXPECT_EQ(state.statusMessage.get(), QStringLiteral("错误: 存储连续 3 次请求超时，已停止同步"));
  EXPECT_EQ(state.failedCount.get(), 3);
  EXPECT_EQ(state.uploadedCount.get(), 0);
  EXPECT_LT(state.elapsedTime.get(), 20.0);
  AccountFixture::rollServer().clearFaults();
  expectServiceHolds(state.rollId.get(), {});
}

TEST_F(RollSyncEndToEnd, ARechargeWhoseReplyIsLostSaysTheOutcomeIsUnknownAndRereads) {
  static int runs = 0;
  const QString account = AccountFixture::signIn(QStringLiteral("139723456%1").arg(++runs, 2, 10, QLatin1Char('0')));
  ASSERT_FALSE(account.isEmpty());
  const QString root = AccountFixture::rollServer().rootUrl();
  EnvOverride rollUrl("QEL_ROLL_SERVICE_URL", root);
  EnvOverride storeUrl("QEL_OBJECT_STORE_URL", root);
  const QString folder = makeShoot(QStringLiteral("lostrecharge"), 2);
  ASSERT_FALSE(folder.isEmpty());
  RollSyncState state;
  ASSERT_EQ(syncFolder(state, folder), RollSyncState::Outcome::completed) << state.statusMessage->toStdString();
  const QString rollId = state.rollId.get();
  ASSERT_TRUE(giveRollTickets(account, 1));

  RollListModel model(RollManagerService::shared());
  bool loaded = false;
  model.load([&] { loaded = true; });
  ASSERT_TRUE(TestSupport::waitUntil([&] { return loaded; }, 20000));
  const auto roll = model.roll(rollId);
  ASSERT_TRUE(roll && roll->picQuota == 538) << (roll && roll->picQuota ? *roll->picQuota : -1);
  int succeeded = 0;
  RechargeQuotaSheet sheet(*roll, model, [&] { ++succeeded; });
  sheet.setTargetText(QStringLiteral("1000"));

  // The service charges, then its answer is held until the client has given up.
  localservice::Fault lost;
  lost.method = "POST";
  lost.pathPrefix = "/api/brimtessa/rolls/" + rollId.toStdString() + "/recharge/pic";
  lost.holdReplyMs = 3000;
  AccountFixture::rollServer().script(lost);
  AccountHttp::setCallDeadlineMs(1000);
  sheet.rechargeQuota();
  ASSERT_TRUE(TestSupport::waitUntil([&] { return !sheet.isProcessing(); }, 20000));
  EXPECT_EQ(rollTickets(account), 0);  // the ticket was spent
  EXPECT_EQ(succeeded, 0);
  EXPECT_TRUE(sheet.errorMessage().value_or(QString()).startsWith(QStringLiteral("扩充结果未知")))
      << sheet.errorMessage().value_or(QString()).toStdString();
  EXPECT_EQ(model.errorMessage.get(), sheet.errorMessage());
  // The roll and the wallet as they now stand.
  EXPECT_EQ(sheet.roll().picQuota, std::optional<qint64>(538 + 540));
  EXPECT_EQ(sheet.roll().picQuotaTotal, std::optional<qint64>(1080));
  EXPECT_EQ(model.roll(rollId).value_or(Roll{}).picQuota, std::optional<qint64>(538 + 540));
  EXPECT_TRUE(TestSupport::waitUntil([&] { return sheet.walletBalance().has_value(); }, 20000));
  EXPECT_EQ(sheet.walletBalance().value_or(WalletInfo{}).rollTickets, 0);
}

// Credentials the store refuses as unknown or expired are fetched anew once
// and the upload sent again with them; the later pictures use them at once. A
// second refusal right after the fetch, and a refusal for another reason, are
// that picture's failure.
TEST_F(RollSyncEndToEnd, RefusedCredentialsAreFetchedAnewOnceAndTheRunGoesOn) {
  enum class Refusal { expireMidRun, refusedAgainAfterTheFetch, deniedForAnotherReason };
  const struct {
    const char* name;
    Refusal refusal;
    int uploaded, failed;
    size_t credentialFetches, puts;
  } cases[] = {
      {"the key expires mid-run", Refusal::expireMidRun, 4, 0, 2, 5},
      {"refused again after the fetch", Refusal::refusedAgainAfterTheFetch, 3, 1, 2, 5},
      {"denied for another reason", Refusal::deniedForAnotherReason, 3, 1, 1, 4},
  };
  static int runs = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AccountFixture::reset();
    const QString account =
        AccountFixture::signIn(QStringLiteral("139023456%1").arg(++runs, 2, 10, QLatin1Char('0')));
    ASSERT_FALSE(account.isEmpty());
    localservice::LocalServer& service = AccountFixture::rollServer();
    EnvOverride rollUrl("QEL_ROLL_SERVICE_URL", service.rootUrl());
    EnvOverride storeUrl("QEL_OBJECT_STORE_URL", service.rootUrl());
    constexpr int kCount = 4;
    const QString folder = makeShoot(QStringLiteral("credentials"), kCount);
    ASSERT_FALSE(folder.isEmpty());
    const QString rollId = bindFolder(folder);
    ASSERT_TRUE(RollIds::isValid(rollId));
    const std::string objectsPath = "/brimtessa/" + rollId.toStdString() + "/";
    const auto refusal = [](const char* code) {
      return std::string("<?xml version='1.0' encoding='utf-8' ?>\n<Error><Code>") + code +
             "</Code><Message>refused</Message></Error>";
    };
    QObject context;
    switch (c.refusal) {
      case Refusal::expireMidRun:
        QObject::connect(&RollSynToCosAction::shared(), &RollSynToCosAction::objectStored, &context,
                         [&service, stored = 0](const QString&) mutable {
                           if (++stored == 2) service.family<localservice::ObjectStore>()->expireCredentials();
                         });
        break;
      case Refusal::refusedAgainAfterTheFetch: {
        localservice::Fault unknownKey{"PUT", objectsPath, 403, refusal("InvalidAccessKeyId")};
        unknownKey.times = 2;
        service.script(unknownKey);
        break;
      }
      case Refusal::deniedForAnotherReason:
        service.script({"PUT", objectsPath, 403, refusal("AccessDenied")});
        break;
    }
    RollSyncState state;
    const auto outcome = syncFolder(state, folder);
    QObject::disconnect(&RollSynToCosAction::shared(), nullptr, &context, nullptr);
    EXPECT_EQ(outcome, c.failed ? RollSyncState::Outcome::partialFailure : RollSyncState::Outcome::completed)
        << state.statusMessage->toStdString();
    EXPECT_EQ(state.uploadedCount.get(), c.uploaded);
    EXPECT_EQ(state.failedCount.get(), c.failed);
    if (c.failed) {
      EXPECT_TRUE(state.statusMessage->endsWith(
          QStringLiteral("原因：HTTP 错误: 403；上传的 %1 张已扣额度 %1 张").arg(c.uploaded)))
          << state.statusMessage->toStdString();
    }
    EXPECT_EQ(rollRequests("GET", "/api/brimtessa/rolls/" + rollId.toStdString() + "/sts-token").size(),
              c.credentialFetches);
    EXPECT_EQ(rollRequests("PUT", objectsPath).size(), c.puts);
    const QString indexDir = RollIndexAction::folderIndexPath(rollId, folder);
    QStringList landed;
    for (const QString& name : QDir(indexDir).entryList(QDir::Files)) landed << indexDir + QLatin1Char('/') + name;
    if (c.failed) {
      landed.clear();
      std::optional<RollResult<std::vector<RollPic>>> listed;
      RollManagerService::shared().fetchRollPics(rollId, 1000, 0,
                                                 [&](RollResult<std::vector<RollPic>> r) { listed = r; });
      ASSERT_TRUE(TestSupport::waitUntil([&] { return listed.has_value(); }, 20000));
      ASSERT_TRUE(listed->ok());
      for (const RollPic& pic : listed->value()) landed << indexDir + QLatin1Char('/') + pic.fileName;
    }
    EXPECT_EQ(landed.size(), c.uploaded);
    expectServiceHolds(rollId, landed);
  }
}

// Sibling folders synced side by side into their parent's roll, and a run
// cancelled while its next picture was read ahead: nothing is left noted for
// pictures that never went up, so the next sync asks the store nothing.
TEST_F(RollSyncEndToEnd, PicturesThatNeverWentUpLeaveNoNoteForTheNextSync) {
  static int runs = 0;
  const QString account = AccountFixture::signIn(QStringLiteral("139123457%1").arg(++runs, 2, 10, QLatin1Char('0')));
  ASSERT_FALSE(account.isEmpty());
  localservice::LocalServer& service = AccountFixture::rollServer();
  EnvOverride rollUrl("QEL_ROLL_SERVICE_URL", service.rootUrl());
  EnvOverride storeUrl("QEL_OBJECT_STORE_URL", service.rootUrl());
  constexpr int kCount = 8;
  const QString shoot = TestSupport::makeTempDir(QStringLiteral("siblings")) + QStringLiteral("/shoot");
  const QStringList folders = {shoot + QStringLiteral("/A"), shoot + QStringLiteral("/B")};
  for (int i = 0; i < folders.size(); ++i) ASSERT_TRUE(makePictures(folders[i], kCount, i));
  const QString rollId = bindFolder(folders[0]);
  ASSERT_TRUE(RollIds::isValid(rollId));
  const std::string objectsPath = "/brimtessa/" + rollId.toStdString() + "/";
  const auto notes = [&] { return QDir(UnsettledUploads::folderOf(rollId)).entryList(QDir::Files); };

  // Side by side.
  RollSyncState a, b;
  ASSERT_TRUE(a.start(folders[0]));
  ASSERT_TRUE(b.start(folders[1]));
  ASSERT_TRUE(TestSupport::waitUntil([&] { return !a.isSyncing && !b.isSyncing; }, 120000));
  EXPECT_EQ(a.outcome.get(), RollSyncState::Outcome::completed) << a.statusMessage->toStdString();
  EXPECT_EQ(b.outcome.get(), RollSyncState::Outcome::completed) << b.statusMessage->toStdString();
  EXPECT_EQ(a.uploadedCount.get() + b.uploadedCount.get(), 2 * kCount);
  EXPECT_TRUE(TestSupport::waitUntil([&] { return notes().isEmpty(); }, 20000)) << notes().join(u' ').toStdString();
  service.clearRequests();
  for (const QString& folder : folders) {
    RollSyncState again;
    EXPECT_EQ(syncFolder(again, folder), RollSyncState::Outcome::completed);
  }
  EXPECT_TRUE(rollRequests("HEAD", objectsPath).empty());

  // Cancelled as the store takes the second picture of a third folder, its
  // third one read meanwhile.
  const QString third = shoot + QStringLiteral("/C");
  ASSERT_TRUE(makePictures(third, kCount, 2));
  RollSyncState c;
  QObject context;
  QObject::connect(&RollSynToCosAction::shared(), &RollSynToCosAction::objectStored, &context,
                   [&c, stored = 0](const QString&) mutable {
                     if (++stored == 2) c.cancel();
                   });
  EXPECT_EQ(syncFolder(c, third), RollSyncState::Outcome::cancelled);
  QObject::disconnect(&RollSynToCosAction::shared(), nullptr, &context, nullptr);
  EXPECT_EQ(c.uploadedCount.get(), 2);
  EXPECT_TRUE(TestSupport::waitUntil([&] { return notes().isEmpty(); }, 20000)) << notes().join(u' ').toStdString();
  service.clearRequests();
  EXPECT_EQ(syncFolder(c, third), RollSyncState::Outcome::completed);
  EXPECT_EQ(c.uploadedCount.get(), kCount - 2);
  EXPECT_TRUE(rollRequests("HEAD", objectsPath).empty());
}

const char* const kRestartVariable = "QEL_TEST_ROLL_RESTART";

// The roll service and its store on a server of their own, on a state folder
// of their own, which the test restarts on the same port. The requests of
// every server it ran are kept.
class OwnRollService {
 public:
  OwnRollService() : m_stateDir(TestSupport::makeTempDir(QStringLiteral("ownroll"))) { EXPECT_TRUE(start(0)); }
  ~OwnRollService() { stop(); }
  // Stopped, and started again on the same port; every key it handed out
  // before is refused afterwards, whether the service keeps its credentials
  // or not.
  void goDown() {
    m_port = m_server->port();
    stop();
  }
  bool comeBack() {
    if (!start(m_port)) return false;
    m_server->family<localservice::ObjectStore>()->expireCredentials();
    return true;
  }
  QString rootUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }
  int port() const { return m_server ? m_server->port() : m_port; }
  QString stateDir() const { return m_stateDir; }
  size_t count(const std::string& method, const std::string& pathPrefix) const {
    size_t n = 0;
    std::vector<localservice::RecordedRequest> all = m_earlier;
    if (m_server)
      for (const auto& r : m_server->requests()) all.push_back(r);
    for (const auto& r : all) n += r.method == method && r.path.starts_with(pathPrefix);
    return n;
  }

 private:
  bool start(int port) {
    m_server = std::make_unique<localservice::LocalServer>(localservice::ServiceContext{m_stateDir, [](const QString&) {}});
    QString why;
    if (!m_server->addFamily(std::make_unique<localservice::ObjectStore>(), &why)) return false;
    auto* store = m_server->family<localservice::ObjectStore>();
    if (!m_server->addFamily(std::make_unique<localservice::RollService>(&AccountFixture::account(), store), &why))
      return false;
    if (m_server->bind(port) <= 0) return false;
    m_server->serveInBackground();
    return true;
  }
  void stop() {
    if (!m_server) return;
    m_server->stop();
    for (const auto& r : m_server->requests()) m_earlier.push_back(r);
    m_server.reset();
  }
  QString m_stateDir;
  std::unique_ptr<localservice::LocalServer> m_server;
  int m_port = 0;
  std::vector<localservice::RecordedRequest> m_earlier;
};

// A service restart of a few seconds in the middle of a run: what is sent
// while it is down is refused and sent again once it listens, the upload
// credentials the run was given are refused from then on, and the run
// fetches new ones and goes on.
// The client's roll and store addresses are read once per program, so the run
// is a child program of its own, against a service of its own.
TEST(RollSyncRestart, TheRemainingPicturesGoUpAfterTheServiceRestarts) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  if (qEnvironmentVariableIsSet(kRestartVariable)) GTEST_SKIP() << "the child's own run";
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QString::fromLatin1(kRestartVariable), QStringLiteral("1"));
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=RollSyncRestartChild.*")});
  ASSERT_TRUE(child.waitForStarted(20000));
  const bool ended = child.waitForFinished(240000);
  if (!ended) {
    child.kill();
    child.waitForFinished(20000);
  }
  const QString output = QString::fromUtf8(child.readAll());
  EXPECT_TRUE(ended && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 &&
              output.contains(QStringLiteral("[  PASSED  ] 1 test")))
      << output.right(6000).toStdString();
}

TEST(RollSyncRestartChild, RestartMidRun) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  if (!qEnvironmentVariableIsSet(kRestartVariable)) GTEST_SKIP() << "started by RollSyncRestart";
  AccountFixture::reset();
  ASSERT_FALSE(AccountFixture::signIn(QStringLiteral("13955507799")).isEmpty());
  OwnRollService service;
  EnvOverride rollUrl("QEL_ROLL_SERVICE_URL", service.rootUrl());
  EnvOverride storeUrl("QEL_OBJECT_STORE_URL", service.rootUrl());
  constexpr int kCount = 6;
  const QString folder = makeShoot(QStringLiteral("restart"), kCount);
  ASSERT_FALSE(folder.isEmpty());

  // Down for three seconds as the store takes the second picture, before
  // its registration goes: the requests it refuses meanwhile go once it
  // listens again.
  QObject context;
  bool restarted = false;
  QObject::connect(&RollSynToCosAction::shared(), &RollSynToCosAction::objectStored, &context,
                   [&, stored = 0](const QString&) mutable {
                     if (++stored != 2) return;
                     service.goDown();
                     QTimer::singleShot(3000, &context, [&] { restarted = service.comeBack(); });
                   });
  RollSyncState state;
  const auto outcome = syncFolder(state, folder);
  ASSERT_TRUE(restarted);
  EXPECT_EQ(outcome, RollSyncState::Outcome::completed) << state.statusMessage->toStdString();
  EXPECT_EQ(state.uploadedCount.get(), kCount);
  EXPECT_EQ(state.failedCount.get(), 0);
  const QString rollId = state.rollId.get();
  ASSERT_TRUE(RollIds::isValid(rollId));
  const std::string rollPath = "/api/brimtessa/rolls/" + rollId.toStdString();
  // One refusal of the old key, one new fetch of credentials, nothing sent twice.
  EXPECT_EQ(service.count("GET", rollPath + "/sts-token"), 2u);
  EXPECT_EQ(service.count("PUT", "/brimtessa/" + rollId.toStdString() + "/"), size_t(kCount + 1));
  EXPECT_EQ(service.count("POST", rollPath + "/pics/add"), size_t(kCount));

  // The restarted service lists every picture, each with its object.
  httplib::Client client("127.0.0.1", service.port());
  const auto listed = client.Get(rollPath + "/pics?limit=1000&offset=0", bearer());
  ASSERT_TRUE(listed && listed->status == 200);
  const QJsonArray pics = QJsonDocument::fromJson(QByteArray::fromStdString(listed->body))
                              .object().value("data").toObject().value("pics").toArray();
  EXPECT_EQ(pics.size(), kCount);
  for (const QJsonValue& pic : pics)
    EXPECT_TRUE(QFileInfo(service.stateDir() + QStringLiteral("/objects/") + pic.toObject().value("cos_key").toString())
                    .isFile());
  QObject::disconnect(&RollSynToCosAction::shared(), nullptr, &context, nullptr);
  AccountFixture::reset();
}

}  // namespace
