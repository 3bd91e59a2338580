// The local service's own bounds: what it records, how large a body each
// endpoint takes, slow clients, code guessing, state files it cannot trust
// (kept aside, never replaced) or cannot write (nothing changes), and sums
// that would leave int range.
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <atomic>
#include <chrono>
#include <climits>
#include <memory>
#include <thread>

#include "AllowBlocking.h"
#include "AccountFixture.h"
#include "FileSizeLimit.h"
#include "ServiceWire.h"
#include "TestSupport.h"
#include "account/api/SMSService.h"

using localservice::AccountService;
using localservice::LocalServer;
using namespace ServiceWire;

namespace {

QJsonObject jsonOf(const httplib::Result& res) {
  return res ? QJsonDocument::fromJson(QByteArray::fromStdString(res->body)).object() : QJsonObject{};
}

httplib::Client clientFor(int port) {
  httplib::Client c("127.0.0.1", port);
  c.set_connection_timeout(20);
  c.set_read_timeout(20);
  return c;
}

httplib::Result postJson(int port, const std::string& path, const QJsonObject& body, const std::string& token = {}) {
  httplib::Headers headers;
  if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
  return clientFor(port).Post(path, headers, QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(),
                              "application/json");
}

httplib::Result login(int port, const QString& phone, const QString& code) {
  return postJson(port, "/api/user/login", {{"phone", phone}, {"code", code}, {"device_type", "mac"}, {"device_id", "d"}});
}

struct SignedIn {
  std::string account;
  std::string token;
};

// Sign-in over the wire: the login reply, or why there is none.
QJsonObject signInReply(int port, AccountService& service, const QString& phone) {
  const auto sent = postJson(port, "/api/user/sms-code", {{"phone", phone}, {"type", "login"}});
  if (!sent || sent->status != 200) return {};
  return jsonOf(login(port, phone, service.lastCode(phone)));
}

SignedIn signIn(int port, AccountService& service, const QString& phone) {
  const QJsonObject data = signInReply(port, service, phone).value("data").toObject();
  return {data.value("user").toObject().value("account").toString().toStdString(),
          data.value("auth_token").toString().toStdString()};
}

// What the app's sign-in view would show for a reply: a refusal's message.
QString shownByApp(const httplib::Result& res) {
  if (!res) return QStringLiteral("<no answer>");
  const auto read = SMSService::readEnvelope(res->status, QByteArray::fromStdString(res->body), "登录失败");
  return read.ok() ? QString() : read.error().description();
}

// A code request sent as it is from `from`: the reply's JSON.
QJsonObject requestCode(int port, const QString& phone, const char* from = nullptr) {
  const std::string body =
      QJsonDocument(QJsonObject{{"phone", phone}, {"type", "login"}}).toJson(QJsonDocument::Compact).toStdString();
  const std::string answer =
      roundTrip(port,
                "POST /api/user/sms-code HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
                from);
  const size_t start = answer.find("\r\n\r\n");
  if (statusOf(answer) != 200 || start == std::string::npos) return {};
  return QJsonDocument::fromJson(QByteArray::fromStdString(answer.substr(start + 4))).object();
}

using AccountFixture::OwnServer;

void writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  ASSERT_EQ(f.write(bytes), bytes.size());
}

QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList damagedFiles(const QString& dir) {
  return QDir(dir).entryList({"account.json.damaged-*"}, QDir::Files, QDir::Name);
}

class LocalService : public ::testing::Test {
 protected:
  // Its tests call the engine and the service directly.
  const ScopedAllowBlockingForTesting callsTheEngine;

  void SetUp() override { AccountFixture::reset(); }
  void TearDown() override { AccountFixture::reset(); }
  LocalServer& server = AccountFixture::server();
  int port = AccountFixture::server().port();
};

}  // namespace

TEST_F(LocalService, RecordKeepsTheLatestRequestsAndTheStartOfEach) {
  // A server of its own: a request an earlier test gave up on may still be
  // recorded by the shared one.
  OwnServer recorder{QString()};
  ASSERT_TRUE(recorder.start());
  LocalServer& server = *recorder.server;
  auto client = clientFor(recorder.port());
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(client.Get("/record/" + std::to_string(i)));
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 256u);
  EXPECT_EQ(reqs.front().path, "/record/44");
  EXPECT_EQ(reqs.back().path, "/record/299");

  server.clearRequests();
  const std::string body(10000, 'b');
  ASSERT_TRUE(client.Post("/record/body", httplib::Headers{{"X-Big", std::string(5000, 'h')}}, body, "text/plain"));
  reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body, body.substr(0, 4096));
  EXPECT_TRUE(reqs[0].hasHeader("Host"));
  EXPECT_FALSE(reqs[0].hasHeader("X-Big"));
  size_t headerBytes = 0;
  for (const auto& [k, v] : reqs[0].headers) headerBytes += k.size() + v.size();
  EXPECT_LE(headerBytes, 4096u);

  // The bounds are settable.
  localservice::Limits small;
  small.recordedRequests = 2;
  small.recordedBodyBytes = 3;
  OwnServer own(QString(), small);
  ASSERT_TRUE(own.start());
  auto ownClient = clientFor(own.port());
  for (const char* path : {"/a", "/b", "/c"}) ASSERT_TRUE(ownClient.Post(path, std::string("abcdef"), "text/plain"));
  reqs = own.server->requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, "/b");
  EXPECT_EQ(reqs[1].body, "abc");
}

