#pragma once
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtGlobal>
#include <functional>

class QAbstractSocket;

// The PUT of an upload goes over a socket of our own rather than the network
// manager: its sockets keep Nagle's algorithm on, so the tail of every body
// waits for the server's delayed ACK (about 40 ms a request, a quarter of the
// throughput on loopback). Here the socket is TCP_NODELAY, the request goes
// out in one write, and idle connections are kept per origin for the next PUT.
//
// The reply is held to the request core's limits (AccountHttp): its cap
// counts the body as it arrives, whatever the framing, and a length or chunk
// size declared beyond it ends the request at once; the transfer time-out and
// the whole-call deadline end a server that stalls or trickles.
//
// Threads: the GUI thread (or any one thread with an event loop), throughout.
class ObjectConnections : public QObject {
 public:
  static constexpr int kIdlePerHost = 8;
  static constexpr int kIdleMs = 30000;

  using QObject::QObject;
  // An idle connection to the URL's origin, or a new one not yet connected.
  QAbstractSocket* take(const QUrl& url, bool* reused);
  // Keeps a connection whose reply ended cleanly for the next request.
  void give(const QUrl& url, QAbstractSocket* socket);

 private:
  QHash<QString, QList<QPointer<QAbstractSocket>>> m_idle;
};

namespace ObjectPutClient {

struct Reply {
  bool transportOk = false;
  int status = 0;
  QByteArray body;
  QString errorString;  // when !transportOk
};

// The head of a request of `length` body bytes to `url`: the request line,
// Host, the given headers in order, Content-Length (none for a GET or a HEAD
// without a body), and Connection. A HEAD's reply is read as bodiless.
QByteArray requestHead(const QByteArray& method, const QUrl& url, const QList<QPair<QByteArray, QByteArray>>& headers,
                       qint64 length, bool keepAlive);

// The head of a signed PUT of `length` bytes (keep-alive).
QByteArray putHead(const QUrl& url, const QString& host, const QString& type, qint64 length,
                   const QString& authorization, const QString& token);

// Sends `request` (its first `headSize` bytes the head) to the URL's origin
// over a kept or a new connection of `pool`. A kept connection that closes
// before any answer is tried once more on a new one, for a request the
// service may take twice; a POST or a PATCH goes on a new connection and
// never twice, its answer lost when the connection closes first. A refused
// connection (a service restarting) is tried again for a few seconds.
// `sent` reports the body's bytes written so far; `abortOn` destroyed
// cancels the call while the request is still going out (after that the
// answer is awaited); `done` runs exactly once, on this thread. The call's
// object lives under `parent` until it ends. `maxBytes` > 0: this call's
// reply cap instead of the request core's.
void send(ObjectConnections& pool, const QUrl& url, QByteArray request, qint64 headSize, const QObject* abortOn,
          std::function<void(qint64)> sent, std::function<void(Reply)> done, QObject* parent, qint64 maxBytes = 0);

// Sends a whole request exactly once, on a new connection closed after the
// reply: a connection that closes before the answer is a failure, never a
// second send. For requests that spend (a roll bought, a quota recharged),
// which the network manager would send again in that case.
void sendOnce(const QUrl& url, QByteArray request, std::function<void(Reply)> done, QObject* parent);

}  // namespace ObjectPutClient
