// The roll request core and operations against a scripted loopback server.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QSslConfiguration>
#include <QThread>
#include <memory>

#include "RollFakeServer.h"
#include "TestSupport.h"
#include "account/LoginManager.h"
#include "account/api/SMSService.h"
#include "account/session/ExpiryText.h"
#include "platform/UserDefaults.h"
#include "roll/client/RollManagerService.h"
#include "roll/session/RollListModel.h"

namespace {

// The status is "active", not the default "draft" that the create replies carry, so a test can
// tell a roll that was read back from the one in the first reply.
const QByteArray kDetail =
    R"({"success":true,"data":{"roll_id":"r1","title":"T","status":"active","pic_count":2,"created_at":"2025-03-07 14:05:09"}})";
// 604800 seconds are 7 days, as in SetUp(), so a token renewed with this reply is not due for
// another renewal during the test. Its name differs from tok-old, which shows which token a
// request carried.
const QByteArray kRefreshed = R"({"success":true,"data":{"access_token":"tok-new","refresh_token":"ref-2","expires_in":604800}})";

// Points the roll service and the account service at one fake server, so roll requests and token
// renewals land in a single ordered list and draw on the same reply queue. Each test gets fresh
// objects, but LoginManager is shared by the process, so SetUp() signs a user in and TearDown()
// signs out again.
class RollService : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before LoginManager is touched in this fixture, so the choice is in place when the store
    // is needed.
    qputenv("QEL_TOKEN_STORE", "file");
    server = std::make_unique<RollFakeServer>();
    service = std::make_unique<RollManagerService>(server->baseUrl());
    sms = std::make_unique<SMSService>(server->baseUrl());
    LoginManager::shared().setSMSService(sms.get());
    // Seven days are far enough ahead that the token check does not renew first; tests that want a
    // renewal shorten this or script a 401.
    signIn(QStringLiteral("tok-old"), 7 * 86400);
  }
  void TearDown() override {
    LoginManager& lm = LoginManager::shared();
    lm.userInfo = std::nullopt;
    lm.isLoggedIn = false;
    // Must be cleared here: LoginManager was given a plain pointer, and the fixture destroys the
    // SMSService right after TearDown().
    lm.setSMSService(nullptr);
  }

  // A signed-in user whose token expires in `seconds`.
  static void signIn(const std::optional<QString>& token, qint64 seconds) {
    // Replaces the whole record. An empty `token` still leaves a user signed in, just without a
    // token, which differs from having no userInfo at all.
    LoginManager::UserInfo info;
    info.id = QStringLiteral("7");
    info.nickname = QStringLiteral("n");
    info.account = QStringLiteral("acct");
    info.authToken = token;
    info.refreshToken = QStringLiteral("ref-1");
    info.tokenExpiresAt = ExpiryText::format(QDateTime::currentDateTime().addSecs(seconds));
    LoginManager& lm = LoginManager::shared();
    lm.userInfo = info;
    lm.isLoggedIn = true;
  }

  // Turns a callback call into a plain return value. `call` gets the callback to pass on, and the
  // wait keeps the event loop running, which the fake server needs too, as it lives in the same
  // thread.
  template <typename T, typename Call>
  static RollResult<T> await(Call call) {
    std::optional<RollResult<T>> out;
    call([&out](RollResult<T> r) { out.emplace(std::move(r)); });
    EXPECT_TRUE(TestSupport::waitUntil([&] { return out.has_value(); }, 10000));
    // After 10 seconds without an answer the test has already failed; a made-up transport failure
    // is returned so that callers can still look at the result.
    return out ? std::move(*out) : RollResult<T>(RollFailure(RollFailure::Source::transport, "no answer"));
  }
  RollResult<Roll> detail(const QString& id = QStringLiteral("r1")) {
    return await<Roll>([&](auto done) { service->fetchRollDetail(id, done); });
  }

  std::unique_ptr<RollFakeServer> server;
  std::unique_ptr<RollManagerService> service;
  std::unique_ptr<SMSService> sms;
};

}  // namespace

