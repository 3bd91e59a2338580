#pragma once
#include <QByteArray>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "account/api/AccountError.h"

class QNetworkAccessManager;

// The HTTP plumbing the account clients share: one network manager on the
// GUI thread, JSON requests with a 60 s transfer time-out and TLS
// verification on, replies delivered on the GUI thread.
namespace AccountHttp {

struct Reply {
  bool transportOk = false;
  int status = 0;
  QByteArray body;
  QString errorString;  // the network layer's description when !transportOk
};

QNetworkAccessManager& network();
// The transfer time-out (60 s); tests shorten it.
int transferTimeoutMs();
void setTransferTimeoutMs(int ms);

// A request with "Content-Type: application/json" and the 60 s time-out.
QNetworkRequest jsonRequest(const QUrl& url);
// Percent-encodes one path segment ("/", "?", "#", "%" and the rest).
QString pathSegment(const QString& text);
// `root` + `path`, or none when that gives no usable URL.
std::optional<QUrl> makeUrl(const QString& root, const QString& path);

// Sends; `done` runs on the GUI thread unless `context` is gone by then.
void send(const QNetworkRequest& request, const QByteArray& verb, const QByteArray& body, const QObject* context,
          std::function<void(const Reply&)> done);

// The JSON object of a body, or the parse error / a non-object marker.
struct Parsed {
  std::optional<QJsonObject> object;  // none: not an object (or not JSON)
  std::optional<AccountError> parseError;  // set when the body is not JSON at all
};
Parsed parse(const QByteArray& body);

// Helpers for the "reading rules": a text, or an integer that is whole and in range.
std::optional<QString> text(const QJsonObject& o, const QString& key);
std::optional<qint64> integer(const QJsonObject& o, const QString& key);

}  // namespace AccountHttp