TEST_F(LocalService, BodiesOverTheirEndpointsLimitAreRefusedUnread) {
  struct Case {
    const char* method;
    const char* path;
    size_t limit;
  } cases[] = {
      {"POST", "/api/user/login", 16 * 1024},
      {"POST", "/api/user/sms-code", 16 * 1024},
      {"POST", "/user/u1000/wallet", 1024},
      {"POST", "/user/u1000/wallet/voucher/CODE", 1024},
      {"POST", "/elsewhere", 64 * 1024},
  };
  const auto head = [](const Case& c, unsigned long long length) {
    return std::string(c.method) + " " + c.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
           "Content-Length: " + std::to_string(length) + "\r\n\r\n";
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // At the limit the body is read and the endpoint answers.
    const std::string atLimit = roundTrip(port, head(c, c.limit) + std::string(c.limit, ' '));
    EXPECT_NE(statusOf(atLimit), 0);
    EXPECT_NE(statusOf(atLimit), 413);
    // Above it the answer comes from the headers alone: no body is ever sent.
    for (unsigned long long declared : {(unsigned long long)c.limit + 1, 1ull << 40}) {
      const std::string over = roundTrip(port, head(c, declared));
      EXPECT_EQ(statusOf(over), 413) << over;
      EXPECT_NE(over.find("请求体过大"), std::string::npos);
    }
  }
  // A body without a declared length is refused, whatever its size.
  const std::string chunked = roundTrip(
      port, "POST /api/user/login HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n");
  EXPECT_EQ(statusOf(chunked), 411) << chunked;
  EXPECT_NE(chunked.find("请求须带 Content-Length"), std::string::npos);
  // So is one that declares nothing: it would be read up to the close.
  for (const char* method : {"POST", "PUT"}) {
    const std::string undeclared = roundTrip(port, std::string(method) + " /api/user/login HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(statusOf(undeclared), 411) << method << " " << undeclared;
  }
}

// Room for small bodies (account and roll requests) goes by a fair queue of
// its own, here with room for two 16 KB bodies. A third from the same
// address waits, unanswered, and is asked for its body once one of the two
// is answered; a newcomer from another address (within its fair share, half
// the room) is let in at once, the room cut from the first address's latest
// holder, which is told to come back (503, Retry-After); and one that
// cannot start within its deadline, the room in use by bodies being
// handled, is told to come back then, not before.
TEST_F(LocalService, BodiesThatDoNotFitWaitTheirTurnInAFairQueue) {
  localservice::Limits limits;
  limits.smallBodiesInFlightBytes = 32 * 1024;
  limits.requestDeadlineMs = 2000;
  limits.readTimeoutMs = 2000;
  OwnServer own(QString(), limits);
  ASSERT_TRUE(own.start());
  own.server->script({"POST", "/slow", 200, "{}", 3000, -1});
  constexpr size_t kBody = 16 * 1024;
  const std::string body(kBody, ' ');
  const auto ask = [&](Connection& c, const char* path) {
    return c.send("POST " + std::string(path) +
                  " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
                  std::to_string(kBody) + "\r\nExpect: 100-continue\r\n\r\n");
  };
  const std::string go = "HTTP/1.1 100 Continue\r\n\r\n";
  {
    Connection first(own.port()), second(own.port()), third(own.port());
    ASSERT_TRUE(ask(first, "/api/user/login"));
    ASSERT_EQ(first.answer(), go);
    ASSERT_TRUE(ask(second, "/api/user/login"));
    ASSERT_EQ(second.answer(), go);
    ASSERT_TRUE(ask(third, "/api/user/login"));
    EXPECT_FALSE(third.heardWithin(300));
    ASSERT_TRUE(first.send(body));
    EXPECT_NE(statusOf(first.answer()), 503);
    ASSERT_EQ(third.answer(), go);
    ASSERT_TRUE(third.send(body));
    EXPECT_NE(statusOf(third.answer()), 503);

    Connection latest(own.port()), newcomer(own.port(), "127.0.0.2");
    ASSERT_TRUE(ask(latest, "/api/user/login"));
    ASSERT_EQ(latest.answer(), go);
    ASSERT_TRUE(ask(newcomer, "/api/user/login"));
    EXPECT_EQ(newcomer.answer(), go);
    const std::string cut = latest.answer();
    EXPECT_EQ(statusOf(cut), 503) << cut;
    EXPECT_NE(cut.find("Retry-After: 1\r\n"), std::string::npos) << cut;
    EXPECT_FALSE(second.heardWithin(0));
  }
  // Once the room is free again: two bodies held by their handler, a third
  // that never has room in time.
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < guard) {
    Connection c(own.port());
    ASSERT_TRUE(ask(c, "/api/user/login"));
    if (c.answer() == go && c.send(body) && statusOf(c.answer()) != 503) break;
  }
  Connection held1(own.port()), held2(own.port()), late(own.port());
  ASSERT_TRUE(ask(held1, "/slow"));
  ASSERT_EQ(held1.answer(), go);
  ASSERT_TRUE(ask(held2, "/slow"));
  ASSERT_EQ(held2.answer(), go);
  ASSERT_TRUE(held1.send(body));
  ASSERT_TRUE(held2.send(body));
  // Both bodies are whole and being handled before the third asks.
  while (own.server->delayedRequests() < 2 && std::chrono::steady_clock::now() < guard)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(ask(late, "/api/user/login"));
  const std::string refused = late.answer();
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
  EXPECT_EQ(statusOf(refused), 503) << refused;
  EXPECT_NE(refused.find("Retry-After: 1\r\n"), std::string::npos) << refused;
  EXPECT_GE(waited.count(), limits.requestDeadlineMs - 100);
  EXPECT_EQ(statusOf(held1.answer()), 200);
  EXPECT_EQ(statusOf(held2.answer()), 200);
}

