// The roll sync as a user runs it, against the local service (account, roll
// service and object store in this process, on loopback, as qel-localservice
// runs them), beside a plain client doing the same work one picture at a time.
//
//   bench_roll_sync generate DIR [--files 150]   camera-sized source JPEGs
//   bench_roll_sync run DIR [--runs 3]
//
// Every round copies DIR into a new shoot folder and binds it to a new roll;
// its index images (800 px, the app's own) are made before the clock starts.
//   sync: RollSyncState::start (SYN pressed) until the run has ended, right
//         after the last picture's registration: the roll read again, the
//         quota check, credentials, the roll's picture list, then for each
//         index image its signed PUT and its registration, one at a time.
//   peer: one HTTP/1.1 client over kept connections: the credentials, then
//         for each index image its file read, a signed PUT and the
//         registration (size, local file id, pixel size), one at a time.
// Rounds alternate; the medians are printed.
#include <httplib.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <optional>

#include "../support/BenchSupport.h"
#include "account/LoginManager.h"
#include "account/api/SMSService.h"
#include "localservice/account/AccountService.h"
#include "localservice/core/LocalServer.h"
#include "localservice/objectstore/ObjectStore.h"
#include "localservice/roll/RollService.h"
#include "platform/ImageSource.h"
#include "roll/client/CosSigner.h"
#include "roll/client/RollBinding.h"
#include "roll/client/RollIndexImages.h"
#include "roll/client/RollManagerService.h"
#include "roll/client/RollSynToCosAction.h"
#include "roll/session/RollSyncState.h"

namespace {

int option(const QStringList& args, const QString& name, int fallback) {
  const int i = int(args.indexOf(name));
  return i >= 0 && i + 1 < args.size() ? args[i + 1].toInt() : fallback;
}

// Noise over a gradient at 1600 x 1067: the index pass makes 800 px JPEGs of
// about 60 KB from them.
int generate(const QString& dir, int files) {
  QDir().mkpath(dir);
  QRandomGenerator rng(7);
  for (int i = 0; i < files; ++i) {
    const QString path = QStringLiteral("%1/DSC_%2.JPG").arg(dir).arg(i + 1, 4, 10, QChar('0'));
    if (QFileInfo::exists(path)) continue;
    QImage image(1600, 1067, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < image.width(); ++x) {
        const int n = int(rng.bounded(28));
        line[x] = qRgb((x / 8 + n + i) & 255, (y / 6 + n) & 255, ((x + y) / 12 + n) & 255);
      }
    }
    if (!image.save(path, "JPEG", 90)) return 1;
  }
  std::printf("%d source pictures in %s\n", files, qPrintable(dir));
  return 0;
}

QStringList jpegsIn(const QString& dir) {
  QStringList out;
  for (const QFileInfo& f : QDir(dir).entryInfoList({QStringLiteral("*.JPG"), QStringLiteral("*.jpg")}, QDir::Files,
                                                     QDir::Name))
    out << f.absoluteFilePath();
  return out;
}

struct Service {
  std::unique_ptr<localservice::LocalServer> server;
  localservice::AccountService* account = nullptr;
  bool start(const QString& stateDir) {
    server = std::make_unique<localservice::LocalServer>(localservice::ServiceContext{stateDir, [](const QString&) {}});
    localservice::SignInLimits open;
    open.wrongCodesPerLock = 0;
    open.codeIntervalMs = 0;
    open.codesPerPhone = 0;
    open.codesPerAddress = 0;
    QString why;
    if (!server->addFamily(std::make_unique<localservice::AccountService>(localservice::AccountService::Lifetimes{}, open),
                           &why) ||
        !server->addFamily(std::make_unique<localservice::ObjectStore>(), &why))
      return false;
    account = server->family<localservice::AccountService>();
    if (!server->addFamily(std::make_unique<localservice::RollService>(
                               account, server->family<localservice::ObjectStore>()),
                           &why) ||
        server->bind(0) <= 0)
      return false;
    server->serveInBackground();
    return true;
  }
};

QString signIn(Service& service, const QString& phone) {
  bool sent = false;
  SMSService::shared().sendCode(phone, QStringLiteral("login"), [&](AccountResult<qint64> r) { sent = r.ok(); });
  if (!BenchSupport::spinUntil([&] { return sent; }, 20000)) return {};
  std::optional<AccountResult<LoginResponse>> result;
  SMSService::shared().login(phone, service.account->lastCode(phone), QStringLiteral("mac"), std::nullopt,
                             [&](AccountResult<LoginResponse> r) { result = r; });
  if (!BenchSupport::spinUntil([&] { return result.has_value(); }, 20000) || !result->ok()) return {};
  LoginManager::shared().saveLogin(LoginManager::UserInfo::fromLogin(result->value()));
  return result->value().user.account;
}

