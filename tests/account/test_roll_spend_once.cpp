// A request that spends (a roll bought, a quota recharged) goes out exactly
// once, even when its connection closes before the answer. Between the app
// and the local roll service sits a proxy that forwards such a request and
// then closes the connection instead of passing the answer on: one request
// reaches the service, one ticket is spent, and the app reads the rolls again
// and binds the folder to the roll the service made for it.
#include <gtest/gtest.h>
#include <httplib.h>

#include <QColor>
#include <QDir>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>
#include <optional>

#include "AccountFixture.h"
#include "AllowBlocking.h"
#include "RollSyncSupport.h"
#include "EnvOverride.h"
#include "TestSupport.h"
#include "roll/client/RollBinding.h"
#include "roll/client/RollManagerService.h"
#include "roll/client/RollSynToCosAction.h"
#include "roll/session/RollListModel.h"
#include "roll/session/RollSyncState.h"

using Outcome = RollSyncState::Outcome;
using TestSupport::waitUntil;

namespace {

// Relays every connection to the service; a connection that carried a
// request containing `mark` gets no answer: it is closed once the service
// answers.
class DroppingProxy : public QObject {
 public:
  explicit DroppingProxy(quint16 servicePort) : m_servicePort(servicePort) {
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* client = m_server.nextPendingConnection()) relay(client);
    });
  }
  QString rootUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
  void dropAnswersTo(const QByteArray& mark) {
    m_mark = mark;
    m_seen = 0;
  }
  int seen() const { return m_seen; }

 private:
  void relay(QTcpSocket* client) {
    client->setParent(this);
    auto* service = new QTcpSocket(client);
    auto pending = std::make_shared<QByteArray>();
    auto dropping = std::make_shared<bool>(false);
    connect(client, &QTcpSocket::readyRead, client, [=, this] {
      const QByteArray bytes = client->readAll();
      if (!m_mark.isEmpty() && bytes.contains(m_mark)) {
        ++m_seen;
        *dropping = true;
      }
      if (service->state() == QAbstractSocket::ConnectedState)
        service->write(bytes);
      else
        *pending += bytes;
    });
    connect(service, &QTcpSocket::connected, client, [=] {
      service->write(*pending);
      pending->clear();
    });
    connect(service, &QTcpSocket::readyRead, client, [=] {
      const QByteArray answer = service->readAll();
      if (!*dropping) return void(client->write(answer));
      client->disconnectFromHost();  // the request was taken; its answer never comes
      service->abort();
    });
    connect(client, &QTcpSocket::disconnected, client, [client] { client->deleteLater(); });
    connect(service, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
    service->connectToHost(QHostAddress::LocalHost, m_servicePort);
  }

  QTcpServer m_server;
  const quint16 m_servicePort;
  QByteArray m_mark;
  int m_seen = 0;
};

int requestsTo(const std::string& method, const std::string& path) {
  int n = 0;
  for (const auto& r : AccountFixture::rollServer().requests()) n += r.method == method && r.path == path;
  return n;
}

TEST(RollSpendOnce, ACreationWhoseAnswerIsLostBuysOneRollAndBindsTheFolderToIt) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  AccountFixture::reset();
  const QString account =
      AccountFixture::signIn(QStringLiteral("1396%1").arg(QRandomGenerator::global()->bounded(1000000, 9999999)));
  ASSERT_FALSE(account.isEmpty());
  ASSERT_TRUE(giveRollTickets(account, 1));
  ASSERT_EQ(rollTickets(account), 2);
  const QString root = AccountFixture::rollServer().rootUrl();
  EnvOverride storeUrl("QEL_OBJECT_STORE_URL", root);
  {
    // The upload client keeps the root it first sees: the service's own.
    EnvOverride rollUrl("QEL_ROLL_SERVICE_URL", root);
    RollSynToCosAction::shared();
  }
  DroppingProxy proxy(quint16(AccountFixture::rollServer().port()));
  EnvOverride rollUrl("QEL_ROLL_SERVICE_URL", proxy.rootUrl());
  AccountFixture::rollServer().clearRequests();

  const QString folder = TestSupport::makeTempDir(QStringLiteral("spend-once")) + QStringLiteral("/shoot/a");
  ASSERT_TRUE(QDir().mkpath(folder));
  for (int i = 0; i < 2; ++i) {
    QImage image(400 + 10 * i, 300, QImage::Format_RGB32);
    image.fill(QColor::fromHsv(60 * i, 200, 200));
    ASSERT_TRUE(image.save(folder + QStringLiteral("/P_%1.JPG").arg(i), "JPG"));
  }

  const std::string create = "/api/brimtessa/rolls/create";
  proxy.dropAnswersTo(QByteArray("POST ") + QByteArray::fromStdString(create));
  TestSupport::LogCapture log;
  RollSyncState state;
  QString created;
  ASSERT_TRUE(state.start(folder, [&](const QString& id) { created = id; }));
  ASSERT_TRUE(waitUntil([&] { return !state.isSyncing.get() && state.outcome.get() != Outcome::none; }, 60000));

  EXPECT_EQ(proxy.seen(), 1);
  EXPECT_EQ(requestsTo("POST", create), 1);
  EXPECT_EQ(rollTickets(account), 1);  // one ticket for one roll
  EXPECT_EQ(log.lines().filter(QStringLiteral("⚠️ [RollReqNewAction] 创建结果未知: ")).size(), 1);
  // The roll the service made is the folder's, and the run went on with it.
  EXPECT_EQ(state.outcome.get(), Outcome::completed) << state.statusMessage.get().toStdString();
  EXPECT_EQ(state.uploadedCount.get(), 2);
  EXPECT_FALSE(created.isEmpty());
  EXPECT_EQ(state.rollId.get(), created);
  EXPECT_EQ(AllowBlocking::call([&] { return RollReqNewAction::shared().readExistingRollId(folder); }), created);
  std::optional<RollResult<std::vector<Roll>>> rolls;
  RollManagerService::shared().fetchRolls(100, 0, std::nullopt, [&](RollResult<std::vector<Roll>> r) { rolls = r; });
  ASSERT_TRUE(waitUntil([&] { return rolls.has_value(); }, 20000));
  ASSERT_TRUE(rolls->ok());
  ASSERT_EQ(rolls->value().size(), 1u);
  EXPECT_EQ(rolls->value()[0].rollId, created);

  // A recharge whose answer is lost: sent once, charged once, said to be unknown.
  ASSERT_TRUE(giveRollTickets(account, 1));
  ASSERT_EQ(rollTickets(account), 2);
  RollListModel model(RollManagerService::shared());
  const std::string recharge = "/api/brimtessa/rolls/" + created.toStdString() + "/recharge/pic";
  proxy.dropAnswersTo(QByteArray("POST ") + QByteArray::fromStdString(recharge));
  std::optional<RollResult<RechargePicQuotaData>> charged;
  model.rechargePicQuota(created, 1000, [&](RollResult<RechargePicQuotaData> r) { charged = r; });
  ASSERT_TRUE(waitUntil([&] { return charged.has_value(); }, 60000));
  EXPECT_FALSE(charged->ok());
  EXPECT_EQ(proxy.seen(), 1);
  EXPECT_EQ(requestsTo("POST", recharge), 1);
  EXPECT_EQ(rollTickets(account), 1);
  EXPECT_EQ(model.errorMessage.get(), std::optional<QString>(RollListModel::rechargeUnknownText()));
  proxy.dropAnswersTo({});
  AccountFixture::reset();
}

