// The request core against a scripted server: an HTTP error status is an
// answer, whatever way its body arrives.
#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include "TestSupport.h"
#include "account/api/AccountHttp.h"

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