std::string bearer() { return "Bearer " + RollManagerService::currentAuthToken().value_or(QString()).toStdString(); }

bool giveTickets(Service& service, int port, const QString& account, int count) {
  const QString code = QStringLiteral("BENCH-SYNC");
  if (!service.account->addVoucher(code, count, 0)) return false;
  httplib::Client c("127.0.0.1", port);
  const auto r = c.Post("/user/" + account.toStdString() + "/wallet/voucher/" + code.toStdString(),
                        {{"Authorization", bearer()}}, "{}", "application/json");
  return r && r->status == 200;
}

// A new shoot folder holding the sources, bound to a new roll, with its index
// images made; the roll id and the index images.
struct Round {
  QString folder;
  QString rollId;
  QStringList indexImages;
};

std::optional<Round> prepareRound(const QString& sources, const QString& root, int n) {
  Round r;
  r.folder = QStringLiteral("%1/round-%2/shoot/JPG").arg(root).arg(n);
  if (!QDir().mkpath(r.folder)) return std::nullopt;
  for (const QString& f : jpegsIn(sources))
    if (!QFile::copy(f, r.folder + QLatin1Char('/') + QFileInfo(f).fileName())) return std::nullopt;
  std::optional<RollResult<QString>> bound;
  RollReqNewAction::shared().getOrCreateRollId(r.folder, [&](RollResult<QString> b) { bound = b; });
  if (!BenchSupport::spinUntil([&] { return bound.has_value(); }, 20000) || !bound->ok()) return std::nullopt;
  r.rollId = bound->value();
  auto stream = std::make_shared<IndexImageStream>();
  std::optional<std::optional<RollSyncError>> indexed;
  RollIndexAction::generateIndexImages(r.rollId, r.folder, stream, {},
                                       [&](std::optional<RollSyncError> e) { indexed = e; });
  if (!BenchSupport::spinUntil([&] { return indexed.has_value(); }, 300000) || indexed->has_value()) return std::nullopt;
  while (const auto p = stream->tryNext()) r.indexImages << *p;
  r.indexImages.sort();
  return r;
}

// Seconds from SYN to the end of the run, or -1 when a picture did not go up.
double syncPass(const Round& r) {
  RollSyncState state;
  std::optional<RollSyncState::Outcome> outcome;
  QObject::connect(&state, &RollSyncState::finished, [&](RollSyncState::Outcome o) { outcome = o; });
  QElapsedTimer timer;
  timer.start();
  if (!state.start(r.folder)) return -1;
  if (!BenchSupport::spinUntil([&] { return outcome.has_value(); }, 600000)) return -1;
  const double seconds = timer.nsecsElapsed() / 1e9;
  if (*outcome != RollSyncState::Outcome::completed || int(state.uploadedCount) != int(r.indexImages.size())) {
    std::fprintf(stderr, "sync: outcome %d, %d uploaded\n", int(*outcome), int(state.uploadedCount));
    return -1;
  }
  return seconds;
}

// The peer's time in its PUTs and in its registrations, over all rounds.
double g_peerPutSeconds = 0, g_peerRegisterSeconds = 0;

// The same work by a plain client, or -1 on a failure.
double peerPass(const Round& r, int port) {
  QElapsedTimer timer;
  timer.start();
  const std::string rolls = "/api/brimtessa/rolls/" + r.rollId.toStdString();
  const httplib::Headers auth{{"Authorization", bearer()}};
  httplib::Client roll("127.0.0.1", port);
  httplib::Client store("127.0.0.1", port);
  for (httplib::Client* c : {&roll, &store}) {
    c->set_keep_alive(true);
    c->set_tcp_nodelay(true);  // as the app's object client
  }
  const auto stsReply = roll.Get(rolls + "/sts-token", auth);
  if (!stsReply || stsReply->status != 200) return -1;
  const QJsonObject d =
      QJsonDocument::fromJson(QByteArray::fromStdString(stsReply->body)).object().value("data").toObject();
  const STSToken sts{d.value("secret_id").toString(), d.value("secret_key").toString(), d.value("token").toString(),
                     d.value("expires_at").toInteger()};
  const QString host = QStringLiteral("127.0.0.1:%1").arg(port);
  const CosSigner signer(host);
  const QString type = QStringLiteral("image/jpeg");
  for (const QString& path : r.indexImages) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return -1;
    const QByteArray bytes = file.readAll();
    const QString picId = RollSynToCosAction::makePicId();
    const QString key = RollSynToCosAction::cosKey(r.rollId, picId, QStringLiteral("jpg"));
    const httplib::Headers headers{
        {"Authorization", signer.makeCOSAuthorization(QStringLiteral("PUT"), key, type, sts).toStdString()},
        {"x-cos-security-token", sts.token.toStdString()}};
    QElapsedTimer step;
    step.start();
    const auto put = store.Put("/" + key.toStdString(), headers, bytes.toStdString(), type.toStdString());
    if (!put || put->status != 200) return -1;
    g_peerPutSeconds += step.nsecsElapsed() / 1e9;
    const QFileInfo info(path);
    const ImageSource::Properties image = ImageSource::readProperties(path);
    const QJsonObject body{{"pic_id", picId},
                           {"file_name", info.fileName()},
                           {"mime_type", type},
                           {"cos_key", key},
                           {"cos_url", QStringLiteral("http://%1/%2").arg(host, key)},
                           {"file_size", info.size()},
                           {"local_file_id", RollSynToCosAction::localFileIdOf(path)},
                           {"width", image.pixelWidth},
                           {"height", image.pixelHeight}};
    step.restart();
    const auto added = roll.Post(rolls + "/pics/add", auth, QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(),
                                 "application/json");
    if (!added || added->status != 200) return -1;
    g_peerRegisterSeconds += step.nsecsElapsed() / 1e9;
  }
  return timer.nsecsElapsed() / 1e9;
}

