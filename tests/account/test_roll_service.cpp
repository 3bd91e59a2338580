// The local roll service and object store over the wire: rolls and their
// quota under a signed-in token, picture registration and paging, temporary
// credentials and signed object requests, and state that outlives a restart.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "AllowBlocking.h"
#include "AccountFixture.h"
#include "EnvOverride.h"
#include "FileSizeLimit.h"
#include "RollWire.h"
#include "ServiceWire.h"
#include "localservice/account/AccountService.h"
#include "localservice/core/LocalServer.h"
#include "localservice/objectstore/ObjectStore.h"
#include "localservice/roll/RollService.h"

// GCC 12 warns for designated initializers that leave members at their defaults.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using localservice::AccountService;
using localservice::LocalServer;
using localservice::ObjectStore;
using localservice::RollService;
using namespace RollWire;

// Runs without a server: fixed inputs go through the store's own signing functions and through the
// test's signRequest, and both must give the same constants. If only one of the two sides changes,
// this test shows which one moved away from the vector.
TEST(RollObjectSignature, ReproducesTheClientsVector) {
  const QString key = "brimtessa/R42/PIC0123456789ABCDEF.jpg";
  const QString host = "bkt-1250000000.cos.ap-test.example.com";
  // The window is start and end in seconds, 3600 apart. signRequest below gets just the start,
  // 1700000000, so it can reproduce these signatures only by building the same one-hour window
  // itself.
  const QString keyTime = "1700000000;1700003600";
  struct Case {
    QString method;
    // Names are in lower case and in alphabetical order in both rows. The GET signs no
    // content-type, so the two rows also show that the set of signed headers is part of what the
    // signature covers.
    std::vector<std::pair<QString, QString>> headers;
    QString signature;
  } cases[] = {
      {"PUT",
       {{"content-type", "image/jpeg"}, {"host", host}, {"x-cos-security-token", "tok+en/="}},
       "2b618553e4fda30d559de8ac3c1dd1f6c5784629"},
      {"GET", {{"host", host}, {"x-cos-security-token", "tok+en/="}}, "19c7ce2df005d3cbd222540050df3e4c3c469d24"},
  };
  // The sign key is derived from the secret and the time window alone, without method, path or
  // headers, so one value serves both cases below.
  EXPECT_EQ(ObjectStore::signKey("SECRETKEY", keyTime), "7ff05311e18d36ba74fc71622b957bbc8c4b2d4f");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method.toStdString());
    // The store's function takes the path with its leading slash, while signRequest takes the bare
    // key. The empty argument stands for the query parameters, of which none are signed.
    EXPECT_EQ(ObjectStore::signature(c.method, "/" + key, {}, c.headers, "SECRETKEY", keyTime, keyTime), c.signature);
    // The test's own signer agrees, so the wire tests below check the store.
    const Signed mine = signRequest(c.method, key, c.headers, "AKIDEXAMPLE", "SECRETKEY", 1700000000);
    EXPECT_EQ(mine.signKey, "7ff05311e18d36ba74fc71622b957bbc8c4b2d4f");
    EXPECT_EQ(mine.signature, c.signature);
    // With no query parameters signed, the list field is still written, empty, directly before the
    // signature. A signer that left the field out would fail here even with the right signature.
    EXPECT_TRUE(mine.authorization.contains("&q-url-param-list=&q-signature=" + c.signature));
  }
  // Encodings: upper-case hex, "/" kept only in the path.
  EXPECT_EQ(ObjectStore::encodePath("/a b/ü~.jpg"), "/a%20b/%C3%BC~.jpg");
  // A header value has its slash encoded too: "+" becomes %2B, "/" becomes %2F and "=" becomes
  // %3D. Using the path encoding here would leave the slash as it is and change the signature.
  EXPECT_EQ(ObjectStore::encodeHeader("tok+en/="), "tok%2Ben%2F%3D");
}

// A path either becomes one canonical key or is refused with nullopt. Repeated slashes are folded
// and a leading one is dropped, but dot segments are refused and not resolved, so no two spellings
// with ".." can end up naming the same object.
TEST(RollObjectSignature, KeysAreNormalisedAndConfined) {
  // The prefix counts as a whole segment with something after it: "/brimtessa/" has no object part
  // and "/brimtessax/a.jpg" merely begins with the same letters, so both give nullopt. Spaces and
  // Chinese characters are kept unchanged.
  const std::pair<QString, std::optional<QString>> cases[] = {
      {"/brimtessa/R1/a.jpg", QString("brimtessa/R1/a.jpg")},
      {"brimtessa//R1///a.jpg", QString("brimtessa/R1/a.jpg")},
      {"/brimtessa/R1/../../etc/passwd", std::nullopt},
      {"/brimtessa/..", std::nullopt},
      {"/brimtessa/R1/./a.jpg", std::nullopt},
      {"/brimtessa/R1/a\\..\\b", std::nullopt},
      {QString("/brimtessa/R1/a") + QChar(0) + "b", std::nullopt},
      {QString("/brimtessa/R1/a") + QChar(0x202e) + "gpj.exe", std::nullopt},
      {QString("/brimtessa/R1/a") + QChar(0x9b) + "b", std::nullopt},
      {"/brimtessa/R1/照片 1.jpg", QString("brimtessa/R1/照片 1.jpg")},
      {"/brimtessa", std::nullopt},
      {"/brimtessa/", std::nullopt},
      {"/other/R1/a.jpg", std::nullopt},
      {"/brimtessax/a.jpg", std::nullopt},
      {"", std::nullopt},
  };
  // Optionals are compared as such, so a refused key cannot pass for an accepted empty one.
  for (const auto& [path, expected] : cases) EXPECT_EQ(ObjectStore::normalisedKey(path), expected) << path.toStdString();
}

// Sends each listed request with an unusable token and expects 401 before anything else is judged.
// An endpoint added to the service needs a row here, since the list is written out by hand.
TEST_F(RollServiceTest, EveryEndpointWantsAValidAccessToken) {
  // The roll is real, so a 401 on its paths is about the token and cannot be confused with the 404
  // of an unknown roll.
  const std::string rollId = createRoll(*service, alice);
  const std::pair<std::string, std::string> endpoints[] = {
      {"GET", "/api/brimtessa/rolls?limit=50&offset=0"},
      {"GET", "/api/brimtessa/rolls/archived?limit=50&offset=0"},
      {"POST", "/api/brimtessa/rolls/create"},
      {"GET", rollPath(rollId)},
      {"POST", rollPath(rollId, "/close")},
      {"POST", rollPath(rollId, "/delete")},
      {"POST", rollPath(rollId, "/reopen")},
      {"GET", rollPath(rollId, "/pics?limit=10&offset=0")},
      {"POST", rollPath(rollId, "/pics/add")},
      {"POST", rollPath(rollId, "/recharge/pic")},
      {"GET", rollPath(rollId, "/sts-token")},
  };
  // One body serves the whole table: the title is what creating a roll needs, the target count
  // what a recharge needs.
  const QJsonObject body{{"title", "x"}, {"target_pic_count", 1}};
  for (const auto& [method, path] : endpoints) {
    SCOPED_TRACE(method + " " + path);
    for (const std::string& token : {std::string(), std::string("not-a-token")}) {
      const Reply r = call(port, method, path, token, &body);
      EXPECT_EQ(r.status, 401);
      // The default is true, so an answer without a "success" member fails here; the refusal has
      // to say false explicitly.
      EXPECT_FALSE(r.json.value("success").toBool(true));
    }
  }
  // An expired access token is refused the same way; nothing was changed.
  service->account->expireAccessTokens();
  EXPECT_EQ(call(port, "GET", rollPath(rollId), alice.token).status, 401);
  // The old token is dead by now, so a new sign-in is needed to look at the roll. Its status is
  // still "draft", which rules out that the refused close or delete requests above took effect, as
  // they would have left it archived or gone.
  const User again = signIn(*service, "13900000001");
  EXPECT_EQ(call(port, "GET", rollPath(rollId), again.token).data().value("status").toString(), "draft");
}