// Covers the difference between an empty token and none: the empty one still sends both headers, a
// missing one sends neither. The request itself goes out in all four cases.
TEST_F(RollService, SignInHeadersTravelTogetherOrNotAtAll) {
  struct Case {
    const char* name;
    bool signedIn;
    std::optional<QString> token;
    // The fake server trims header values, so "Bearer" for the empty token also matches a value
    // ending in a space.
    QByteArray authorization;  // empty: neither header
  };
  const Case cases[] = {
      {"token", true, QStringLiteral("tok-1"), "Bearer tok-1"},
      {"empty token", true, QString(), "Bearer"},
      {"no token in the record", true, std::nullopt, {}},
      {"nobody signed in", false, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.signedIn) signIn(c.token, 7 * 86400);
    else LoginManager::shared().userInfo = std::nullopt;
    // The server lives through all cases and its list keeps growing, so each case counts from
    // here. Exactly one more also shows that no renewal slipped in.
    const int before = int(server->requests().size());
    server->enqueue(200, kDetail);
    ASSERT_TRUE(detail().ok());
    ASSERT_EQ(server->requests().size(), before + 1);
    const auto& r = server->requests().last();
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(r.has("authorization"), !c.authorization.isEmpty());
    EXPECT_EQ(r.has("x-device-type"), !c.authorization.isEmpty());
    if (!c.authorization.isEmpty()) {
      EXPECT_EQ(r.header("authorization"), c.authorization);
      EXPECT_EQ(r.header("x-device-type"), "mac");
    }
  }
}

// makeRequest() only builds, so the timeout, TLS setting and headers can be checked without any
// reply being scripted.
TEST_F(RollService, BuiltRequest) {
  const auto get = service->makeRequest("GET", "/api/brimtessa/rolls/r1", std::nullopt);
  ASSERT_TRUE(get.ok());
  // In milliseconds: one minute.
  EXPECT_EQ(get.value().request.transferTimeout(), 60000);
  EXPECT_EQ(get.value().request.url().toString(), server->baseUrl() + "/api/brimtessa/rolls/r1");
  EXPECT_EQ(get.value().request.header(QNetworkRequest::ContentTypeHeader).toString(), "application/json");
  EXPECT_EQ(get.value().request.sslConfiguration().peerVerifyMode(), QSslSocket::VerifyPeer);
  // No body at all, as opposed to an empty one; the POST below gets compact JSON without spaces.
  EXPECT_FALSE(get.value().body);
  const auto post = service->makeRequest("POST", "/x", QJsonObject{{"target_pic_count", 540}});
  ASSERT_TRUE(post.ok());
  EXPECT_EQ(post.value().body, QByteArray(R"({"target_pic_count":540})"));
  EXPECT_EQ(post.value().request.rawHeader("Authorization"), "Bearer tok-old");
  EXPECT_EQ(post.value().request.rawHeader("X-Device-Type"), "mac");
}

// The replies are used up in order: the 401 goes to the first attempt, the new token to the
// renewal, the roll to the second attempt. The caller sees only the final success.
TEST_F(RollService, RenewsOnceAfter401AndResendsWithBothHeaders) {
  signIn(QStringLiteral("tok-old"), 7 * 86400);
  server->enqueue(401, "{}");
  server->enqueue(200, kRefreshed);
  server->enqueue(200, kDetail);
  const auto r = detail();
  ASSERT_TRUE(r.ok()) << r.failure().localizedDescription().toStdString();
  EXPECT_EQ(r.value().rollId, "r1");
  // The order of the list is the point: old token, renewal, then the same path again with the new
  // token. The headers must be built anew for the resend, or it would carry tok-old.
  const auto& reqs = server->requests();
  ASSERT_EQ(reqs.size(), 3);
  EXPECT_EQ(reqs[0].header("authorization"), "Bearer tok-old");
  EXPECT_EQ(reqs[1].target, "/api/user/refresh");
  EXPECT_EQ(reqs[2].target, "/api/brimtessa/rolls/r1");
  EXPECT_EQ(reqs[2].header("authorization"), "Bearer tok-new");
  EXPECT_EQ(reqs[2].header("x-device-type"), "mac");
  EXPECT_EQ(reqs[2].header("content-type"), "application/json");
}

