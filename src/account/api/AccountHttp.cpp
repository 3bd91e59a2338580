#include "account/api/AccountHttp.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QUrl>
#include <cmath>

#if QT_CONFIG(ssl)
#include <QSslConfiguration>
#include <QSslSocket>
#endif

namespace AccountHttp {

QNetworkAccessManager& network() {
  static QNetworkAccessManager* manager = new QNetworkAccessManager();
  return *manager;
}

namespace {
int g_timeoutMs = 60000;
}

int transferTimeoutMs() { return g_timeoutMs; }
void setTransferTimeoutMs(int ms) { g_timeoutMs = ms; }

QNetworkRequest jsonRequest(const QUrl& url) {
  QNetworkRequest request(url);
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
  request.setTransferTimeout(g_timeoutMs);
#if QT_CONFIG(ssl)
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
  request.setSslConfiguration(tls);
#endif
  return request;
}

QString pathSegment(const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }

std::optional<QUrl> makeUrl(const QString& root, const QString& path) {
  if (root.isEmpty()) return std::nullopt;
  const QUrl url = QUrl::fromEncoded((root + path).toUtf8(), QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
  return url;
}

void send(const QNetworkRequest& request, const QByteArray& verb, const QByteArray& body, const QObject* context,
          std::function<void(const Reply&)> done) {
  QNetworkReply* reply = verb == "GET" ? network().get(request) : network().sendCustomRequest(request, verb, body);
  QPointer<const QObject> guard(context);
  QObject::connect(reply, &QNetworkReply::finished, reply, [reply, guard, done = std::move(done)] {
    reply->deleteLater();
    if (!guard) return;
    Reply r;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    r.transportOk = status.isValid();
    r.status = status.toInt();
    r.body = reply->readAll();
    if (!r.transportOk) r.errorString = reply->errorString();
    done(r);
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
  const QJsonValue v = o.value(key);
  if (!v.isDouble()) return std::nullopt;
  const double d = v.toDouble();
  if (std::floor(d) != d || std::abs(d) > 9.0e15) return std::nullopt;
  return qint64(d);
}

}  // namespace AccountHttp
