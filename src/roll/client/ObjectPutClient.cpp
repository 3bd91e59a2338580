#include "roll/client/ObjectPutClient.h"

#include <QElapsedTimer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <cctype>
#include <limits>
#include <optional>
#include <utility>

#include "account/api/AccountHttp.h"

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

QString malformed() { return QStringLiteral("Malformed reply"); }

// The longest reply head, and the longest line of chunk framing (a size with
// its extensions, a trailer), taken before the reply counts as malformed.
constexpr qsizetype kMaxHead = 64 * 1024;
constexpr qsizetype kMaxFramingLine = 8 * 1024;
// A refused connection (a service restarting) is tried again this often,
// for this long from the first refusal: nothing was sent on it.
constexpr int kRefusedRetryPauseMs = 250;
constexpr qint64 kRefusedRetryMs = 8000;

// A request the service may act on twice when it comes twice (RFC 9110
// §9.2.2): a POST or a PATCH is never sent again.
bool repeatable(const QByteArray& request) { return !request.startsWith("POST ") && !request.startsWith("PATCH "); }

// A chunk size: hex digits only, as many as a qint64 holds.
std::optional<qint64> chunkSize(const QByteArray& line) {
  const qsizetype extension = line.indexOf(';');
  const QByteArray digits = (extension < 0 ? line : line.left(extension)).trimmed();
  if (digits.isEmpty() || digits.size() > 16) return std::nullopt;
  if (!std::all_of(digits.cbegin(), digits.cend(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
    return std::nullopt;
  bool ok = false;
  const qint64 size = digits.toLongLong(&ok, 16);
  if (!ok || size < 0) return std::nullopt;
  return size;
}

class ObjectPut : public QObject {
 public:
  // `pool` none: a connection of its own, closed after the reply and never
  // used again, and no second send when it closes early (requests that spend).
  ObjectPut(ObjectConnections* pool, QUrl url, QByteArray request, qint64 headSize, const QObject* abortOn,
            std::function<void(qint64)> sent, std::function<void(ObjectPutClient::Reply)> done, qint64 maxBytes = 0)
      : m_pool(pool), m_url(std::move(url)), m_request(std::move(request)), m_headSize(headSize),
        m_abortOn(abortOn), m_guarded(abortOn != nullptr), m_sent(std::move(sent)), m_done(std::move(done)),
        m_cap(maxBytes > 0 ? maxBytes : AccountHttp::maxReplyBytes()) {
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
  enum class ChunkStage { size, data, dataEnd, trailers };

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
    m_buffer += m_socket->readAll();
    m_gotBytes = true;
    parse();
  }
  void parse() {
    while (!m_headDone) {
      const qsizetype end = m_buffer.indexOf("\r\n\r\n");
      if (end < 0) {
        if (m_buffer.size() > kMaxHead) fail(QStringLiteral("Reply header too large"));
        return;
      }
      const QList<QByteArray> lines = m_buffer.left(end).split('\n');
      m_buffer.remove(0, end + 4);
      const QList<QByteArray> status = lines.value(0).trimmed().split(' ');
      bool ok = false;
      m_status = status.value(1).toInt(&ok);
      if (!status.value(0).startsWith("HTTP/1.") || !ok) return fail(malformed());
      if (m_status >= 100 && m_status < 200) continue;  // 100 Continue and the like
      m_headDone = true;
      // No body, whatever the head says (RFC 9112 §6.3).
      const bool bodiless = m_status == 204 || m_status == 304 || m_request.startsWith("HEAD ");
      m_keepAlive = status.value(0) == "HTTP/1.1";
      for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed().toLower();
        if (name == "content-length") {
          m_length = value.toLongLong(&ok);
          if (!ok || m_length < 0) return fail(malformed());
        } else if (name == "transfer-encoding" && value.contains("chunked")) {
          m_chunked = true;
        } else if (name == "connection") {
          m_keepAlive = value.contains("keep-alive") || (m_keepAlive && !value.contains("close"));
        }
      }
      if (bodiless) {
        m_chunked = false;
        m_length = 0;
      }
      if (!m_chunked && m_length < 0) m_keepAlive = false;  // ends when the server closes
      // A length beyond the cap is refused before its bytes come.
      if (!m_chunked && m_length > m_cap) return fail(AccountHttp::tooLargeText(m_cap));
    }
    if (m_chunked) return parseChunks();
    if (m_length >= 0) {
      if (m_buffer.size() >= m_length) {
        m_body = m_buffer.left(m_length);
        finish();
      }
      return;
    }
    if (m_buffer.size() > m_cap) fail(AccountHttp::tooLargeText(m_cap));
  }
  // Takes each chunk's bytes into the body as they arrive, so the buffer
  // never holds more than one read and a line of framing.
  void parseChunks() {
    for (;;) {
      switch (m_stage) {
        case ChunkStage::size: {
          const qsizetype eol = m_buffer.indexOf("\r\n");
          if (eol < 0) {
            if (m_buffer.size() > kMaxFramingLine) fail(malformed());
            return;
          }
          const auto size = chunkSize(m_buffer.left(eol));
          if (!size) return fail(malformed());
          m_buffer.remove(0, eol + 2);
          if (*size == 0) {
            m_stage = ChunkStage::trailers;
            break;
          }
          // A size beyond what the cap leaves ends the call before its bytes come.
          if (*size > m_cap - m_body.size()) return fail(AccountHttp::tooLargeText(m_cap));
          m_chunkLeft = *size;
          m_stage = ChunkStage::data;
          break;
        }
        case ChunkStage::data: {
          const qint64 take = std::min<qint64>(m_chunkLeft, m_buffer.size());
          m_body += m_buffer.left(take);
          m_buffer.remove(0, take);
          m_chunkLeft -= take;
          if (m_chunkLeft > 0) return;
          m_stage = ChunkStage::dataEnd;
          break;
        }
        case ChunkStage::dataEnd:
          if (m_buffer.size() < 2) return;
          if (!m_buffer.startsWith("\r\n")) return fail(malformed());
          m_buffer.remove(0, 2);
          m_stage = ChunkStage::size;
          break;
        case ChunkStage::trailers: {
          const qsizetype eol = m_buffer.indexOf("\r\n");
          if (eol < 0) {
            if (m_buffer.size() > kMaxFramingLine) fail(malformed());
            return;
          }
          m_buffer.remove(0, eol + 2);
          if (eol == 0) return finish();  // the empty line that ends the reply
          break;
        }
      }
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
    if (m_headDone && !m_chunked && m_length < 0) {
      m_body = m_buffer;
      m_keepAlive = false;
      return finish();
    }
    // The last chunk came; only the closing line is missing.
    if (m_headDone && m_chunked && m_stage == ChunkStage::trailers) return finish();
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
    // Kept only when the reply ended exactly where its length said.
    if (m_pool && m_keepAlive && !m_chunked && m_buffer.size() == m_length &&
        m_socket->state() == QAbstractSocket::ConnectedState)
      m_pool->give(m_url, m_socket);
    else
      m_socket->deleteLater();
    m_socket = nullptr;
    ObjectPutClient::Reply reply;
    reply.transportOk = true;
    reply.status = m_status;
    reply.body = m_body;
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
  const qint64 m_cap;
  QTimer m_timer;     // no byte either way for this long
  QTimer m_deadline;  // the whole call
  QAbstractSocket* m_socket = nullptr;
  QByteArray m_buffer;  // received, not yet taken
  QByteArray m_body;
  qint64 m_written = 0;
  qint64 m_length = -1;
  qint64 m_chunkLeft = 0;
  ChunkStage m_stage = ChunkStage::size;
  int m_status = 0;
  bool m_headDone = false;
  bool m_chunked = false;
  bool m_keepAlive = false;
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