// Follows one roll through its states: draft on creation, archived on close, draft again on
// reopen, and finally deleted, after which reads give 404. The steps depend on each other, so
// their order matters.
TEST_F(RollServiceTest, RollLifecycleSpendsATicketAndKeepsToTheOwner) {
  ASSERT_EQ(rollTickets(*service, alice), 1);  // a new account's one ticket
  const Reply created = post(port, "/api/brimtessa/rolls/create", alice.token, {{"title", "ROLL-1700000000.5"}});
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string rollId = created.data().value("roll_id").toString().toStdString();
  EXPECT_FALSE(rollId.empty());
  EXPECT_EQ(created.data().value("title").toString(), "ROLL-1700000000.5");
  EXPECT_EQ(created.data().value("status").toString(), "draft");
  EXPECT_EQ(rollTickets(*service, alice), 0);

  QJsonObject roll = call(port, "GET", rollPath(rollId), alice.token).data();
  EXPECT_EQ(roll.value("roll_id").toString().toStdString(), rollId);
  EXPECT_EQ(roll.value("description").toString(), "");
  // Where zero is the expected value the default is -1, so that an absent member is not taken for
  // a real zero.
  EXPECT_EQ(roll.value("pic_count").toInteger(-1), 0);
  EXPECT_EQ(roll.value("pic_quota").toInteger(), 540);
  EXPECT_EQ(roll.value("pic_quota_total").toInteger(), 540);
  EXPECT_TRUE(QDateTime::fromString(roll.value("created_at").toString(), "yyyy-MM-dd HH:mm:ss").isValid());
  // While a roll is open the member is left out altogether, not sent as null or as an empty
  // string. The same is checked again after the reopen.
  EXPECT_FALSE(roll.contains("closed_at"));

  // Without a ticket nothing is created, and the client can tell why.
  const Reply refused = post(port, "/api/brimtessa/rolls/create", alice.token, {{"title", "second"}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_TRUE(refused.json.value("error").toString().contains("Insufficient ROLL_TICKETS"));
  // The first roll used the account's ticket and the refused request used none, so one granted
  // ticket is exactly enough for the second roll and the wallet is back at 0.
  giveTickets(*service, alice, 1);
  const std::string second = createRoll(*service, alice, "second");
  EXPECT_EQ(rollTickets(*service, alice), 0);
  for (const QJsonValue& bad : {QJsonValue(""), QJsonValue(5), QJsonValue(QJsonValue::Null)})
    EXPECT_EQ(post(port, "/api/brimtessa/rolls/create", alice.token, {{"title", bad}}).status, 400);

  // Newest first; the service's paging values come back.
  QJsonObject list = call(port, "GET", "/api/brimtessa/rolls?limit=1&offset=0", alice.token).data();
  // The total counts the user's rolls and not those on the page: 2 here, although the limit of 1
  // lets a single roll through.
  EXPECT_EQ(list.value("total").toInteger(), 2);
  EXPECT_EQ(list.value("limit").toInteger(), 1);
  ASSERT_EQ(list.value("rolls").toArray().size(), 1);
  EXPECT_EQ(list.value("rolls")[0].toObject().value("roll_id").toString().toStdString(), second);

  // Closing archives; the filters and the archived list follow.
  const Reply closed = post(port, rollPath(rollId, "/close"), alice.token, {});
  ASSERT_EQ(closed.status, 200) << closed.body;
  EXPECT_EQ(closed.data().value("status").toString(), "archived");
  EXPECT_FALSE(closed.data().value("closed_at").toString().isEmpty());
  // Gives the ids in the order the service lists them, so comparing with a vector checks at once
  // which rolls are there, that no others are, and their order.
  const auto ids = [&](const std::string& path) {
    std::vector<std::string> out;
    for (const QJsonValue v : call(port, "GET", path, alice.token).data().value("rolls").toArray())
      out.push_back(v.toObject().value("roll_id").toString().toStdString());
    return out;
  };
  EXPECT_EQ(ids("/api/brimtessa/rolls/archived?limit=50&offset=0"), std::vector<std::string>{rollId});
  EXPECT_EQ(ids("/api/brimtessa/rolls?limit=50&offset=0&status=archived"), std::vector<std::string>{rollId});
  EXPECT_EQ(ids("/api/brimtessa/rolls?limit=50&offset=0&status=draft"), std::vector<std::string>{second});
  // The closing time is stored with the roll: a later read must give the very value the close
  // request answered with, not a time worked out on reading.
  EXPECT_EQ(call(port, "GET", rollPath(rollId), alice.token).data().value("closed_at"), closed.data().value("closed_at"));

  const Reply reopened = post(port, rollPath(rollId, "/reopen"), alice.token, {});
  ASSERT_EQ(reopened.status, 200) << reopened.body;
  roll = call(port, "GET", rollPath(rollId), alice.token).data();
  EXPECT_EQ(roll.value("status").toString(), "draft");
  EXPECT_FALSE(roll.contains("closed_at"));

  // Another user sees none of it.
  const User bob = signIn(*service, "13900000002");
  // A foreign roll answers 404, the same as the unknown roll at the end of this test, so the
  // status does not tell a stranger that the roll exists. The owner's successful delete further
  // down also shows that this user's delete had no effect.
  for (const auto& [method, path] : {std::pair<std::string, std::string>{"GET", rollPath(rollId)},
                                     {"POST", rollPath(rollId, "/close")},
                                     {"POST", rollPath(rollId, "/delete")},
                                     {"GET", rollPath(rollId, "/sts-token")}})
    EXPECT_EQ(call(port, method, path, bob.token, &roll).status, 404) << path;
  EXPECT_EQ(call(port, "GET", "/api/brimtessa/rolls?limit=50&offset=0", bob.token).data().value("total").toInteger(-1), 0);

  const Reply deleted = post(port, rollPath(rollId, "/delete"), alice.token, {});
  ASSERT_EQ(deleted.status, 200) << deleted.body;
  // The flag is the JSON number 1 and not the boolean true, hence the type check before the value
  // is read.
  EXPECT_TRUE(deleted.data().value("is_deleted").isDouble());
  EXPECT_EQ(deleted.data().value("is_deleted").toInteger(), 1);
  EXPECT_EQ(deleted.data().value("status").toString(), "deleted");
  EXPECT_FALSE(deleted.data().value("deleted_at").toString().isEmpty());
  // Once deleted, a roll is unknown to reads (404), while deleting it a second time is answered as
  // a wrong request (400). It has also left the list, where only the second roll remains.
  EXPECT_EQ(call(port, "GET", rollPath(rollId), alice.token).status, 404);
  EXPECT_EQ(post(port, rollPath(rollId, "/delete"), alice.token, {}).status, 400);  // already deleted
  EXPECT_EQ(ids("/api/brimtessa/rolls?limit=50&offset=0"), std::vector<std::string>{second});
  EXPECT_EQ(call(port, "GET", rollPath("RNOSUCHROLL"), alice.token).status, 404);
}

// The shortfall is the target minus the pictures still left, rounded up to blocks of 540 at one
// ticket each. From 540 left, a target of 600 is 60 short: one block, one ticket, 1080 left. The
// rule looks at what is left and not at what was ever granted.
TEST_F(RollServiceTest, RechargeRaisesTheRemainingQuotaToTheTargetInWholeBlocks) {
  const std::string rollId = createRoll(*service, alice);
  // Creating the roll spent the account's first ticket, so the table starts with a wallet of 3,
  // and its walletAfter column counts down from there.
  giveTickets(*service, alice, 3);
  // 540 left of 540: the cost is the shortfall in blocks of 540, nothing when
  // the target is met (a repeated request never pays twice).
  struct Case {
    // A QJsonValue, so that the table can also send what is not a whole number: the string "2000"
    // and 1700.5 must be refused, not converted or rounded.
    QJsonValue target;
    int status;
    // The rows run in order and each starts from the state the one before it left, so inserting or
    // moving a row means recalculating the columns after it. The first two values are compared
    // only for a 200, the last three for each row.
    qint64 recharged, tickets, quotaAfter, totalAfter, walletAfter;
  } cases[] = {
      {600, 200, 540, 1, 1080, 1080, 2},
      {600, 200, 0, 0, 1080, 1080, 2},     // met already
      {1, 200, 0, 0, 1080, 1080, 2},
      {1081, 200, 540, 1, 1620, 1620, 1},  // one picture short is a whole block
      {2700, 400, 0, 0, 1620, 1620, 1},    // two blocks short, one ticket left
      {0, 400, 0, 0, 1620, 1620, 1},
      {-540, 400, 0, 0, 1620, 1620, 1},
      {"2000", 400, 0, 0, 1620, 1620, 1},
      {1700.5, 400, 0, 0, 1620, 1620, 1},
      {2160, 200, 540, 1, 2160, 2160, 0},
      {2161, 400, 0, 0, 2160, 2160, 0},    // the wallet is empty now
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QJsonDocument(QJsonArray{c.target}).toJson().toStdString());
    // For example, 2700 with 1620 left is 1080 short, which is two blocks. With one ticket in the
    // wallet the request is refused whole: no single block is sold and the ticket stays.
    const Reply r = post(port, rollPath(rollId, "/recharge/pic"), alice.token, {{"target_pic_count", c.target}});
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.status == 200) {
      EXPECT_EQ(r.data().value("roll_id").toString().toStdString(), rollId);
      EXPECT_EQ(r.data().value("pics_recharged").toInteger(-1), c.recharged);
      EXPECT_EQ(r.data().value("roll_tickets_used").toInteger(-1), c.tickets);
      EXPECT_EQ(r.data().value("pic_quota").toInteger(), c.quotaAfter);
      EXPECT_EQ(r.data().value("pic_quota_total").toInteger(), c.totalAfter);
    }
    // The state is read back through separate requests after each row, refused ones included. That
    // proves a 400 changed nothing and that the numbers in a 200 are the stored ones.
    const QJsonObject roll = call(port, "GET", rollPath(rollId), alice.token).data();
    EXPECT_EQ(roll.value("pic_quota").toInteger(), c.quotaAfter);
    EXPECT_EQ(roll.value("pic_quota_total").toInteger(), c.totalAfter);
    EXPECT_EQ(rollTickets(*service, alice), c.walletAfter);
  }
  // The target is one above the 2160 left and the wallet is empty, so the refusal must carry the
  // same error text as creating a roll without a ticket.
  EXPECT_TRUE(post(port, rollPath(rollId, "/recharge/pic"), alice.token, {{"target_pic_count", 2161}})
                  .json.value("error").toString().contains("Insufficient ROLL_TICKETS"));
}