TEST_F(LocalService, SlowAndStalledClientsDoNotBlockOthers) {
  // Twenty send a header byte now and then (each byte restarts the read
  // time-out), ten send half a request line and stop.
  std::vector<int> dripping, stalled;
  for (int i = 0; i < 20; ++i) {
    const int fd = connectTo(port);
    ASSERT_GE(fd, 0);
    const std::string start = "POST /api/user/login HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    ::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
    dripping.push_back(fd);
  }
  for (int i = 0; i < 10; ++i) {
    const int fd = connectTo(port);
    ASSERT_GE(fd, 0);
    ::send(fd, "GET /user/", 10, MSG_NOSIGNAL);
    stalled.push_back(fd);
  }
  std::atomic<bool> stop = false;
  std::thread drip([&] {
    for (int round = 0; round < 300 && !stop; ++round) {
      for (int fd : dripping) ::send(fd, "a", 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });

  const auto res = postJson(port, "/api/user/sms-code", {{"phone", "13600000001"}, {"type", "login"}});
  stop = true;
  drip.join();
  for (int fd : dripping) ::close(fd);
  for (int fd : stalled) ::close(fd);
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);
  // The client asked for the close; the answer says so.
  EXPECT_EQ(res->get_header_value("Connection"), "close");
}

TEST_F(LocalService, KeptConnectionsAnswerEachRequestInOrderUntilTheClientCloses) {
  server.script({"GET", "/kept/one", 200, R"({"n":1})", 0, -1});
  server.script({"GET", "/kept/two", 200, R"({"n":2})", 0, -1});
  const auto get = [](const char* path, const char* version = "HTTP/1.1", const char* extra = "") {
    return std::string("GET ") + path + " " + version + "\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
  };
  // Back to back in one write, then one after the answers: each answered, in order.
  Connection c(port);
  ASSERT_TRUE(c.send(get("/kept/one") + get("/kept/two") + get("/kept/one")));
  for (const char* expected : {R"({"n":1})", R"({"n":2})", R"({"n":1})"}) {
    const std::string answer = c.answer();
    EXPECT_EQ(statusOf(answer), 200) << answer;
    EXPECT_EQ(bodyOf(answer), expected);
    EXPECT_FALSE(saysClose(answer)) << answer;
  }
  ASSERT_TRUE(c.send(get("/kept/two")));
  EXPECT_EQ(bodyOf(c.answer()), R"({"n":2})");
  EXPECT_FALSE(c.closedWithin(300));

  // Whether the client's request lets the connection stay.
  struct Case {
    const char* version;
    const char* header;
    bool kept;
  } cases[] = {
      {"HTTP/1.1", "", true},
      {"HTTP/1.1", "Connection: close\r\n", false},
      {"HTTP/1.1", "Connection: Keep-Alive, Close\r\n", false},
      {"HTTP/1.0", "", false},
      {"HTTP/1.0", "Connection: keep-alive\r\n", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.version) + " " + k.header);
    Connection one(port);
    ASSERT_TRUE(one.send(get("/kept/one", k.version, k.header)));
    const std::string answer = one.answer();
    EXPECT_EQ(statusOf(answer), 200) << answer;
    EXPECT_EQ(saysClose(answer), !k.kept) << answer;
    EXPECT_EQ(one.closedWithin(300), !k.kept);
    if (k.kept) {
      ASSERT_TRUE(one.send(get("/kept/two", k.version, k.header)));
      EXPECT_EQ(bodyOf(one.answer()), R"({"n":2})");
    }
  }
  server.clearFaults();
}

TEST_F(LocalService, AnIdleKeptConnectionIsClosedAfterTheIdleTimeAndAfterItsLastRequest) {
  localservice::Limits limits;
  // Idle time well beyond the pause below, so a loaded machine's late wake-up still comes before it.
  limits.keepAliveIdleMs = 2000;
  limits.requestsPerConnection = 3;
  OwnServer own(QString(), limits);
  ASSERT_TRUE(own.start());
  own.server->script({"GET", "/kept", 200, "{}", 0, -1});
  const std::string get = "GET /kept HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

  Connection idle(own.port());
  ASSERT_TRUE(idle.send(get));
  ASSERT_EQ(statusOf(idle.answer()), 200);
  // Still there a little before the idle time, closed soon after it.
  const auto answered = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  ASSERT_TRUE(idle.send(get));
  ASSERT_EQ(statusOf(idle.answer()), 200);
  EXPECT_FALSE(idle.closedWithin(300));
  EXPECT_TRUE(idle.closedWithin(5000));
  EXPECT_LT(std::chrono::steady_clock::now() - answered, std::chrono::milliseconds(7000));

  // The third request is the last one: its answer says so and ends it.
  Connection capped(own.port());
  ASSERT_TRUE(capped.send(get + get + get + get));
  EXPECT_FALSE(saysClose(capped.answer()));
  EXPECT_FALSE(saysClose(capped.answer()));
  EXPECT_TRUE(saysClose(capped.answer()));
  EXPECT_EQ(capped.answer(), "");
}

// Whatever follows a refused or failed request on its connection (here a
// whole request sent as its body) is never read as a request.
TEST_F(LocalService, NothingAfterARefusedOrFailedRequestIsReadFromItsConnection) {
  localservice::Limits limits;
  limits.smallBodiesInFlightBytes = 20 * 1024;
  OwnServer own(QString(), limits);
  ASSERT_TRUE(own.start());
  own.server->script({"GET", "/smuggled", 200, "{}", 0, -1});
  own.server->script({"POST", "/failing", 500, R"({"success":false})", 0, -1});
  own.server->script({"GET", "/ok", 200, "{}", 0, -1});
  own.server->script({"POST", "/answered", 200, "{}", 0, -1});
  const std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const auto post = [](const std::string& path, size_t length) {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(length) + "\r\n\r\n";
  };
  struct Case {
    const char* what;
    std::string request;
    int status;
  } cases[] = {
      {"body over the endpoint's limit", post("/api/user/login", 16 * 1024 + 1) + smuggled, 413},
      {"body larger than all the room for bodies", post("/elsewhere", 21 * 1024) + smuggled, 413},
      {"body of no declared length",
       "POST /api/user/login HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n" + smuggled, 411},
      {"a failed request", post("/failing", 0) + smuggled, 500},
      {"an answer made before the body was read", post("/answered", smuggled.size()) + smuggled, 200},
      {"a body the endpoint refuses", post("/api/user/login", 2) + "{]" + smuggled, 400},
      {"a GET whose body is not read",
       "GET /ok HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(smuggled.size()) + "\r\n\r\n" +
           smuggled,
       200},
      {"a request that cannot be parsed", "GARBAGE\r\n\r\n" + smuggled, 400},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    own.server->clearRequests();
    Connection c(own.port());
    ASSERT_TRUE(c.send(k.request));
    const std::string answer = c.answer();
    EXPECT_EQ(statusOf(answer), k.status) << answer;
    EXPECT_TRUE(saysClose(answer)) << answer;
    EXPECT_TRUE(c.closedWithin(2000)) << "answered again: " << c.pending;
    for (const auto& r : own.server->requests()) EXPECT_NE(r.path, "/smuggled");
  }
}

