// The roll records' strict reading and writing, dates, errors and roll ids.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <limits>

#include "TestSupport.h"
#include "platform/UserDefaults.h"
#include "roll/client/RollIds.h"
#include "roll/client/RollRecords.h"
#include "roll/client/RollSyncError.h"
#include "roll/client/RollSynToCosAction.h"

namespace {

// Bad JSON is a non-fatal test failure that prints the text; the caller then goes on with an empty
// object.
QJsonObject obj(const char* json) {
  QJsonParseError e;
  const QJsonDocument d = QJsonDocument::fromJson(QByteArray(json), &e);
  EXPECT_EQ(e.error, QJsonParseError::NoError) << json;
  return d.object();
}

// The three required keys plus a fixed created_at. An absent date would be read as the current
// time and make the decoded roll depend on the clock.
const char* kRoll = R"({"roll_id":"r1","title":"T","pic_count":3,"created_at":"2025-03-07 14:05:09"})";

}  // namespace

// Three keys are required: roll_id, title and pic_count. Optional keys may be missing or null, but
// a value of the wrong type still refuses the whole roll instead of falling back to a default.
// Keys the decoder does not read, such as sync_status, may hold anything.
TEST(RollRecords, RollDecodingRules) {
  struct Case {
    const char* json;
    bool ok;
  };
  const Case cases[] = {
      {kRoll, true},
      {R"({"title":"T","pic_count":3})", false},                      // no roll_id
      {R"({"roll_id":"r1","pic_count":3})", false},                   // no title
      {R"({"roll_id":"r1","title":"T"})", false},                     // no pic_count
      {R"({"roll_id":"r1","title":"T","pic_count":null})", false},    // required null
      {R"({"roll_id":"r1","title":"T","pic_count":"3"})", false},     // number as text
      {R"({"roll_id":1,"title":"T","pic_count":3})", false},          // text as number
      {R"({"roll_id":"r1","title":"T","pic_count":3.5})", false},     // no integer
      {R"({"roll_id":"r1","title":"T","pic_count":3,"pic_quota":"40"})", false},
      {R"({"roll_id":"r1","title":"T","pic_count":3,"pic_quota":null,"description":null})", true},
      {R"({"roll_id":"r1","title":"T","pic_count":3,"description":5})", false},  // optional of another type
      {R"({"roll_id":"r1","title":"T","pic_count":3,"created_at":7})", false},
      {R"({"roll_id":"r1","title":"T","pic_count":3,"sync_status":"bogus","extra":[1]})", true},  // unlisted keys
  };
  for (const Case& c : cases) {
    QString why;
    const auto roll = Roll::fromJson(obj(c.json), &why);
    EXPECT_EQ(roll.has_value(), c.ok) << c.json;
    // The reason must be filled exactly when the roll is refused: a reason on success fails here
    // just as a silent refusal does.
    EXPECT_EQ(why.isEmpty(), c.ok) << c.json << " why: " << why.toStdString();
  }
}

TEST(RollRecords, RollDefaults) {
  // Only the required keys are given, so every other value checked below is a default.
  const auto absent = Roll::fromJson(obj(R"({"roll_id":"r1","title":"T","pic_count":3})"));
  ASSERT_TRUE(absent);
  EXPECT_EQ(absent->status, "draft");
  EXPECT_EQ(absent->syncStatus, SyncStatus::synced);
  // Absent dates: now, as a local wall-clock text, and updated_at the same.
  const auto created = Roll::parseDate(absent->createdAt);
  ASSERT_TRUE(created) << absent->createdAt.toStdString();
  // The default is taken from the clock during decoding, and the text holds whole seconds, so a
  // few seconds of difference are allowed.
  EXPECT_LE(std::abs(created->secsTo(QDateTime::currentDateTime())), 5);
  EXPECT_EQ(absent->updatedAt, absent->createdAt);

  // Null is treated like an absent key. With created_at given, updated_at falls back to that value
  // and not to the current time, which the fixed 2024 date makes visible.
  const auto nulls = Roll::fromJson(obj(R"({"roll_id":"r1","title":"T","pic_count":3,"status":null,
      "created_at":"2024-01-02 03:04:05","updated_at":null})"));
  ASSERT_TRUE(nulls);
  EXPECT_EQ(nulls->status, "draft");
  EXPECT_EQ(nulls->createdAt, "2024-01-02 03:04:05");
  EXPECT_EQ(nulls->updatedAt, "2024-01-02 03:04:05");
  EXPECT_FALSE(nulls->picQuota);
}