TEST_F(RollServiceTest, RechargeOfAPartlyUsedRollChargesWhatTheSheetShows) {
  // 510 of 540 left and one ticket: a target of 600 is 90 short, one block.
  const std::string rollId = createRoll(*service, alice);
  const Sts sts = stsFor(*service, alice, rollId);
  // Each registered picture takes one from the quota, so 30 of them leave 510 while the granted
  // total stays at 540. Upload and registration go together because the record needs its stored
  // object.
  for (int i = 0; i < 30; ++i)
    ASSERT_EQ(uploadAndRegister(port, sts, alice.token, rollId, picBody(rollId, picId(i), i)), 200) << i;
  giveTickets(*service, alice, 1);
  const Reply r = post(port, rollPath(rollId, "/recharge/pic"), alice.token, {{"target_pic_count", 600}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.data().value("roll_tickets_used").toInteger(), 1);
  EXPECT_EQ(r.data().value("pics_recharged").toInteger(), 540);
  // The two counters grow by the same block from different starting points: 510 + 540 = 1050 left,
  // 540 + 540 = 1080 granted. Their difference remains the 30 pictures already used.
  EXPECT_EQ(r.data().value("pic_quota").toInteger(), 1050);
  EXPECT_EQ(r.data().value("pic_quota_total").toInteger(), 1080);
  EXPECT_EQ(rollTickets(*service, alice), 0);
}

TEST_F(RollServiceTest, PicturesSpendQuotaUntilItIsGoneAndPageInOrder) {
  const std::string rollId = createRoll(*service, alice);
  const Sts sts = stsFor(*service, alice, rollId);
  // Objects 0 to 540 are stored first, which is 541, one more than the quota. Picture 540
  // therefore has its object, and its later refusal can only be about the quota.
  for (int i = 0; i <= 540; ++i)
    ASSERT_EQ(sendObject(port, sts, {.key = picBody(rollId, picId(i), i).value("cos_key").toString().toStdString(),
                                     .body = "jpeg"})->status, 200) << i;
  // After picture i there are 539 - i places left: 539 after the first, 0 after the last. ASSERT
  // stops at the first deviation, since later counts would all be off as well.
  for (int i = 0; i < 540; ++i) {
    const Reply r = post(port, rollPath(rollId, "/pics/add"), alice.token, picBody(rollId, picId(i), i));
    ASSERT_EQ(r.status, 200) << i << r.body;
    ASSERT_EQ(r.data().value("remaining_quota").toInteger(-1), 539 - i);
  }
  QJsonObject roll = call(port, "GET", rollPath(rollId), alice.token).data();
  EXPECT_EQ(roll.value("status").toString(), "active");  // the first picture made it so
  EXPECT_EQ(roll.value("pic_count").toInteger(), 540);
  EXPECT_EQ(roll.value("pic_quota").toInteger(-1), 0);

  // Registering a known picture again spends nothing, even on a full roll.
  const Reply again = post(port, rollPath(rollId, "/pics/add"), alice.token, picBody(rollId, picId(7), 7));
  EXPECT_EQ(again.status, 200) << again.body;
  // This is the 541st picture. The refusal carries the numbers a client needs to explain it:
  // nothing left of 540.
  const Reply full = post(port, rollPath(rollId, "/pics/add"), alice.token, picBody(rollId, picId(540), 540));
  EXPECT_EQ(full.status, 400);
  EXPECT_TRUE(full.json.value("error").toString().contains("Insufficient pic quota"));
  EXPECT_EQ(full.json.value("current_quota").toInteger(-1), 0);
  EXPECT_EQ(full.json.value("quota_total").toInteger(), 540);
  giveTickets(*service, alice, 1);
  // With 0 left even a target of 1 is a shortfall, so a full block is bought for the one ticket.
  // The picture refused a moment ago then fits and leaves 539.
  ASSERT_EQ(post(port, rollPath(rollId, "/recharge/pic"), alice.token, {{"target_pic_count", 1}}).status, 200);
  EXPECT_EQ(rollTickets(*service, alice), 0);
  EXPECT_EQ(post(port, rollPath(rollId, "/pics/add"), alice.token, picBody(rollId, picId(540), 540))
                .data().value("remaining_quota").toInteger(-1), 539);

  // Pages in registration order, as the client asks for them.
  const auto page = [&](int limit, int offset) {
    return call(port, "GET", rollPath(rollId, "/pics?limit=" + std::to_string(limit) + "&offset=" + std::to_string(offset)),
                alice.token);
  };
  const Reply first = page(10, 0);
  ASSERT_EQ(first.status, 200);
  // The total is the number of registered pictures whatever the page size: 540 from the loop and
  // the one added after the recharge. The repeated registration of picture 7 has added no record.
  EXPECT_EQ(first.data().value("total").toInteger(), 541);
  EXPECT_EQ(first.data().value("limit").toInteger(), 10);
  const QJsonArray pics = first.data().value("pics").toArray();
  ASSERT_EQ(pics.size(), 10);
  const QJsonObject p0 = pics[0].toObject();
  EXPECT_EQ(p0.value("pic_id").toString().toStdString(), picId(0));
  EXPECT_EQ(p0.value("roll_id").toString().toStdString(), rollId);
  EXPECT_EQ(p0.value("file_name").toString(), "IMG_0.jpg");
  EXPECT_EQ(p0.value("cos_key").toString(), picBody(rollId, picId(0), 0).value("cos_key").toString());
  EXPECT_EQ(p0.value("local_file_id").toString(), "IMG_0.jpg_1700000000");
  EXPECT_EQ(p0.value("file_size").toInteger(), 1000);
  EXPECT_EQ(p0.value("mark_count").toInteger(-1), 0);
  EXPECT_TRUE(p0.value("created_at").isString());
  // The limit may be larger than what remains: from offset 535 there are 541 - 535 = 6 records,
  // numbers 535 to 540, so the last one is at index 5.
  const QJsonArray last = page(1000, 535).data().value("pics").toArray();
  ASSERT_EQ(last.size(), 6);
  EXPECT_EQ(last[5].toObject().value("pic_id").toString().toStdString(), picId(540));
  EXPECT_EQ(last[5].toObject().value("original_order").toInteger(), 540);
  EXPECT_TRUE(page(10, 541).data().value("pics").toArray().isEmpty());
  // Paging values out of range or not numeric are refused, not replaced by a default or cut to the
  // nearest allowed value.
  for (const char* bad : {"/pics?limit=0&offset=0", "/pics?limit=10&offset=-1", "/pics?limit=x&offset=0"})
    EXPECT_EQ(call(port, "GET", rollPath(rollId, bad), alice.token).status, 400) << bad;
}

TEST_F(RollServiceTest, PictureRecordsAreChecked) {
  const std::string rollId = createRoll(*service, alice);
  const std::string other = "ROTHER";
  // Its object is there: each refusal below is for the value named.
  const Sts sts = stsFor(*service, alice, rollId);
  ASSERT_EQ(sendObject(port, sts, {.key = picBody(rollId, picId(1), 1).value("cos_key").toString().toStdString(),
                                   .body = "jpeg"})->status, 200);
  // Starts from a body the service would accept and changes a single member, so that each refusal
  // can be traced to that member.
  const auto with = [&](const char* key, const QJsonValue& value) {
    QJsonObject b = picBody(rollId, picId(1), 1);
    if (value.isUndefined())
      b.remove(key);
    else
      b.insert(key, value);
    return b;
  };
  // QJsonValue() is JSON null. The other picture ids are too short, too long, and of the right
  // length with the wrong prefix. The cos_key must lie under this very roll in its plain form: a
  // leading slash, which request paths may have, is refused in a record.
  const std::pair<const char*, QJsonValue> bad[] = {
      {"pic_id", QJsonValue()},
      {"pic_id", "PIC0123"},
      {"pic_id", "PIC0123456789ABCDEFG"},
      {"pic_id", "IMG0123456789ABCDEF"},
      {"file_name", ""},
      {"cos_key", QString::fromStdString("brimtessa/" + other + "/PIC0000000000000001.jpg")},
      {"cos_key", QString::fromStdString("brimtessa/" + rollId + "/../x.jpg")},
      {"cos_key", QString::fromStdString("/brimtessa/" + rollId + "/x.jpg")},
      {"file_size", "12"},
      {"width", -1},
      {"original_order", 1.5},
  };
  for (const auto& [key, value] : bad) {
    SCOPED_TRACE(std::string(key) + " " + value.toString().toStdString());
    EXPECT_EQ(post(port, rollPath(rollId, "/pics/add"), alice.token, with(key, value)).status, 400);
  }
  // Optional members may be left out.
  QJsonObject minimal{{"pic_id", QString::fromStdString(picId(2))},
                      {"file_name", "a.jpg"},
                      {"cos_key", QString::fromStdString("brimtessa/" + rollId + "/" + picId(2) + ".jpg")}};
  EXPECT_EQ(uploadAndRegister(port, sts, alice.token, rollId, minimal), 200);
  // The count is 1 for the minimal record alone. The refused ones left nothing behind, although
  // the object they named had been stored.
  EXPECT_EQ(call(port, "GET", rollPath(rollId), alice.token).data().value("pic_count").toInteger(), 1);
  // A closed roll takes no pictures.
  ASSERT_EQ(post(port, rollPath(rollId, "/close"), alice.token, {}).status, 200);
  EXPECT_EQ(uploadAndRegister(port, sts, alice.token, rollId, picBody(rollId, picId(3), 3)), 400);
}

// Names are shown as they are: nothing in one may hide or reorder text
// (controls, bidirectional overrides), and what a person types (any script,
// spaces, emoji, markup, which the app shows as plain text) is kept.
TEST_F(RollServiceTest, TextsWithControlCharactersAreRefusedAndWhatPeopleTypeIsKept) {
  // Each accepted title below spends a ticket, and so does the roll made for the picture texts;
  // refused titles must spend none. Adding kept titles may need more tickets here.
  giveTickets(*service, alice, 8);
  // The right-to-left override makes the characters after it display backwards: "IMG_" followed by
  // it and "gpj.exe" is shown as "IMG_exe.jpg", so a program would look like a picture.
  const QChar rlo(0x202e);
  const QString hiding[] = {
      QString(QChar(0)),
      "IMG_" + QString(rlo) + "gpj.exe",
      QString(QChar(0x2066)) + "abc" + QChar(0x2069),
      "a\tb",
      "line\nbreak",
      "\x1b[31mred",
      QString("del") + QChar(0x7f),
      QString("next") + QChar(0x85) + "line",
      QString("csi") + QChar(0x9b) + "31m",
      // One line, nothing hidden: separators and invisible marks too.
      QString("line") + QChar(0x2028) + "separator",
      QString("paragraph") + QChar(0x2029) + "separator",
      QString("zero") + QChar(0x200b) + "width",
      QString("IMG_") + QChar(0x200f) + "gpj.exe",
      QString("mark") + QChar(0x200e),
      QString("arabic") + QChar(0x061c) + "mark",
      QString("bom") + QChar(0xfeff),
  };
  // Taken before the refused titles and compared after them and the refused description: a text
  // that is not accepted must be found out before a ticket is spent.
  const qint64 tickets = rollTickets(*service, alice);
  for (const QString& title : hiding) {
    SCOPED_TRACE(title.toStdString());
    const Reply r = post(port, "/api/brimtessa/rolls/create", alice.token, {{"title", title}});
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.json.value("message").toString(), "标题不能包含控制字符或文字方向控制符");
  }
  const Reply description = post(port, "/api/brimtessa/rolls/create", alice.token,
                                 {{"title", "ROLL"}, {"description", "see " + QString(rlo) + "txt.exe"}});
  EXPECT_EQ(description.status, 400) << description.body;
  // The message names the field at fault, so title and description have texts of their own for the
  // same kind of character.
  EXPECT_EQ(description.json.value("message").toString(), "描述不能包含控制字符或文字方向控制符");
  EXPECT_EQ(rollTickets(*service, alice), tickets);

  // The family emoji is held together by zero width joiners, so this invisible character has to be
  // let through within an emoji, while a zero width space in the list above is refused.
  const QString kept[] = {"胶卷 2024 春", "Summer roll", "🎞️ 旅行 👨‍👩‍👧", "<script>alert(1)</script>", "שלום עולם"};
  for (const QString& title : kept) {
    SCOPED_TRACE(title.toStdString());
    const Reply r = post(port, "/api/brimtessa/rolls/create", alice.token,
                         {{"title", title}, {"description", "第一行\n第二行\t结尾"}});
    ASSERT_EQ(r.status, 200) << r.body;
    const QJsonObject shown = call(port, "GET", rollPath(r.data().value("roll_id").toString().toStdString()), alice.token).data();
    EXPECT_EQ(shown.value("title").toString(), title);
    // A description may have several lines: the line break and the tab that a title is refused for
    // are kept here. The text is read back from the roll and not from the answer to its creation.
    EXPECT_EQ(shown.value("description").toString(), "第一行\n第二行\t结尾");
  }

  // A picture's texts, with its object stored, so that only the text stands in the way.
  const std::string rollId = createRoll(*service, alice);
  const Sts creds = stsFor(*service, alice, rollId);
  struct Case {
    const char* field;
    QString value;
    const char* message;  // none: kept
  } pictures[] = {
      {"file_name", "IMG_" + QString(rlo) + "gpj.exe", "文件名不能包含控制字符或文字方向控制符"},
      {"file_name", "a\nb.jpg", "文件名不能包含控制字符或文字方向控制符"},
      {"mime_type", "image/jpeg\r\nX-Other: 1", "文件类型不能包含控制字符或文字方向控制符"},
      {"cos_url", QString("http://127.0.0.1/") + QChar(0x202d), "图片地址不能包含控制字符或文字方向控制符"},
      {"local_file_id", QString("IMG") + QChar(0) + "_1700000000", "本地文件标识不能包含控制字符或文字方向控制符"},
      {"file_name", "照片 1 🌸.jpg", nullptr},
  };
  int order = 0;
  for (const Case& k : pictures) {
    SCOPED_TRACE(std::string(k.field) + " " + k.value.toStdString());
    // Each case gets a picture id and an object key of its own. A reused id could be taken for a
    // picture registered before, which would answer differently from a new one.
    ++order;
    QJsonObject body = picBody(rollId, picId(order), order);
    body.insert(k.field, k.value);
    // The object goes to the key in the body, which no case changes, so the record and the stored
    // object belong together whatever text is being tried.
    ObjectRequest put{.key = body.value("cos_key").toString().toStdString(), .body = "jpeg"};
    ASSERT_EQ(sendObject(port, creds, put)->status, 200);
    const Reply r = post(port, rollPath(rollId, "/pics/add"), alice.token, body);
    EXPECT_EQ(r.status, k.message ? 400 : 200) << r.body;
    if (k.message) {
      EXPECT_EQ(r.json.value("message").toString(), QString::fromUtf8(k.message));
    }
  }

  // The device type a sign-in names is shown back and kept by the app.
  post(port, "/api/user/sms-code", {}, {{"phone", "13900000002"}, {"type", "login"}});
  // The code is the one just sent for this number, so the login holds in everything but the device
  // type, and the 400 can only come from that.
  const Reply login = post(port, "/api/user/login", {},
                           {{"phone", "13900000002"},
                            {"code", service->account->lastCode("13900000002")},
                            {"device_type", "mac" + QString(rlo)}});
  EXPECT_EQ(login.status, 400) << login.body;
  EXPECT_EQ(login.json.value("message").toString(), "设备类型不能包含控制字符或文字方向控制符");
}

TEST_F(RollServiceTest, SignedPutThenGetReturnsTheBytes) {
  const std::string rollId = createRoll(*service, alice);
  // Asks the endpoint itself and not through stsFor, because the expiry, is_author and from_cache
  // are checked here besides the three values used for signing.
  const Reply sts = call(port, "GET", rollPath(rollId, "/sts-token"), alice.token);
  ASSERT_EQ(sts.status, 200) << sts.body;
  const QJsonObject d = sts.data();
  for (const char* key : {"secret_id", "secret_key", "token", "bucket", "region"})
    EXPECT_FALSE(d.value(key).toString().isEmpty()) << key;
  EXPECT_GT(d.value("expires_at").toInteger(), QDateTime::currentSecsSinceEpoch());
  EXPECT_TRUE(d.value("is_author").toBool());
  // The default true makes an answer without this member fail. The first request must say that the
  // credentials are new, the second, with the same secret id, that they are not.
  EXPECT_FALSE(d.value("from_cache").toBool(true));
  // Asked again while still good: the same credentials.
  const QJsonObject again = call(port, "GET", rollPath(rollId, "/sts-token"), alice.token).data();
  EXPECT_EQ(again.value("secret_id"), d.value("secret_id"));
  EXPECT_TRUE(again.value("from_cache").toBool());

  const Sts creds{d.value("secret_id").toString(), d.value("secret_key").toString(), d.value("token").toString()};
  std::string bytes(200000, '\0');
  // As 7 is odd, the pattern runs through all 256 byte values before it repeats, zero bytes and
  // line breaks included. Anything that treats the body as text on its way in or out would alter
  // it.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 + 3);
  const std::string key = "brimtessa/" + rollId + "/" + picId(1) + ".jpg";
  ObjectRequest put;
  put.key = key;
  put.body = bytes;
  const auto stored = sendObject(port, creds, put);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, 200) << stored->body;
  // Looks at the file itself: an object lies under "objects/" at the path its key spells, holding
  // the bytes and nothing added. Other tests here rely on this layout.
  QFile file(dir.path() + "/objects/" + QString::fromStdString(key));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll().toStdString(), bytes);

  ObjectRequest get;
  get.method = "GET";
  get.key = key;
  const auto got = sendObject(port, creds, get);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, bytes);
  EXPECT_EQ(got->get_header_value("Content-Type"), "image/jpeg");
  // The key lies within the roll and the request is properly signed, so an object that was never
  // stored is a 404 and not a 403.
  get.key = "brimtessa/" + rollId + "/" + picId(2) + ".jpg";
  EXPECT_EQ(sendObject(port, creds, get)->status, 404);

  // A key with characters the signature encodes, and a Host without a port.
  ObjectRequest spaced;
  spaced.key = "brimtessa/" + rollId + "/a b~ü.png";
  spaced.body = "png";
  spaced.contentType = "image/png";
  spaced.host = "localhost";
  EXPECT_EQ(sendObject(port, creds, spaced)->status, 200);
}