// Head lines the library would read otherwise than a reader in front of it
// are a 400 as soon as the head is there: lines ended by a bare LF (a head
// of them was waited on until the deadline), a NUL or a bare CR in a value and
// a line folded onto the one before (each went on to the handler).
TEST_F(LocalService, HeadLinesTheLibraryWouldReadOtherwiseAreRefusedAtOnce) {
  const std::string wallet = "GET /user/nobody/wallet HTTP/1.1";
  struct Case {
    const char* what;
    std::string request;
    int status;
  } cases[] = {
      {"a sound head, for comparison", wallet + "\r\nHost: 127.0.0.1\r\nAuthorization: Bearer abc\r\n\r\n", 401},
      {"every line ended by a bare LF", wallet + "\nHost: 127.0.0.1\nAuthorization: Bearer abc\n\n", 400},
      {"one header line ended by a bare LF", wallet + "\r\nHost: 127.0.0.1\nAuthorization: Bearer abc\r\n\r\n", 400},
      {"a blank line of a bare LF", wallet + "\r\nHost: 127.0.0.1\r\n\n", 400},
      {"a NUL in a value", wallet + "\r\nHost: 127.0.0.1\r\nAuthorization: Bearer a" + std::string(1, '\0') + "bc\r\n\r\n",
       400},
      {"a line folded with a space", wallet + "\r\nHost: 127.0.0.1\r\nAuthorization: Bearer\r\n abc\r\n\r\n", 400},
      {"a line folded with a tab", wallet + "\r\nHost: 127.0.0.1\r\nX-Note: a\r\n\tb\r\n\r\n", 400},
      {"a bare CR inside a value", wallet + "\r\nHost: 127.0.0.1\r\nAuthorization: Bearer a\rbc\r\n\r\n", 400},
      {"a bare CR ending a value", wallet + "\r\nHost: 127.0.0.1\r\nX-Note: a\r\r\n\r\n", 400},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // No close is asked for: the answer, not the client's end, closes it.
    Connection c(port);
    ASSERT_TRUE(c.send(k.request));
    const std::string answer = c.answer();
    EXPECT_EQ(statusOf(answer), k.status) << answer;
  }
}

