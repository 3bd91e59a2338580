// The request core against a scripted server: an HTTP error status is an
// answer, whatever way its body arrives; a body that never comes is a
// time-out, never a body to read.
#include <gtest/gtest.h>

#include <QMutex>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include "TestSupport.h"
#include "account/api/AccountHttp.h"
#include "roll/client/RollManagerService.h"

namespace {

// Answers every request with `head` at once and `tail` `tailDelayMs` later.
class SplitReplyServer : public QObject {
 public:
  SplitReplyServer(QByteArray head, QByteArray tail, int tailDelayMs)
      : m_head(std::move(head)), m_tail(std::move(tail)), m_delay(tailDelayMs) {
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
          m_buffer[socket] += socket->readAll();
          if (!m_buffer[socket].contains("\r\n\r\n")) return;
          m_buffer.remove(socket);
          socket->write(m_head);
          socket->flush();
          QTimer::singleShot(m_delay, socket, [this, socket] {
            socket->write(m_tail);
            socket->disconnectFromHost();
          });
        });
      }
    });
  }
  QUrl url(const QString& path) const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
  }

 private:
  QTcpServer m_server;
  QByteArray m_head, m_tail;
  int m_delay;
  QHash<QTcpSocket*, QByteArray> m_buffer;
};

// Qt's warnings while it lives (a read of a reply already closed says
// "device not open").
class QtWarnings {
 public:
  QtWarnings() { m_previous = qInstallMessageHandler(&QtWarnings::take); }
  ~QtWarnings() { qInstallMessageHandler(m_previous); }
  static QStringList seen() {
    QMutexLocker lock(&mutex());
    return list();
  }

 private:
  static QMutex& mutex() {
    static QMutex m;
    return m;
  }
  static QStringList& list() {
    static QStringList l;
    return l;
  }
  static void take(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type != QtWarningMsg) return;
    QMutexLocker lock(&mutex());
    list() << text;
  }
  QtMessageHandler m_previous = nullptr;
};

}  // namespace

// Qt reports a 404 or 500 as an error as soon as the status line is in; the
// body still on its way must not turn the answer into Qt's English text.
TEST(RequestCore, AnErrorStatusWithASlowBodyIsStillThatStatus) {
  const struct {
    QByteArray statusLine;
    int status;
  } cases[] = {{"HTTP/1.1 404 Not Found", 404}, {"HTTP/1.1 500 Internal Server Error", 500}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    SplitReplyServer server(c.statusLine + "\r\nContent-Type: application/json\r\nContent-Length: 13\r\n"
                                           "Connection: close\r\n\r\n{\"error\":",
                            "\"x\"}", 300);
    std::optional<AccountHttp::Reply> got;
    QObject context;
    AccountHttp::send(AccountHttp::jsonRequest(server.url(QStringLiteral("/user/u1/wallet"))), "GET", {},
                      &context, [&](const AccountHttp::Reply& r) { got = r; });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return got.has_value(); }));
    EXPECT_TRUE(got->transportOk) << got->errorString.toStdString();
    EXPECT_EQ(got->status, c.status);
    EXPECT_EQ(got->body, QByteArray("{\"error\":\"x\"}"));
  }
}

// Under load the head of a 200 came and its body did not within the transfer
// time-out: Qt aborts the reply, and reading it gave nothing but "device not
// open", which the roll list then told as "JSON: illegal value". It is a time-out,
// for the core and for a roll request on it.
TEST(RequestCore, ABodyThatNeverComesIsATimeOut) {
  const QByteArray head =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 36\r\nConnection: close\r\n\r\n";
  const struct {
    const char* what;
    QByteArray atOnce;
  } cases[] = {{"the head alone", head}, {"part of the body", head + "{\"success\":true,\"data\":"}};
  const QtWarnings warnings;
  AccountHttp::setTransferTimeoutMs(300);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The rest would come long after the time-out.
    SplitReplyServer server(c.atOnce, "{\"rolls\":[]}}", 20000);
    QObject context;
    std::optional<AccountHttp::Reply> got;
    AccountHttp::send(AccountHttp::jsonRequest(server.url(QStringLiteral("/api/brimtessa/rolls"))), "GET", {},
                      &context, [&](const AccountHttp::Reply& r) { got = r; });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return got.has_value(); }, 10000));
    EXPECT_FALSE(got->transportOk) << "status " << got->status << ", body " << got->body.toStdString();
    EXPECT_EQ(got->errorString, AccountHttp::timeoutText());

    RollManagerService service(server.url(QString()).toString());
    std::optional<RollResult<std::vector<Roll>>> rolls;
    service.fetchRolls(20, 0, std::nullopt, [&](RollResult<std::vector<Roll>> r) { rolls.emplace(std::move(r)); });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return rolls.has_value(); }, 10000));
    ASSERT_FALSE(rolls->ok());
    EXPECT_EQ(rolls->failure().source, RollFailure::Source::transport);
    EXPECT_EQ(rolls->failure().localizedDescription(), AccountHttp::timeoutText());
  }
  AccountHttp::setTransferTimeoutMs(60000);
  // Nothing read from a reply Qt has closed.
  for (const QString& w : QtWarnings::seen()) EXPECT_FALSE(w.contains(QStringLiteral("not open"))) << w.toStdString();
}
