/*
 * Lets a client be tested over a real socket: the listener accepts connections, gathers each one's
 * bytes until a whole request is in, records it and answers with the next queued reply. Everything
 * is driven by socket signals, so nothing is served until the owning thread's event loop runs. A
 * reply has to be queued before its request is complete.
 */
#pragma once
// A loopback HTTP server with scripted replies, one per request, in order;
// it records each request whole (method, target, headers, body).
#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QTcpServer>
#include <QTcpSocket>

class RollFakeServer : public QObject {
 public:
  struct Reply {
    int status = 200;
    QByteArray body;
  };
  struct Request {
    QByteArray method;
    QString target;
    QMap<QByteArray, QByteArray> headers;  // names lower-cased
    QByteArray body;
    bool has(const char* name) const { return headers.contains(QByteArray(name)); }
    QByteArray header(const char* name) const { return headers.value(QByteArray(name)); }
  };

  RollFakeServer() {
    // Port 0 lets the system pick a free port, so servers in parallel test runs do not collide;
    // baseUrl() reads the chosen one back.
    m_server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        // Sockets are kept until this object goes, so no address in m_pending can be reused by a
        // later connection.
        socket->setParent(this);
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
      }
    });
  }

  QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
  void enqueue(int status, const QByteArray& body) { m_replies.append({status, body}); }
  const QList<Request>& requests() const { return m_requests; }

 private:
  void serve(QTcpSocket* socket) {
    // A request may arrive in several pieces, so the bytes pile up here per socket. The reference
    // points into the hash and must not be used after the remove() below.
    QByteArray& buffer = m_pending[socket];
    buffer += socket->readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) return;
    Request r;
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    r.method = first.value(0);
    r.target = QString::fromUtf8(first.value(1));
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const QByteArray line = lines[i].trimmed();
      const qsizetype colon = line.indexOf(':');
      if (colon > 0) r.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    const qsizetype length = r.header("content-length").toLongLong();
    // The 4 is the blank line's "\r\n\r\n". With headers ending at 100 and a Content-Length of 24,
    // serving waits for 128 bytes. A missing length reads as 0, so a GET is served at once.
    if (buffer.size() < end + 4 + length) return;  // the body is still coming
    r.body = buffer.mid(end + 4, length);
    m_pending.remove(socket);
    m_requests.append(r);
    // An unscripted request gets a 404 instead of hanging the client.
    const Reply reply = m_replies.isEmpty() ? Reply{404, "{}"} : m_replies.takeFirst();
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " Scripted\r\n";
    out += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n" + reply.body;
    socket->write(out);
    // The close happens only after the pending bytes are written; the next request then needs a
    // new connection.
    socket->disconnectFromHost();
  }

  QTcpServer m_server;
  QList<Reply> m_replies;
  QList<Request> m_requests;
  QHash<QTcpSocket*, QByteArray> m_pending;
};