int run(const QString& sources, int runs) {
  const int files = int(jpegsIn(sources).size());
  if (files == 0) {
    std::fprintf(stderr, "no pictures in %s\n", qPrintable(sources));
    return 1;
  }
  QTemporaryDir work;
  Service service;
  if (!work.isValid() || !service.start(work.path() + QStringLiteral("/service"))) {
    std::fprintf(stderr, "the local service did not start\n");
    return 1;
  }
  const int port = service.server->port();
  const QString root = service.server->rootUrl();
  qputenv("QEL_ACCOUNT_SERVICE_URL", root.toUtf8());
  qputenv("QEL_ROLL_SERVICE_URL", root.toUtf8());
  qputenv("QEL_OBJECT_STORE_URL", root.toUtf8());
  const QString account = signIn(service, QStringLiteral("13912345678"));
  if (account.isEmpty() || !giveTickets(service, port, account, 2 * runs)) {
    std::fprintf(stderr, "sign-in or tickets failed\n");
    return 1;
  }

  QList<double> sync, peer;
  qint64 bytes = 0;
  for (int i = 0; i < 2 * runs; ++i) {
    const auto round = prepareRound(sources, work.path(), i);
    if (!round || round->indexImages.size() != files) {
      std::fprintf(stderr, "round %d: folder, roll or index images failed\n", i);
      return 1;
    }
    if (i == 0)
      for (const QString& f : round->indexImages) bytes += QFileInfo(f).size();
    const bool isSync = i % 2 == 0;
    const double s = isSync ? syncPass(*round) : peerPass(*round, port);
    if (s < 0) {
      std::fprintf(stderr, "round %d (%s) failed\n", i, isSync ? "sync" : "peer");
      return 1;
    }
    (isSync ? sync : peer) << s;
    std::printf("round %d %s: %.3f s (%.1f pictures/s)\n", i, isSync ? "sync" : "peer", s, files / s);
    std::fflush(stdout);
  }
  const double ms = BenchSupport::medianOf(sync), mp = BenchSupport::medianOf(peer);
  std::printf("%d index images, %.1f KB average; medians of %d:\n", files, bytes / 1024.0 / files, runs);
  std::printf("  sync (SYN to the last registration): %.3f s, %.1f ms a picture\n", ms, 1000 * ms / files);
  std::printf("  peer (PUT then register, one at a time): %.3f s, %.1f ms a picture\n", mp, 1000 * mp / files);
  std::printf("  sync / peer: %.2f\n", mp > 0 ? ms / mp : 0.0);
  const double pictures = double(files) * peer.size();
  std::printf("  the peer's requests, on average: PUT %.1f ms, registration %.1f ms\n",
              1000 * g_peerPutSeconds / pictures, 1000 * g_peerRegisterSeconds / pictures);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir sandbox;
  BenchSupport::usePrivateHome(sandbox);
  qputenv("QEL_TOKEN_STORE", "file");  // the session never reaches a keyring
  QGuiApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() >= 3 && args[1] == QLatin1String("generate"))
    return generate(args[2], option(args, QStringLiteral("--files"), 150));
  if (args.size() >= 3 && args[1] == QLatin1String("run"))
    return run(args[2], std::max(option(args, QStringLiteral("--runs"), 3), 1));
  std::fprintf(stderr, "usage: bench_roll_sync generate DIR [--files 150] | run DIR [--runs 3]\n");
  return 2;
}