// Guards against a renewal loop. The first request, the renewal and one resend make three; the
// second 401 is then reported as notAuthenticated.
TEST_F(RollService, SecondUnauthorisedIsFinalAfterOneRenewal) {
  server->enqueue(401, "{}");
  server->enqueue(200, kRefreshed);
  server->enqueue(401, "{}");
  server->enqueue(200, kDetail);  // never asked for
  const auto r = detail();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.failure().kind(), RollSyncError::Case::notAuthenticated) << r.failure().localizedDescription().toStdString();
  // Gives a wrongly started fourth request time to reach the server before the count is checked.
  TestSupport::spin(100);
  EXPECT_EQ(server->requests().size(), 3);
}

TEST_F(RollService, UnauthorisedWithoutRenewalFails) {
  // Without a user record there is no refresh token, so the 401 has to be final at once, with a
  // single request sent.
  LoginManager::shared().userInfo = std::nullopt;
  server->enqueue(401, "{}");
  const auto r = detail();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.failure().kind(), RollSyncError::Case::notAuthenticated);
  EXPECT_EQ(server->requests().size(), 1);
}

TEST_F(RollService, TokenCheckRunsBeforeTheRequestIsBuilt) {
  // Expires in a minute: the check renews first, and the one roll request
  // already carries the renewed token (no avoidable 401, no second renewal).
  signIn(QStringLiteral("tok-old"), 60);
  // The renewal's reply is queued first here, the reverse of the 401 tests: if the roll request
  // went out first, it would be answered with the token data and fail.
  server->enqueue(200, kRefreshed);
  server->enqueue(200, kDetail);
  ASSERT_TRUE(detail().ok());
  const auto& reqs = server->requests();
  ASSERT_EQ(reqs.size(), 2);
  EXPECT_EQ(reqs[0].target, "/api/user/refresh");
  EXPECT_EQ(reqs[1].header("authorization"), "Bearer tok-new");
}