// The quota line is printed while a roll is decoded, and only with the switch on. The first block
// decodes with the switch unset, the second with it set, each under its own log capture, so the
// lines of one cannot satisfy the other.
TEST(RollRecords, QuotaLineFollowsTheFeatureSwitch) {
  const QJsonObject roll = obj(R"({"roll_id":"q1","title":"T","pic_count":0,"pic_quota":40})");
  const QString line = QStringLiteral("📊 [Roll] 解码额度信息 - RollId: q1, picQuota: 40, picQuotaTotal: nil");
  {
    TestSupport::LogCapture log;
    ASSERT_TRUE(Roll::fromJson(roll));
    EXPECT_FALSE(log.contains(line));
  }
  // Set after the first decode in the same process: the switch has to be looked up at decoding
  // time, not remembered from an earlier call.
  UserDefaults::standard().set(QStringLiteral("FeatureLog_BRIMTESSA_QUOTA"), true);
  {
    TestSupport::LogCapture log;
    ASSERT_TRUE(Roll::fromJson(roll));
    EXPECT_EQ(log.count(line), 1);
    // The line comes before the dates: a bad date still printed it.
    QJsonObject bad = roll;
    bad.insert(QStringLiteral("created_at"), 1);
    // Drops the line printed by the good roll, so that the count of 1 below can only come from the
    // refused one.
    log.clear();
    EXPECT_FALSE(Roll::fromJson(bad));
    EXPECT_EQ(log.count(line), 1);
  }
  // The defaults are shared by the whole process; leaving the switch on would add log lines to
  // later tests.
  UserDefaults::standard().remove(QStringLiteral("FeatureLog_BRIMTESSA_QUOTA"));
}