TEST_F(LocalService, DrippingClientsAreCutAtTheDeadlineAndNormalRequestsStillAnswer) {
  localservice::Limits limits;
  limits.requestDeadlineMs = 3000;
  OwnServer own(QString(), limits);
  ASSERT_TRUE(own.start());
  // Seventy clients, more than there are workers, send a header byte a
  // second (each byte restarts the per-read time-out); half of them from the
  // address the normal requests come from.
  struct Drip {
    std::vector<int> fds;
    std::atomic<bool> stop = false;
    std::thread thread;
    ~Drip() {
      stop = true;
      if (thread.joinable()) thread.join();
      for (int fd : fds) ::close(fd);
    }
  } drip;
  for (int i = 0; i < 70; ++i) {
    const int fd = connectTo(own.port(), i % 2 ? "127.0.0.2" : nullptr);
    ASSERT_GE(fd, 0);
    const std::string start = "POST /api/user/login HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    ::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
    drip.fds.push_back(fd);
  }
  drip.thread = std::thread([&drip] {
    for (int tick = 0; !drip.stop; ++tick) {
      if (tick % 10 == 0)
        for (int fd : drip.fds) ::send(fd, "a", 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  // Normal requests answer within two seconds, one after another, while the
  // dripping goes on.
  httplib::Client client("127.0.0.1", own.port());
  client.set_connection_timeout(2);
  client.set_read_timeout(2);
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const QJsonObject request{{"phone", QStringLiteral("1360000010%1").arg(i)}, {"type", "login"}};
    const std::string body = QJsonDocument(request).toJson(QJsonDocument::Compact).toStdString();
    const auto res = client.Post("/api/user/sms-code", body, "application/json");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
  }
  // Past the deadline every dripping connection has been closed by the
  // server: cut at the deadline, or refused at once over its address's cap.
  std::this_thread::sleep_until(started + std::chrono::seconds(5));
  int refused = 0;
  for (int fd : drip.fds) {
    std::string answer;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) answer.append(buf, size_t(n));
    EXPECT_TRUE(n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) << "still open: " << answer;
    refused += statusOf(answer) == 429;
  }
  EXPECT_GT(refused, 0);
}

// An answer made piece by piece (a scripted drip) ends at the answer's
// deadline whatever its client does: one that left while the compressor held
// every byte back (nothing is ever written that would fail), or one that
// stays and reads nothing. The only worker serves the next request.
TEST_F(LocalService, AnAnswerMadePieceByPieceEndsAtItsDeadline) {
  localservice::Limits limits;
  limits.requestDeadlineMs = 1000;
  limits.readTimeoutMs = 1000;
  limits.workers = 1;
  OwnServer own(QString(), limits);
  ASSERT_TRUE(own.start());
  own.server->script({"GET", "/drip", 200, "{", 0, -1, 100, true});
  own.server->script({"GET", "/plain", 200, R"({"n":1})", 0, -1});
  struct Case {
    const char* what;
    const char* encoding;
    bool leaves;
  } cases[] = {
      {"a client that left, its answer compressed", "gzip", true},
      {"a client that stays and reads nothing", "identity", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int fd = connectTo(own.port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, std::string("GET /drip HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: ") + c.encoding +
                                "\r\n\r\n"));
    // Its head came: a worker makes the body.
    char buf[4096];
    ASSERT_GT(::recv(fd, buf, sizeof buf, 0), 0);
    if (c.leaves) ::close(fd);
    const std::string next = roundTrip(own.port(), "GET /plain HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    if (!c.leaves) ::close(fd);
    EXPECT_EQ(statusOf(next), 200);
    EXPECT_EQ(bodyOf(next), R"({"n":1})");
  }
}

namespace {
// Off the main thread, where the event loop cannot be run.
bool setWithin(const std::atomic<bool>& flag, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!flag && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return flag;
}

struct RoomSeen {
  std::atomic<bool> asked = false;
  std::atomic<bool> destroying = false;
  std::atomic<bool> familyGone = false;
  std::atomic<bool> goneWhileAsked = false;
};

// Holds the waiting room in its question until the server is being
// destroyed, then says whether it was destroyed itself meanwhile.
class HoldingFamily final : public localservice::ServiceFamily {
 public:
  explicit HoldingFamily(std::shared_ptr<RoomSeen> seen) : m_seen(std::move(seen)) {}
  ~HoldingFamily() override { m_seen->familyGone = true; }
  QString name() const override { return QStringLiteral("holding"); }
  void registerRoutes(httplib::Server&, const localservice::ServiceContext&) override {}
  std::string partyOf(const std::string&) const override {
    const std::shared_ptr<RoomSeen> seen = m_seen;  // outlives this family either way
    if (seen->asked.exchange(true)) return {};
    setWithin(seen->destroying, 30000);
    // It must never come: the wait ends on its guard when all is well.
    seen->goneWhileAsked = setWithin(seen->familyGone, 1000);
    return {};
  }

 private:
  std::shared_ptr<RoomSeen> m_seen;
};
}  // namespace

// The waiting room asks the families whose each request is until it ends: a
// server being destroyed waits for it before its families go.
TEST(LocalServiceLifetime, TheWaitingRoomEndsBeforeTheFamiliesItAsksGo) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  auto seen = std::make_shared<RoomSeen>();
  auto server = std::make_unique<LocalServer>(localservice::ServiceContext{QString(), [](const QString&) {}});
  ASSERT_TRUE(server->addFamily(std::make_unique<HoldingFamily>(seen)));
  ASSERT_GT(server->bind(0), 0);
  server->serveInBackground();
  const int fd = connectTo(server->port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(sendAll(fd, "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer t\r\n\r\n"));
  ASSERT_TRUE(TestSupport::waitUntil([&] { return seen->asked.load(); }, 20000));
  seen->destroying = true;
  server.reset();
  ::close(fd);
  EXPECT_TRUE(seen->familyGone);
  EXPECT_FALSE(seen->goneWhileAsked);
}

// Thousands of idle connections from the address every local client shares
// hold no worker while they wait to be refused: a request beside them is
// answered long before they would all have had their turn (a minute and
// more when each held a worker for its grace).
TEST_F(LocalService, AFloodOfIdleConnectionsHoldsNoWorker) {
  constexpr int kIdle = 4000;
  // Both ends of every connection live in this process.
  struct Limit {
    rlimit before{};
    ~Limit() { ::setrlimit(RLIMIT_NOFILE, &before); }
  } limit;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit.before), 0);
  const rlim_t wanted = 2 * kIdle + 512;
  if (limit.before.rlim_cur < wanted) {
    if (limit.before.rlim_max < wanted) GTEST_SKIP() << "the descriptor limit is " << limit.before.rlim_max;
    rlimit raised = limit.before;
    raised.rlim_cur = wanted;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);
  }
  OwnServer own{QString()};
  ASSERT_TRUE(own.start());
  own.server->script({"GET", "/beside-the-flood", 200, R"({"ok":true})", 0, -1});
  struct Idle {
    std::vector<int> fds;
    ~Idle() {
      for (int fd : fds) ::close(fd);
    }
  } idle;
  for (int i = 0; i < kIdle; ++i) {
    const int fd = connectTo(own.port());
    ASSERT_GE(fd, 0) << i;
    idle.fds.push_back(fd);
  }
  const int fd = connectTo(own.port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(sendAll(fd, "GET /beside-the-flood HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
  pollfd answer{fd, POLLIN, 0};
  const int ready = ::poll(&answer, 1, 10000);
  std::string reply;
  char buf[4096];
  for (ssize_t n; ready > 0 && (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, size_t(n));
  ::close(fd);
  EXPECT_EQ(statusOf(reply), 200) << reply;
  EXPECT_EQ(bodyOf(reply), R"({"ok":true})");
}

TEST_F(LocalService, ASignInCodeIsUsedUpAfterFiveWrongTries) {
  for (int wrongTries : {4, 5}) {
    SCOPED_TRACE(wrongTries);
    const QString phone = QStringLiteral("1350000000%1").arg(wrongTries);
    ASSERT_TRUE(postJson(port, "/api/user/sms-code", {{"phone", phone}, {"type", "login"}}));
    const QString code = AccountFixture::account().lastCode(phone);
    const QString wrong = code == "000000" ? "111111" : "000000";
    for (int i = 0; i < wrongTries; ++i) {
      const QJsonObject r = jsonOf(login(port, phone, wrong));
      EXPECT_EQ(r.value("success"), false);
      EXPECT_EQ(r.value("message"), "验证码错误或已过期");
    }
    const QJsonObject right = jsonOf(login(port, phone, code));
    EXPECT_EQ(right.value("success").toBool(), wrongTries < 5) << QJsonDocument(right).toJson().toStdString();
    // A code that signed in is spent too.
    EXPECT_EQ(jsonOf(login(port, phone, code)).value("success"), false);
  }
}

TEST_F(LocalService, StateThatCannotBeTrustedIsKeptAsideNeverReplaced) {
  struct Case {
    const char* what;
    QByteArray bytes;
    const char* reason;  // part of the message
  } cases[] = {
      {"empty file", "", ""},
      {"cut short", R"({"users": {"13800138000": {"id": 1000,)", ""},
      {"not an object", "[1, 2]", "not a JSON object"},
      {"next id beyond int", R"({"next_user_id": 2147483648})", R"("next_user_id" out of range)"},
      {"next id zero", R"({"next_user_id": 0})", R"("next_user_id" out of range)"},
      {"next id fraction", R"({"next_user_id": 1000.5})", R"("next_user_id" out of range)"},
      {"next id text", R"({"next_user_id": "1000"})", R"("next_user_id" out of range)"},
      {"users not an object", R"({"users": []})", R"("users" is not an object)"},
      {"user id beyond int", R"({"users": {"13800138000": {"id": 2147483648, "account": "u1"}}})",
       R"("users"."13800138000": "id" out of range)"},
      {"user without account", R"({"users": {"13800138000": {"id": 1000}}})", R"(no "account")"},
      {"wallet of no user", R"({"wallets": {"u1000": {}}})", "not a user id"},
      {"wallet of an id beyond int", R"({"wallets": {"2147483648": {}}})", "not a user id"},
      {"negative tickets", R"({"wallets": {"1000": {"roll_tickets": -1}}})", R"("roll_tickets" out of range)"},
      {"tickets beyond int", R"({"wallets": {"1000": {"visitor_tickets": 2147483648}}})",
       R"("visitor_tickets" out of range)"},
      {"voucher beyond a double's whole numbers", R"({"vouchers": {"C": {"roll_tickets": 1e300}}})",
       R"("roll_tickets" out of range)"},
      {"voucher used is text", R"({"vouchers": {"C": {"used": "no"}}})", R"("used" is not true or false)"},
      {"voucher not an object", R"({"vouchers": {"C": 3}})", R"("vouchers"."C" is not an object)"},
      {"access without expiry", R"({"access": {"h": {"user": 1000}}})", R"(no "expires")"},
      {"refresh expiry too far", R"({"refresh": {"h": {"user": 1000, "expires": 1e17}}})",
       R"("expires" out of range)"},
  };
  QString firstDir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString dir = TestSupport::makeTempDir("state");
    if (firstDir.isEmpty()) firstDir = dir;
    writeFile(dir + "/account.json", c.bytes);
    OwnServer own(dir);
    QString error;
    EXPECT_FALSE(own.start(&error));
    EXPECT_TRUE(error.contains(c.reason)) << error.toStdString();
    EXPECT_TRUE(error.contains("account.json.damaged-")) << error.toStdString();
    EXPECT_FALSE(QFile::exists(dir + "/account.json"));
    const QStringList kept = damagedFiles(dir);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(readFile(dir + "/" + kept[0]), c.bytes);
  }
  // A second damaged file never replaces the first one kept aside.
  writeFile(firstDir + "/account.json", "second");
  EXPECT_FALSE(OwnServer(firstDir).start());
  ASSERT_EQ(damagedFiles(firstDir).size(), 2);
  QByteArrayList contents;
  for (const QString& name : damagedFiles(firstDir)) contents << readFile(firstDir + "/" + name);
  EXPECT_TRUE(contents.contains("second"));
  EXPECT_TRUE(contents.contains(""));

  // At the edges of the ranges the state is used as it is.
  const QByteArray edge = R"({"next_user_id": 2147483647,
    "users": {"13800138000": {"id": 2147483647, "account": "u2147483647"}},
    "wallets": {"2147483647": {"roll_tickets": 2147483647, "visitor_tickets": 0}},
    "vouchers": {"C": {"roll_tickets": 0, "visitor_tickets": 2147483647, "used": true}},
    "access": {"h": {"user": 1, "expires": 9007199254740992}}})";
  const QString good = TestSupport::makeTempDir("state");
  writeFile(good + "/account.json", edge);
  QString error;
  EXPECT_TRUE(OwnServer(good).start(&error)) << error.toStdString();
  EXPECT_TRUE(damagedFiles(good).isEmpty());
  EXPECT_TRUE(QFile::exists(good + "/account.json"));
}

TEST_F(LocalService, ProgramRefusesToStartOnADamagedState) {
  const QString dir = TestSupport::makeTempDir("ls");
  const QByteArray state = R"({"wallets": {"1000": {"roll_tickets": 4294967296}}})";
  writeFile(dir + "/account.json", state);
  QProcess p;
  p.start(QEL_LOCALSERVICE_BINARY, {"--port-file", dir + "/port", "--state-dir", dir});
  ASSERT_TRUE(p.waitForFinished(20000));
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 1);
  const QString err = QString::fromUtf8(p.readAllStandardError());
  EXPECT_TRUE(err.contains("not starting")) << err.toStdString();
  EXPECT_TRUE(err.contains(R"("roll_tickets" out of range)")) << err.toStdString();
  EXPECT_FALSE(QFile::exists(dir + "/port"));
  EXPECT_FALSE(QFile::exists(dir + "/account.json"));
  const QStringList kept = damagedFiles(dir);
  ASSERT_EQ(kept.size(), 1);
  EXPECT_TRUE(err.contains(kept[0]));
  EXPECT_EQ(readFile(dir + "/" + kept[0]), state);
}