// A byte range of an object as RFC 9110 has it, over a bare socket: the
// status, the headers and the bytes that actually arrive. Several ranges are
// answered with the whole object.
TEST_F(RollServiceTest, ObjectRangesAreAnsweredAsAskedOrRefusedWithTheSize) {
  const std::string rollId = createRoll(*service, alice);
  const Sts sts = stsFor(*service, alice, rollId);
  const std::string key = "brimtessa/" + rollId + "/" + picId(1) + ".jpg";
  constexpr size_t size = 5000;
  std::string bytes(size, '\0');
  // Neighbouring bytes differ by 131 modulo 256, so a range that starts one byte early or late
  // cannot match by chance. The pattern repeats only after 256 bytes.
  for (size_t i = 0; i < size; ++i) bytes[i] = char(i * 131 + 7);
  ASSERT_EQ(sendObject(port, sts, {.key = key, .body = bytes})->status, 200);
  const std::string host = "127.0.0.1:" + std::to_string(port);
  // The signature covers host and token but not Range, so one signed head serves each row of the
  // table, with the Range line put in afterwards.
  const Signed get = signRequest("GET", QString::fromStdString(key),
                                 {{"host", QString::fromStdString(host)}, {"x-cos-security-token", sts.token}},
                                 sts.secretId, sts.secretKey, QDateTime::currentSecsSinceEpoch());
  // The head is left open, without its blank line, so that a Range line can still follow.
  // "Connection: close" lets the round trip end when the service has said everything.
  const std::string request = "GET /" + key + " HTTP/1.1\r\nHost: " + host + "\r\nAuthorization: " +
                              get.authorization.toStdString() + "\r\nx-cos-security-token: " + sts.token.toStdString() +
                              "\r\nConnection: close\r\n";
  const std::string whole = "bytes 0-4999/5000";
  struct Case {
    const char* range;  // none: no Range header
    // One range that touches the object is a 206, with its end cut to 4999 if need be. A start at
    // or beyond 5000, or a suffix of no bytes, is a 416. A header that is malformed, of another
    // unit or with several ranges is ignored, which gives a plain 200.
    int status;
    std::string contentRange;  // empty: none
    // The rows with 416 leave these at zero, as their body is an error text that is not compared
    // with the object.
    size_t first = 0, count = 0;  // the bytes of a 206 or 200
  } cases[] = {
      {nullptr, 200, "", 0, size},
      {"bytes=0-9", 206, "bytes 0-9/5000", 0, 10},
      {"bytes=4990-", 206, "bytes 4990-4999/5000", 4990, 10},
      {"bytes=-10", 206, "bytes 4990-4999/5000", 4990, 10},
      {"bytes=-6000", 206, whole, 0, size},
      {"bytes=4999-5100", 206, "bytes 4999-4999/5000", 4999, 1},
      {"bytes=100-99999999999999999999999", 206, "bytes 100-4999/5000", 100, 4900},
      {"Bytes=0-0", 206, "bytes 0-0/5000", 0, 1},
      {"bytes=0-9, ", 206, "bytes 0-9/5000", 0, 10},
      {"bytes=5000-", 416, "bytes */5000"},
      {"bytes=-0", 416, "bytes */5000"},
      {"bytes=5000-5010", 416, "bytes */5000"},
      {"bytes=99999999999999999999-", 416, "bytes */5000"},
      {"bytes=0-1,5-9", 200, "", 0, size},
      {"bytes=0-,0-,0-,0-,0-,0-,0-,0-", 200, "", 0, size},
      {"bytes=4999-5100,5000-", 200, "", 0, size},
      {"bytes=9-5", 200, "", 0, size},
      {"bytes=x-5", 200, "", 0, size},
      {"items=0-9", 200, "", 0, size},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.range ? k.range : "no range");
    const std::string answer =
        ServiceWire::roundTrip(port, request + (k.range ? std::string("Range: ") + k.range + "\r\n" : "") + "\r\n");
    const size_t headEnd = answer.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos) << answer;
    // A multimap keeps repeated headers, which an ordinary map would fold into one; the check
    // below that "connection" comes exactly once depends on that.
    std::multimap<std::string, std::string> headers;
    for (const QByteArray& line : QByteArray::fromStdString(answer.substr(0, headEnd)).split('\n').mid(1)) {
      const qsizetype colon = line.indexOf(':');
      if (colon > 0) headers.emplace(line.left(colon).toLower().toStdString(), line.mid(colon + 1).trimmed().toStdString());
    }
    // A header that is not there reads as an empty string, which is what the table holds for the
    // rows that must have no Content-Range.
    const auto header = [&](const char* name) {
      const auto it = headers.find(name);
      return it == headers.end() ? std::string() : it->second;
    };
    const std::string body = answer.substr(headEnd + 4);
    EXPECT_EQ(ServiceWire::statusOf(answer), k.status) << answer.substr(0, headEnd);
    EXPECT_EQ(header("content-range"), k.contentRange);
    // Compared with the bytes that arrived, for each status: a length that is too large would
    // leave a client waiting, one that is too small would cut the body.
    EXPECT_EQ(header("content-length"), std::to_string(body.size()));
    EXPECT_EQ(headers.count("connection"), 1u) << answer.substr(0, headEnd);
    if (k.status != 416) {
      EXPECT_EQ(body.size(), k.count);
      // Compared inside EXPECT_TRUE so that a failure prints this short text and not thousands of
      // binary bytes.
      EXPECT_TRUE(body == bytes.substr(k.first, k.count)) << "not the bytes asked for";
    }
  }
}

// A part of a key longer than a file name may be is refused as a key, the
// longest one stored.
TEST_F(RollServiceTest, KeyPartsLongerThanAFileNameAreRefused) {
  const std::string rollId = createRoll(*service, alice);
  const Sts sts = stsFor(*service, alice, rollId);
  const std::string folder = "brimtessa/" + rollId + "/";
  // The limit is in bytes and not in characters: 85 of these are 255 bytes and fit, 86 are 258 and
  // do not, although both are far below 255 characters.
  const auto han = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "照";  // three bytes each
    return s;
  };
  const struct {
    // The limit holds for each part between slashes: 256 letters are refused as a folder name too,
    // even with a short file name after them.
    std::string key;
    int status;
  } cases[] = {
      {folder + std::string(255, 'a'), 200},
      {folder + std::string(256, 'a'), 400},
      {folder + std::string(256, 'b') + "/a.jpg", 400},
      {folder + han(85), 200},
      {folder + han(86), 400},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.key.size());
    const auto put = sendObject(port, sts, {.key = k.key, .body = "jpeg"});
    ASSERT_TRUE(put);
    EXPECT_EQ(put->status, k.status) << put->body;
    // Reading is judged by the same rule. A key that is too long is a 400 here as well, so it is
    // turned down as a key before anything is looked up, which would have given a 404.
    const auto got = sendObject(port, sts, {.method = "GET", .key = k.key});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, k.status) << got->body;
  }
}

TEST_F(RollServiceTest, ObjectRequestsThatDoNotHoldAreRefused) {
  const std::string rollId = createRoll(*service, alice);
  // The second roll belongs to the same user and needs a ticket of its own. It shows that
  // credentials are bound to one roll and not to whatever their owner may use.
  giveTickets(*service, alice, 1);
  const std::string otherRoll = createRoll(*service, alice);
  const Sts creds = stsFor(*service, alice, rollId);
  const std::string key = "brimtessa/" + rollId + "/" + picId(1) + ".jpg";
  // Read once for the whole table. A signature started at t - 7200 with the usual window of 3600
  // seconds ran out an hour ago, far enough for the time the test takes not to matter.
  const qint64 t = QDateTime::currentSecsSinceEpoch();

  struct Case {
    const char* what;
    // Each request is valid apart from the one thing its designated members change, such as
    // sending another token than the one signed. Members left at their defaults keep the rest in
    // order.
    ObjectRequest request;
    Sts sts;
    int status;
  } cases[] = {
      {"wrong signature", {.key = key, .body = "x", .tamper = true}, creds, 403},
      {"host signed differs from the one sent", {.key = key, .body = "x", .signedHost = "127.0.0.1:1"}, creds, 403},
      {"token sent differs from the one signed", {.key = key, .body = "x", .sentToken = "other"}, creds, 403},
      {"wrong secret key", {.key = key, .body = "x"}, {creds.secretId, "0000", creds.token}, 403},
      {"unknown secret id", {.key = key, .body = "x"}, {"AKIDUNKNOWN", creds.secretKey, creds.token}, 403},
      {"signature of two hours ago", {.key = key, .body = "x", .start = t - 7200}, creds, 403},
      {"another roll's key", {.key = "brimtessa/" + otherRoll + "/" + picId(1) + ".jpg", .body = "x"}, creds, 403},
      {"GET signed as PUT", {.method = "GET", .key = key}, creds, 403},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // This row needs a signature made for another method than the one sent, so it is built by
    // hand: signRequest is told PUT and the client sends a GET with the result.
    if (c.request.method == "GET") {
      // Sign a PUT's header set over a GET: the method is signed, so it fails.
      httplib::Client client("127.0.0.1", port);
      const std::string host = "127.0.0.1:" + std::to_string(port);
      const Signed s = signRequest("PUT", QString::fromStdString(key),
                                   {{"host", QString::fromStdString(host)}, {"x-cos-security-token", creds.token}},
                                   creds.secretId, creds.secretKey, t);
      const auto r = client.Get("/" + key, {{"Host", host},
                                           {"Authorization", s.authorization.toStdString()},
                                           {"x-cos-security-token", creds.token.toStdString()}});
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, c.status);
      continue;
    }
    const auto r = sendObject(port, c.sts, c.request);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << r->body;
  }
  // All rows but one aimed at this key, and none may have left a file. The check has to stand
  // before the first valid upload to the same key further down.
  EXPECT_FALSE(QFile::exists(dir.path() + "/objects/" + QString::fromStdString(key)));

  // Unsigned requests.
  httplib::Client client("127.0.0.1", port);
  EXPECT_EQ(client.Put("/" + key, "x", "image/jpeg")->status, 403);
  EXPECT_EQ(client.Get("/" + key)->status, 403);

  // Keys that leave their folder never reach the disk, encoded or not.
  QDir(dir.path()).mkpath("objects/brimtessa");
  // With "objects/brimtessa" in place, two steps up would lead to "escaped.jpg" in the data
  // folder. The requests are written out as raw text so that the dots and escapes reach the
  // service exactly as spelled here, with no client tidying the path first.
  for (const char* path : {"/brimtessa/../../escaped.jpg", "/brimtessa/%2E%2E/%2e%2e/escaped.jpg",
                           "/brimtessa/R1/..%2F..%2F..%2Fescaped.jpg"}) {
    const std::string request = std::string("PUT ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1\r\n\r\nx";
    // Refused as a key (400), or, where "%2F" stays part of a name, as unsigned.
    const int status = rawStatus(port, request);
    EXPECT_TRUE(status == 400 || (status == 403 && std::string(path).find("%2F") != std::string::npos))
        << path << " " << status;
  }
  EXPECT_FALSE(QFile::exists(dir.path() + "/escaped.jpg"));
  EXPECT_FALSE(QFile::exists(dir.path() + "/objects/escaped.jpg"));

  // Expired credentials are refused; fresh ones work again.
  ObjectRequest put{.key = key, .body = "bytes"};
  // The same request succeeds before the expiry and fails after it, so that nothing but the age of
  // the credentials can explain the 403.
  ASSERT_EQ(sendObject(port, creds, put)->status, 200);
  service->store->expireCredentials();
  EXPECT_EQ(sendObject(port, creds, put)->status, 403);
  ObjectRequest get{.method = "GET", .key = key};
  EXPECT_EQ(sendObject(port, creds, get)->status, 403);
  // Asking again after the expiry gives new credentials with another secret id. They read what the
  // old ones stored: the object belongs to the roll and not to the credentials it was uploaded
  // with.
  const Sts fresh = stsFor(*service, alice, rollId);
  EXPECT_NE(fresh.secretId, creds.secretId);
  EXPECT_EQ(sendObject(port, fresh, get)->body, "bytes");
}

// A request is the party that signed it, as read by the same reading of its
// Authorization that verified the signature. A value that names one of its
// fields twice could be read two ways (an upload signed by its own user with
// another user's secret id put first was counted against the other), so it
// is refused in the storage's form from its head, before its body is asked
// for or any room held for it; the other user's uploads go on as ever.
TEST_F(RollServiceTest, AnAuthorizationThatNamesAFieldTwiceIsRefusedBeforeAnythingIsHeld) {
  const TwoRolls rolls = twoRolls();
  const std::string key = "brimtessa/" + rolls.alice + "/" + picId(1) + ".jpg";
  // objectHead gives the request line and the signed headers without the closing blank line.
  // Callers add Content-Length and whatever else they need and then end the head themselves.
  const std::string head = objectHead(port, rolls.aliceSts, "PUT", key);
  const std::string field = "Authorization: ";
  // Marks the start of the Authorization value; "own" below is the text from there up to the end
  // of its line. The two together let signedAs exchange the value and keep the rest of the head
  // byte for byte.
  const std::size_t from = head.find(field) + field.size();
  const std::string own = head.substr(from, head.find("\r\n", from) - from);
  const auto signedAs = [&](const std::string& authorization) {
    return head.substr(0, from) + authorization + head.substr(from + own.size());
  };
  const std::string bobsId = rolls.bobSts.secretId.toStdString();
  struct Case {
    const char* what;
    // The second field is put both before and after the signed ones, because a reader that takes
    // the first and one that takes the last would each be misled by a different row. Even
    // repeating one's own id is refused, so the rule does not depend on the value.
    std::string authorization;
  } cases[] = {
      {"another user's secret id put first", "q-ak=" + bobsId + "&" + own},
      {"another user's secret id put last", own + "&q-ak=" + bobsId},
      {"its own secret id twice", own + "&q-ak=" + rolls.aliceSts.secretId.toStdString()},
      {"a second signature", own + "&q-signature=0000"},
      {"the sign time twice", "q-sign-time=1;2&" + own},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ServiceWire::Connection c(port);
    // Declares the largest allowed object and waits to be told to go on. The first answer must
    // already be the final 400; a "100 Continue" here would mean that the head had been accepted.
    ASSERT_TRUE(c.send(signedAs(k.authorization) + "Content-Length: " + std::to_string(ObjectStore::kMaxObjectBytes) +
                       "\r\nExpect: 100-continue\r\n\r\n"));
    const std::string answer = c.answer();
    EXPECT_EQ(ServiceWire::statusOf(answer), 400) << answer;
    EXPECT_NE(answer.find("<Code>InvalidArgument</Code>"), std::string::npos) << answer;
    // With its body at once, too.
    const std::string whole = ServiceWire::roundTrip(port, signedAs(k.authorization) + "Content-Length: 1\r\n\r\nx");
    EXPECT_EQ(ServiceWire::statusOf(whole), 400) << whole;
  }
  EXPECT_FALSE(service->store->hasObject(QString::fromStdString(key)));
  // Signed once, the same request is stored; the other user's upload goes through.
  const std::string stored = ServiceWire::roundTrip(port, head + "Content-Length: 1\r\nConnection: close\r\n\r\nx");
  EXPECT_EQ(ServiceWire::statusOf(stored), 200) << stored;
  // If the refused heads had been counted against the other user, room for several uploads of the
  // largest size would now be taken in that name. A small upload answered within a second shows
  // that it has nothing to wait for.
  const TimedUpload upload = timedUpload(port, rolls.bobSts, rolls.bobKey(), 100 * 1024);
  EXPECT_EQ(upload.status, 200);
  EXPECT_LT(upload.answeredMs, 1000);
}

