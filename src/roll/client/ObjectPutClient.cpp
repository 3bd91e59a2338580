#include "roll/client/ObjectPutClient.h"

#include <QElapsedTimer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <limits>
#include <utility>

#include "account/api/AccountHttp.h"
#include "roll/client/HttpReplyReader.h"

namespace {

bool isTls(const QUrl& url) { return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0; }

quint16 portOf(const QUrl& url) { return quint16(url.port(isTls(url) ? 443 : 80)); }

QString originOf(const QUrl& url) {
  return url.scheme().toLower() + QStringLiteral("://") + url.host(QUrl::FullyEncoded).toLower() + QLatin1Char(':') +
         QString::number(portOf(url));
}

QAbstractSocket* newSocket(const QUrl& url, QObject* parent) {
  return isTls(url) ? static_cast<QAbstractSocket*>(new QSslSocket(parent)) : new QTcpSocket(parent);
}

// A refused connection (a service restarting) is tried again this often,
// for this long from the first refusal: nothing was sent on it.
constexpr int kRefusedRetryPauseMs = 250;
constexpr qint64 kRefusedRetryMs = 8000;

// A request the service may act on twice when it comes twice (RFC 9110
// §9.2.2): a POST or a PATCH is never sent again.
bool repeatable(const QByteArray& request) { return !request.startsWith("POST ") && !request.startsWith("PATCH "); }

class ObjectPut : public QObject {
 public:
  // `pool` none: a connection of its own, closed after the reply and never
  // used again, and no second send when it closes early (requests that spend).
  ObjectPut(ObjectConnections* pool, QUrl url, QByteArray request, qint64 headSize, const QObject* abortOn,
            std::function<void(qint64)> sent, std::function<void(ObjectPutClient::Reply)> done, qint64 maxBytes = 0)
      : m_pool(pool), m_url(std::move(url)), m_request(std::move(request)), m_headSize(headSize),
        m_abortOn(abortOn), m_guarded(abortOn != nullptr), m_sent(std::move(sent)), m_done(std::move(done)),
        m_reply(maxBytes > 0 ? maxBytes : AccountHttp::maxReplyBytes(), m_request.startsWith("HEAD ")) {
    m_timer.setSingleShot(true);
    m_timer.setInterval(AccountHttp::transferTimeoutMs());
    connect(&m_timer, &QTimer::timeout, this, [this] { fail(AccountHttp::timeoutText()); });
    // However the bytes trickle, the whole call ends: the core's deadline,
    // and a second more for every 16 KB sent.
    m_deadline.setSingleShot(true);
    m_deadline.setInterval(int(std::min<qint64>(AccountHttp::callDeadlineMs() + m_request.size() / 16,
                                                std::numeric_limits<int>::max())));
    connect(&m_deadline, &QTimer::timeout, this, [this] { fail(AccountHttp::timeoutText()); });
    if (abortOn) connect(abortOn, &QObject::destroyed, this, [this] { onAbort(); });
  }

  void start() {
    if (m_guarded && !m_abortOn) return fail(QStringLiteral("Operation canceled"));
    m_timer.start();
    m_deadline.start();
    bool reused = false;
    // One that must not go twice gets a new connection: a kept one the
    // server closed meanwhile would lose it, and it is never sent again.
    QAbstractSocket* socket = m_pool && repeatable(m_request) ? m_pool->take(m_url, &reused) : newSocket(m_url, nullptr);
    attach(socket, reused);
  }

 private:
  void onAbort() {
    // Once the whole request is out the store may already hold the object:
    // its answer is awaited (within the time-outs), so the caller can
    // register what was stored rather than leave it unlisted.
    if (m_socket && m_written >= qint64(m_request.size())) return;
    fail(QStringLiteral("Operation canceled"));
  }

