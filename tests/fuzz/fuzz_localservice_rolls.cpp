// JSON bodies sent to the roll endpoints of the local service on loopback:
// the first byte picks the endpoint (create, register a picture, recharge).
// "@ROLL@" in a body is the roll the requests go to, "@PIC@" the key of an
// object stored under it. Every request within the body limits is answered,
// never with a server error, and in the API's envelope. One service, signed
// in once, serves the whole run.
#include <httplib.h>

#include <QDateTime>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <climits>
#include <memory>

#include "FuzzSupport.h"
#include "localservice/account/AccountService.h"
#include "localservice/core/LocalServer.h"
#include "localservice/objectstore/ObjectStore.h"
#include "localservice/roll/RollService.h"

namespace {

const QString kPhone = QStringLiteral("13800138000");
// After this many requests the roll is replaced by a fresh one, so that a
// long run does not spend its time on a roll whose quota is gone.
constexpr int kRequestsPerRoll = 500;

struct RollsService {
  std::unique_ptr<localservice::LocalServer> server;
  localservice::AccountService* account = nullptr;
  std::unique_ptr<httplib::Client> client;  // kept alive between requests
  std::string token, user, rollId, picKey;
  int requests = 0;
  int vouchers = 0;
};

RollsService* g_rolls = nullptr;

httplib::Result sendRolls(const std::string& method, const std::string& path, const std::string& body,
                          const httplib::Headers& extra = {}) {
  httplib::Headers headers = extra;
  if (!g_rolls->token.empty() && !headers.count("Authorization")) headers.emplace("Authorization", "Bearer " + g_rolls->token);
  if (method == "GET") return g_rolls->client->Get(path, headers);
  if (method == "PUT") return g_rolls->client->Put(path, headers, body, "image/jpeg");
  return g_rolls->client->Post(path, headers, body, "application/json");
}

QJsonObject rollsData(const httplib::Result& res) {
  if (!res || res->status != 200) return {};
  return QJsonDocument::fromJson(QByteArray::fromStdString(res->body)).object().value("data").toObject();
}

// Tickets for the creates and recharges to spend, from a voucher of their own.
void topUp() {
  const QString code = QStringLiteral("FUZZ-%1").arg(++g_rolls->vouchers);
  g_rolls->account->addVoucher(code, 1000000, 0);
  const auto voucher = sendRolls("POST", "/user/" + g_rolls->user + "/wallet/voucher/" + code.toStdString(), {});
  fuzz::check(voucher && voucher->status == 200, "cannot take a voucher");
}

// A fresh roll with one object stored under it, as a client stores a picture
// before it registers it.
void freshRoll() {
  const auto create = [] {
    return rollsData(sendRolls("POST", "/api/brimtessa/rolls/create", R"({"title":"FUZZ"})"))
        .value("roll_id")
        .toString()
        .toStdString();
  };
  g_rolls->rollId = create();
  if (g_rolls->rollId.empty()) {
    // Creates and recharges spent the tickets.
    topUp();
    g_rolls->rollId = create();
  }
  fuzz::check(!g_rolls->rollId.empty(), "cannot create a roll");
  const QJsonObject sts = rollsData(sendRolls("GET", "/api/brimtessa/rolls/" + g_rolls->rollId + "/sts-token", {}));
  g_rolls->picKey = "brimtessa/" + g_rolls->rollId + "/PIC0000000000000001.jpg";
  const std::string host = "127.0.0.1:" + std::to_string(g_rolls->server->port());
  const QString keyTime = QStringLiteral("%1;%2").arg(QDateTime::currentSecsSinceEpoch() - 60).arg(
      QDateTime::currentSecsSinceEpoch() + 3600);
  const QString token = sts.value("token").toString();
  const QString signature = localservice::ObjectStore::signature(
      "PUT", "/" + QString::fromStdString(g_rolls->picKey), {},
      {{"host", QString::fromStdString(host)}, {"x-cos-security-token", token}}, sts.value("secret_key").toString(),
      keyTime, keyTime);
  const QString auth = "q-sign-algorithm=sha1&q-ak=" + sts.value("secret_id").toString() + "&q-sign-time=" + keyTime +
                       "&q-key-time=" + keyTime + "&q-header-list=host;x-cos-security-token&q-url-param-list=&q-signature=" +
                       signature;
  const auto put = sendRolls("PUT", "/" + g_rolls->picKey, "jpeg",
                             {{"Host", host}, {"Authorization", auth.toStdString()}, {"x-cos-security-token", token.toStdString()}});
  fuzz::check(put && put->status == 200, "cannot store the roll's object");
  g_rolls->requests = 0;
}

void startOnce() {
  if (g_rolls) return;
  fuzz::setUpOnce();
  g_rolls = new RollsService;
  const QString dir = qEnvironmentVariable("HOME") + QStringLiteral("/localservice");
  QDir().mkpath(dir);
  g_rolls->server = std::make_unique<localservice::LocalServer>(localservice::ServiceContext{dir, [](const QString&) {}});
  localservice::SignInLimits unpaced;
  unpaced.wrongCodesPerLock = 0;
  unpaced.codeIntervalMs = 0;
  unpaced.codesPerPhone = 0;
  unpaced.codesPerAddress = 0;
  fuzz::check(g_rolls->server->addFamily(std::make_unique<localservice::AccountService>(
                  localservice::AccountService::Lifetimes{}, unpaced)) &&
                  g_rolls->server->addFamily(std::make_unique<localservice::ObjectStore>()),
              "the service did not start");
  g_rolls->account = g_rolls->server->family<localservice::AccountService>();
  fuzz::check(g_rolls->server->addFamily(std::make_unique<localservice::RollService>(
                  g_rolls->account, g_rolls->server->family<localservice::ObjectStore>())),
              "the roll service did not start");
  fuzz::check(g_rolls->server->bind(0) > 0, "the service cannot listen");
  g_rolls->server->serveInBackground();
  g_rolls->client = std::make_unique<httplib::Client>("127.0.0.1", g_rolls->server->port());
  g_rolls->client->set_keep_alive(true);
  // The head and the body go out as two writes: without this the body would
  // wait for the service's delayed ACK of the head.
  g_rolls->client->set_tcp_nodelay(true);
  g_rolls->client->set_connection_timeout(20);
  g_rolls->client->set_read_timeout(20);
  g_rolls->client->set_write_timeout(20);

  sendRolls("POST", "/api/user/sms-code", R"({"phone":")" + kPhone.toStdString() + R"(","type":"login"})");
  const QJsonObject login = rollsData(
      sendRolls("POST", "/api/user/login",
                R"({"phone":")" + kPhone.toStdString() + R"(","code":")" +
                    g_rolls->account->lastCode(kPhone).toStdString() + R"(","device_type":"mac","device_id":"fuzz"})"));
  g_rolls->token = login.value("auth_token").toString().toStdString();
  const std::string user = login.value("user").toObject().value("account").toString().toStdString();
  fuzz::check(!g_rolls->token.empty() && !user.empty(), "cannot sign in");
  g_rolls->user = user;
  topUp();
  freshRoll();
}

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

}  // namespace

