// The two account clients on the wire: endpoints, bodies, headers, reply
// reading, the 401 procedure, escaping, the reply cap and call deadline; and
// the device identifier.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include "AccountFixture.h"
#include "TestSupport.h"
#include "account/LoginManager.h"
#include "account/api/AccountHttp.h"
#include "account/api/SMSService.h"
#include "account/api/UserProfileService.h"
#include "account/session/DeviceIdManager.h"
#include "platform/UserDefaults.h"

using localservice::Fault;
using TestSupport::waitUntil;

namespace {

// Turns a callback call into a plain return value: starts it, then lets waitUntil run until the
// callback has stored its result. T must be named by the caller, as it cannot be deduced from the
// lambda. Running out of time records a failure but still returns an invalidResponse error, so
// callers can go on to read error() without a check of their own.
template <typename T, typename Call>
AccountResult<T> await(Call call, int ms = 8000) {
  std::optional<AccountResult<T>> out;
  call([&](AccountResult<T> r) { out = r; });
  EXPECT_TRUE(waitUntil([&] { return out.has_value(); }, ms));
  return out ? *out : AccountResult<T>(AccountError::of(AccountError::Kind::invalidResponse));
}

// A body that is not a JSON object comes back as an empty object, so a malformed request shows up
// as a failed comparison in the test.
QJsonObject bodyOf(const localservice::RecordedRequest& r) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(r.body)).object();
}

class Clients : public ::testing::Test {
 protected:
  // Reset on both sides of each test: the clients, LoginManager and the fixture's server are
  // shared instances that outlive a test, and several tests count requests from zero.
  void SetUp() override { AccountFixture::reset(); }
  void TearDown() override { AccountFixture::reset(); }
  SMSService& sms = SMSService::shared();
  UserProfileService& profile = UserProfileService::shared();
};

}  // namespace

TEST_F(Clients, SignInEndpointsSendExactlyTheirBodies) {
  // Signing in through the fixture produces the sms-code and login requests. The explicit refresh
  // below adds the third, so each endpoint must have been asked exactly once.
  const QString account = AccountFixture::signIn("13812345678");
  ASSERT_FALSE(account.isEmpty());
  bool done = false;
  LoginManager::shared().refreshToken([&] { done = true; });
  ASSERT_TRUE(waitUntil([&] { return done; }));

  const auto code = AccountFixture::requestsTo("/api/user/sms-code");
  const auto login = AccountFixture::requestsTo("/api/user/login");
  const auto refresh = AccountFixture::requestsTo("/api/user/refresh");
  // Fatal checks, because the code below indexes element 0 of each list.
  ASSERT_EQ(code.size(), 1u);
  ASSERT_EQ(login.size(), 1u);
  ASSERT_EQ(refresh.size(), 1u);
  // Compares the whole object, so an additional field fails as surely as a missing one.
  EXPECT_EQ(bodyOf(code[0]), (QJsonObject{{"phone", "13812345678"}, {"type", "login"}}));
  const QJsonObject lb = bodyOf(login[0]);
  // QJsonObject::keys() returns the keys sorted, so the expected list has to be in alphabetical
  // order, not in the order the client writes them.
  EXPECT_EQ(lb.keys(), (QStringList{"code", "device_id", "device_type", "phone"}));
  EXPECT_EQ(lb["device_type"], "mac");
  EXPECT_EQ(lb["device_id"].toString(), DeviceIdManager::shared().getDeviceId());
  EXPECT_EQ(bodyOf(refresh[0]).keys(), (QStringList{"device_type", "refresh_token"}));
  // The refresh is sent while a user is signed in, and still must not carry the access token or
  // the device type header.
  for (const auto& r : {code[0], login[0], refresh[0]}) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_FALSE(r.hasHeader("Authorization"));
    EXPECT_FALSE(r.hasHeader("X-Device-Type"));
  }
}