TEST_F(RollServiceTest, AnObjectThatCannotBeWrittenWholeIsRefusedAndTheOldOneKept) {
  const std::string rollId = createRoll(*service, alice);
  const Sts sts = stsFor(*service, alice, rollId);
  const std::string kept = "brimtessa/" + rollId + "/" + picId(1) + ".jpg";
  const std::string fresh = "brimtessa/" + rollId + "/" + picId(2) + ".jpg";
  const std::string before(4000, 'o');
  ASSERT_EQ(sendObject(port, sts, {.key = kept, .body = before})->status, 200);
  {
    // Writes stop after two bytes, as on a full disk.
    TestSupport::FileSizeLimit full(2);
    // Tries both an existing object and a new one. Even the body "new" is three bytes and so goes
    // over the limit of two, which makes both writes fail after they have begun.
    for (const auto& [key, body] : {std::pair{kept, std::string(4000, 'n')}, std::pair{fresh, std::string("new")}}) {
      SCOPED_TRACE(key);
      const auto r = sendObject(port, sts, {.key = key, .body = body});
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 500) << r->body;
      // An ETag is what a client takes as the mark of a stored version, so a failed upload must
      // not carry one.
      EXPECT_FALSE(r->has_header("ETag"));
    }
  }
  const QString folder = dir.path() + "/objects/brimtessa/" + QString::fromStdString(rollId);
  const std::string read = sendObject(port, sts, {.method = "GET", .key = kept})->body;
  // The old object must be whole: had the new body been written over it in place, its 4000 bytes
  // would now be cut short or mixed.
  EXPECT_TRUE(read == before) << read.size() << " bytes";
  EXPECT_EQ(sendObject(port, sts, {.method = "GET", .key = fresh})->status, 404);
  // An upload whose client stops halfway stores nothing either.
  const std::string host = "127.0.0.1:" + std::to_string(port);
  // Signed correctly for the existing object, so the upload is let in and fails only because 100
  // of the 4000 declared bytes arrive.
  const Signed cut = signRequest("PUT", QString::fromStdString(kept),
                                 {{"host", QString::fromStdString(host)}, {"x-cos-security-token", sts.token}},
                                 sts.secretId, sts.secretKey, QDateTime::currentSecsSinceEpoch());
  EXPECT_EQ(rawStatus(port,
                      "PUT /" + kept + " HTTP/1.1\r\nHost: " + host + "\r\nAuthorization: " +
                          cut.authorization.toStdString() + "\r\nx-cos-security-token: " + sts.token.toStdString() +
                          "\r\nContent-Length: 4000\r\n\r\n" + std::string(100, 'c'),
                      20, true),
            400);
  // No temporary is left beside the objects, nor where bodies are received.
  EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{QString::fromStdString(picId(1)) + ".jpg"});
  // The store's folder holds exactly the place where bodies are received and the key prefix.
  // Hidden entries are listed as well, since a leftover with a dot name would otherwise go unseen.
  EXPECT_EQ(QDir(dir.path() + "/objects").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            (QStringList{".incoming", "brimtessa"}));
  EXPECT_TRUE(QDir(dir.path() + "/objects/.incoming").isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
  // The same after a restart, and a write with room goes through.
  service.reset();
  // Starts a second service on the same folder after the first is gone. The port has to be read
  // again, and the credentials are asked for anew; the user's access token goes on working.
  service = std::make_unique<Service>(dir.path());
  ASSERT_TRUE(service->start());
  port = service->port();
  const Sts again = stsFor(*service, alice, rollId);
  EXPECT_TRUE(sendObject(port, again, {.method = "GET", .key = kept})->body == before);
  EXPECT_EQ(sendObject(port, again, {.method = "GET", .key = fresh})->status, 404);
  ASSERT_EQ(sendObject(port, again, {.key = fresh, .body = "new"})->status, 200);
  EXPECT_EQ(sendObject(port, again, {.method = "GET", .key = fresh})->body, "new");
}

// A body the temporary folder has no room for is told as what it is: an
// internal error that names the full disk, not "too busy, try again later".
TEST_F(RollServiceTest, ABodyTheTemporaryFolderHasNoRoomForIsAnInternalError) {
  const std::string rollId = createRoll(*service, alice);
  const Sts sts = stsFor(*service, alice, rollId);
  const std::string key = "brimtessa/" + rollId + "/" + picId(1) + ".jpg";
  constexpr size_t kBytes = 3 * 1024 * 1024;
  // A bare connection makes it possible to act between head and body: the upload is accepted with
  // "100 Continue" first, and only then does the disk fill up.
  ServiceWire::Connection c(port);
  ASSERT_TRUE(c.send(objectHead(port, sts, "PUT", key) + "Content-Length: " + std::to_string(kBytes) +
                     "\r\nExpect: 100-continue\r\n\r\n"));
  ASSERT_EQ(c.answer(), "HTTP/1.1 100 Continue\r\n\r\n");
  std::string answer;
  {
    // Writes stop after 64 KiB, as on a full disk.
    TestSupport::FileSizeLimit full(64 * 1024);
    // The result is not checked, because the service may answer and stop reading long before all 3
    // MiB are taken. What counts is the answer read afterwards.
    ServiceWire::sendAll(c.fd, std::string(kBytes, 'b'));
    answer = c.answer();
  }
  EXPECT_EQ(ServiceWire::statusOf(answer), 500) << answer;
  EXPECT_NE(answer.find("<Code>InternalError</Code>"), std::string::npos) << answer;
  EXPECT_NE(answer.find("no space left on the server's disk"), std::string::npos) << answer;
  EXPECT_FALSE(service->store->hasObject(QString::fromStdString(key)));
  // With room again, the same upload goes through.
  EXPECT_EQ(sendObject(port, sts, {.key = key, .body = std::string(kBytes, 'b')})->status, 200);
}

TEST_F(RollServiceTest, AnUploadIsRefusedFromItsHeadersBeforeItsBodyIsSent) {
  const std::string rollId = createRoll(*service, alice);
  const Sts sts = stsFor(*service, alice, rollId);
  const std::string key = "brimtessa/" + rollId + "/" + picId(1) + ".jpg";
  const std::string host = "127.0.0.1:" + std::to_string(port);
  // Well formed and naming a real secret id, but signed with another secret key, so it can only be
  // refused by working out the signature. The loop sends it after a request without any
  // Authorization.
  const Signed wrong = signRequest("PUT", QString::fromStdString(key),
                                   {{"host", QString::fromStdString(host)}, {"x-cos-security-token", sts.token}},
                                   sts.secretId, "0000", QDateTime::currentSecsSinceEpoch());
  // The body is declared and never sent: the answer comes from the headers
  // alone, long before the server would give up waiting for it.
  for (const std::string& authorization : {std::string(), "Authorization: " + wrong.authorization.toStdString() + "\r\n"}) {
    SCOPED_TRACE(authorization);
    // Content-Length declares the largest object allowed, so the refusal cannot be for the size,
    // and no byte of the body follows.
    const std::string head = "PUT /" + key + " HTTP/1.1\r\nHost: " + host + "\r\n" + authorization +
                             "x-cos-security-token: " + sts.token.toStdString() + "\r\nContent-Length: " +
                             std::to_string(ObjectStore::kMaxObjectBytes) + "\r\n\r\n";
    EXPECT_EQ(rawStatus(port, head, 2), 403);
  }
  EXPECT_FALSE(service->store->hasObject(QString::fromStdString(key)));
}

// Links planted in the store's folder tree lead nowhere: at whatever level
// they stand, no request reads, writes or deletes what lies behind them.
TEST_F(RollServiceTest, LinksInTheObjectTreeAreNeverFollowed) {
  // One ticket for each row of the table: each case makes a roll of its own, so that what one
  // leaves behind does not disturb the next.
  giveTickets(*service, alice, 4);
  const QString objects = dir.path() + "/objects";
  QTemporaryDir outsideDir;
  ASSERT_TRUE(outsideDir.isValid());
  const QString outside = outsideDir.path();
  struct Case {
    const char* what;
    // The row that replaces "brimtessa" itself has to come first: the later ones create that
    // folder for real, and a link cannot be made where a folder already stands.
    const char* link;  // under objects/, "%1" the roll
    const char* key;
  } cases[] = {
      {"the owner's folder", "brimtessa", "brimtessa/%1/secret.jpg"},
      {"the roll's folder", "brimtessa/%1", "brimtessa/%1/secret.jpg"},
      {"a folder in the roll", "brimtessa/%1/ldir", "brimtessa/%1/ldir/secret.jpg"},
      {"the object", "brimtessa/%1/secret.jpg", "brimtessa/%1/secret.jpg"},
  };
  // A sorted list of the files outside, relative to that folder. Comparing it before and after
  // shows files added as well as files removed.
  const auto outsideFiles = [&] {
    QStringList files;
    for (QDirIterator it(outside, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
      files << it.next().mid(outside.size());
    files.sort();
    return files.join(", ");
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string rollId = createRoll(*service, alice);
    const QString roll = QString::fromStdString(rollId);
    const Sts sts = stsFor(*service, alice, rollId);
    const QString link = QString::fromLatin1(c.link).replace("%1", roll);
    const QString key = QString::fromLatin1(c.key).replace("%1", roll);
    // The file the link would reach, holding what must stay unread.
    const bool toFile = link == key;
    const QString target = toFile ? outside + "/secret.jpg" : outside;
    // What remains of the key after the link is looked up behind it: for the link "brimtessa" and
    // the key "brimtessa/R/secret.jpg" that is "/R/secret.jpg" in the outside folder. The file is
    // put exactly where following the link would find it.
    const QString reached = toFile ? target : outside + key.mid(link.size());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(reached).path()));
    QFile secret(reached);
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("outside");
    secret.close();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(objects + "/" + link).path()));
    ASSERT_TRUE(QFile::link(target, objects + "/" + link));
    const QString before = outsideFiles();

    for (const char* method : {"GET", "HEAD"}) {
      const auto r = sendObject(port, sts, {.method = method, .key = key.toStdString()});
      ASSERT_TRUE(r) << method;
      // A path through a link is answered as if no object were there, so the reply does not tell
      // that something lies behind it.
      EXPECT_EQ(r->status, 404) << method;
      EXPECT_EQ(r->body.find("outside"), std::string::npos) << method;
    }
    const auto put = sendObject(port, sts, {.key = key.toStdString(), .body = "inside"});
    ASSERT_TRUE(put);
    EXPECT_EQ(put->status, 409);
    // Another name in the same folder as the key. In the first three rows the way there still
    // leads through the link, hence 409; in the last the folder is a real one and just the object
    // was a link, so this upload is stored.
    const QString sibling = key.section('/', 0, -2) + "/escaped.jpg";
    const auto beside = sendObject(port, sts, {.key = sibling.toStdString(), .body = "inside"});
    ASSERT_TRUE(beside);
    EXPECT_EQ(beside->status, toFile ? 200 : 409);
    EXPECT_FALSE(service->store->hasObject(key));
    // Called on the store directly. Deleting a roll clears a folder tree, and the checks below
    // make sure that it stops at the link and does not go on behind it.
    service->store->removeRoll(roll);

    EXPECT_EQ(outsideFiles(), before);
    ASSERT_TRUE(secret.open(QIODevice::ReadOnly));
    EXPECT_EQ(secret.readAll(), "outside");
    secret.close();
    // Gone with its roll, or taken away here.
    QFile::remove(objects + "/" + link);
    // The outside folder is emptied and made again, so that the next row starts with nothing there
    // but the file it writes itself.
    ASSERT_TRUE(QDir(outside).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(outside));
  }
}