// Shows the order of judgement: status first, then the JSON and its required keys, then the
// envelope's success and data. So 503 with "boom" is an HTTP error although the body is no JSON,
// while the same kind of body under 200 is a decoding failure.
TEST_F(RollService, StatusAndBodyJudgement) {
  struct Case {
    const char* name;
    int status;
    QByteArray body;
    std::optional<RollFailure::Source> source;  // none: success
    std::optional<RollSyncError::Case> kind;
    int httpStatus = 0;
  };
  using S = RollFailure::Source;
  using K = RollSyncError::Case;
  const Case cases[] = {
      {"success", 200, kDetail, std::nullopt, std::nullopt},
      {"299 is success", 299, kDetail, std::nullopt, std::nullopt},
      {"server error", 503, "boom", S::roll, K::httpError, 503},
      {"300", 300, "{}", S::roll, K::httpError, 300},
      {"400", 400, "{}", S::roll, K::httpError, 400},
      {"malformed JSON", 200, "{\"success\":tru", S::decoding, std::nullopt},
      {"empty body", 200, "", S::decoding, std::nullopt},
      {"top level array", 200, "[]", S::decoding, std::nullopt},
      {"missing required key", 200, R"({"success":true,"data":{"roll_id":"r1","title":"T"}})", S::decoding, std::nullopt},
      {"number as text", 200, R"({"success":true,"data":{"roll_id":"r1","title":"T","pic_count":"2"}})", S::decoding, std::nullopt},
      {"refused envelope", 200, R"({"success":false,"error":"no"})", S::roll, K::invalidResponse},
      {"success without data", 200, R"({"success":true})", S::roll, K::invalidResponse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server->enqueue(c.status, c.body);
    // A new capture for each case, so a line logged for an earlier status cannot satisfy or spoil
    // this one.
    TestSupport::LogCapture log;
    const auto r = detail();
    EXPECT_EQ(r.ok(), !c.source);
    // Past this point failure() is read, which only makes sense for a case that was meant to fail
    // and did.
    if (!c.source || r.ok()) continue;
    EXPECT_EQ(r.failure().source, *c.source);
    // Decoding failures carry no RollSyncError, so their expected kind is empty.
    EXPECT_EQ(r.failure().kind(), c.kind);
    // 0 marks the cases that are not HTTP errors. Only a bad status logs its body and URL; the
    // other failures must log nothing under this tag.
    if (c.httpStatus) {
      EXPECT_TRUE(r.failure().isHttpStatus(c.httpStatus));
      EXPECT_TRUE(log.contains(QStringLiteral("❌ [RollManagerService] HTTP %1 错误: ").arg(c.status) + QString::fromUtf8(c.body)));
      EXPECT_TRUE(log.contains(QStringLiteral("❌ [RollManagerService] 请求 URL: ") + server->baseUrl() + "/api/brimtessa/rolls/r1"));
    } else {
      EXPECT_FALSE(log.lines().join("\n").contains("❌ [RollManagerService]")) << log.lines().join("\n").toStdString();
    }
  }
}

TEST_F(RollService, TransportFailureIsPassedOn) {
  // Nothing is expected to listen on port 1, so the connection is refused and there is no HTTP
  // status to judge. The fixture's own server is not involved.
  auto dead = std::make_unique<RollManagerService>(QStringLiteral("http://127.0.0.1:1"));
  const auto r = await<Roll>([&](auto done) { dead->fetchRollDetail("r1", done); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.failure().source, RollFailure::Source::transport);
  EXPECT_FALSE(r.failure().localizedDescription().isEmpty());
}

// An id becomes part of the URL path, so "../x" or "a?b" could otherwise reach another address.
// Each operation below that takes an id has to check it; an operation added to the service needs a
// line here.
TEST_F(RollService, InvalidRollIdsAreRefusedBeforeAnyRequest) {
  for (const char* id : {"", "a/b", "../x", "a?b", "a b", "r%2F1", "ü"}) {
    SCOPED_TRACE(id);
    const QString rid = QString::fromUtf8(id);
    std::vector<std::optional<RollSyncError::Case>> kinds;
    // The refusal still comes through the callback, so await() works as for a real answer.
    kinds.push_back(detail(rid).failure().kind());
    kinds.push_back(await<Roll>([&](auto d) { service->closeRoll(rid, d); }).failure().kind());
    kinds.push_back(await<Roll>([&](auto d) { service->archiveRoll(rid, d); }).failure().kind());
    kinds.push_back(await<Roll>([&](auto d) { service->reopenRoll(rid, d); }).failure().kind());
    kinds.push_back(await<DeleteRollData>([&](auto d) { service->deleteRoll(rid, d); }).failure().kind());
    kinds.push_back(await<std::vector<RollPic>>([&](auto d) { service->fetchRollPics(rid, 10, 0, d); }).failure().kind());
    kinds.push_back(await<RechargePicQuotaData>([&](auto d) { service->rechargePicQuota(rid, 540, d); }).failure().kind());
    for (const auto& k : kinds) EXPECT_EQ(k, RollSyncError::Case::invalidURL);
  }
  // Leaves time for a request that should not have been sent to arrive.
  TestSupport::spin(50);
  EXPECT_TRUE(server->requests().isEmpty());
  // A roll id the service hands back goes through the same gate.
  server->enqueue(200, R"({"success":true,"data":{"roll_id":"../admin","title":"T","status":"draft"}})");
  // The create itself succeeds, but its reply names "../admin", which would go into the path of
  // the read that follows. The id is refused there, so only the create request is counted below.
  const auto created = await<Roll>([&](auto d) { service->createRoll("T", std::nullopt, d); });
  EXPECT_EQ(created.failure().kind(), RollSyncError::Case::invalidURL);
  EXPECT_EQ(server->requests().size(), 1);
}

// Runs five calls in a row and checks the recorded requests at the end by position, so the order
// of the calls and the indexes below belong together.
TEST_F(RollService, PathsQueriesAndBodies) {
  const QByteArray list = R"({"success":true,"data":{"rolls":[],"total":0,"limit":50,"offset":0}})";
  const QByteArray pics = R"({"success":true,"data":{"pics":[],"total":0,"limit":10,"offset":0}})";
  const QByteArray recharge =
      R"({"success":true,"data":{"roll_id":"Ab_9-z","pics_recharged":540,"roll_tickets_used":1,"pic_quota":540,"pic_quota_total":1080}})";
  server->enqueue(200, list);
  ASSERT_TRUE((await<std::vector<Roll>>([&](auto d) { service->fetchRolls(50, 0, std::nullopt, d); }).ok()));
  server->enqueue(200, list);
  // A status with a space and an ampersand: unescaped, "&c" would be read as a parameter of its
  // own. It has to arrive as a%20b%26c.
  ASSERT_TRUE((await<std::vector<Roll>>([&](auto d) { service->fetchRolls(20, 40, QStringLiteral("a b&c"), d); }).ok()));
  server->enqueue(200, list);
  ASSERT_TRUE((await<std::vector<Roll>>([&](auto d) { service->fetchArchivedRolls(50, 0, d); }).ok()));
  server->enqueue(200, pics);
  ASSERT_TRUE((await<std::vector<RollPic>>([&](auto d) { service->fetchRollPics("Ab_9-z", 10, 0, d); }).ok()));
  server->enqueue(200, recharge);
  // The argument is the total to reach, sent as target_pic_count, not the number to add: here 1080
  // is asked for, and the scripted reply reports 540 recharged and a total of 1080.
  const auto r = await<RechargePicQuotaData>([&](auto d) { service->rechargePicQuota("Ab_9-z", 1080, d); });
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().picQuotaTotal, 1080);

  const auto& reqs = server->requests();
  ASSERT_EQ(reqs.size(), 5);
  EXPECT_EQ(reqs[0].target, "/api/brimtessa/rolls?limit=50&offset=0");
  EXPECT_EQ(reqs[1].target, "/api/brimtessa/rolls?limit=20&offset=40&status=a%20b%26c");
  // Archived rolls have their own path and are not a status filter on the normal list.
  EXPECT_EQ(reqs[2].target, "/api/brimtessa/rolls/archived?limit=50&offset=0");
  EXPECT_EQ(reqs[3].target, "/api/brimtessa/rolls/Ab_9-z/pics?limit=10&offset=0");
  EXPECT_EQ(reqs[4].target, "/api/brimtessa/rolls/Ab_9-z/recharge/pic");
  EXPECT_EQ(reqs[4].method, "POST");
  // Compared as parsed objects, so key order and spacing do not matter. The extra parentheses keep
  // the macro from splitting the braces at their comma.
  EXPECT_EQ(QJsonDocument::fromJson(reqs[4].body).object(), (QJsonObject{{"target_pic_count", 1080}}));
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(reqs[i].method, "GET");
    EXPECT_TRUE(reqs[i].body.isEmpty());
  }
}