TEST_F(Clients, SignInReplyStatusesAndEnvelopes) {
  // Each row picks the client call by `path`, scripts one reply and names the message the caller
  // gets. A status other than 200 wins over the body (201 with success true is still an error). A
  // server message is passed on when there is one, otherwise each call has its own fallback text,
  // and success given as the string "true" does not count as true.
  struct Case {
    const char* path;
    Fault fault;
    QString expected;
  } cases[] = {
      {"send", {"POST", "/api/user/sms-code", 201, R"({"success":true})"}, "HTTP 错误: 201"},
      {"send", {"POST", "/api/user/sms-code", 200, R"({"success":false,"message":"太频繁"})"}, "太频繁"},
      {"send", {"POST", "/api/user/sms-code", 200, R"([1,2])"}, "发送验证码失败"},
      {"send", {"POST", "/api/user/sms-code", 200, R"({"success":"true"})"}, "发送验证码失败"},
      {"login", {"POST", "/api/user/login", 200, R"({"success":false})"}, "登录失败"},
      {"login", {"POST", "/api/user/login", 200, R"({"success":true,"data":{"user":{"id":"42","account":"a","name":"n"}}})"},
       "无效的响应"},
      {"login", {"POST", "/api/user/login", 500, "<html></html>"}, "HTTP 错误: 500"},
      {"refresh", {"POST", "/api/user/refresh", 200, R"({"success":false})"}, "刷新Token失败"},
      {"refresh", {"POST", "/api/user/refresh", 200, R"({"success":true})"}, "无效的响应"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault.body);
    // Drops what an earlier row scripted, so that only this row's reply can answer.
    AccountFixture::server().clearFaults();
    AccountFixture::server().script(c.fault);
    QString got;
    if (std::string(c.path) == "send")
      got = await<qint64>([&](auto cb) { sms.sendCode("13800138000", "login", cb); }).error().description();
    else if (std::string(c.path) == "login")
      got = await<LoginResponse>([&](auto cb) { sms.login("13800138000", "123456", "mac", QString("d"), cb); })
                .error()
                .description();
    else
      got = await<RefreshResult>([&](auto cb) { sms.refreshToken("r", cb); }).error().description();
    EXPECT_EQ(got, c.expected);
  }
  AccountFixture::server().script({"POST", "/api/user/sms-code", 200, R"({"success":true})"});
  // This reply carries no expires_in, so the 300 is the client's own default.
  EXPECT_EQ(await<qint64>([&](auto cb) { sms.sendCode("13800138000", "login", cb); }).value(), 300);
}

TEST_F(Clients, SignInReplyFieldsFollowTheReadingRules) {
  const auto read = [](const char* json) {
    return SMSService::readLoginReply(QJsonDocument::fromJson(json).object());
  };
  // The token comes only as access_token and must fill both authToken and accessToken. The numeric
  // id 42 becomes the text "42", a null bound_phone reads as absent, and the missing device type
  // becomes "mac".
  const auto r = read(R"({"success":true,"data":{"user":{"id":42,"account":"a","name":"n","bound_phone":null},
                          "access_token":"AT","is_new_user":true}})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().user.id, "42");
  EXPECT_EQ(r.value().authToken, "AT");
  EXPECT_EQ(r.value().accessToken, QString("AT"));
  EXPECT_FALSE(r.value().user.boundPhone);
  EXPECT_EQ(r.value().deviceType, "mac");
  EXPECT_FALSE(r.value().isNewUser);  // only the top level counts

  // A refresh reply may name its token auth_token. With no refresh_token in it, the one that was
  // sent ("SENT") stays in use, so the session does not lose its means of refreshing.
  const auto refresh = SMSService::readRefreshReply(
      QJsonDocument::fromJson(R"({"data":{"auth_token":"X","token_expires_at":"2030-01-01 00:00:00"}})").object(), "SENT");
  ASSERT_TRUE(refresh.ok());
  EXPECT_EQ(refresh.value().accessToken, "X");
  EXPECT_EQ(refresh.value().refreshToken, "SENT");
  EXPECT_EQ(refresh.value().tokenExpiresAt, "2030-01-01 00:00:00");
}

