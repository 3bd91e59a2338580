// The WeChat pieces in their safe form: nothing works until configured, the
// scene cannot change the database query, tokens stay out of the log, late
// replies are ignored; and the local service binary as the run script uses it.
#include <gtest/gtest.h>
#include <httplib.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "AccountFixture.h"
#include "TestSupport.h"
#include "account/LoginManager.h"
#include "account/WeChatSDKManager.h"
#include "account/wechat/MiniProgramLoginManager.h"
#include "account/wechat/QRCodeGenerator.h"
#include "account/wechat/WeChatCloudService.h"
#include "account/wechat/WeChatLoginService.h"
#include "account/wechat/WeChatWebView.h"
#include "localservice/core/Json.h"
#include "platform/NotificationCenter.h"

using TestSupport::LogCapture;
using TestSupport::waitUntil;

namespace {

// WeChat's token and database endpoints, as a family on the local server.
class FakeWeChat : public localservice::ServiceFamily {
 public:
  QString name() const override { return "wechat"; }
  void registerRoutes(httplib::Server& s, const localservice::ServiceContext&) override {
    // The reply is the fixed opening of a JSON object plus tokenTail, so a test changes only what
    // follows the token and can send values a JSON builder would not write as given.
    s.Get("/cgi-bin/token", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"access_token":"WX-SECRET-ACCESS-TOKEN-123")" + tokenTail.toStdString(), "application/json");
    });
    // Keeps the query text, then answers with an empty list until `found` is set. The document
    // carries documentScene whatever scene was asked for, so a manager that polls another scene
    // gets a document that is not its own.
    s.Post("/tcb/databasequery", [this](const httplib::Request& req, httplib::Response& res) {
      lastQuery = localservice::jsonBody(req)->value("query").toString();
      QJsonArray data;
      if (found)
        data.append(QJsonObject{{"scene", documentScene},
                                {"code", "c1"},
                                {"userInfo", QJsonObject{{"openid", "OPENID-1"}, {"nickname", "微信用户"}}}});
      localservice::reply(res, 200, {{"errcode", 0}, {"data", data}});
    });
  }
  // The token reply after its "access_token" member, as raw JSON text.
  QString tokenTail = R"(,"expires_in":7200})";
  // Atomic because the handlers run on the server's side while the test thread sets it. PollingRig
  // writes documentScene before it sets this flag, so a handler that sees true also sees the
  // finished scene.
  std::atomic<bool> found = false;
  QString documentScene;
  QString lastQuery;
};

// Runs a real HTTP server in the background with the fake family as its only one. The server owns
// the family, and `wechat` merely points into it, so the pointer is good for as long as the server
// lives.
struct WeChatServer {
  localservice::LocalServer server{localservice::ServiceContext{}};
  FakeWeChat* wechat = nullptr;
  WeChatServer() {
    auto family = std::make_unique<FakeWeChat>();
    // The pointer has to be taken before the move, which leaves `family` null.
    wechat = family.get();
    server.addFamily(std::move(family));
    // Port 0 lets the system pick a free port, so config() takes the address from rootUrl()
    // instead of naming a fixed one.
    server.bind(0);
    server.serveInBackground();
  }
  WeChatConfig config() const { return {"wx0123456789abcdef", "secret", "env-1", server.rootUrl()}; }
};

// A fake whose collection holds the document of `documentScene`, and a
// manager polling it every 20 ms.
struct PollingRig {
  // The order of these members matters: the cloud service is built from the running server's
  // address and the manager from the cloud service. Destruction goes the other way, so the manager
  // is gone before what it was built on.
  WeChatServer fake;
  WeChatCloudService cloud;
  MiniProgramLoginManager manager;
  explicit PollingRig(const QString& documentScene) : cloud(fake.config()), manager(cloud) {
    AccountFixture::reset();
    fake.wechat->documentScene = documentScene;
    fake.wechat->found = true;
    manager.setPollingInterval(20);
  }
  // A sign-in ends up in the shared LoginManager, which outlives the rig, so the account is reset
  // here as well as in the constructor.
  ~PollingRig() { AccountFixture::reset(); }
};

}  // namespace