// Nothing of that title on the service: the run says the outcome is unknown
// and binds nothing; nothing was sent twice.
TEST(RollSpendOnce, ACreationLostBeforeTheServiceSawItSaysTheOutcomeIsUnknown) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  AccountFixture::reset();
  const QString account =
      AccountFixture::signIn(QStringLiteral("1396%1").arg(QRandomGenerator::global()->bounded(1000000, 9999999)));
  ASSERT_FALSE(account.isEmpty());
  const QString root = AccountFixture::rollServer().rootUrl();
  EnvOverride storeUrl("QEL_OBJECT_STORE_URL", root);
  {
    EnvOverride rollUrl("QEL_ROLL_SERVICE_URL", root);
    RollSynToCosAction::shared();
  }
  // A root where a connection is taken and closed at once, but for the lists
  // of the person's rolls and archived rolls (read before a roll is bought),
  // which are empty.
  QTcpServer closer;
  ASSERT_TRUE(closer.listen(QHostAddress::LocalHost, 0));
  QByteArray received;
  QObject::connect(&closer, &QTcpServer::newConnection, [&] {
    while (QTcpSocket* s = closer.nextPendingConnection()) {
      QObject::connect(s, &QTcpSocket::readyRead, s, [&, s] {
        const QByteArray bytes = s->readAll();
        received += bytes;
        if (bytes.startsWith("GET /api/brimtessa/rolls?") ||
            bytes.startsWith("GET /api/brimtessa/rolls/archived?")) {
          const QByteArray body = R"({"success":true,"data":{"rolls":[],"total":0,"limit":100,"offset":0}})";
          s->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                   QByteArray::number(body.size()) + "\r\n\r\n" + body);
        }
        s->disconnectFromHost();
      });
      QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
    }
  });
  EnvOverride rollUrl("QEL_ROLL_SERVICE_URL", QStringLiteral("http://127.0.0.1:%1").arg(closer.serverPort()));
  const QString folder = TestSupport::makeTempDir(QStringLiteral("spend-lost")) + QStringLiteral("/shoot/a");
  ASSERT_TRUE(QDir().mkpath(folder));
  QImage image(300, 200, QImage::Format_RGB32);
  image.fill(Qt::red);
  ASSERT_TRUE(image.save(folder + QStringLiteral("/P.JPG"), "JPG"));

  RollSyncState state;
  ASSERT_TRUE(state.start(folder));
  ASSERT_TRUE(waitUntil([&] { return !state.isSyncing.get() && state.outcome.get() != Outcome::none; }, 60000));
  EXPECT_EQ(state.outcome.get(), Outcome::failed);
  EXPECT_EQ(state.error.get(), std::optional<QString>(RollReqNewAction::createUnknownText()));
  EXPECT_EQ(received.count("POST /api/brimtessa/rolls/create"), 1);
  EXPECT_FALSE(AllowBlocking::call([&] { return RollReqNewAction::shared().readExistingRollId(folder); }).has_value());
  EXPECT_EQ(rollTickets(account), 1);
  AccountFixture::reset();
}

}  // namespace