TEST_F(Clients, RepliesTooLargeOrTooSlowAreCutOff) {
  // Read before the loop changes it, since rows with cap 0 put this value back.
  const qint64 defaultCap = AccountHttp::maxReplyBytes();
  std::string exact = R"({"success":true,"expires_in":7,"pad":""})";
  // Pads the JSON to exactly 4096 bytes: it starts at 40, so 4056 x's go in at offset 38, just
  // before the closing quote of "pad". The result stays valid JSON, and its expires_in of 7 proves
  // that it was really read.
  exact.insert(exact.size() - 2, 4096 - exact.size(), 'x');
  struct Case {
    const char* what;
    Fault fault;
    qint64 cap;  // 0: the default
    int deadlineMs;
    QString expected;  // empty: the reply is read
    QString orStartingWith = {};  // a cut Qt may make first
  } cases[] = {
      // Generous deadlines where the size must stop the reply first. A
      // compressed endless reply may instead meet Qt's own limit on what a
      // compressed reply may expand to: a cut all the same, and at once.
      {"endless", {"POST", "/api/user/sms-code", 200, R"({"success":true})", 0, 1, 0, true}, 0, 20000,
       "服务器的响应超过 1048576 字节，已中止", "Decompression failed"},
      {"declared above the cap", {"POST", "/api/user/sms-code", 200, std::string(5000, ' ')}, 4096, 20000,
       "服务器的响应超过 4096 字节，已中止"},
      {"exactly the cap", {"POST", "/api/user/sms-code", 200, exact}, 4096, 20000, ""},
      // Each byte restarts the transfer time-out; only the deadline ends it.
      {"a byte now and then", {"POST", "/api/user/sms-code", 200, "{", 0, 1, 100, true}, 0, 600, "请求超时"},
      // No byte at all: Qt's transfer time-out, which it words as a cancel.
      {"silence", {"POST", "/api/user/sms-code", 0, "", 3000}, 0, 20000, "请求超时"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AccountFixture::server().clearFaults();
    AccountFixture::server().script(c.fault);
    // These settings belong to AccountHttp as a whole and carry over from row to row, so every row
    // sets all three.
    AccountHttp::setMaxReplyBytes(c.cap ? c.cap : defaultCap);
    AccountHttp::setCallDeadlineMs(c.deadlineMs);
    // Only the silent row, whose reply is delayed by 3000 ms, gets a short transfer time-out. The
    // others get 60 s, longer than any deadline in the table, so that it cannot be what ends them.
    AccountHttp::setTransferTimeoutMs(c.fault.delayMs > 0 ? 400 : 60000);
    // Waits longer than the largest deadline (20 s), so the client's own cut ends the call and not
    // the test's patience.
    const auto r = await<qint64>([&](auto cb) { sms.sendCode("13800138000", "login", cb); }, 30000);
    if (c.expected.isEmpty()) {
      EXPECT_TRUE(r.ok() && r.value() == 7) << (r.ok() ? "" : r.error().description().toStdString());
      continue;
    }
    ASSERT_FALSE(r.ok());
    // A cut reply says nothing about what the service decided: it must be a transport error and
    // never pass for a refusal.
    EXPECT_EQ(r.error().kind, AccountError::Kind::transport);
    EXPECT_FALSE(r.error().isRefusal());
    if (!c.orStartingWith.isEmpty() && r.error().description().startsWith(c.orStartingWith)) continue;
    EXPECT_EQ(r.error().description(), c.expected);
  }
  // The next call is answered as usual.
  AccountFixture::server().clearFaults();
  // The last row left the time-out at 400 ms. The cap needs no such step, as that row already ran
  // with the default.
  AccountHttp::setTransferTimeoutMs(60000);
  EXPECT_EQ(await<qint64>([&](auto cb) { sms.sendCode("13800138000", "login", cb); }).value(), 300);
}

TEST_F(Clients, OverlongTokensMakeABadReply) {
  // The limit is inclusive: a token of kMaxTokenLength characters is accepted, one character more
  // spoils the whole reply.
  const QString longest(int(AccountHttp::kMaxTokenLength), 'a');
  const QString over = longest + 'b';
  const QJsonObject user{{"id", 42}, {"account", "a"}, {"name", "n"}};
  struct Case {
    bool login;
    const char* field;
    QString token;
    bool ok;
  } cases[] = {
      {true, "auth_token", longest, true},       {true, "auth_token", over, false},
      {true, "access_token", longest, true},     {true, "access_token", over, false},
      {true, "refresh_token", longest, true},    {true, "refresh_token", over, false},
      {false, "access_token", longest, true},    {false, "access_token", over, false},
      {false, "auth_token", over, false},        {false, "refresh_token", longest, true},
      {false, "refresh_token", over, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.login ? "login " : "refresh ") + c.field + " " + std::to_string(c.token.size()));
    // The data holds just the one token under test. Replies with nothing but a refresh_token are
    // expected to be read as well, so a row's outcome turns on the length and not on which tokens
    // are absent.
    QJsonObject data{{c.field, c.token}};
    QString error;
    if (c.login) {
      data.insert("user", user);
      const auto r = SMSService::readLoginReply(QJsonObject{{"success", true}, {"data", data}});
      EXPECT_EQ(r.ok(), c.ok);
      if (!r.ok()) error = r.error().description();
    } else {
      const auto r = SMSService::readRefreshReply(QJsonObject{{"success", true}, {"data", data}}, "SENT");
      EXPECT_EQ(r.ok(), c.ok);
      if (!r.ok()) error = r.error().description();
    }
    // One check for both outcomes: an accepted reply leaves `error` empty, a refused one must give
    // the generic bad-reply text.
    EXPECT_EQ(error, c.ok ? QString() : QString("无效的响应"));
  }
}