// With the default configuration, asking for a code must end in the failed state with a message
// and no image, and asking to poll must not start a round.
TEST(WeChat, NotConfiguredByDefault) {
  EXPECT_FALSE(WeChatSDKManager::shared().isConfigured());
  EXPECT_EQ(WeChatSDKManager::shared().loginStatus->kind, WeChatSDKManager::WeChatLoginStatus::Kind::idle);
  WeChatCloudService cloud(WeChatConfig::current());
  MiniProgramLoginManager manager(cloud);
  manager.generateQRCode("scene1");
  EXPECT_EQ(manager.loginStatus->kind, MiniProgramLoginManager::LoginStatus::Kind::failed);
  EXPECT_EQ(manager.loginStatus->message, "微信登录未配置");
  EXPECT_FALSE(manager.qrCodeImage.get());
  manager.startPolling("scene1");
  EXPECT_FALSE(manager.isPolling());
}

TEST(WeChat, SceneGoesIntoTheQueryAsAStringLiteral) {
  EXPECT_EQ(WeChatCloudService::queryText("abc"), R"(db.collection("login_sessions").where({scene: "abc"}).limit(1).get())");
  // This scene holds quotes, brackets and a trailing backslash. Pasted in unescaped, it would end
  // the string early and the rest would be read as further calls of the query.
  const QString evil = R"(x"}).remove().where({a: "\)";
  const QString q = WeChatCloudService::queryText(evil);
  // Cuts the literal out with its quotes: "scene: " is 7 characters long, and the fixed ending is
  // chopped off by its own length. For the scene abc this leaves "abc" in quotes.
  const QString literal = q.mid(q.indexOf("scene: ") + 7).chopped(QString("}).limit(1).get()").size());
  // The literal is put in square brackets because a JSON document is parsed here as an array.
  // Reading it back must give the very scene that went in, which shows that the escaping loses
  // nothing.
  EXPECT_EQ(QJsonDocument::fromJson(("[" + literal + "]").toUtf8()).array().at(0).toString(), evil);
}

TEST(WeChat, QueryFindsTheSessionWithoutLoggingTheToken) {
  PollingRig rig("s-42");
  auto& manager = rig.manager;
  // The capture has to start before the first request, or the lines that could hold the token
  // would be missed.
  LogCapture log;
  int notified = 0;
  QObject ctx;
  NotificationCenter::defaultCenter().addObserver("weChatLoginSuccess", &ctx, [&](const Notification&) { ++notified; });
  manager.generateQRCode("s-42");
  ASSERT_TRUE(manager.qrCodeImage.get());
  // One query, asked here, answered whenever a loaded machine gets to it: the
  // round stays open (its timer never fires first) until the answer.
  manager.setPollingInterval(24 * 3600 * 1000);
  manager.startPolling("s-42");
  manager.pollLoginSession("s-42");
  ASSERT_TRUE(waitUntil([&] { return manager.loginStatus->kind == MiniProgramLoginManager::LoginStatus::Kind::success; },
                        120000));
  // Exactly one: a successful round must announce the sign-in once, not once for each call that
  // started or asked a query.
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(LoginManager::shared().userInfo.get()->id, "OPENID-1");
  // The access token fetched for the database query must not turn up as the signed-in user's own
  // token.
  EXPECT_FALSE(LoginManager::shared().userInfo.get()->authToken);
  const QString all = log.lines().join("\n");
  EXPECT_FALSE(all.contains("WX-SECRET-ACCESS-TOKEN")) << all.toStdString();
  // The masked form must be there. Without this check, the one above would also pass if the
  // request had never been logged.
  EXPECT_TRUE(all.contains("access_token=***"));
  // This is the app secret from config(). The search is case-sensitive, so the capitals in the
  // fake access token do not count as a match.
  EXPECT_FALSE(all.contains("secret"));
}

TEST(WeChat, RepliesAfterAStopAreIgnored) {
  // The fake holds a matching document, so a reply that was accepted would sign the user in. That
  // is what makes the idle state at the end meaningful.
  PollingRig rig("s-1");
  auto& manager = rig.manager;
  rig.fake.server.script({"POST", "/tcb/databasequery", 0, "", 400, -1});
  manager.startPolling("s-1");
  ASSERT_TRUE(waitUntil([&] { return manager.pollingCount() >= 2; }));  // queries are on their way
  manager.stopPolling();
  // Leaves time for the outstanding replies to come in after the stop. Checking at once would
  // prove nothing about them.
  TestSupport::spin(800);
  EXPECT_EQ(manager.loginStatus->kind, MiniProgramLoginManager::LoginStatus::Kind::idle);
  EXPECT_FALSE(LoginManager::shared().isLoggedIn);
}

TEST(WeChat, ADocumentOfAnotherSceneSignsNobodyIn) {
  // The fake answers with this scene although the manager polls "mine", so the manager itself has
  // to compare the scene in the document with the one it asked for.
  PollingRig rig("someone-else");
  auto& manager = rig.manager;
  manager.startPolling("mine");
  ASSERT_TRUE(waitUntil([&] { return manager.pollingCount() >= 3; }));
  manager.stopPolling();
  EXPECT_FALSE(LoginManager::shared().isLoggedIn);
}

TEST(WeChat, IntegersInRepliesAreReadExactly) {
  // The token's lifetime and error code: anything but a whole number in
  // range is a reply that cannot be read, never a token.
  WeChatServer fake;
  // Each tail completes the object that the token handler opens. A tail of just the closing brace
  // gives a token without a lifetime, which is refused, while a null error code counts as none.
  const struct {
    const char* tail;
    bool token;
  } tokenCases[] = {
      {R"(,"expires_in":7200})", true},
      {R"(,"expires_in":-1,"errcode":0})", true},
      {R"(,"expires_in":7200,"errcode":null})", true},
      {R"(,"expires_in":1e300})", false},
      {R"(,"expires_in":2.5})", false},
      {R"(,"expires_in":"7200"})", false},
      {R"(})", false},
      {R"(,"expires_in":-9223372036854775808})", false},
      {R"(,"expires_in":7200,"errcode":2.5})", false},
      {R"(,"expires_in":7200,"errcode":"0"})", false},
  };
  for (const auto& c : tokenCases) {
    SCOPED_TRACE(c.tail);
    fake.wechat->tokenTail = c.tail;
    // A new service for each case, so that no case can lean on what the one before it fetched.
    WeChatCloudService cloud(fake.config());
    std::optional<CloudResult<QString>> got;
    cloud.getAccessToken([&](CloudResult<QString> r) { got = r; });
    ASSERT_TRUE(waitUntil([&] { return got.has_value(); }));
    // Index 0 of the result is the value and index 1 the error.
    EXPECT_EQ(got->index() == 0, c.token);
  }

  // A session document's "sex" is optional (0 unless an integer); a non-zero
  // integer "errcode" is an error, anything else is not.
  const struct {
    const char* errcode;
    const char* sex;
    std::optional<qint64> sexRead;  // none: the reply is an error
  } queryCases[] = {
      {"0", "2", 2},        {"0", "-1", -1},      {"0", "1e300", 0}, {"0", "2.5", 0},
      {"0", R"("7")", 0},   {"1e300", "1", 1},    {"2.5", "1", 1},   {R"("7")", "1", 1},
      {"-1", "1", std::nullopt},
  };
  for (const auto& c : queryCases) {
    // The body is joined as text so that 1e300 and 2.5 reach the parser as written. With "0" and
    // "2" it starts {"errcode":0,"data":[ and ends "sex":2}}]}.
    const QByteArray body = QByteArray(R"({"errcode":)") + c.errcode +
                            R"(,"data":[{"scene":"s","code":"c","userInfo":{"sex":)" + c.sex + "}}]}";
    SCOPED_TRACE(body.toStdString());
    const auto r = WeChatCloudService::readQueryReply(body, 1);
    if (!c.sexRead) {
      ASSERT_EQ(r.index(), 1u);
      EXPECT_EQ(std::get<1>(r).message, "云开发API错误: -1 - 未知错误");
      continue;
    }
    ASSERT_EQ(r.index(), 0u);
    // Index 0 only says that the reply was no error. The session inside it may still be absent, so
    // it is checked before it is read.
    ASSERT_TRUE(std::get<0>(r));
    EXPECT_EQ(std::get<0>(r)->userInfo.sex, *c.sexRead);
  }

  // The signed-in user's record needs a true integer.
  for (const char* sex : {"1", "1e300", "2.5", "\"1\"", "null"}) {
    SCOPED_TRACE(sex);
    const QByteArray json = QByteArray(R"({"openid":"o","nickname":"n","province":"","city":"","country":"",)"
                                       R"("headimgurl":"","privilege":[],"sex":)") + sex + "}";
    const auto u = WeChatLoginService::WeChatUserInfo::fromJson(QJsonDocument::fromJson(json).object());
    // Only the plain 1 gives a user. The same odd values that become 0 in a session document make
    // the whole record fail here. Wrapping `sex` in a QByteArray compares the text, not the
    // pointers.
    EXPECT_EQ(u.has_value(), QByteArray(sex) == "1");
  }
}

TEST(WeChat, LinkAndLabelledQRCode) {
  WeChatCloudService cloud({"wx0123456789abcdef", "s", "e", "https://api.example"});
  MiniProgramLoginManager manager(cloud);
  EXPECT_EQ(manager.buildMiniProgramURL("a b&c=d/e"),
            "weixin://dl/business/?appid=wx0123456789abcdef&path=pages/login/login?scene=a%20b&c=d/e&env_version=release");
  const auto image = QRCodeGenerator::generateQRCodeWithLabel("https://example.com/x", QSize(200, 200));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->size(), QSize(200, 200));
  EXPECT_EQ(image->pixelColor(2, 2), QColor(Qt::black));  // finder pattern corner
  bool green = false;
  // Looks for one green pixel in the middle of the picture, where the label sits. White has a high
  // red value and black a low green one, so neither passes the test; both loops stop at the first
  // hit.
  for (int x = 80; x < 120 && !green; ++x)
    for (int y = 90; y < 110 && !green; ++y) {
      const QColor c = image->pixelColor(x, y);
      green = c.green() > 150 && c.red() < 150;
    }
  EXPECT_TRUE(green);
  AccountFixture::keepShot(*image, "wechat-qr");
}