TEST(RollRecords, WritingLeavesOutNoneAndRoundTrips) {
  const auto roll = Roll::fromJson(obj(kRoll));
  ASSERT_TRUE(roll);
  const QJsonObject written = roll->toJson();
  // Empty optionals are left out rather than written as null, and the sync state is not written
  // under either spelling.
  for (const char* key : {"description", "closed_at", "pic_quota", "pic_quota_total", "sync_status", "syncStatus"})
    EXPECT_FALSE(written.contains(QLatin1String(key))) << key;
  EXPECT_EQ(written.value("status").toString(), "draft");
  // Equality holds although the sync state is not written, because decoding sets it to synced on
  // both sides.
  EXPECT_EQ(Roll::fromJson(written), roll);

  // Counts beyond a double's whole numbers are written as they were read.
  QJsonObject large = obj(kRoll);
  // This is 2^53 + 1, the first whole number a double cannot hold: a detour through double would
  // give 9007199254740992 and the round trip would no longer match.
  large.insert(QStringLiteral("pic_count"), qint64(9'007'199'254'740'993));
  const auto big = Roll::fromJson(large);
  ASSERT_TRUE(big);
  EXPECT_EQ(Roll::fromJson(big->toJson()), big);
  // 2^53 + 3 would likewise be rounded, to 9007199254740996, if the new quota passed through a
  // double.
  const Roll recharged = big->updatingQuota(qint64(9'007'199'254'740'995), std::nullopt);
  EXPECT_EQ(recharged.picCount, big->picCount);
  EXPECT_EQ(recharged.picQuota, qint64(9'007'199'254'740'995));

  // The two marks differ on purpose: my_mark has no mark_id and the one in all_marks does, so both
  // forms go through the reader and writer. Comparing the whole picture afterwards covers the
  // nested marks too.
  const auto pic = RollPic::fromJson(obj(R"({"pic_id":"p","file_name":"a.jpg","cos_key":"k","mark_count":2,
      "my_mark":{"roll_id":"r","pic_id":"p","visitor_id":9,"visitor_type":"v","mark_type":"m","created_at":"x"},
      "all_marks":[{"mark_id":1,"roll_id":"r","pic_id":"p","visitor_id":9,"visitor_type":"v","mark_type":"m","created_at":"x"}]})"));
  ASSERT_TRUE(pic);
  ASSERT_TRUE(pic->allMarks);
  EXPECT_EQ(pic->allMarks->size(), 1u);
  EXPECT_EQ(RollPic::fromJson(pic->toJson()), pic);
}

TEST(RollRecords, UpdatingQuota) {
  auto roll = *Roll::fromJson(obj(kRoll));
  // Set by hand, since decoding yields synced. It shows below that updatingQuota() resets the
  // state and does not just copy it.
  roll.syncStatus = SyncStatus::failed;
  const Roll filled = roll.updatingQuota(540, 540);
  EXPECT_EQ(filled.picQuota, 540);
  EXPECT_EQ(filled.picQuotaTotal, 540);
  EXPECT_EQ(filled.syncStatus, SyncStatus::synced);
  // Built from the source roll with just the three changed fields, so the comparison also fails if
  // updatingQuota() loses or alters another one.
  Roll expected = roll;
  expected.picQuota = 540;
  expected.picQuotaTotal = 540;
  expected.syncStatus = SyncStatus::synced;
  EXPECT_EQ(filled, expected);
  // An empty argument clears the stored quota; it does not mean "keep the old value". A caller
  // that wants to keep one has to pass it in again.
  const Roll cleared = filled.updatingQuota(std::nullopt, std::nullopt);
  EXPECT_FALSE(cleared.picQuota);
  EXPECT_FALSE(cleared.picQuotaTotal);
  EXPECT_EQ(roll.syncStatus, SyncStatus::failed);  // the original is untouched
}

// Decoding is all or nothing: a fault at any depth checked here refuses the outer reply, so a
// caller does not get a list with entries silently dropped.
TEST(RollRecords, NestedAndEnvelopeFailuresFailTheWholeReply) {
  struct Case {
    const char* json;
    bool ok;
  };
  // Only success is required in the envelope, and it must be a real boolean. data and error may be
  // missing or null, but not of another type; once data is there, its own required keys count.
  const Case lists[] = {
      {R"({"success":true,"data":{"rolls":[],"total":0,"limit":50,"offset":0}})", true},
      {R"({"success":true})", true},
      {R"({"success":false,"data":null,"error":null})", true},
      {R"({"data":{"rolls":[],"total":0,"limit":50,"offset":0}})", false},          // no success
      {R"({"success":"true"})", false},
      {R"({"success":true,"error":3})", false},
      {R"({"success":true,"data":[]})", false},
      {R"({"success":true,"data":{"rolls":[],"total":0,"limit":50}})", false},      // no offset
      // One bad roll fails the list.
      {R"({"success":true,"data":{"rolls":[{"roll_id":"a","title":"T","pic_count":1},{"roll_id":"b","title":"T"}],
          "total":2,"limit":50,"offset":0}})", false},
      {R"({"success":true,"data":{"rolls":[7],"total":1,"limit":50,"offset":0}})", false},
  };
  for (const Case& c : lists) EXPECT_EQ(RollListResponse::fromJson(obj(c.json)).has_value(), c.ok) << c.json;

  const auto empty = RollListResponse::fromJson(obj(R"({"success":true})"));
  EXPECT_FALSE(empty->data);
  EXPECT_FALSE(empty->error);

  // The %1 is filled in twice to show that is_deleted is read as a number: 1 is accepted, true is
  // refused.
  const char* deleted = R"({"success":true,"data":{"roll_id":"r","status":"deleted","is_deleted":%1,"deleted_at":"x"}})";
  EXPECT_TRUE(DeleteRollResponse::fromJson(obj(QString::fromLatin1(deleted).arg("1").toLatin1())));
  EXPECT_FALSE(DeleteRollResponse::fromJson(obj(QString::fromLatin1(deleted).arg("true").toLatin1())));

  // Quota is required in the recharge reply, optional in a roll.
  EXPECT_FALSE(RechargePicQuotaResponse::fromJson(obj(
      R"({"success":true,"data":{"roll_id":"r","pics_recharged":540,"roll_tickets_used":1,"pic_quota":540}})")));
  // Everything is there but created_at, which a mark requires, unlike a roll.
  EXPECT_FALSE(Mark::fromJson(obj(R"({"roll_id":"r","pic_id":"p","visitor_id":9,"visitor_type":"v","mark_type":"m"})")));
  // The fault sits three levels down: my_mark has only a roll_id, which refuses the mark, with it
  // the picture, and with that the list.
  EXPECT_FALSE(PicListResponse::fromJson(obj(R"({"success":true,"data":{"pics":[{"pic_id":"p","file_name":"a",
      "cos_key":"k","mark_count":0,"my_mark":{"roll_id":"r"}}],"total":1,"limit":10,"offset":0}})")));
}

TEST(RollRecords, SyncStatusWords) {
  EXPECT_EQ(SyncStatusText::fromText("pending"), SyncStatus::pending);
  EXPECT_EQ(SyncStatusText::fromText("synced"), SyncStatus::synced);
  // Words are matched exactly, including case, and an unknown or empty one gives nothing rather
  // than a default state.
  for (const char* bad : {"Pending", "SYNCED", "", "done"}) EXPECT_FALSE(SyncStatusText::fromText(bad)) << bad;
  // Each state has to survive being written and read, so toText() and fromText() must be changed
  // together.
  for (SyncStatus s : {SyncStatus::synced, SyncStatus::pending, SyncStatus::syncing, SyncStatus::failed})
    EXPECT_EQ(SyncStatusText::fromText(SyncStatusText::toText(s)), s);
}

TEST(RollRecords, ParseDate) {
  const auto t = Roll::parseDate("2025-03-07 14:05:09");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->date(), QDate(2025, 3, 7));
  EXPECT_EQ(t->time(), QTime(14, 5, 9));
  // The text carries no zone; it is taken as local wall-clock time, without conversion.
  EXPECT_EQ(t->timeSpec(), Qt::LocalTime);
  // One layout only: no ISO "T" and "Z", no date alone, no missing leading zeros, no month 13, no
  // surrounding space.
  for (const char* bad : {"2025-03-07T14:05:09Z", "2025-03-07", "", "2025-3-7 4:05:09", "2025-13-07 14:05:09", " 2025-03-07 14:05:09"})
    EXPECT_FALSE(Roll::parseDate(bad)) << bad;
}

TEST(RollSyncErrors, Descriptions) {
  const std::pair<RollSyncError, const char*> cases[] = {
      {RollSyncError::httpError(400), "HTTP 错误: 400"},
      {RollSyncError::fileError("x"), "文件错误: x"},
      {RollSyncError::insufficientBalance(0, 1), "余额不足，无法创建 Roll。当前余额: 0，需要: 1"},
      {RollSyncError::insufficientQuota(0, 1, 0), "图片额度不足。当前剩余: 0 张，需要: 1 张，总额度: 0 张"},
      {RollSyncError::notAuthenticated(), "未登录或 Token 已过期"},
      {RollSyncError::invalidURL(), "无效的 URL"},
      {RollSyncError::invalidResponse(), "无效的服务器响应"},
  };
  // The text is checked on the error and again through RollFailure, which has to pass it on
  // unchanged.
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(error.errorDescription(), QString::fromUtf8(text));
    EXPECT_EQ(RollFailure(error).localizedDescription(), QString::fromUtf8(text));
  }
  EXPECT_TRUE(RollFailure(RollSyncError::httpError(400)).isHttpStatus(400));
  EXPECT_FALSE(RollFailure(RollSyncError::httpError(500)).isHttpStatus(400));
  // A transport failure never matches a status, as it carries no HTTP error.
  EXPECT_FALSE(RollFailure(RollFailure::Source::transport, "x").isHttpStatus(400));
}

