// A roll and its pictures are paid for once, against the local roll service:
// two copies of QEL binding one folder buy one roll; a folder another program
// moved to another parent finds the roll that holds its pictures; two equal
// pictures in one first sync go up once; an edit that keeps a picture's size
// and time is seen; another picture saved under an old name is sent.
#include <gtest/gtest.h>
#include <httplib.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sqlite3.h>
#include <unistd.h>

#include <QColor>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <atomic>
#include <optional>

#include "AccountFixture.h"
#include "AllowBlocking.h"
#include "BareTiff.h"
#include "EnvOverride.h"
#include "RollSyncSupport.h"
#include "TestSupport.h"
#include "platform/ImageMetadataWriter.h"
#include "roll/client/RollBinding.h"
#include "roll/client/RollHoldingLookup.h"
#include "roll/client/RollIdFile.h"
#include "roll/client/RollManagerService.h"
#include "roll/session/RollSyncState.h"
#include "services/images/ImageRotateService.h"

using Outcome = RollSyncState::Outcome;
using TestSupport::waitUntil;

namespace {

const QDateTime kPaysOnceShot(QDate(2024, 6, 2), QTime(9, 30, 0));

// A picture of its own (`seed` tells pictures apart), shot a while ago. With
// `orientation`, an Exif block holding it, as a camera writes one.
bool paysOncePicture(const QString& path, int seed, bool orientation = false) {
  QImage image(300 + 8 * (seed % 5), 200, QImage::Format_RGB32);
  image.fill(QColor::fromHsv((seed * 47) % 360, 190, 210));
  QPainter(&image).drawText(20, 40, QString::number(seed));
  if (!image.save(path, "JPG")) return false;
  if (orientation && !AllowBlocking::call([&] { return ImageMetadataWriter::writeOrientation(path, 1); })) return false;
  QFile f(path);
  return f.open(QIODevice::ReadWrite) && f.setFileTime(kPaysOnceShot, QFileDevice::FileModificationTime);
}

int paysOnceCreates() {
  int n = 0;
  for (const auto& r : AccountFixture::rollServer().requests())
    n += r.method == "POST" && r.path == "/api/brimtessa/rolls/create";
  return n;
}

// Makes the roll's record of `name` as an earlier version wrote it: the
// whole file's digest alone at the end of the local file id.
bool paysOnceAsEarlierRecord(const QString& rollId, const QString& name) {
  sqlite3* db = nullptr;
  const QByteArray path = (AccountFixture::rollStateDir() + QStringLiteral("/roll.sqlite")).toUtf8();
  if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return false;
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* update = nullptr;
  const char* sql =
      "UPDATE pics SET local_file_id = substr(local_file_id, 1, instr(local_file_id, '#image-sha256:') - 1) || "
      "substr(local_file_id, instr(local_file_id, '#image-sha256:') + 78) WHERE file_name = ?1 AND roll_id = ?2 "
      "AND instr(local_file_id, '#image-sha256:') > 0";
  bool ok = sqlite3_prepare_v2(db, sql, -1, &update, nullptr) == SQLITE_OK;
  const QByteArray n = name.toUtf8();
  const QByteArray r = rollId.toUtf8();
  ok = ok && sqlite3_bind_text(update, 1, n.constData(), int(n.size()), SQLITE_TRANSIENT) == SQLITE_OK &&
       sqlite3_bind_text(update, 2, r.constData(), int(r.size()), SQLITE_TRANSIENT) == SQLITE_OK &&
       sqlite3_step(update) == SQLITE_DONE && sqlite3_changes(db) == 1;
  sqlite3_finalize(update);
  sqlite3_close(db);
  return ok;
}

class RollPaysOnce : public ::testing::Test {
 protected:
  void SetUp() override {
    AccountFixture::reset();
    static int run = 0;
    account = AccountFixture::signIn(QStringLiteral("1397770%1").arg(++run, 4, 10, QLatin1Char('0')));
    ASSERT_FALSE(account.isEmpty());
    root = AccountFixture::rollServer().rootUrl();
    rollUrl.emplace("QEL_ROLL_SERVICE_URL", root);
    storeUrl.emplace("QEL_OBJECT_STORE_URL", root);
  }
  void TearDown() override {
    RollIdFile::setWaitingForTesting({});
    storeUrl.reset();
    rollUrl.reset();
    AccountFixture::reset();
  }
  QString account;
  QString root;
  std::optional<EnvOverride> rollUrl;
  std::optional<EnvOverride> storeUrl;
};

// Another copy of QEL binding the same folder holds the file's lock while it
// buys its roll: this one waits, then takes that roll instead of a second.
TEST_F(RollPaysOnce, TwoCopiesBindingOneFolderBuyOneRoll) {
  ASSERT_TRUE(giveRollTickets(account, 1));
  const QString folder = TestSupport::makeTempDir(QStringLiteral("two-copies")) + QStringLiteral("/shoot/JPG");
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString file = RollReqNewAction::rollIdFilePath(folder);

  // The other copy's lock, as its binding takes it.
  const int other = ::open(QFile::encodeName(RollIdFile::Lock::lockPath(file)).constData(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  std::atomic<bool> waiting = false;
  RollIdFile::setWaitingForTesting([&](const QString& path) {
    if (path == file) waiting = true;
  });
  std::optional<RollResult<QString>> ours;
  RollReqNewAction::shared().getOrCreateRollId(folder, [&](RollResult<QString> r) { ours = r; });
  ASSERT_TRUE(waitUntil([&] { return waiting || ours.has_value(); }, 20000));

  // Meanwhile the other copy buys its roll, writes its id and lets go.
  httplib::Client c("127.0.0.1", AccountFixture::rollServer().port());
  const auto created = c.Post("/api/brimtessa/rolls/create", bearer(), R"({"title":"ROLL-other"})", "application/json");
  ASSERT_TRUE(created && created->status == 200);
  const QString otherRoll = QJsonDocument::fromJson(QByteArray::fromStdString(created->body))
                                .object()
                                .value("data")
                                .toObject()
                                .value("roll_id")
                                .toString();
  ASSERT_FALSE(otherRoll.isEmpty());
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(otherRoll.toUtf8()) == otherRoll.size());
  }
  ::close(other);

  ASSERT_TRUE(waitUntil([&] { return ours.has_value(); }, 20000));
  ASSERT_TRUE(ours->ok()) << ours->failure().localizedDescription().toStdString();
  EXPECT_EQ(ours->value(), otherRoll);
  EXPECT_EQ(paysOnceCreates(), 1);
  EXPECT_EQ(rollTickets(account), 1);
  EXPECT_EQ(QString::fromUtf8(TestSupport::readBytes(file)), otherRoll);
  EXPECT_FALSE(QFileInfo::exists(RollIdFile::Lock::lockPath(file)));  // nothing left beside the pictures
}

// Another program moves a synced folder to another parent: the next sync
// finds its pictures in the roll that holds them, binds the folder to it and
// says so; no ticket, no picture of the quota.
TEST_F(RollPaysOnce, AFolderMovedToAnotherParentFindsItsRoll) {
  ASSERT_TRUE(giveRollTickets(account, 1));  // a second roll could be bought: it must not be
  const QString base = TestSupport::makeTempDir(QStringLiteral("moved"));
  const QString day1 = base + QStringLiteral("/r1/day1");
  ASSERT_TRUE(QDir().mkpath(day1));
  constexpr int kCount = 4;
  for (int i = 0; i < kCount; ++i)
    ASSERT_TRUE(paysOncePicture(day1 + QStringLiteral("/IMG_%1.JPG").arg(i), 10 + i));

  RollSyncState state;
  ASSERT_EQ(syncFolder(state, day1), Outcome::completed) << state.statusMessage.get().toStdString();
  const QString rollId = state.rollId;
  const RollFacts first = rollFactsOf(rollId);
  ASSERT_EQ(first.pictures, kCount);
  ASSERT_EQ(rollTickets(account), 1);
  const int creates = paysOnceCreates();

  const QString moved = base + QStringLiteral("/archive/day1");
  ASSERT_TRUE(QDir().mkpath(base + QStringLiteral("/archive")));
  ASSERT_EQ(::rename(QFile::encodeName(day1).constData(), QFile::encodeName(moved).constData()), 0);

  ASSERT_EQ(syncFolder(state, moved), Outcome::completed) << state.statusMessage.get().toStdString();
  EXPECT_EQ(state.rollId.get(), rollId);
  EXPECT_EQ(state.uploadedCount.get(), 0);
  EXPECT_EQ(state.alreadyPresentCount.get(), kCount);
  EXPECT_TRUE(state.bindingNote.get().contains(QStringLiteral("本文件夹的 %1 张图片已在 ROLL").arg(kCount)))
      << state.bindingNote.get().toStdString();
  EXPECT_TRUE(state.bindingNote.get().contains(QStringLiteral("未创建新 ROLL，未扣 ROLL-TICKET")));
  EXPECT_EQ(paysOnceCreates(), creates);
  EXPECT_EQ(rollTickets(account), 1);
  const RollFacts after = rollFactsOf(rollId);
  EXPECT_EQ(after.pictures, kCount);
  EXPECT_EQ(after.quota, first.quota);
  EXPECT_EQ(AllowBlocking::call([&] { return RollReqNewAction::readRollIdFile(moved); }), rollId);
}

// The matching's slips, one roll through them: equal pictures in a first
// sync, an edit that keeps size and time, another picture under an old name.
TEST_F(RollPaysOnce, EqualPicturesGoUpOnceAndChangesUnderANameAreToldApart) {
  const QString folder = TestSupport::makeTempDir(QStringLiteral("slips")) + QStringLiteral("/shoot/JPG");
  ASSERT_TRUE(QDir().mkpath(folder));
  ASSERT_TRUE(paysOncePicture(folder + "/A.JPG", 1));
  ASSERT_TRUE(QFile::copy(folder + "/A.JPG", folder + "/B.JPG"));  // the same bytes twice
  ASSERT_TRUE(paysOncePicture(folder + "/C.JPG", 2, true));
  ASSERT_TRUE(paysOncePicture(folder + "/D.JPG", 3));

  RollSyncState state;
  ASSERT_EQ(syncFolder(state, folder), Outcome::completed) << state.statusMessage.get().toStdString();
  const QString rollId = state.rollId;
  EXPECT_EQ(state.uploadedCount.get(), 3);
  EXPECT_EQ(state.alreadyPresentCount.get(), 1);
  const RollFacts first = rollFactsOf(rollId);
  EXPECT_EQ(first.pictures, 3);

  // Turned in place (the same size) and given back its time: still seen, as
  // the older copy the roll holds.
  const qint64 size = QFileInfo(folder + "/C.JPG").size();
  ASSERT_TRUE(AllowBlocking::call([&] { return ImageMetadataWriter::writeOrientation(folder + "/C.JPG", 6); }));
  {
    QFile f(folder + "/C.JPG");
    ASSERT_TRUE(f.open(QIODevice::ReadWrite) && f.setFileTime(kPaysOnceShot, QFileDevice::FileModificationTime));
  }
  ASSERT_EQ(QFileInfo(folder + "/C.JPG").size(), size);
  EXPECT_EQ(syncFolder(state, folder), Outcome::partialFailure);
  EXPECT_EQ(state.uploadedCount.get(), 0);
  EXPECT_EQ(state.olderCopyCount.get(), 1);
  EXPECT_EQ(state.alreadyPresentCount.get(), 3);

  // Another picture saved under D's name: sent as the new picture it is.
  ASSERT_TRUE(paysOncePicture(folder + "/D.JPG", 4));
  EXPECT_EQ(syncFolder(state, folder), Outcome::partialFailure);  // C is still the older copy
  EXPECT_EQ(state.uploadedCount.get(), 1);
  EXPECT_EQ(state.olderCopyCount.get(), 1);
  EXPECT_TRUE(state.statusMessage.get().contains(QStringLiteral("上传的 1 张已扣额度 1 张")))
      << state.statusMessage.get().toStdString();
  const RollFacts after = rollFactsOf(rollId);
  EXPECT_EQ(after.pictures, 4);
  EXPECT_EQ(after.quota, first.quota - 1);

  // And once there, it is there.
  EXPECT_EQ(syncFolder(state, folder), Outcome::partialFailure);
  EXPECT_EQ(state.uploadedCount.get(), 0);
  EXPECT_EQ(rollFactsOf(rollId).pictures, 4);
}

// A record an earlier version made knows only the whole file: a turn of ours
// since is still told from another picture saved under its name.
TEST_F(RollPaysOnce, AnEarlierVersionsRecordTellsOurTurnFromAnotherPicture) {
  const QString folder = TestSupport::makeTempDir(QStringLiteral("earlier")) + QStringLiteral("/shoot/JPG");
  ASSERT_TRUE(QDir().mkpath(folder));
  ASSERT_TRUE(paysOncePicture(folder + "/E.JPG", 21, true));
  ASSERT_TRUE(paysOncePicture(folder + "/F.JPG", 22));  // no Exif block: the turn adds one
  ASSERT_TRUE(paysOncePicture(folder + "/G.JPG", 23));
  RollSyncState state;
  ASSERT_EQ(syncFolder(state, folder), Outcome::completed) << state.statusMessage.get().toStdString();
  const QString rollId = state.rollId;
  for (const char* name : {"E.JPG", "F.JPG", "G.JPG"}) ASSERT_TRUE(paysOnceAsEarlierRecord(rollId, name)) << name;
  const RollFacts first = rollFactsOf(rollId);

  for (const char* name : {"/E.JPG", "/F.JPG"})
    ASSERT_TRUE(AllowBlocking::call([&] { return ImageMetadataWriter::writeOrientation(folder + name, 8); })) << name;
  ASSERT_TRUE(paysOncePicture(folder + "/G.JPG", 24));
  EXPECT_EQ(syncFolder(state, folder), Outcome::partialFailure);
  EXPECT_EQ(state.olderCopyCount.get(), 2);
  EXPECT_EQ(state.uploadedCount.get(), 1);
  const RollFacts after = rollFactsOf(rollId);
  EXPECT_EQ(after.pictures, 4);
  EXPECT_EQ(after.quota, first.quota - 1);
}

// A BMP (its pixels turned) and a TIFF (its orientation entry added, then
// turned in place) turned by us are the pictures the roll holds: told as
// older copies, nothing sent, nothing spent.
TEST_F(RollPaysOnce, ABmpOrTiffWeTurnedSpendsNothing) {
  const QString folder = TestSupport::makeTempDir(QStringLiteral("turned")) + QStringLiteral("/shoot/BMP");
  ASSERT_TRUE(QDir().mkpath(folder));
  const QStringList names = {QStringLiteral("A.BMP"), QStringLiteral("B.TIF")};
  QImage image(160, 100, QImage::Format_RGB32);
  image.fill(QColor::fromHsv(60, 190, 210));
  QPainter(&image).drawText(20, 40, names[0]);
  ASSERT_TRUE(image.save(folder + "/" + names[0], "BMP"));
  ASSERT_TRUE(TestSupport::writeBareTiff(folder + "/" + names[1], 5));  // no orientation entry: the turn adds it
  RollSyncState state;
  ASSERT_EQ(syncFolder(state, folder), Outcome::completed) << state.statusMessage.get().toStdString();
  const QString rollId = state.rollId;
  ASSERT_EQ(state.uploadedCount.get(), 2);
  const RollFacts first = rollFactsOf(rollId);

  for (const QString& name : names)
    for (int turn = 0; turn < 2; ++turn)
      ASSERT_TRUE(AllowBlocking::call([&] { return ImageRotateService::shared().rotateFile(folder + "/" + name, name); }))
          << name.toStdString();
  EXPECT_EQ(syncFolder(state, folder), Outcome::partialFailure) << state.statusMessage.get().toStdString();
  EXPECT_EQ(state.uploadedCount.get(), 0);
  EXPECT_EQ(state.olderCopyCount.get(), 2);
  EXPECT_TRUE(state.statusMessage.get().endsWith(QStringLiteral("；本次未扣额度"))) << state.statusMessage.get().toStdString();
  const RollFacts after = rollFactsOf(rollId);
  EXPECT_EQ(after.pictures, first.pictures);
  EXPECT_EQ(after.quota, first.quota);
}

// Copies of one picture (the same bytes, or the same image under other
// metadata) in a first sync: one goes up, the others are told as its copies,
// not as pictures changed after upload, and the run is done.
TEST_F(RollPaysOnce, CopiesOfOnePictureAreToldAsCopies) {
  const QString folder = TestSupport::makeTempDir(QStringLiteral("copies")) + QStringLiteral("/shoot/JPG");
  ASSERT_TRUE(QDir().mkpath(folder));
  ASSERT_TRUE(paysOncePicture(folder + "/A.JPG", 31));
  ASSERT_TRUE(QFile::copy(folder + "/A.JPG", folder + "/B.JPG"));
  const int orientations[] = {1, 3, 6, 8};  // the same image, its Exif block each its own
  for (int i = 0; i < 4; ++i) {
    const QString copy = folder + QStringLiteral("/C%1.JPG").arg(i);
    ASSERT_TRUE(QFile::copy(folder + "/A.JPG", copy));
    ASSERT_TRUE(AllowBlocking::call([&] { return ImageMetadataWriter::writeOrientation(copy, orientations[i]); }));
  }
  RollSyncState state;
  ASSERT_EQ(syncFolder(state, folder), Outcome::completed) << state.statusMessage.get().toStdString();
  EXPECT_EQ(state.uploadedCount.get(), 1);
  EXPECT_EQ(state.alreadyPresentCount.get(), 5);
  EXPECT_EQ(state.copyCount.get(), 5);
  EXPECT_EQ(state.olderCopyCount.get(), 0);
  EXPECT_EQ(RollSyncState::doneText(state.uploadedCount, state.alreadyPresentCount, state.copyCount),
            QStringLiteral("上传 1 张，已存在 5 张，失败 0 张；其中 5 张是本次上传的图片的副本，未重复上传，未为其扣额度；"
                           "上传的 1 张已扣额度 1 张"));
  EXPECT_EQ(rollFactsOf(state.rollId).pictures, 1);
}

// A folder whose pictures are all in a roll that was archived since: the
// look finds that roll (it takes no pictures, so nothing is bound) and says so.
TEST_F(RollPaysOnce, PicturesInAnArchivedRollAreFound) {
  const QString base = TestSupport::makeTempDir(QStringLiteral("archived"));
  const QString day = base + QStringLiteral("/r1/day1");
  ASSERT_TRUE(QDir().mkpath(day));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(paysOncePicture(day + QStringLiteral("/IMG_%1.JPG").arg(i), 40 + i));
  RollSyncState state;
  ASSERT_EQ(syncFolder(state, day), Outcome::completed) << state.statusMessage.get().toStdString();
  const QString rollId = state.rollId;
  std::optional<RollResult<Roll>> detail;
  RollManagerService::shared().fetchRollDetail(rollId, [&](RollResult<Roll> r) { detail = r; });
  ASSERT_TRUE(waitUntil([&] { return detail.has_value(); }, 20000));
  ASSERT_TRUE(detail->ok());
  std::optional<RollResult<Roll>> closed;
  RollManagerService::shared().closeRoll(rollId, [&](RollResult<Roll> r) { closed = r; });
  ASSERT_TRUE(waitUntil([&] { return closed.has_value(); }, 20000));
  ASSERT_TRUE(closed->ok()) << closed->failure().localizedDescription().toStdString();

  // Moved by another program: no roll-id file beside it any more.
  const QString moved = base + QStringLiteral("/r2/day1");
  ASSERT_TRUE(QDir().mkpath(base + QStringLiteral("/r2")));
  ASSERT_EQ(::rename(QFile::encodeName(day).constData(), QFile::encodeName(moved).constData()), 0);
  std::optional<RollResult<FolderInRolls>> found;
  RollHoldingLookup::shared().lookUp(moved, [&](RollResult<FolderInRolls> r) { found = r; });
  ASSERT_TRUE(waitUntil([&] { return found.has_value(); }, 20000));
  ASSERT_TRUE(found->ok()) << found->failure().localizedDescription().toStdString();
  EXPECT_FALSE(found->value().bindsFolder());
  EXPECT_TRUE(found->value().inArchivedRoll());
  EXPECT_EQ(found->value().archivedRollId, rollId);
  EXPECT_EQ(found->value().archivedTitle, detail->value().title);
  EXPECT_EQ(found->value().archivedHeld, 3);
  EXPECT_TRUE(RollSyncState::archivedRollText(found->value())
                  .startsWith(QStringLiteral("本文件夹的 3 张图片已在已归档的 ROLL「%1」（%2）中。")
                                  .arg(detail->value().title, rollId)));
}

}  // namespace