TEST(WeChat, WebViewCapturesTheRedirect) {
  QStringList got;
  WeChatWebView view("https://open.example/connect", [&](const QString& c, const QString& s) { got << c + "|" + s; });
  const auto coordinator = view.makeCoordinator();
  // A null `captured` means the callback must not run. An empty code still counts as a redirect
  // and gives "|S2", while xcode and xstate show that parameter names are matched whole.
  const struct {
    const char* url;
    bool allow;
    const char* captured;
  } cases[] = {
      {"https://open.example/page", true, nullptr},
      {"", true, nullptr},
      {"https://cb.example/done?code=C1&state=S1", false, "C1|S1"},
      {"https://cb.example/done?code=&state=S2", false, "|S2"},
      {"https://cb.example/done?xcode=1&xstate=2", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // The callback keeps adding to the same list, so it is emptied before each address.
    got.clear();
    EXPECT_EQ(coordinator.decidePolicy(QUrl(c.url)), c.allow);
    EXPECT_EQ(got, c.captured ? QStringList{c.captured} : QStringList{});
  }
  EXPECT_FALSE(WeChatWebView("http://plain.example", {}).requestUrl());
}

TEST(LocalServiceProgram, WritesItsPortAndAnswers) {
  const QString dir = TestSupport::makeTempDir("ls");
  QProcess p;
  p.start(QEL_LOCALSERVICE_BINARY, {"--port-file", dir + "/port", "--state-dir", dir + "/state"});
  ASSERT_TRUE(p.waitForStarted(5000));
  ASSERT_TRUE(waitUntil([&] { return QFile::exists(dir + "/port"); }, 10000));
  QFile f(dir + "/port");
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // toInt() gives 0 for empty or unreadable text, so the check below also catches a port file
  // without a number.
  const int port = f.readAll().trimmed().toInt();
  ASSERT_GT(port, 0);
  httplib::Client client("127.0.0.1", port);
  // A phone number of two digits must be turned down as a bad request, and the wallet asked for
  // without credentials as unauthorised. Both show that the real routes answer, not just the port.
  auto res = client.Post("/api/user/sms-code", R"({"phone":"12","type":"login"})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  res = client.Get("/user/u1000/wallet");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
  p.terminate();
  EXPECT_TRUE(p.waitForFinished(5000));
  EXPECT_TRUE(QFile::exists(dir + "/state/account.json"));
  // The mask keeps the read bits of group and others, and both must be clear. A file with mode
  // 0600 passes and one with 0644 does not.
  EXPECT_EQ(QFile::permissions(dir + "/state/account.json") & (QFile::ReadGroup | QFile::ReadOther), 0);
}
