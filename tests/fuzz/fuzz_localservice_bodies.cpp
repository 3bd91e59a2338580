// Request bodies sent to the local service on loopback: every request within
// the body limits is answered, and the state the service saves always loads
// again. The first byte picks the endpoint; "######" in a sign-in body is the
// code just sent, "@REFRESH@" in a refresh body the current refresh token;
// for a voucher the first line is the code.
#include <httplib.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <climits>
#include <memory>

#include "FuzzSupport.h"
#include "localservice/account/AccountService.h"
#include "localservice/core/Json.h"
#include "localservice/core/LocalServer.h"

namespace {

const QString kPhone = QStringLiteral("13800138000");

struct Service {
  QString statePath;
  std::unique_ptr<localservice::LocalServer> server;
  localservice::AccountService* account = nullptr;
  std::string user, access, refresh;
  QElapsedTimer tokensAge;
};

Service* g_service = nullptr;

httplib::Result send(const std::string& method, const std::string& path, const std::string& body,
                     const std::string& token = {}) {
  httplib::Client c("127.0.0.1", g_service->server->port());
  c.set_url_encode(false);  // paths are encoded here
  c.set_connection_timeout(20);
  c.set_read_timeout(20);
  httplib::Headers headers;
  if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
  if (method == "GET") return c.Get(path, headers);
  return c.Post(path, headers, body, "application/json");
}

QJsonObject dataOf(const httplib::Result& res) {
  if (!res || res->status != 200) return {};
  const QJsonObject top = QJsonDocument::fromJson(QByteArray::fromStdString(res->body)).object();
  return top.value("success") == QJsonValue(true) ? top.value("data").toObject() : QJsonObject{};
}

// Takes the tokens of a successful sign-in or refresh.
void takeTokens(const QJsonObject& data) {
  if (data.isEmpty()) return;
  const QString access = data.value("access_token").toString(data.value("auth_token").toString());
  if (!access.isEmpty()) g_service->access = access.toStdString();
  if (data.value("refresh_token").isString()) g_service->refresh = data.value("refresh_token").toString().toStdString();
  if (data.value("user").isObject()) g_service->user = data.value("user").toObject().value("account").toString().toStdString();
  g_service->tokensAge.restart();
}

std::string sendCode() {
  send("POST", "/api/user/sms-code", R"({"phone":")" + kPhone.toStdString() + R"(","type":"login"})");
  return g_service->account->lastCode(kPhone).toStdString();
}

void signIn() {
  takeTokens(dataOf(send("POST", "/api/user/login",
                         R"({"phone":")" + kPhone.toStdString() + R"(","code":")" + sendCode() +
                             R"(","device_type":"mac","device_id":"fuzz"})")));
}

void startOnce() {
  if (g_service) return;
  g_service = new Service;
  const QString dir = qEnvironmentVariable("HOME") + QStringLiteral("/localservice");
  QDir().mkpath(dir);
  g_service->statePath = dir + QStringLiteral("/account.json");
  g_service->server =
      std::make_unique<localservice::LocalServer>(localservice::ServiceContext{dir, [](const QString&) {}});
  // Short lifetimes keep the saved state small over a long run; the bodies,
  // not the sign-in pacing, are what is tried here.
  localservice::SignInLimits unpaced;
  unpaced.wrongCodesPerLock = 0;
  unpaced.codeIntervalMs = 0;
  unpaced.codesPerPhone = 0;
  unpaced.codesPerAddress = 0;
  auto family = std::make_unique<localservice::AccountService>(localservice::AccountService::Lifetimes{60, 120, 300},
                                                              unpaced);
  fuzz::check(g_service->server->addFamily(std::move(family)), "the service did not start");
  g_service->account = g_service->server->family<localservice::AccountService>();
  fuzz::check(g_service->server->bind(0) > 0, "the service cannot listen");
  g_service->server->serveInBackground();
  g_service->account->addVoucher(QStringLiteral("FUZZ-ALL"), INT_MAX, INT_MAX);
  g_service->account->addVoucher(QStringLiteral("FUZZ-ONE"), 1, 1);
  signIn();
  fuzz::check(!g_service->access.empty() && !g_service->user.empty(), "cannot sign in");
}

std::string segment(const std::string& s) {
  return QByteArray::fromStdString(s).toPercentEncoding().toStdString();
}

void replace(std::string& s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

}  // namespace

QList<QByteArray> fuzz::seeds() {
  return {
      QByteArray(1, '\0') + R"({"phone":"13800138000","type":"login"})",
      QByteArray("\x01") + R"({"phone":"13800138000","code":"######","device_type":"mac","device_id":"d"})",
      QByteArray("\x01") + R"({"phone":"13900139000","code":"123456","device_type":"mac"})",
      QByteArray("\x02") + R"({"refresh_token":"@REFRESH@","device_type":"mac"})",
      QByteArray("\x03") + "FUZZ-ONE\n{}",
      QByteArray("\x03") + "FUZZ-ALL\n",
      QByteArray("\x04"),
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::setUpOnce();
  startOnce();
  if (size == 0) return 0;
  if (g_service->tokensAge.elapsed() > 30000) signIn();
  std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const httplib::Result res = [&]() -> httplib::Result {
    switch (data[0] % 5) {
      case 0:
        return send("POST", "/api/user/sms-code", body);
      case 1: {
        replace(body, "######", sendCode());
        auto r = send("POST", "/api/user/login", body);
        takeTokens(dataOf(r));
        return r;
      }
      case 2: {
        replace(body, "@REFRESH@", g_service->refresh);
        auto r = send("POST", "/api/user/refresh", body);
        takeTokens(dataOf(r));
        return r;
      }
      case 3: {
        const size_t line = body.find('\n');
        const std::string code = body.substr(0, line);
        const std::string rest = line == std::string::npos ? std::string() : body.substr(line + 1);
        return send("POST", "/user/" + segment(g_service->user) + "/wallet/voucher/" + segment(code), rest,
                    g_service->access);
      }
      default:
        return send("GET", "/user/" + segment(g_service->user) + "/wallet", {}, g_service->access);
    }
  }();
  // A body above an endpoint's limit is refused before it is read, and the
  // close may cut the client off; below every limit an answer must come.
  if (size <= 1024) fuzz::check(bool(res), "a request got no answer");

  if (QFileInfo::exists(g_service->statePath)) {
    QJsonObject state;
    QString error;
    fuzz::check(localservice::loadState(g_service->statePath, &localservice::AccountService::checkState, &state, &error),
                "the saved state does not load again");
  }
  return 0;
}