TEST_F(RollServiceTest, ATicketThatCannotBeSavedAsSpentIsNotSpent) {
  const qint64 tickets = rollTickets(*service, alice);
  // Without a ticket the request below would be turned down for that reason and never get as far
  // as saving.
  ASSERT_GE(tickets, 1);
  {
    // Holds for this block only: the service cannot write its state while the request runs, and
    // can again before the wallet is read.
    TestSupport::FileSizeLimit full(16);
    const Reply r = post(port, "/api/brimtessa/rolls/create", alice.token, {{"title", "full disk"}});
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(r.json.value("message"), "服务器无法保存数据，请稍后再试");
  }
  // The ticket and the roll it pays for stand or fall together. Had the ticket been taken in
  // memory before the save failed, the wallet would now be one short.
  EXPECT_EQ(rollTickets(*service, alice), tickets);
  createRoll(*service, alice);
  // Exactly one less: the failed attempt is not charged later, along with the roll that did
  // succeed.
  EXPECT_EQ(rollTickets(*service, alice), tickets - 1);
}

TEST_F(RollServiceTest, RollsPicturesAndObjectsOutliveARestart) {
  const std::string rollId = createRoll(*service, alice);
  const std::string key = "brimtessa/" + rollId + "/" + picId(1) + ".jpg";
  ASSERT_EQ(sendObject(port, stsFor(*service, alice, rollId), {.key = key, .body = "kept"})->status, 200);
  ASSERT_EQ(post(port, rollPath(rollId, "/pics/add"), alice.token, picBody(rollId, picId(1), 1)).status, 200);
  ASSERT_EQ(post(port, rollPath(rollId, "/close"), alice.token, {}).status, 200);
  // Taken after the picture and the close, so that the comparison after the restart covers the
  // status, the closing time, the picture count and the quota at once.
  const QJsonObject before = call(port, "GET", rollPath(rollId), alice.token).data();

  service.reset();
  service = std::make_unique<Service>(dir.path());
  ASSERT_TRUE(service->start());
  port = service->port();

  // The whole object is compared, not chosen members, so a value that is worked out anew at start
  // and comes out differently is noticed as well.
  EXPECT_EQ(call(port, "GET", rollPath(rollId), alice.token).data(), before);
  const QJsonArray pics = call(port, "GET", rollPath(rollId, "/pics?limit=10&offset=0"), alice.token)
                              .data().value("pics").toArray();
  ASSERT_EQ(pics.size(), 1);
  EXPECT_EQ(pics[0].toObject().value("pic_id").toString().toStdString(), picId(1));
  // The ticket spent on the roll stays spent. The roll is archived by now, and its owner still
  // gets credentials that read its pictures.
  EXPECT_EQ(rollTickets(*service, alice), 0);
  EXPECT_EQ(sendObject(port, stsFor(*service, alice, rollId), {.method = "GET", .key = key})->body, "kept");
}

TEST(RollServiceState, ADamagedDatabaseStopsTheServiceAndIsKept) {
  // This test has no fixture behind it, so it has to allow blocking calls for itself before it
  // touches files and the service.
  const ScopedAllowBlockingForTesting callsTheEngine;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // A file that is no SQLite database, as those begin with a fixed header. Its content is kept in
  // a variable so that it can be compared byte for byte at the end.
  const QByteArray garbage(4096, 'x');
  {
    QFile f(dir.path() + "/roll.sqlite");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(garbage);
  }
  Service service(dir.path());
  QString error;
  // The service must refuse to start and name the file, not begin with an empty database, which
  // would look to the users as if their rolls were gone.
  EXPECT_FALSE(service.start(&error));
  EXPECT_TRUE(error.contains("roll.sqlite")) << error.toStdString();
  QFile f(dir.path() + "/roll.sqlite");
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // The damaged file is left as it was, neither repaired nor replaced, so that it can still be
  // looked into or recovered.
  EXPECT_EQ(f.readAll(), garbage);
}

// Credentials handed out before a restart sign uploads after it, until they
// expire; one that expired is told so. The state keeps the secret key the
// signatures are checked with, never the token itself.
TEST_F(RollServiceTest, UploadCredentialsOutliveARestart) {
  const std::string rollId = createRoll(*service, alice);
  const Sts creds = stsFor(*service, alice, rollId);
  const std::string key = "brimtessa/" + rollId + "/" + picId(1) + ".jpg";
  ASSERT_EQ(sendObject(port, creds, {.key = key, .body = "before"})->status, 200);

  restart();
  // Uses the credentials from before the restart without asking for new ones, which is the
  // situation of a client in the middle of its uploads.
  const auto put = sendObject(port, creds, {.key = key, .body = "after"});
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 200) << put->body;
  EXPECT_EQ(sendObject(port, creds, {.method = "GET", .key = key})->body, "after");
  // Goes through each file under the data folder, hidden ones too, and looks for the token's text.
  // This covers the database and anything kept beside it, whatever its name.
  for (QDirIterator it(dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
    QFile f(it.next());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_FALSE(f.readAll().contains(creds.token.toUtf8())) << f.fileName().toStdString();
  }

  service->store->expireCredentials();
  // The restart comes after the expiry, so the service has to remember credentials that ran out,
  // too. Having forgotten them it could not answer ExpiredToken, which tells a client that asking
  // for new ones will help.
  restart();
  const auto late = sendObject(port, creds, {.key = key, .body = "late"});
  ASSERT_TRUE(late);
  EXPECT_EQ(late->status, 403);
  EXPECT_NE(late->body.find("<Code>ExpiredToken</Code>"), std::string::npos) << late->body;
  const Sts fresh = stsFor(*service, alice, rollId);
  EXPECT_NE(fresh.secretId, creds.secretId);
  EXPECT_EQ(sendObject(port, fresh, {.key = key, .body = "fresh"})->status, 200);
  EXPECT_EQ(sendObject(port, fresh, {.method = "GET", .key = key})->body, "fresh");
}