TEST_F(LocalService, VoucherSumsStopAtTheIntLimit) {
  // A server of its own: the wallet filled here must not be the next run's.
  OwnServer own(TestSupport::makeTempDir("state"));
  ASSERT_TRUE(own.start());
  auto& service = *own.account;
  const int port = own.port();
  const SignedIn user = signIn(port, service, "13600000002");
  ASSERT_FALSE(user.token.empty());
  const auto redeem = [&](const char* code) {
    return postJson(port, "/user/" + user.account + "/wallet/voucher/" + code, {}, user.token);
  };
  const auto wallet = [&] {
    httplib::Client c = clientFor(port);
    return jsonOf(c.Get("/user/" + user.account + "/wallet", httplib::Headers{{"Authorization", "Bearer " + user.token}}))
        .value("data")
        .toObject();
  };
  // A new account starts with a few tickets; the vouchers fill it to the brim.
  const QJsonObject start = wallet();
  const int roll = start.value("roll_tickets").toInt(), visitor = start.value("visitor_tickets").toInt();
  EXPECT_FALSE(service.addVoucher("NEG", -1, 0));
  ASSERT_TRUE(service.addVoucher("ROLL-NEAR", INT_MAX - 1 - roll, 0));
  ASSERT_TRUE(service.addVoucher("ROLL-ONE", 1, 0));
  ASSERT_TRUE(service.addVoucher("VISITOR-ALL", 0, INT_MAX - visitor));
  ASSERT_TRUE(service.addVoucher("BOTH-ONE", 1, 1));
  ASSERT_TRUE(service.addVoucher("VISITOR-ONE", 0, 1));

  for (const char* code : {"ROLL-NEAR", "ROLL-ONE", "VISITOR-ALL"}) {
    const auto r = redeem(code);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << code << " " << r->body;
  }
  const QJsonObject full{{"roll_tickets", INT_MAX}, {"visitor_tickets", INT_MAX}};
  EXPECT_EQ(wallet(), full);

  for (const char* code : {"BOTH-ONE", "VISITOR-ONE"}) {
    SCOPED_TRACE(code);
    // Refused each time: the voucher is not spent by a refusal.
    for (int i = 0; i < 2; ++i) {
      const auto r = redeem(code);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 409);
      EXPECT_EQ(jsonOf(r).value("error"), "钱包余额超出上限，无法兑换");
    }
  }
  EXPECT_EQ(wallet(), full);
}

