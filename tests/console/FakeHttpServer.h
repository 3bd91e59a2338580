/*
 * Lets a test queue replies with enqueue(), point a client at baseUrl() and read back from
 * targets() what was asked. It works through the event loop of the thread it lives in, which
 * therefore has to run for a request to be answered.
 */
#pragma once
// A loopback HTTP server with scripted replies, one per request, in order.
#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

class FakeHttpServer : public QObject {
 public:
  struct Reply {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
  };

  FakeHttpServer() {
    // Port 0 lets the system pick a free port; baseUrl() reads back the one it chose.
    m_server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
      // One signal may stand for several waiting connections, so the queue is emptied.
      while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
      }
    });
  }

  QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
  void enqueue(Reply reply) { m_replies.append(std::move(reply)); }
  // Request targets ("/v1/forecast?..."), in arrival order.
  QStringList targets() const { return m_targets; }

 private:
  void serve(QTcpSocket* socket) {
    QByteArray& buffer = m_pending[socket];
    buffer += socket->readAll();
    // A request can arrive in pieces; they gather in m_pending until the blank line ends the
    // headers. A body is not waited for.
    if (!buffer.contains("\r\n\r\n")) return;
    // Copied out before the remove below, which destroys the entry that `buffer` refers to.
    const QByteArray requestLine = buffer.left(buffer.indexOf("\r\n"));
    m_pending.remove(socket);
    const QList<QByteArray> parts = requestLine.split(' ');
    m_targets << QString::fromUtf8(parts.value(1));
    // With the script used up, further requests get a 404 with an empty JSON object.
    const Reply reply = m_replies.isEmpty() ? Reply{404, "{}"} : m_replies.takeFirst();
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " Scripted\r\n";
    out += "Content-Type: " + reply.contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += reply.body;
    socket->write(out);
    // Closes only after the bytes written have gone out.
    socket->disconnectFromHost();
  }

  QTcpServer m_server;
  QList<Reply> m_replies;
  QStringList m_targets;
  QHash<QTcpSocket*, QByteArray> m_pending;
};