QList<QByteArray> fuzz::seeds() {
  return {
      QByteArray(1, '\0') + R"({"title":"春日 ROLL"})",
      QByteArray(1, '\0') + R"({"title":"ROLL","description":"a walk by the river"})",
      QByteArray(1, '\0') + R"({"title":"👩‍👩‍👧 🏴󠁧󠁢󠁳󠁣󠁴󠁿"})",
      QByteArray(1, '\0') + R"({"title":"   "})",
      QByteArray("\x01") + R"({"pic_id":"PIC0000000000000001","file_name":"IMG_0001.jpg","cos_key":"@PIC@",)"
                           R"("cos_url":"http://127.0.0.1/@PIC@","mime_type":"image/jpeg","file_size":1000,)"
                           R"("local_file_id":"IMG_0001.jpg_1700000000","width":800,"height":600,"original_order":1})",
      QByteArray("\x01") + R"({"pic_id":"PIC0000000000000002","file_name":"IMG_0002.jpg","cos_key":"brimtessa/@ROLL@/PIC0000000000000002.jpg"})",
      QByteArray("\x02") + R"({"target_pic_count":1000})",
      QByteArray("\x02") + R"({"target_pic_count":1})",
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  startOnce();
  if (size == 0) return 0;
  if (++g_rolls->requests > kRequestsPerRoll) freshRoll();
  std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  replaceAll(body, "@PIC@", g_rolls->picKey);
  replaceAll(body, "@ROLL@", g_rolls->rollId);
  const std::string roll = "/api/brimtessa/rolls/" + g_rolls->rollId;
  const char* const paths[] = {"/api/brimtessa/rolls/create", "/pics/add", "/recharge/pic"};
  const int pick = data[0] % 3;
  const httplib::Result res = sendRolls("POST", pick == 0 ? paths[0] : roll + paths[pick], body);
  // A body above an endpoint's limit is refused before it is read, and the
  // close may cut the client off; below every limit an answer must come.
  if (size > 1024) return 0;
  fuzz::check(bool(res), "a request got no answer");
  fuzz::check(res->status < 500, "a server error");
  const QJsonObject envelope = QJsonDocument::fromJson(QByteArray::fromStdString(res->body)).object();
  fuzz::check(envelope.value("success").isBool(), "an answer outside the API's envelope");
  fuzz::check(envelope.value("success").toBool() == (res->status == 200), "success and status disagree");
  return 0;
}