  void attach(QAbstractSocket* socket, bool reused) {
    m_socket = socket;
    m_reused = reused;
    m_socket->setParent(this);
    connect(m_socket, &QAbstractSocket::readyRead, this, [this] { onRead(); });
    connect(m_socket, &QAbstractSocket::bytesWritten, this, [this](qint64 n) { onWritten(n); });
    connect(m_socket, &QAbstractSocket::disconnected, this, [this] { onClosed(QStringLiteral("Connection closed")); });
    connect(m_socket, &QAbstractSocket::errorOccurred, this, [this] { onClosed(m_socket->errorString()); });
    if (reused) return send();
    if (auto* tls = qobject_cast<QSslSocket*>(m_socket)) {
      // Default configuration: the peer is verified against the host name.
      connect(tls, &QSslSocket::encrypted, this, [this] { send(); });
      tls->connectToHostEncrypted(m_url.host(), portOf(m_url));
    } else {
      connect(m_socket, &QAbstractSocket::connected, this, [this] { send(); });
      m_socket->connectToHost(m_url.host(), portOf(m_url));
    }
  }
  void send() {
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_socket->write(m_request);
  }
  void onWritten(qint64 n) {
    m_timer.start();
    m_written += n;
    if (m_sent && m_written > m_headSize) m_sent(std::min(m_written, qint64(m_request.size())) - m_headSize);
  }
  void onRead() {
    m_timer.start();
    m_gotBytes = true;
    switch (m_reply.feed(m_socket->readAll())) {
      case HttpReplyReader::State::done: return finish();
      case HttpReplyReader::State::failed: return fail(m_reply.error());
      case HttpReplyReader::State::reading: return;
    }
  }
  void onClosed(const QString& why) {
    if (m_finished) return;
    // Refused: the service is not listening (restarting). Nothing was sent,
    // so a sync's request is tried again for a few seconds.
    if (m_pool && m_socket && m_socket->error() == QAbstractSocket::ConnectionRefusedError && m_written == 0 &&
        !(m_guarded && !m_abortOn)) {
      if (!m_refusedSince.isValid()) m_refusedSince.start();
      if (m_refusedSince.elapsed() < kRefusedRetryMs) {
        m_socket->disconnect(this);
        m_socket->deleteLater();
        m_socket = nullptr;
        QTimer::singleShot(kRefusedRetryPauseMs, this, [this] {
          if (m_finished) return;
          if (m_guarded && !m_abortOn) return fail(QStringLiteral("Operation canceled"));
          attach(newSocket(m_url, this), false);
        });
        return;
      }
    }
    if (m_reply.closed() == HttpReplyReader::State::done) return finish();
    // A kept connection the server had already closed: once more on a new
    // one, for a request the service may take twice. (Never for a connection
    // of its own: the request may have been taken.)
    if (m_reused && m_pool && repeatable(m_request) && !m_gotBytes && !m_retried && !(m_guarded && !m_abortOn)) {
      m_retried = true;
      m_socket->disconnect(this);
      m_socket->deleteLater();
      m_socket = nullptr;
      m_written = 0;
      // Not from the pool: the idle ones may be as stale as the last.
      return attach(newSocket(m_url, this), false);
    }
    fail(why);
  }
  void finish() {
    if (m_finished) return;
    m_finished = true;
    m_timer.stop();
    m_deadline.stop();
    m_socket->disconnect(this);
    if (m_pool && m_reply.reusable() && m_socket->state() == QAbstractSocket::ConnectedState)
      m_pool->give(m_url, m_socket);
    else
      m_socket->deleteLater();
    m_socket = nullptr;
    ObjectPutClient::Reply reply;
    reply.transportOk = true;
    reply.status = m_reply.status();
    reply.body = m_reply.body();
    auto done = std::move(m_done);
    deleteLater();
    done(std::move(reply));
  }
  void fail(const QString& why) {
    if (m_finished) return;
    m_finished = true;
    m_timer.stop();
    m_deadline.stop();
    if (m_socket) {
      m_socket->disconnect(this);
      m_socket->abort();
      m_socket->deleteLater();
      m_socket = nullptr;
    }
    ObjectPutClient::Reply reply;
    reply.errorString = why;
    auto done = std::move(m_done);
    deleteLater();
    done(std::move(reply));
  }

