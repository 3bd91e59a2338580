#include "account/api/AccountHttp.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <memory>

#if QT_CONFIG(ssl)
#include <QSslConfiguration>
#include <QSslSocket>
#endif

#include "platform/Background.h"
#include "platform/JsonInteger.h"

namespace AccountHttp {

QNetworkAccessManager& network() {
  static QNetworkAccessManager* manager = new QNetworkAccessManager();
  return *manager;
}

namespace {
int g_timeoutMs = 60000;
qint64 g_maxReplyBytes = 1024 * 1024;
int g_deadlineMs = 90000;
}  // namespace

int transferTimeoutMs() { return g_timeoutMs; }
void setTransferTimeoutMs(int ms) { g_timeoutMs = ms; }
qint64 maxReplyBytes() { return g_maxReplyBytes; }
void setMaxReplyBytes(qint64 bytes) { g_maxReplyBytes = bytes; }
int callDeadlineMs() { return g_deadlineMs; }
void setCallDeadlineMs(int ms) { g_deadlineMs = ms; }

QNetworkRequest jsonRequest(const QUrl& url) {
  QNetworkRequest request(url);
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
  request.setTransferTimeout(g_timeoutMs);
  verifyPeer(request);
  return request;
}

void verifyPeer(QNetworkRequest& request) {
#if QT_CONFIG(ssl)
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
  request.setSslConfiguration(tls);
#else
  Q_UNUSED(request);
#endif
}

QString pathSegment(const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }

std::optional<QUrl> makeUrl(const QString& root, const QString& path) {
  if (root.isEmpty()) return std::nullopt;
  const QUrl url = QUrl::fromEncoded((root + path).toUtf8(), QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
  return url;
}

QString timeoutText() { return QStringLiteral("请求超时"); }

QString tooLargeText(qint64 cap) { return QStringLiteral("服务器的响应超过 %1 字节，已中止").arg(cap); }

namespace {
// Qt words an HTTP error status (404, 500) as an error; it is the server's
// answer all the same.
bool isStatusError(const QNetworkReply* reply) {
  const int code = reply->error();
  const bool statusError = (code >= QNetworkReply::ContentAccessDenied && code <= QNetworkReply::UnknownContentError) ||
                           code == QNetworkReply::ProtocolInvalidOperationError ||
                           (code >= QNetworkReply::InternalServerError && code <= QNetworkReply::UnknownServerError);
  return statusError && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() >= 400;
}
}  // namespace

void send(const QNetworkRequest& request, const QByteArray& verb, const QByteArray& body, const QObject* context,
          std::function<void(const Reply&)> done, qint64 maxBytes) {
  QNetworkReply* reply = verb == "GET" ? network().get(request) : network().sendCustomRequest(request, verb, body);
  QPointer<const QObject> guard(context);
  const qint64 cap = maxBytes > 0 ? maxBytes : g_maxReplyBytes;
  const int deadlineMs = g_deadlineMs;
  // Qt stops reading from the socket once this much waits unread. The body is
  // drained as it comes, so the cap is reached by counting, never by a
  // throttled reply that waits for a reader.
  reply->setReadBufferSize(cap + 1);
  auto cutReason = std::make_shared<QString>();
  auto received = std::make_shared<QByteArray>();
  const auto cut = [reply, cutReason](const QString& reason) {
    if (!cutReason->isEmpty() || reply->isFinished()) return;
    *cutReason = reason;
    reply->abort();
  };
  const auto checkSize = [cap, cut](qint64 count, qint64 total) {
    if (count > cap || total > cap) cut(tooLargeText(cap));
  };
  QObject::connect(reply, &QNetworkReply::downloadProgress, reply, checkSize);
  // An error is normally followed by the end of the reply; where Qt leaves
  // the reply open, the call ends with that error instead of at the deadline.
  // An error status (404, 500) is an answer, not a failed transfer: Qt's
  // finished comes from its network thread and may reach us after this timer,
  // which must then not replace the status with Qt's English error text.
  // Other errors (a reply that cannot be expanded, say) still end the call.
  QObject::connect(reply, &QNetworkReply::errorOccurred, reply, [reply, cut] {
    if (isStatusError(reply)) return;
    QTimer::singleShot(0, reply, [reply, cut, reason = reply->errorString()] {
      if (!reply->isFinished()) cut(reason);
    });
  });
  QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, received, checkSize] {
    received->append(reply->readAll());
    checkSize(received->size(), 0);
  });
  // Qt holds readyRead back while more data is still queued for the reply, so
  // a fast endless reply may never raise it: the size is also looked at on a
  // short timer, which runs between those deliveries.
  auto* watch = new QTimer(reply);
  QObject::connect(watch, &QTimer::timeout, reply,
                   [reply, received, checkSize] { checkSize(received->size() + reply->bytesAvailable(), 0); });
  watch->start(50);
  auto* deadline = new QTimer(reply);
  deadline->setSingleShot(true);
  QObject::connect(deadline, &QTimer::timeout, reply, [cut] { cut(timeoutText()); });
  deadline->start(deadlineMs);
  // The answer is handed over on a later turn of the event loop: a caller
  // that sends again at once (the resend after a renewal) must not start a
  // request while Qt is still inside the finished reply's teardown, where the
  // channel it picks may be the one the server is closing.
  const auto deliver = [toContext = Background::Delivery(context), done = std::move(done)](Reply r) {
    toContext([done, r = std::move(r)] { done(r); });
  };
  QObject::connect(reply, &QNetworkReply::finished, reply, [reply, guard, cutReason, received, deliver] {
    reply->deleteLater();
    if (!guard) return;
    Reply r;
    if (!cutReason->isEmpty()) {
      r.errorString = *cutReason;
      return deliver(r);
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A status line alone is no answer: a reply cut after it (the transfer
    // time-out, a dropped connection) holds part of a body or none, and Qt has
    // closed it, so there is nothing more to read either.
    r.transportOk = status.isValid() && (reply->error() == QNetworkReply::NoError || isStatusError(reply));
    if (r.transportOk) {
      r.status = status.toInt();
      r.body = *received + reply->readAll();
    } else {
      // Nothing here aborts a reply but a cut, so a cancel is Qt's transfer
      // time-out, which it words as "Operation canceled".
      const auto error = reply->error();
      r.errorString = error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError
                          ? timeoutText()
                          : reply->errorString();
    }
    deliver(std::move(r));
  });
}

Parsed parse(const QByteArray& body) {
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
  if (error.error != QJsonParseError::NoError)
    return {std::nullopt, AccountError{AccountError::Kind::parse, 0, QStringLiteral("无法读取的响应数据: ") + error.errorString()}};
  if (!doc.isObject()) return {};
  return {doc.object(), std::nullopt};
}

std::optional<QString> text(const QJsonObject& o, const QString& key) {
  const QJsonValue v = o.value(key);
  return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}

std::optional<qint64> integer(const QJsonObject& o, const QString& key) {
  // Kept below 2^53, so every accepted value is also exact as a double.
  constexpr qint64 kLimit = 9'000'000'000'000'000;
  return JsonInteger::read(o.value(key), -kLimit, kLimit);
}

}  // namespace AccountHttp