TEST(RollIdsTest, Validation) {
  // The long id has 64 characters, the greatest length accepted; the one in the refused list below
  // has 65. Letters, digits, "_" and "-" pass.
  for (const char* good : {"a", "Ab_9-z", "ROLL-123_abc", "0123456789012345678901234567890123456789012345678901234567890123"})
    EXPECT_TRUE(RollIds::isValid(QString::fromUtf8(good))) << good;
  // The refused characters include those that would change a URL if the id were put into its path:
  // "/", "?", "#", "%" and dots.
  for (const char* bad : {"", "a/b", "..", "a b", "a?b", "a#b", "a%2F", "ü", "a.b",
                          "01234567890123456789012345678901234567890123456789012345678901234"})
    EXPECT_FALSE(RollIds::isValid(QString::fromUtf8(bad))) << bad;
  EXPECT_FALSE(RollIds::isValid(QStringLiteral("a\nb")));
}

// The size of a picture already on the server is read through a checked cast:
// 2^63 and beyond, however written, is refused rather than cast, and the
// largest 64-bit integer is read as written.
TEST(RollRecords, ExistingPictureSizes) {
  struct Case {
    const char* size;
    std::optional<qint64> read;  // nothing: the record is refused
  };
  // What counts is the value, not the spelling: 12.0 is whole and reads as 12, while 1.5 is
  // refused. The limits are tried on both sides: 9223372036854775807 is 2^63 - 1 and fits, one
  // more does not; -2^63 still fits.
  const Case cases[] = {
      {"12", 12},
      {"12.0", 12},
      {"9223372036854775807", std::numeric_limits<qint64>::max()},
      {"-9223372036854775808", std::numeric_limits<qint64>::min()},
      {"9223372036854775808", std::nullopt},
      {"1e19", std::nullopt},
      {"-1e19", std::nullopt},
      {"1e300", std::nullopt},
      {"1.5", std::nullopt},
      {"\"12\"", std::nullopt},
      {"true", std::nullopt},
  };
  for (const Case& c : cases) {
    // The size is pasted in unquoted, so the parser sees the exact spelling from the table. Only
    // the "\"12\"" case brings its own quotes and so arrives as text.
    const QByteArray json =
        QByteArray(R"({"pic_id":"p","file_name":"a.jpg","created_at":"2025-03-07","file_size":)") + c.size + "}";
    QString why;
    const auto pic = ExistingPic::fromJson(obj(json.constData()), &why);
    // When a size is refused the whole record is, and the reason names the type and key at fault.
    ASSERT_EQ(pic.has_value(), c.read.has_value()) << c.size;
    if (pic) EXPECT_EQ(pic->fileSize, c.read) << c.size;
    else EXPECT_EQ(why, "ExistingPic.file_size") << c.size;
  }
  // Absent and null sizes stay allowed.
  EXPECT_FALSE(ExistingPic::fromJson(obj(R"({"pic_id":"p","file_name":"a.jpg","created_at":"x","file_size":null})"))
                   ->fileSize);
}