// A download resumed with If-Range gets the rest only while the validator
// still names the object; after a new version it gets the whole new one,
// never a part of it joined to a part of the old.
TEST_F(RollServiceTest, ARangeWhoseIfRangeNamesAnotherVersionGetsTheWholeObject) {
  const std::string rollId = createRoll(*service, alice);
  const Sts sts = stsFor(*service, alice, rollId);
  const std::string key = "brimtessa/" + rollId + "/" + picId(1) + ".jpg";
  const std::string v1 = "first version, 1234", v2 = "second version, 987";
  // Both versions have the same length, so a service that told them apart by size would be caught,
  // and so would a download joined from two halves, whose length would look right.
  ASSERT_EQ(v1.size(), v2.size());
  ASSERT_EQ(sendObject(port, sts, {.key = key, .body = v1})->status, 200);
  // Signs a new head for each call and adds the given header lines, which are therefore not part
  // of the signature.
  const auto get = [&](const std::string& headers) {
    return ServiceWire::roundTrip(port, objectHead(port, sts, "GET", key) + headers + "Connection: close\r\n\r\n");
  };
  const std::string firstHalf = get("Range: bytes=0-9\r\n");
  ASSERT_EQ(ServiceWire::statusOf(firstHalf), 206) << firstHalf;
  ASSERT_EQ(ServiceWire::bodyOf(firstHalf), v1.substr(0, 10));
  const std::string oldTag = headerIn(firstHalf, "ETag"), oldDate = headerIn(firstHalf, "Last-Modified");
  ASSERT_FALSE(oldTag.empty());
  ASSERT_FALSE(oldDate.empty());

  ASSERT_EQ(sendObject(port, sts, {.key = key, .body = v2})->status, 200);
  const std::string tag = headerIn(get(""), "ETag");
  EXPECT_NE(tag, oldTag);
  struct Case {
    const char* what;
    // The first version's date must not count even if both versions were written within the same
    // second and share that date. A weak tag does not count either, since joining bytes needs a
    // validator that vouches for each of them.
    std::string ifRange;  // empty: none
    int status;
    std::string body;
  } cases[] = {
      {"the first version's ETag", oldTag, 200, v2},
      {"the first version's date", oldDate, 200, v2},
      {"the present ETag, weak", "W/" + tag, 200, v2},
      {"no validator at all", "tomorrow", 200, v2},
      {"the present ETag", tag, 206, v2.substr(10)},
      {"no If-Range", "", 206, v2.substr(10)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // The range asks for what follows the first ten bytes: a 206 gives v2 from index 10 on, while
    // a validator that does not hold gives all of v2 from the start.
    const std::string answer = get("Range: bytes=10-\r\n" + (k.ifRange.empty() ? "" : "If-Range: " + k.ifRange + "\r\n"));
    EXPECT_EQ(ServiceWire::statusOf(answer), k.status) << answer;
    EXPECT_EQ(ServiceWire::bodyOf(answer), k.body);
    EXPECT_EQ(headerIn(answer, "Content-Range").empty(), k.status == 200);
  }
  // A date names the present version once its second is over.
  std::string answer;
  const auto dateOf = [&](const char* name) { return httpDate(headerIn(answer, name)); };
  // Last-Modified has whole seconds only, so the object could still be replaced within the second
  // it names. Asks up to 100 times, 50 ms apart, until the answer's own Date is later; only then
  // may the date serve as a validator.
  for (int i = 0; i < 100; ++i) {
    answer = get("");
    if (dateOf("Last-Modified") < dateOf("Date")) break;
    QThread::msleep(50);
  }
  ASSERT_LT(dateOf("Last-Modified"), dateOf("Date")) << answer;
  const std::string resumed = get("Range: bytes=10-\r\nIf-Range: " + headerIn(answer, "Last-Modified") + "\r\n");
  EXPECT_EQ(ServiceWire::statusOf(resumed), 206) << resumed;
  EXPECT_EQ(ServiceWire::bodyOf(resumed), v2.substr(10));
}

// Bytes that are no UTF-8 would read as U+FFFD and so name another key's
// object: such keys are refused, and the key of U+FFFD itself is its own.
TEST_F(RollServiceTest, KeysThatAreNotUtf8AreRefused) {
  const std::string rollId = createRoll(*service, alice);
  const Sts sts = stsFor(*service, alice, rollId);
  const std::string folder = "brimtessa/" + rollId + "/";
  // What the bytes would read as, signed as such.
  const QString replaced = QString::fromStdString(folder) + "a" + QChar(0xFFFD) + "b";
  // The request line carries the byte FF while the signature is made over the key with U+FFFD. A
  // service that decoded loosely would find the signature correct and store the upload under that
  // other key.
  const std::string put = objectHead(port, sts, "PUT", folder + "a%ffb", replaced) + "Content-Length: 4\r\n\r\njpeg";
  EXPECT_EQ(rawStatus(port, put), 400);
  const struct {
    // FF and FE never occur in UTF-8, C0 AF is an overlong form of "/", and ED A0 80 spells a
    // surrogate. EF BF BD is the proper form of U+FFFD, so this key is valid and gives 404 merely
    // because nothing is stored there.
    const char* key;
    int status;
  } gets[] = {{"a%ffb", 400}, {"a%feb", 400}, {"a%C0%AFb", 400}, {"a%ED%A0%80b", 400}, {"a%EF%BF%BDb", 404}};
  for (const auto& k : gets) {
    SCOPED_TRACE(k.key);
    EXPECT_EQ(rawStatus(port, objectHead(port, sts, "GET", folder + k.key, replaced) + "\r\n"), k.status);
  }
  EXPECT_TRUE(QDir(dir.path() + "/objects/" + QString::fromStdString(folder)).isEmpty());
}

// A title is one line of characters that show: checked by the Unicode
// category of each character rather than a list of them, with what emoji are
// made of kept, blank ones refused however they are blank, and its length
// counted in characters. The titles are sent as JSON text, escapes and all.
TEST_F(RollServiceTest, TitlesAreCheckedCharacterByCharacter) {
  giveTickets(*service, alice, 8);
  // The same run of tag characters is kept after one flag and refused after another, and a run
  // without its closing character is refused as well. The check therefore has to look at the whole
  // sequence, not at single characters.
  const std::string flagTags = R"(\udb40\udc67\udb40\udc62\udb40\udc73\udb40\udc63\udb40\udc74\udb40\udc7f)";
  std::string emoji200, letters201(201, 'a');
  // Each emoji is a surrogate pair, so 200 of them are 400 UTF-16 units and still within the limit
  // of 200 characters, while 201 plain letters are over it. Counting with QString::size() would
  // refuse the emoji.
  for (int i = 0; i < 200; ++i) emoji200 += R"(\ud83d\ude00)";
  const char* hiding = "标题不能包含控制字符或文字方向控制符";
  const struct {
    const char* what;
    // Raw literals keep the backslashes, so the service receives the escapes and decodes them
    // itself. A lone surrogate has no UTF-8 form and can be sent in no other way.
    std::string json;     // the title as JSON text
    const char* message;  // none: kept
  } cases[] = {
      {"a word joiner", R"(a\u2060b)", hiding},
      {"a soft hyphen", R"(a\u00adb)", hiding},
      {"a deprecated format character", R"(a\u206ab)", hiding},
      {"a tag character alone", R"(a\udb40\udc41b)", hiding},
      {"a zero width joiner between letters", R"(a\u200db)", hiding},
      {"flag tags after another flag", R"(\ud83c\udff3)" + flagTags, hiding},
      {"flag tags never closed", R"(\ud83c\udff4\udb40\udc67\udb40\udc62)", hiding},
      {"a lone high surrogate", R"(a\ud800b)", "标题不能包含无效字符"},
      {"a lone low surrogate", R"(a\udc00b)", "标题不能包含无效字符"},
      {"Hangul fillers only", R"(\u3164\u3164)", "标题不能为空"},
      {"a braille blank", R"(\u2800)", "标题不能为空"},
      {"ideographic spaces and a variation selector", R"(\u3000\ufe0f\u3000)", "标题不能为空"},
      {"201 letters", letters201, "标题不能超过 200 个字符"},
      {"200 emoji, 400 UTF-16 units", emoji200, nullptr},
      {"a family", R"(\ud83d\udc68\u200d\ud83d\udc69\u200d\ud83d\udc67)", nullptr},
      {"a subdivision flag", R"(\ud83c\udff4)" + flagTags, nullptr},
      {"a skin tone joined", R"(\ud83d\udc69\ud83c\udffd\u200d\ud83d\udcbb)", nullptr},
      {"a Hangul filler within text", R"(\uac00\u3164\ub098)", nullptr},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // Posts the text directly, since building the body through a QJsonObject would decode the
    // escapes first and send something else.
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(20);
    const auto r = c.Post("/api/brimtessa/rolls/create", httplib::Headers{{"Authorization", "Bearer " + alice.token}},
                          R"({"title":")" + k.json + R"("})", "application/json");
    ASSERT_TRUE(r);
    const QJsonObject reply = QJsonDocument::fromJson(QByteArray::fromStdString(r->body)).object();
    if (k.message) {
      EXPECT_EQ(r->status, 400) << r->body;
      EXPECT_EQ(reply.value("message").toString(), QString::fromUtf8(k.message));
      continue;
    }
    ASSERT_EQ(r->status, 200) << r->body;
    // The expected title is found by reading the same JSON text with Qt, so the comparison is
    // between decoded characters and not between spellings.
    const QString sent =
        QJsonDocument::fromJson(QByteArray::fromStdString(R"({"t":")" + k.json + R"("})")).object().value("t").toString();
    const std::string rollId = reply.value("data").toObject().value("roll_id").toString().toStdString();
    EXPECT_EQ(call(port, "GET", rollPath(rollId), alice.token).data().value("title").toString(), sent);
  }
}

// Every answer says when it was made, an object's GET that it takes ranges;
// a header with whitespace before its colon is refused like a length is; and
// an upload that waits for "100 Continue" is refused from its head before
// it is told to go on.
TEST_F(RollServiceTest, AnswersCarryTheirDateAndHeadsThatDoNotHoldAreRefused) {
  const std::string rollId = createRoll(*service, alice);
  const Sts sts = stsFor(*service, alice, rollId);
  const std::string key = "brimtessa/" + rollId + "/" + picId(1) + ".jpg";
  ASSERT_EQ(sendObject(port, sts, {.key = key, .body = "0123456789"})->status, 200);
  // True if the Date header can be read and lies within ten minutes of the present, which leaves
  // room for a slow run and still rules out a fixed or empty date.
  const auto dated = [](const std::string& answer) {
    const QDateTime date = httpDate(headerIn(answer, "Date"));
    return date.isValid() && std::abs(date.secsTo(QDateTime::currentDateTimeUtc())) < 600;
  };
  const std::string got = ServiceWire::roundTrip(port, objectHead(port, sts, "GET", key) + "Connection: close\r\n\r\n");
  EXPECT_EQ(ServiceWire::statusOf(got), 200) << got;
  EXPECT_TRUE(dated(got)) << got;
  EXPECT_EQ(headerIn(got, "Accept-Ranges"), "bytes");
  const std::string api =
      ServiceWire::roundTrip(port, "GET /api/brimtessa/rolls HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(ServiceWire::statusOf(api), 401) << api;
  EXPECT_TRUE(dated(api)) << api;
  // The space before the colon makes the header malformed. Read leniently it would be a range,
  // read strictly it would be another header, so the request is refused and not interpreted.
  const std::string spaced =
      ServiceWire::roundTrip(port, objectHead(port, sts, "GET", key) + "Range : bytes=2-3\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(ServiceWire::statusOf(spaced), 400) << spaced;
  EXPECT_TRUE(dated(spaced)) << spaced;

  const struct {
    const char* what;
    QString secretKey;  // empty: the right one
    // The small and the large length are both tried, as a body's size must not decide whether the
    // head is checked before the body is asked for.
    size_t length;
  } uploads[] = {
      {"a small upload, wrongly signed", "0000", 1000},
      {"a large upload, wrongly signed", "0000", 4 * 1024 * 1024},
      {"a small upload", {}, 1000},
      {"a large upload", {}, 4 * 1024 * 1024},
  };
  for (const auto& k : uploads) {
    SCOPED_TRACE(k.what);
    ServiceWire::Connection c(port);
    ASSERT_TRUE(c.send(objectHead(port, sts, "PUT", key, {}, k.secretKey) + "Content-Length: " +
                       std::to_string(k.length) + "\r\nExpect: 100-continue\r\n\r\n"));
    const std::string first = c.answer();
    if (!k.secretKey.isEmpty()) {
      EXPECT_EQ(ServiceWire::statusOf(first), 403) << first;
      EXPECT_TRUE(dated(first)) << first;
      // The declared body was never sent, so nothing on this connection could be told apart from
      // it any more. The service has to close it and not wait for the rest.
      EXPECT_TRUE(c.closedWithin(2000));
      continue;
    }
    ASSERT_EQ(first, "HTTP/1.1 100 Continue\r\n\r\n");
    ASSERT_TRUE(ServiceWire::sendAll(c.fd, std::string(k.length, 'u')));
    const std::string stored = c.answer();
    EXPECT_EQ(ServiceWire::statusOf(stored), 200) << stored;
    // The interim answer comes once. A second one in front of the final answer would be taken for
    // the result of the upload by a client that no longer expects it.
    EXPECT_EQ(stored.find("100 Continue"), std::string::npos) << stored;
  }
  // The rows upload to the same key one after the other, so the last one, the large upload, is
  // what must be there now, without a trace of the ten digits or the shorter body.
  EXPECT_EQ(sendObject(port, sts, {.method = "GET", .key = key})->body, std::string(4 * 1024 * 1024, 'u'));
}

// An answer must be taken within the deadline and a second more for every
// `leastAnswerBytesPerSecond` of it, with no longer pause: a client that
// never reads is let go after its pause, one that reads below the least rate
// once the answer's time is over, long before it has the whole object.
TEST_F(RollServiceTest, AnAnswerItsClientDoesNotTakeInTimeIsCut) {
  localservice::Limits limits;
  limits.requestDeadlineMs = 1000;
  limits.readTimeoutMs = 1000;
  limits.leastAnswerBytesPerSecond = 256 * 1024;  // 1 MiB: 5 s in all
  QTemporaryDir own;
  // A service of its own with its own folder and accounts: limits this tight would disturb the
  // other requests if the fixture's service had them.
  Service strict(own.path(), limits);
  ASSERT_TRUE(strict.start());
  const int strictPort = strict.port();
  const User carol = signIn(strict, "13900000003");
  const std::string rollId = createRoll(strict, carol);
  const Sts sts = stsFor(strict, carol, rollId);
  const std::string key = "brimtessa/" + rollId + "/" + picId(1) + ".jpg";
  constexpr size_t kBytes = 1024 * 1024;
  ASSERT_EQ(sendObject(strictPort, sts, {.key = key, .body = std::string(kBytes, 'o')})->status, 200);
  const std::string get = objectHead(strictPort, sts, "GET", key) + "\r\n";
  // Each reader has a loopback address of its own, so the service sees two separate clients, and
  // cutting one off does not touch the other.
  const int never = slowReader(strictPort, "127.0.0.2", get);
  const int slow = slowReader(strictPort, "127.0.0.3", get);
  ASSERT_GE(never, 0);
  ASSERT_GE(slow, 0);
  // About 40 KB/s, until the service lets it go (a guard only).
  const auto start = std::chrono::steady_clock::now();
  size_t got = 0;
  bool cut = false;
  // Takes up to 4096 bytes every 100 ms, far below the 256 KiB a second that is required. In the
  // five seconds allowed that is about 200 KB of 1 MiB, which is why less than half is expected
  // below.
  while (!cut && msSince(start) < 60000) {
    char buf[4096];
    const ssize_t n = ::recv(slow, buf, sizeof buf, 0);
    if (n > 0) got += size_t(n);
    // Zero bytes means the service closed the connection, and an error other than EAGAIN that it
    // was reset. EAGAIN itself says only that nothing has arrived yet, so the loop goes on.
    cut = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const long long cutMs = msSince(start);
  // The one that never read went long before; what it left unread is all there is.
  char drain[4096];
  ssize_t n;
  // Empties what the system had already taken in for the reader that never read. Only after that
  // does recv show the end of the connection; if it were still open, the last result would be
  // EAGAIN and neverCut false.
  while ((n = ::recv(never, drain, sizeof drain, 0)) > 0) {
  }
  const bool neverCut = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  ::close(never);
  ::close(slow);
  std::printf("a client reading 40 KB/s was cut after %lld ms with %zu of %zu bytes\n", cutMs, got, kBytes);
  EXPECT_TRUE(cut);
  EXPECT_LT(got, kBytes / 2);
  EXPECT_TRUE(neverCut);
}

// A client that reads part of an answer and then stops is cut one pause
// after its last read: what its system took in after that read is no read.
TEST_F(RollServiceTest, AnAnswerItsClientStopsReadingIsCutOnePauseAfterItsLastRead) {
  localservice::Limits limits;
  limits.readTimeoutMs = 3000;
  // Only the pause ends it: the whole answer may take its time.
  limits.requestDeadlineMs = 120000;
  // At one byte a second the 4 MiB earn an allowance of weeks, so neither the total time nor the
  // rate can end this answer before the pause does.
  limits.leastAnswerBytesPerSecond = 1;
  QTemporaryDir own;
  Service patient(own.path(), limits);
  ASSERT_TRUE(patient.start());
  const int patientPort = patient.port();
  const User carol = signIn(patient, "13900000003");
  const std::string rollId = createRoll(patient, carol);
  const Sts sts = stsFor(patient, carol, rollId);
  const std::string key = "brimtessa/" + rollId + "/" + picId(1) + ".jpg";
  ASSERT_EQ(sendObject(patientPort, sts, {.key = key, .body = std::string(4 * 1024 * 1024, 'o')})->status, 200);
  const int fd = slowReader(patientPort, "127.0.0.2", objectHead(patientPort, sts, "GET", key) + "\r\n");
  ASSERT_GE(fd, 0);
  // A kilobyte every 10 ms for a while, then nothing.
  size_t got = 0;
  auto lastRead = std::chrono::steady_clock::now();
  // At a kilobyte every 10 ms this takes a little over a second. The time is measured from the
  // last data received, so the guard of 20 seconds is for a stall and not for the whole loop.
  while (got < 128 * 1024 && msSince(lastRead) < 20000) {
    char buf[1024];
    if (const ssize_t n = ::recv(fd, buf, sizeof buf, 0); n > 0) {
      got += size_t(n);
      lastRead = std::chrono::steady_clock::now();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(got, 128u * 1024);
  // Reset by the service (a guard only).
  bool reset = false;
  while (!reset && msSince(lastRead) < 30000) {
    // No events are asked for, as poll reports a hang-up or an error in any case. The socket is
    // watched this way and not with recv, because another read would start the pause anew and
    // spoil the measurement.
    pollfd p{fd, 0, 0};
    reset = ::poll(&p, 1, 20) > 0 && (p.revents & (POLLHUP | POLLERR));
  }
  const long long cutMs = msSince(lastRead);
  ::close(fd);
  std::printf("a client that stopped reading was cut %lld ms after its last read (the pause is %d ms)\n", cutMs,
              limits.readTimeoutMs);
  EXPECT_TRUE(reset);
  // With a pause of 3000 ms the cut must come between 2900 and 4500 ms after the last read. If the
  // bytes still flowing into the client's system buffer counted as reads, it would come later.
  EXPECT_GE(cutMs, limits.readTimeoutMs - 100);
  EXPECT_LT(cutMs, limits.readTimeoutMs * 3 / 2);
}

// A signature may cover any header the request carries, Range and Expect
// too, which the server keeps from the library under another name: a
// resumed download signed over its Range, an upload signed over its Expect
// (told "100 Continue", or sending its body at once) are served.
TEST_F(RollServiceTest, SignaturesOverRangeOrExpectHold) {
  const std::string rollId = createRoll(*service, alice);
  const Sts sts = stsFor(*service, alice, rollId);
  const std::string key = "brimtessa/" + rollId + "/" + picId(1) + ".jpg";
  ASSERT_EQ(sendObject(port, sts, {.key = key, .body = "0123456789"})->status, 200);
  const std::string host = "127.0.0.1:" + std::to_string(port);
  // Each extra header goes both into the signature and onto the wire with the same name and value.
  // The extra lines stand last in the head, which the final check relies on, and the closing blank
  // line is left to the caller.
  const auto head = [&](const char* method, std::vector<std::pair<QString, QString>> more) {
    std::vector<std::pair<QString, QString>> headers{{"host", QString::fromStdString(host)},
                                                     {"x-cos-security-token", sts.token}};
    std::string lines;
    for (const auto& [name, value] : more) {
      headers.emplace_back(name, value);
      lines += name.toStdString() + ": " + value.toStdString() + "\r\n";
    }
    const Signed s = signRequest(method, QString::fromStdString(key), headers, sts.secretId, sts.secretKey,
                                 QDateTime::currentSecsSinceEpoch());
    return std::string(method) + " /" + key + " HTTP/1.1\r\nHost: " + host + "\r\nAuthorization: " +
           s.authorization.toStdString() + "\r\nx-cos-security-token: " + sts.token.toStdString() + "\r\n" + lines;
  };

  const std::string part = ServiceWire::roundTrip(port, head("GET", {{"range", "bytes=2-5"}}) + "Connection: close\r\n\r\n");
  EXPECT_EQ(ServiceWire::statusOf(part), 206) << part;
  EXPECT_EQ(ServiceWire::bodyOf(part), "2345");

  {
    SCOPED_TRACE("told to continue");
    ServiceWire::Connection c(port);
    ASSERT_TRUE(c.send(head("PUT", {{"content-length", "4"}, {"expect", "100-continue"}}) + "\r\n"));
    ASSERT_EQ(c.answer(), "HTTP/1.1 100 Continue\r\n\r\n");
    ASSERT_TRUE(c.send("abcd"));
    const std::string stored = c.answer();
    EXPECT_EQ(ServiceWire::statusOf(stored), 200) << stored;
  }
  {
    SCOPED_TRACE("the body sent at once");
    ServiceWire::Connection c(port);
    ASSERT_TRUE(c.send(head("PUT", {{"content-length", "4"}, {"expect", "100-continue"}}) + "\r\nwxyz"));
    std::string stored = c.answer();
    // The service may or may not send the interim answer when the body is already there. If it
    // comes it is skipped, so that the status checked is the final one.
    if (stored == "HTTP/1.1 100 Continue\r\n\r\n") stored = c.answer();
    EXPECT_EQ(ServiceWire::statusOf(stored), 200) << stored;
  }
  EXPECT_EQ(sendObject(port, sts, {.method = "GET", .key = key})->body, "wxyz");
  // A signed header that was not sent is still missing.
  const std::string unsent = head("GET", {{"range", "bytes=2-5"}});
  // Cuts the head at its last line, the Range, while the Authorization still lists that header as
  // signed. rfind looks from the end, so an earlier place with the same text could not be hit.
  const std::string withoutRange = unsent.substr(0, unsent.rfind("range: ")) + "Connection: close\r\n\r\n";
  const std::string refused = ServiceWire::roundTrip(port, withoutRange);
  EXPECT_EQ(ServiceWire::statusOf(refused), 403) << refused;
  EXPECT_NE(refused.find("signed header missing"), std::string::npos) << refused;
}

// The storage's own client library, with its defaults: the token given as an
// option is added after signing, so only the host is signed, and the path is
// signed as the key is, unencoded, while the request line carries it
// percent-encoded. Such requests are served, keys with Chinese, spaces, "+"
// and "%" too; the token is still checked as sent, and a signature over
// another key holds in neither spelling.
TEST_F(RollServiceTest, TheStorageLibrarysDefaultSigningIsAccepted) {
  const std::string rollId = createRoll(*service, alice);
  const Sts sts = stsFor(*service, alice, rollId);
  const std::string host = "127.0.0.1:" + std::to_string(port);
  // The key that is sent and the key that is signed are separate arguments, and so is the token.
  // As only the host is signed, a wrong token leaves the signature correct, and the two refusals
  // at the end can be told apart.
  const auto request = [&](const char* method, const QString& key, const std::string& body, const QString& signedKey,
                           const QString& token) {
    const Signed s = signRequest(method, signedKey, {{"host", QString::fromStdString(host)}}, sts.secretId,
                                 sts.secretKey, QDateTime::currentSecsSinceEpoch(), true);
    // The request line has all but the slash and the unreserved characters encoded: "100%.jpg" is
    // sent as "100%25.jpg" and "a+b.jpg" as "a%2Bb.jpg", while the signature is made over the name
    // as it stands.
    std::string head = std::string(method) + " /" + QUrl::toPercentEncoding(key, "/").toStdString() +
                       " HTTP/1.1\r\nHost: " + host + "\r\nAuthorization: " + s.authorization.toStdString() +
                       "\r\nx-cos-security-token: " + token.toStdString() + "\r\nConnection: close\r\n";
    if (std::string(method) == "PUT") head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return ServiceWire::roundTrip(port, head + "\r\n" + body);
  };
  const QString prefix = QString::fromStdString("brimtessa/" + rollId + "/");
  // The name with "%20" in it holds those three characters literally. Decoding the path twice
  // would turn them into a space and store the object under another key, which the hasObject check
  // would notice.
  for (const QString& name : {QStringLiteral("照片 1.jpg"), QStringLiteral("a+b.jpg"), QStringLiteral("100%.jpg"),
                              QStringLiteral("DSC 0001 (2)+%20.jpg"), QString::fromStdString(picId(1) + ".jpg")}) {
    SCOPED_TRACE(name.toStdString());
    const QString key = prefix + name;
    const std::string body = "bytes of " + name.toStdString();
    const std::string stored = request("PUT", key, body, key, sts.token);
    EXPECT_EQ(ServiceWire::statusOf(stored), 200) << stored;
    const std::string got = request("GET", key, {}, key, sts.token);
    EXPECT_EQ(ServiceWire::statusOf(got), 200) << got;
    EXPECT_EQ(ServiceWire::bodyOf(got), body);
    EXPECT_TRUE(service->store->hasObject(key));
  }
  const QString key = prefix + QStringLiteral("照片 2.jpg");
  // The signature holds here and just the token is wrong, so the code must be InvalidToken.
  // Reporting a signature error would send someone looking in the wrong place.
  const std::string wrongToken = request("PUT", key, "x", key, QStringLiteral("not-the-token"));
  EXPECT_EQ(ServiceWire::statusOf(wrongToken), 403) << wrongToken;
  EXPECT_NE(wrongToken.find("<Code>InvalidToken</Code>"), std::string::npos) << wrongToken;
  // Signed for picture 3 and sent for picture 2. Accepting two spellings of a path must not go so
  // far as to accept another path.
  const std::string otherKey = request("PUT", key, "x", prefix + QStringLiteral("照片 3.jpg"), sts.token);
  EXPECT_EQ(ServiceWire::statusOf(otherKey), 403) << otherKey;
  EXPECT_NE(otherKey.find("<Code>SignatureDoesNotMatch</Code>"), std::string::npos) << otherKey;
  EXPECT_FALSE(service->store->hasObject(key));
}

// Under the key prefix every refusal is the storage's XML, those the server
// makes from the head or the length too; a method the storage does not offer
// (DELETE, OPTIONS, and those the server does not route: TRACE, PROPFIND,
// CONNECT, any other) is a 405, signed or not, with a length or without,
// never a 404 a client would read as done nor an empty 400, and the object
// stays. What the storage does not offer at its root is said in its XML too.
TEST_F(RollServiceTest, ObjectPathsAnswerTheirRefusalsInTheStoresForm) {
  const std::string rollId = createRoll(*service, alice);
  const Sts sts = stsFor(*service, alice, rollId);
  const std::string key = "brimtessa/" + rollId + "/" + picId(1) + ".jpg";
  ASSERT_EQ(sendObject(port, sts, {.key = key, .body = "kept"})->status, 200);
  const std::string close = "Connection: close\r\n\r\n";
  struct Case {
    const char* what;
    // Complete requests as they go over the wire. Most heads come signed from objectHead; those
    // written out here carry no signature, which shows that the 405 does not depend on one.
    std::string request;
    int status;
    // The code inside the XML answer. The status alone would not do: a client library reads this
    // element to decide what went wrong.
    const char* code;
  } cases[] = {
      {"a body over an object's size",
       objectHead(port, sts, "PUT", key) + "Content-Length: " + std::to_string(ObjectStore::kMaxObjectBytes + 1) + "\r\n" +
           close,
       413, "EntityTooLarge"},
      {"a length too large for a number",
       objectHead(port, sts, "PUT", key) + "Content-Length: 99999999999999999999999\r\n" + close, 400,
       "InvalidArgument"},
      {"no length", objectHead(port, sts, "PUT", key) + close, 411, "MissingContentLength"},
      {"a transfer coding", objectHead(port, sts, "PUT", key) + "Transfer-Encoding: chunked\r\n" + close, 411,
       "MissingContentLength"},
      {"a signed DELETE", objectHead(port, sts, "DELETE", key) + "Content-Length: 0\r\n" + close, 405,
       "MethodNotAllowed"},
      {"a signed POST", objectHead(port, sts, "POST", key) + "Content-Length: 1\r\n" + close + "x", 405,
       "MethodNotAllowed"},
      {"a head the server refuses before the library reads it",
       objectHead(port, sts, "GET", key) + "Range : bytes=0-1\r\n" + close, 400, "InvalidArgument"},
      // A method the storage never offers is said before the request's other faults.
      {"an unsigned DELETE", "DELETE /" + key + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n" + close, 405,
       "MethodNotAllowed"},
      {"a DELETE of no length", objectHead(port, sts, "DELETE", key) + close, 405, "MethodNotAllowed"},
      {"a POST of no length", objectHead(port, sts, "POST", key) + close, 405, "MethodNotAllowed"},
      {"a PATCH of no length", objectHead(port, sts, "PATCH", key) + close, 405, "MethodNotAllowed"},
      {"an unsigned OPTIONS", "OPTIONS /" + key + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + close, 405,
       "MethodNotAllowed"},
      {"a signed OPTIONS", objectHead(port, sts, "OPTIONS", key) + close, 405, "MethodNotAllowed"},
      // The storage's client library begins a multipart upload with this.
      {"a listing of multipart uploads",
       "GET /?uploads=&prefix=brimtessa%2F" + rollId + "%2F HTTP/1.1\r\nHost: 127.0.0.1\r\n" + close, 501,
       "NotImplemented"},
      {"TRACE", "TRACE /" + key + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + close, 405, "MethodNotAllowed"},
      {"PROPFIND", "PROPFIND /" + key + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1\r\n" + close + "x", 405,
       "MethodNotAllowed"},
      {"CONNECT", "CONNECT /" + key + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + close, 405, "MethodNotAllowed"},
      {"a method nobody knows", "BREW /" + key + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + close, 405,
       "MethodNotAllowed"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const std::string answer = ServiceWire::roundTrip(port, k.request);
    EXPECT_EQ(ServiceWire::statusOf(answer), k.status) << answer;
    // Checked for each row, because some refusals are made by the server itself before the store
    // sees the request, and those have to be put into the same form.
    EXPECT_EQ(headerIn(answer, "Content-Type"), "application/xml") << answer;
    EXPECT_NE(ServiceWire::bodyOf(answer).find(std::string("<Code>") + k.code + "</Code>"), std::string::npos) << answer;
    if (k.status == 405) {
      // A 405 has to name the methods that are offered, and the list must agree with what the
      // store serves under its prefix.
      EXPECT_EQ(headerIn(answer, "Allow"), "GET, HEAD, PUT");
    }
  }
  // Read once after the whole table: none of the refused requests, the signed DELETE and POST
  // among them, has removed or altered the object.
  EXPECT_EQ(sendObject(port, sts, {.method = "GET", .key = key})->body, "kept");
  // Elsewhere the server's refusals stay the API's JSON.
  const std::string api = ServiceWire::roundTrip(
      port, "POST /api/brimtessa/rolls/create HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n" + close);
  // The same fault as the transfer coding row above, a body without a length, on an API path. The
  // status is the same 411, but the path decides the form, so the answer is JSON here.
  EXPECT_EQ(ServiceWire::statusOf(api), 411) << api;
  EXPECT_EQ(headerIn(api, "Content-Type"), "application/json") << api;
}

#pragma GCC diagnostic pop