TEST_F(Clients, WalletAndVoucherRepliesBecomeTheRightErrors) {
  const QString account = AccountFixture::signIn();
  // Successful results are flattened to text so that they fit the same column as error messages: a
  // wallet as "roll/visitor", a voucher as "code roll visitor" and then w or - for whether a
  // wallet came with it. In failures "error" is preferred to "message". A wallet's 404 ignores its
  // body, while a voucher's 404 has a text of its own and its 400 passes on the server's.
  struct Case {
    bool voucher;
    Fault fault;
    QString expected;
  } cases[] = {
      {false, {"GET", "/user/", 200, R"({"success":true,"data":{}})"}, "0/0"},
      {false, {"GET", "/user/", 200, R"({"success":false,"error":"E","message":"M"})"}, "E"},
      {false, {"GET", "/user/", 200, R"({"success":false})"}, "获取钱包信息失败"},
      {false, {"GET", "/user/", 200, R"([])"}, "获取钱包信息失败"},
      {false, {"GET", "/user/", 404, R"({"error":"x"})"}, "HTTP 错误: 404"},
      {true, {"POST", "/user/", 404, "{}"}, "兑换码不存在"},
      {true, {"POST", "/user/", 400, R"({"error":"兑换码已被使用"})"}, "兑换码已被使用"},
      {true, {"POST", "/user/", 500, "<html>boom</html>"}, "HTTP 错误: 500"},
      {true, {"POST", "/user/", 200, R"([])"}, "无效的响应"},
      {true, {"POST", "/user/", 200, R"({"success":true,"data":{"visitor_tickets":2,"wallet_after":5}})"}, "CODE1 0 2 -"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault.body);
    AccountFixture::server().clearFaults();
    AccountFixture::server().script(c.fault);
    QString got;
    if (c.voucher) {
      // The last voucher row's reply names no card code, so the result falls back to the CODE1
      // asked for here. Its missing roll count reads as 0, and a wallet_after that is the number 5
      // is dropped, which gives "CODE1 0 2 -".
      const auto r = await<VoucherRedeemResult>([&](auto cb) { profile.redeemVoucher(account, "CODE1", cb); });
      got = r.ok() ? QString("%1 %2 %3 %4")
                         .arg(r.value().cardCode)
                         .arg(r.value().rollTickets)
                         .arg(r.value().visitorTickets)
                         .arg(r.value().walletAfter ? "w" : "-")
                   : r.error().description();
    } else {
      const auto r = await<WalletInfo>([&](auto cb) { profile.fetchWallet(account, cb); });
      got = r.ok() ? QString("%1/%2").arg(r.value().rollTickets).arg(r.value().visitorTickets) : r.error().description();
    }
    EXPECT_EQ(got, c.expected);
  }
}

TEST_F(Clients, A401IsRefreshedOnceAndResentOnce) {
  const QString account = AccountFixture::signIn();
  // Copied before the call, because the refresh replaces the token in userInfo and the first
  // request must be shown to have carried the old one.
  const QString oldToken = *LoginManager::shared().userInfo.get()->authToken;
  AccountFixture::account().expireAccessTokens();  // the service no longer knows the token
  AccountFixture::server().clearRequests();
  // The caller sees a single success. Behind it are a wallet request answered 401, a refresh, and
  // the same request again with the new token.
  const auto ok = await<WalletInfo>([&](auto cb) { profile.fetchWallet(account, cb); });
  ASSERT_TRUE(ok.ok()) << ok.error().description().toStdString();
  const auto wallets = AccountFixture::requestsTo(("/user/" + account + "/wallet").toStdString());
  ASSERT_EQ(wallets.size(), 2u);
  EXPECT_EQ(wallets[0].header("Authorization"), ("Bearer " + oldToken).toStdString());
  EXPECT_EQ(wallets[1].header("Authorization"), ("Bearer " + *LoginManager::shared().userInfo.get()->authToken).toStdString());
  EXPECT_EQ(wallets[1].header("X-Device-Type"), "mac");
  EXPECT_EQ(AccountFixture::requestsTo("/api/user/refresh").size(), 1u);

  // Refused again after the refresh: no third attempt.
  AccountFixture::server().clearRequests();
  // Two 401s, one for the first attempt and one for the resend. The refresh between them is a POST
  // to another path and is not affected.
  AccountFixture::server().script({"GET", "/user/", 401, "{}", 0, 2});
  const auto twice = await<WalletInfo>([&](auto cb) { profile.fetchWallet(account, cb); });
  EXPECT_EQ(twice.error().description(), "未授权，请重新登录");
  EXPECT_EQ(AccountFixture::requestsTo(("/user/" + account + "/wallet").toStdString()).size(), 2u);
}