TEST_F(LocalService, NewSignUpsStopBeforeIdsLeaveIntRange) {
  const QString dir = TestSupport::makeTempDir("state");
  writeFile(dir + "/account.json", R"({"next_user_id": 2147483646})");
  {
    OwnServer own(dir);
    ASSERT_TRUE(own.start());
    const QJsonObject first = signInReply(own.port(), *own.account, "13800000001");
    EXPECT_EQ(first.value("data").toObject().value("user").toObject().value("account"), "u2147483646");
    const QJsonObject second = signInReply(own.port(), *own.account, "13800000002");
    EXPECT_EQ(second.value("success"), false);
    EXPECT_EQ(second.value("message"), "无法创建新账号");
    // Known users still sign in.
    EXPECT_EQ(signInReply(own.port(), *own.account, "13800000001").value("success"), true);
  }
  // What it saved loads again.
  OwnServer again(dir);
  QString error;
  EXPECT_TRUE(again.start(&error)) << error.toStdString();
  EXPECT_EQ(signInReply(again.port(), *again.account, "13800000003").value("message"), "无法创建新账号");
}

TEST_F(LocalService, AChangeThatCannotBeSavedIsNotMade) {
  const QString dir = TestSupport::makeTempDir("state");
  {
    // The first start's vouchers would be printed and then lost: it stops.
    TestSupport::FileSizeLimit full(16);
    QString error;
    EXPECT_FALSE(OwnServer(dir).start(&error));
    EXPECT_TRUE(error.contains("account.json")) << error.toStdString();
  }
  EXPECT_TRUE(QDir(dir).isEmpty());
  auto own = std::make_unique<OwnServer>(dir);
  ASSERT_TRUE(own->start());
  ASSERT_TRUE(own->account->addVoucher("FULL-DISK", 3, 5));
  const QJsonObject first = signInReply(own->port(), *own->account, "13700000001").value("data").toObject();
  const std::string account = first.value("user").toObject().value("account").toString().toStdString();
  std::string token = first.value("auth_token").toString().toStdString();
  const QString refreshToken = first.value("refresh_token").toString();
  ASSERT_EQ(account, "u1000");
  const auto wallet = [&] {
    return jsonOf(clientFor(own->port())
                      .Get("/user/" + account + "/wallet", httplib::Headers{{"Authorization", "Bearer " + token}}))
        .value("data")
        .toObject();
  };
  const auto redeem = [&] {
    return postJson(own->port(), "/user/" + account + "/wallet/voucher/FULL-DISK", {}, token);
  };
  const auto refresh = [&] { return postJson(own->port(), "/api/user/refresh", {{"refresh_token", refreshToken}}); };
  const QString newPhone = "13700000002";
  ASSERT_EQ(postJson(own->port(), "/api/user/sms-code", {{"phone", newPhone}, {"type", "login"}})->status, 200);
  const QString code = own->account->lastCode(newPhone);
  const QJsonObject before = wallet();
  const QByteArray saved = readFile(dir + "/account.json");
  {
    // Writes stop after 16 bytes, as on a full disk.
    TestSupport::FileSizeLimit full(16);
    const std::pair<const char*, httplib::Result> answers[] = {
        {"new user", login(own->port(), newPhone, code)}, {"voucher", redeem()}, {"refresh", refresh()}};
    for (const auto& [what, r] : answers) {
      SCOPED_TRACE(what);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 500) << r->body;
      EXPECT_EQ(jsonOf(r).value("success"), false);
      EXPECT_EQ(jsonOf(r).value("message"), "服务器无法保存数据，请稍后再试");
    }
    EXPECT_FALSE(own->account->addVoucher("LATE", 1, 0));
  }
  EXPECT_EQ(readFile(dir + "/account.json"), saved);

  // Nothing changed in memory either: the voucher is unspent, the old refresh
  // token still good, the new user's id and code not taken.
  EXPECT_EQ(wallet(), before);
  EXPECT_EQ(postJson(own->port(), "/user/" + account + "/wallet/voucher/LATE", {}, token)->status, 404);
  const auto redeemed = redeem();
  ASSERT_TRUE(redeemed);
  EXPECT_EQ(redeemed->status, 200) << redeemed->body;
  const QJsonObject after = wallet();
  EXPECT_EQ(after.value("roll_tickets").toInteger(), before.value("roll_tickets").toInteger() + 3);
  // Rotation ends the access token issued with the refresh token.
  token = jsonOf(refresh()).value("data").toObject().value("access_token").toString().toStdString();
  ASSERT_FALSE(token.empty());
  const QJsonObject signedUp = jsonOf(login(own->port(), newPhone, code));
  EXPECT_EQ(signedUp.value("is_new_user"), true) << QJsonDocument(signedUp).toJson().toStdString();
  EXPECT_EQ(signedUp.value("data").toObject().value("user").toObject().value("account"), "u1001");

  // What was answered as done is what a restart finds.
  own = std::make_unique<OwnServer>(dir);
  ASSERT_TRUE(own->start());
  EXPECT_EQ(wallet(), after);
  EXPECT_EQ(signInReply(own->port(), *own->account, newPhone).value("is_new_user"), false);
}