  ObjectConnections* const m_pool;
  const QUrl m_url;
  const QByteArray m_request;
  const qint64 m_headSize;
  QPointer<const QObject> m_abortOn;
  const bool m_guarded;
  std::function<void(qint64)> m_sent;
  std::function<void(ObjectPutClient::Reply)> m_done;
  HttpReplyReader m_reply;
  QTimer m_timer;     // no byte either way for this long
  QTimer m_deadline;  // the whole call
  QAbstractSocket* m_socket = nullptr;
  qint64 m_written = 0;
  bool m_reused = false;
  bool m_retried = false;
  QElapsedTimer m_refusedSince;  // the first refusal of this call's connection
  bool m_gotBytes = false;
  bool m_finished = false;
};

}  // namespace

QAbstractSocket* ObjectConnections::take(const QUrl& url, bool* reused) {
  auto& idle = m_idle[originOf(url)];
  while (!idle.isEmpty()) {
    QPointer<QAbstractSocket> s = idle.takeLast();
    if (s && s->state() == QAbstractSocket::ConnectedState && !s->bytesAvailable()) {
      s->disconnect(this);
      delete s->findChild<QTimer*>(QStringLiteral("idle"), Qt::FindDirectChildrenOnly);
      *reused = true;
      return s;
    }
    if (s) s->deleteLater();
  }
  *reused = false;
  return newSocket(url, this);
}

void ObjectConnections::give(const QUrl& url, QAbstractSocket* socket) {
  auto& idle = m_idle[originOf(url)];
  if (idle.size() >= kIdlePerHost || socket->state() != QAbstractSocket::ConnectedState) {
    socket->deleteLater();
    return;
  }
  socket->setParent(this);
  idle.append(socket);
  // A connection the server closes, or that idles too long, goes.
  connect(socket, &QAbstractSocket::disconnected, this, [socket] { socket->deleteLater(); });
  auto* timer = new QTimer(socket);
  timer->setObjectName(QStringLiteral("idle"));
  timer->setSingleShot(true);
  connect(timer, &QTimer::timeout, socket, [socket] { socket->disconnectFromHost(); });
  timer->start(kIdleMs);
}

namespace ObjectPutClient {

QByteArray requestHead(const QByteArray& method, const QUrl& url, const QList<QPair<QByteArray, QByteArray>>& headers,
                       qint64 length, bool keepAlive) {
  const bool tls = isTls(url);
  QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
  if (host.contains(':')) host = '[' + host + ']';
  if (portOf(url) != (tls ? 443 : 80)) host += ':' + QByteArray::number(portOf(url));
  QByteArray head = method + ' ' + url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority) + " HTTP/1.1\r\n";
  head += "Host: " + host + "\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  if (length > 0 || (method != "GET" && method != "HEAD")) head += "Content-Length: " + QByteArray::number(length) + "\r\n";
  head += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  return head;
}

QByteArray putHead(const QUrl& url, const QString& host, const QString& type, qint64 length,
                   const QString& authorization, const QString& token) {
  QByteArray head = "PUT " + url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority) + " HTTP/1.1\r\n";
  head += "Host: " + host.toUtf8() + "\r\n";
  head += "Content-Type: " + type.toUtf8() + "\r\n";
  head += "Content-Length: " + QByteArray::number(length) + "\r\n";
  head += "Authorization: " + authorization.toUtf8() + "\r\n";
  head += "x-cos-security-token: " + token.toUtf8() + "\r\n";
  head += "Connection: keep-alive\r\n\r\n";
  return head;
}

void send(ObjectConnections& pool, const QUrl& url, QByteArray request, qint64 headSize, const QObject* abortOn,
          std::function<void(qint64)> sent, std::function<void(Reply)> done, QObject* parent, qint64 maxBytes) {
  auto* put =
      new ObjectPut(&pool, url, std::move(request), headSize, abortOn, std::move(sent), std::move(done), maxBytes);
  put->setParent(parent);
  put->start();
}

void sendOnce(const QUrl& url, QByteArray request, std::function<void(Reply)> done, QObject* parent) {
  const qint64 size = request.size();
  auto* call = new ObjectPut(nullptr, url, std::move(request), size, nullptr, {}, std::move(done));
  call->setParent(parent);
  call->start();
}

}  // namespace ObjectPutClient