TEST_F(Clients, A401WithoutRefreshTokenIsNotResent) {
  const QString account = AccountFixture::signIn();
  auto& lm = LoginManager::shared();
  // Works on a copy and assigns it back whole, leaving a user who is signed in with an access
  // token but has nothing to refresh it with.
  auto info = *lm.userInfo.get();
  info.refreshToken.reset();
  lm.userInfo = info;
  AccountFixture::server().clearRequests();
  AccountFixture::server().script({"GET", "/user/", 401, "{}"});
  const auto r = await<WalletInfo>([&](auto cb) { profile.fetchWallet(account, cb); });
  EXPECT_EQ(r.error().description(), "未授权，请重新登录");
  // Counts requests to every path, so it rules out an attempted refresh as well as a resend.
  EXPECT_EQ(AccountFixture::server().requests().size(), 1u);
  // A 401 that cannot be recovered is reported to the caller but does not sign the user out by
  // itself.
  EXPECT_TRUE(lm.isLoggedIn);
}

TEST_F(Clients, PathSegmentsArePercentEncodedAndTokenlessRequestsCarryOnlyContentType) {
  AccountFixture::server().script({"", "/user/", 200, R"({"success":true,"data":{}})", 0, -1});
  // Nobody is signed in after the reset, so both calls go out without a token. Their results are
  // not looked at, only what reached the server.
  await<WalletInfo>([&](auto cb) { profile.fetchWallet("a/b c?d#", cb); });
  await<VoucherRedeemResult>([&](auto cb) { profile.redeemVoucher("x", "../../api/user/refresh", cb); });
  const auto reqs = AccountFixture::server().requests();
  ASSERT_EQ(reqs.size(), 2u);
  // Slash, space, question mark and hash would each change how the target is split, so all are
  // encoded and the account stays one path segment.
  EXPECT_EQ(reqs[0].target, "/user/a%2Fb%20c%3Fd%23/wallet");
  // The dots stay as they are, but with the slashes encoded the code cannot climb out of its
  // segment and turn the request into one to the refresh endpoint.
  EXPECT_EQ(reqs[1].target, "/user/x/wallet/voucher/..%2F..%2Fapi%2Fuser%2Frefresh");
  EXPECT_EQ(reqs[1].method, "POST");
  EXPECT_FALSE(reqs[0].hasHeader("Authorization"));
  EXPECT_FALSE(reqs[0].hasHeader("X-Device-Type"));
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
}

TEST_F(Clients, WithoutAServiceRootNothingIsSent) {
  SMSService none(QString{});
  EXPECT_FALSE(none.isConfigured());
  // The error still arrives through the callback, so callers need no separate path for a client
  // that has no root.
  EXPECT_EQ(await<qint64>([&](auto cb) { none.sendCode("13800138000", "login", cb); }).error().description(),
            "无效的 URL");
  UserProfileService noProfile(QString{}, LoginManager::shared());
  EXPECT_EQ(await<WalletInfo>([&](auto cb) { noProfile.fetchWallet("a", cb); }).error().description(), "无效的 URL");
  EXPECT_TRUE(AccountFixture::server().requests().empty());
  // Unlike the calls above, fetchUserProfile returns its result directly. Without a signed-in user
  // it is an error.
  EXPECT_EQ(profile.fetchUserProfile().error().description(), "未登录");
}

TEST_F(Clients, DeviceIdentifierIsMadeOnceAndSurvivesSignOut) {
  auto& d = UserDefaults::standard();
  auto& ids = DeviceIdManager::shared();
  const QString id = ids.getDeviceId();
  // The form is "mac-" and a UUID in upper case without braces.
  static const QRegularExpression form("^mac-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
  EXPECT_TRUE(form.match(id).hasMatch()) << id.toStdString();
  // The identifier is stored as soon as it is made, which is what lets the second call return the
  // same one.
  EXPECT_EQ(d.string("kelvra_device_id"), id);
  EXPECT_EQ(ids.getDeviceId(), id);
  // Signing out must leave the key alone: the identifier belongs to the device, not to the
  // account.
  LoginManager::shared().logout();
  EXPECT_EQ(d.string("kelvra_device_id"), id);
  // A change made directly in the defaults shows at the next call, so getDeviceId must go by the
  // stored value and not by a copy kept in memory.
  d.set("kelvra_device_id", "");
  EXPECT_NE(ids.getDeviceId(), id);
  // A stored value is taken as it stands: "custom" does not match the form above and is still
  // returned.
  d.set("kelvra_device_id", "custom");
  EXPECT_EQ(ids.getDeviceId(), "custom");
}
