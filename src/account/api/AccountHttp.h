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
// verification on, replies delivered on the GUI thread. Every call also has a
// size cap and a total deadline, so a server that sends without end, or a
// byte now and then (which restarts the transfer time-out), cannot hold memory
// or the caller: such a reply is aborted and reported as a transport failure.
namespace AccountHttp {

struct Reply {
  bool transportOk = false;
  int status = 0;
  QByteArray body;
  QString errorString;  // the network layer's (or the cap's, the deadline's) description when !transportOk
};

QNetworkAccessManager& network();
// The transfer time-out (60 s); tests shorten it.
int transferTimeoutMs();
void setTransferTimeoutMs(int ms);
// The largest reply body taken (1 MiB); tests lower it.
qint64 maxReplyBytes();
void setMaxReplyBytes(qint64 bytes);
// The longest a whole call may take, however the bytes trickle in (90 s);
// tests shorten it.
int callDeadlineMs();
void setCallDeadlineMs(int ms);
// A token in a reply longer than this is a bad reply, never stored.
constexpr qsizetype kMaxTokenLength = 4096;

// A request with "Content-Type: application/json", the 60 s time-out and
// verifyPeer.
QNetworkRequest jsonRequest(const QUrl& url);
// The one TLS set-up of our requests: the system's configuration with the
// server's certificate checked.
void verifyPeer(QNetworkRequest& request);
// Percent-encodes one path segment ("/", "?", "#", "%" and the rest).
QString pathSegment(const QString& text);
// `root` + `path`, or none when that gives no usable URL.
std::optional<QUrl> makeUrl(const QString& root, const QString& path);

// What a failed call says when it ran out of time: the transfer time-out or
// the deadline.
QString timeoutText();  // "请求超时"
// What a call cut at the reply cap says.
QString tooLargeText(qint64 cap);

// Sends; `done` runs on the GUI thread unless `context` is gone by then.
// `maxBytes` > 0: this call's reply cap instead of maxReplyBytes().
void send(const QNetworkRequest& request, const QByteArray& verb, const QByteArray& body, const QObject* context,
          std::function<void(const Reply&)> done, qint64 maxBytes = 0);

// The JSON object of a body, or the parse error / a non-object marker.
struct Parsed {
  std::optional<QJsonObject> object;  // none: not an object (or not JSON)
  std::optional<AccountError> parseError;  // set when the body is not JSON at all
};
Parsed parse(const QByteArray& body);

// Helpers for the "reading rules": a text, or an integer that is whole and within ±9e15.
std::optional<QString> text(const QJsonObject& o, const QString& key);
std::optional<qint64> integer(const QJsonObject& o, const QString& key);

}  // namespace AccountHttp