// Each of these changes takes two requests: the change, then a read of the roll, whose answer is
// what the caller gets. Every success therefore needs two scripted replies.
TEST_F(RollService, CreateCloseReopenReadTheRollBack) {
  // This reply has no pic_count, so it could not be decoded as a full roll; only its roll_id is
  // needed for the read that follows.
  server->enqueue(200, R"({"success":true,"data":{"roll_id":"r1","title":"T","status":"draft"}})");
  server->enqueue(200, kDetail);
  const auto created = await<Roll>([&](auto d) { service->createRoll("ROLL-1", std::nullopt, d); });
  ASSERT_TRUE(created.ok());
  // "active" comes from the second reply; "draft" would mean that the create reply had been used.
  EXPECT_EQ(created.value().status, "active");
  ASSERT_EQ(server->requests().size(), 2);
  EXPECT_EQ(server->requests()[0].target, "/api/brimtessa/rolls/create");
  // A missing description is sent as an empty text, not left out.
  EXPECT_EQ(QJsonDocument::fromJson(server->requests()[0].body).object(),
            (QJsonObject{{"title", "ROLL-1"}, {"description", ""}}));
  EXPECT_EQ(server->requests()[1].target, "/api/brimtessa/rolls/r1");

  // Close and reopen accept success without data; create does not.
  server->enqueue(200, R"({"success":true})");
  server->enqueue(200, kDetail);
  EXPECT_TRUE((await<Roll>([&](auto d) { service->closeRoll("r1", d); }).ok()));
  server->enqueue(200, R"({"success":true})");
  server->enqueue(200, kDetail);
  EXPECT_TRUE((await<Roll>([&](auto d) { service->reopenRoll("r1", d); }).ok()));
  // Without data there is no roll_id to read back, so create fails here. Close and reopen already
  // know the id from their argument.
  server->enqueue(200, R"({"success":true})");
  EXPECT_EQ((await<Roll>([&](auto d) { service->createRoll("T", QStringLiteral("d"), d); }).failure().kind()),
            RollSyncError::Case::invalidResponse);
  // Each successful change added two requests, so close is at 2 and reopen at 4, with the reads in
  // between.
  EXPECT_EQ(server->requests()[2].target, "/api/brimtessa/rolls/r1/close");
  EXPECT_TRUE(server->requests()[2].body.isEmpty());
  EXPECT_EQ(server->requests()[4].target, "/api/brimtessa/rolls/r1/reopen");
}