TEST_F(LocalService, WrongCodesLockThePhoneAcrossCodesForAGrowingTime) {
  localservice::SignInLimits limits = AccountFixture::unlimitedSignIn();
  limits.wrongCodesPerLock = 3;
  limits.firstLockMs = 1000;
  OwnServer own(QString(), {}, limits);
  ASSERT_TRUE(own.start());
  const QString phone = "13900000009";
  const auto sendCode = [&] { return requestCode(own.port(), phone).value("success").toBool(); };
  const auto tryCode = [&](bool right) {
    const QString code = own.account->lastCode(phone);
    return login(own.port(), phone, right ? code : code == "000000" ? "111111" : "000000");
  };
  const QString locked = "验证码错误次数过多，该手机号已暂时锁定，请 %1 秒后再试";
  const auto wrongCodesUntilLocked = [&](int lockSeconds) {
    SCOPED_TRACE(lockSeconds);
    // A new code does not start the count again.
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(sendCode());
      EXPECT_EQ(shownByApp(tryCode(false)), "验证码错误或已过期");
    }
    ASSERT_TRUE(sendCode());
    const auto lockedNow = tryCode(false);
    EXPECT_EQ(shownByApp(lockedNow), locked.arg(lockSeconds));
    EXPECT_EQ(jsonOf(lockedNow).value("retry_after"), lockSeconds);
    // While locked neither a code nor a try is taken.
    EXPECT_TRUE(shownByApp(postJson(own.port(), "/api/user/sms-code", {{"phone", phone}, {"type", "login"}}))
                    .startsWith("验证码错误次数过多，该手机号已暂时锁定"));
    EXPECT_TRUE(shownByApp(tryCode(true)).startsWith("验证码错误次数过多，该手机号已暂时锁定"));
    std::this_thread::sleep_for(std::chrono::milliseconds(lockSeconds * 1000 + 100));
  };
  wrongCodesUntilLocked(1);
  // Each lock lasts twice the one before.
  wrongCodesUntilLocked(2);
  // Another phone was never held back.
  ASSERT_TRUE(requestCode(own.port(), "13900000008").value("success").toBool());
  // A right code signs in and forgets the locks.
  ASSERT_TRUE(sendCode());
  EXPECT_EQ(jsonOf(tryCode(true)).value("success"), true);
  wrongCodesUntilLocked(1);
}

TEST_F(LocalService, CodeRequestsAreLimitedPerPhoneAndPerClientAddress) {
  localservice::SignInLimits limits = AccountFixture::unlimitedSignIn();
  limits.codesPerPhone = 2;
  limits.codesPerAddress = 4;
  OwnServer own(QString(), {}, limits);
  ASSERT_TRUE(own.start());
  struct Step {
    const char* phone;
    const char* from;  // none: 127.0.0.1
    bool sent;
  } steps[] = {
      {"13900000001", nullptr, true},       {"13900000001", nullptr, true},
      {"13900000001", nullptr, false},      // a third code for the phone within the hour
      {"13900000002", nullptr, true},       {"13900000003", nullptr, true},
      {"13900000004", nullptr, false},      // a fifth code for the address
      {"13900000004", "127.0.0.2", true},   // another client is not held back
      {"13900000001", "127.0.0.2", false},  // nor does it lift the phone's limit
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.phone) + " from " + (step.from ? step.from : "127.0.0.1"));
    const QJsonObject r = requestCode(own.port(), step.phone, step.from);
    EXPECT_EQ(r.value("success"), step.sent);
    if (step.sent) continue;
    EXPECT_EQ(r.value("message"), "验证码发送过于频繁，请 1 小时后再试");
    EXPECT_GT(r.value("retry_after").toInt(), 3500);
  }

  // One phone gets one code a minute, as the app counts down.
  OwnServer paced(QString(), {}, localservice::SignInLimits{});
  ASSERT_TRUE(paced.start());
  ASSERT_EQ(requestCode(paced.port(), "13900000001").value("success"), true);
  const auto again = postJson(paced.port(), "/api/user/sms-code", {{"phone", "13900000001"}, {"type", "login"}});
  EXPECT_EQ(shownByApp(again), "验证码发送过于频繁，请 1 分钟后再试");
  EXPECT_EQ(requestCode(paced.port(), "13900000002").value("success"), true);
}