// Delete answers from its own reply and reads nothing back, so one scripted reply per call is
// enough.
TEST_F(RollService, DeleteOutcomes) {
  TestSupport::LogCapture log;
  // Refused without an error text: the log line then falls back to its "unknown error" wording.
  server->enqueue(200, R"({"success":false})");
  const auto refused = await<DeleteRollData>([&](auto d) { service->deleteRoll("r1", d); });
  EXPECT_EQ(refused.failure().kind(), RollSyncError::Case::invalidResponse);
  EXPECT_TRUE(log.contains(QStringLiteral("删除失败: 未知错误")));

  server->enqueue(400, R"({"success":false,"error":"gone"})");
  const auto gone = await<DeleteRollData>([&](auto d) { service->deleteRoll("r1", d); });
  // The body is a well-formed refusal, yet the status decides, so callers can recognise the 400.
  EXPECT_TRUE(gone.failure().isHttpStatus(400));

  server->enqueue(200, R"({"success":true,"data":{"roll_id":"r1","status":"deleted","is_deleted":1,"deleted_at":"x"}})");
  const auto done = await<DeleteRollData>([&](auto d) { service->deleteRoll("r1", d); });
  ASSERT_TRUE(done.ok());
  EXPECT_EQ(done.value().isDeleted, 1);
  EXPECT_EQ(server->requests().last().target, "/api/brimtessa/rolls/r1/delete");
}

TEST_F(RollService, AnswersOnTheGuiThreadAndNotToAGoneContext) {
  server->enqueue(200, kDetail);
  auto context = std::make_unique<QObject>();
  bool called = false;
  // The context is destroyed before the event loop runs again, so the answer cannot have come yet.
  // The request still goes out; only the callback is dropped.
  service->fetchRollDetail("r1", [&](RollResult<Roll>) { called = true; }, context.get());
  context.reset();
  TestSupport::waitUntil([&] { return server->requests().size() == 1; });
  // The server has the request by now; this gives its answer time to come back and a wrong
  // callback time to run.
  TestSupport::spin(100);
  EXPECT_FALSE(called);

  // From a worker thread: the answer still comes on the GUI thread.
  server->enqueue(200, kDetail);
  QThread* answeredOn = nullptr;
  // The GUI thread is blocked in wait() while the worker makes the call, so fetchRollDetail() must
  // return without waiting for the GUI thread, or both would hang. The answer can only arrive once
  // waitUntil() runs the event loop.
  std::unique_ptr<QThread> worker(QThread::create([&] {
    service->fetchRollDetail("r1", [&](RollResult<Roll>) { answeredOn = QThread::currentThread(); });
  }));
  worker->start();
  worker->wait();
  ASSERT_TRUE(TestSupport::waitUntil([&] { return answeredOn != nullptr; }));
  EXPECT_EQ(answeredOn, qApp->thread());
}

TEST_F(RollService, AListModelGoneBeforeItsListArrivesIsLeftAlone) {
  const QByteArray list = R"({"success":true,"data":{"rolls":[],"total":0,"limit":50,"offset":0}})";
  server->enqueue(200, list);
  auto model = std::make_unique<RollListModel>(*service);
  bool answered = false;
  // The model is destroyed straight after starting the load, while its request is under way. The
  // completion must then not run, as it would act on a model that no longer exists.
  model->loadRolls(std::nullopt, RollListModel::txtMode(), [&] { answered = true; });
  model.reset();
  ASSERT_TRUE(TestSupport::waitUntil([&] { return server->requests().size() == 1; }));
  // A later request answered: the earlier reply has been handed on by then.
  server->enqueue(200, list);
  ASSERT_TRUE((await<std::vector<Roll>>([&](auto d) { service->fetchRolls(50, 0, std::nullopt, d); }).ok()));
  EXPECT_FALSE(answered);
}

TEST(RollServiceRoot, ConfiguredBaseUrl) {
  struct Case {
    const char* name;
    const char* rollEnv;
    const char* rollDefault;
    const char* accountEnv;
    // Empty means that no usable address was found.
    const char* expected;
  };
  const Case cases[] = {
      {"nothing set", nullptr, nullptr, nullptr, ""},
      {"environment first", "https://env.example", "https://def.example", nullptr, "https://env.example"},
      {"user default", nullptr, "https://def.example/", nullptr, "https://def.example"},
      {"follows the account service", nullptr, nullptr, "http://127.0.0.1:8123", "http://127.0.0.1:8123"},
      {"own setting wins over the account's", nullptr, "https://def.example", "http://127.0.0.1:8123", "https://def.example"},
      {"plain http to another host refused", "http://example.com", nullptr, "http://127.0.0.1:8123", ""},
      {"loopback http", "http://localhost:9", nullptr, nullptr, "http://localhost:9"},
      {"ipv6 loopback http", "http://[::1]:9", nullptr, nullptr, "http://[::1]:9"},
      {"a path is refused", "https://env.example/api", nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both variables and the default are set or removed for every case, so nothing from the
    // previous row takes part in the search.
    c.rollEnv ? qputenv("QEL_ROLL_SERVICE_URL", c.rollEnv) : qunsetenv("QEL_ROLL_SERVICE_URL");
    c.accountEnv ? qputenv("QEL_ACCOUNT_SERVICE_URL", c.accountEnv) : qunsetenv("QEL_ACCOUNT_SERVICE_URL");
    if (c.rollDefault) UserDefaults::standard().set("QEL_RollServiceURL", QString::fromLatin1(c.rollDefault));
    else UserDefaults::standard().remove("QEL_RollServiceURL");
    EXPECT_EQ(RollManagerService::configuredBaseURL(), QString::fromLatin1(c.expected));
  }
  // These settings belong to the process and would otherwise be seen by tests that run later.
  qunsetenv("QEL_ROLL_SERVICE_URL");
  qunsetenv("QEL_ACCOUNT_SERVICE_URL");
  UserDefaults::standard().remove("QEL_RollServiceURL");
}

TEST(RollServiceRoot, UnconfiguredServiceFailsEveryCallClearly) {
  RollFakeServer server;
  // No address and a refused one have to behave alike: the constructor drops the second, so
  // baseURL() is empty for both.
  for (const QString& root : {QString(), QStringLiteral("http://example.com")}) {
    RollManagerService service(root);
    EXPECT_TRUE(service.baseURL().isEmpty());
    std::optional<RollResult<std::vector<Roll>>> out;
    service.fetchRolls(50, 0, std::nullopt, [&](RollResult<std::vector<Roll>> r) { out.emplace(std::move(r)); });
    // The failure is delivered through the callback like any other answer, so a caller needs no
    // separate path for a missing address.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return out.has_value(); }));
    ASSERT_FALSE(out->ok());
    EXPECT_EQ(out->failure().source, RollFailure::Source::notConfigured);
    // The message has to name the variable to set, which tells it apart from a network failure.
    EXPECT_TRUE(out->failure().localizedDescription().contains("QEL_ROLL_SERVICE_URL"));
    // Building a request fails as well, directly in its return value, so no request without a host
    // can come out of it.
    EXPECT_FALSE(service.makeRequest("GET", "/api/brimtessa/rolls", std::nullopt).ok());
  }
  EXPECT_TRUE(server.requests().isEmpty());
}
