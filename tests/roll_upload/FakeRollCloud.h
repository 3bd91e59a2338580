/*
 * Listens on a loopback port and turns the bytes of each connection into requests, which are
 * recorded and then dispatched by method and target. Both sides of the service share one set of
 * public fields: the credentials handed out by the API side also check the bucket side, and a
 * registration grows the list that paging serves. A test presets or inspects those fields
 * directly. Everything runs from Qt socket signals, so replies need the owning thread's event loop
 * to be running.
 */
#pragma once
// A loopback stand-in for the roll API and the bucket in one HTTP/1.1 server
// (keep-alive, as the client's network layer uses it). PUTs and GETs of
// objects are checked by recomputing the signature with the client's signer
// over the Host header as received: a mismatch answers 403. Faults are
// scripted by a marker at the start of an object's body.
#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>

#include "roll/client/CosSigner.h"

class FakeRollCloud : public QObject {
 public:
  struct Request {
    QByteArray method;
    QString target;
    QMap<QByteArray, QByteArray> headers;  // names lower-cased
    QByteArray body;
    // Header names are stored lower-cased and this lookup is exact, so pass a lower-case name. A
    // missing header gives an empty array.
    QByteArray header(const char* name) const { return headers.value(QByteArray(name)); }
  };

  // Read afresh for each check, so changing it mid-test makes requests signed with the earlier
  // credentials answer 403.
  STSToken sts{QStringLiteral("AKIDLOOP"), QStringLiteral("LOOPSECRET"), QStringLiteral("loop+tok/en=="), 1999999999};
  QString rollId = QStringLiteral("R42");
  // Pictures the roll holds, as the list returns them.
  QList<QJsonObject> pics;
  QHash<QString, QByteArray> objects;  // key (no leading "/") -> body
  QList<QJsonObject> registrations;
  qint64 remainingQuota = 1000;
  // Object PUTs answered only when released (cancel tests).
  bool holdPuts = false;
  // Holds copies of the requests, because the one being served is a local of serve().
  QList<QPair<QTcpSocket*, Request>> heldPuts;

  FakeRollCloud() {
    // Port 0 lets the system pick a free port, which baseUrl() reads back.
    m_server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
      // One signal can stand for several waiting connections, hence the loop.
      while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
      }
    });
  }

  QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
  const QList<Request>& requests() const { return m_requests; }
  // Compares the raw target, so targetStart needs its leading "/" and any percent-encoding as
  // sent.
  int count(const QByteArray& method, const QString& targetStart) const {
    int n = 0;
    for (const auto& r : m_requests) n += r.method == method && r.target.startsWith(targetStart);
    return n;
  }

  void addPics(int n, const std::function<QJsonObject(int)>& make) {
    for (int i = 0; i < n; ++i) pics << make(i);
  }

  // Goes straight to answerPut(), so held requests are answered even while holdPuts is still true.
  // Body markers and the signature are judged here, not on arrival.
  void releaseHeld() {
    const auto held = heldPuts;
    heldPuts.clear();
    for (const auto& [socket, r] : held) answerPut(socket, r);
  }

 private:
  void respond(QTcpSocket* socket, int status, const QByteArray& body,
               const QByteArray& type = QByteArrayLiteral("application/json")) {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + " Fake\r\n";
    // The connection stays open after a reply, so Content-Length is what tells the client where
    // the body ends.
    out += "Content-Type: " + type + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    socket->write(out);
  }
  static QByteArray json(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

  bool signatureOk(const Request& r, bool put) const {
    const QString auth = QString::fromUtf8(r.header("authorization"));
    const QRegularExpression time(QStringLiteral("q-sign-time=(\\d+);"));
    // Captures the digits up to the first semicolon: "q-sign-time=100;200" gives 100. Signing
    // again with that start time makes the result comparable with what the client sent.
    const auto m = time.match(auth);
    if (!m.hasMatch()) return false;
    std::vector<std::pair<QString, QString>> headers;
    if (put) headers.push_back({QStringLiteral("content-type"), QString::fromUtf8(r.header("content-type"))});
    headers.push_back({QStringLiteral("host"), QString::fromUtf8(r.header("host"))});
    headers.push_back({QStringLiteral("x-cos-security-token"), QString::fromUtf8(r.header("x-cos-security-token"))});
    const QString path = QUrl::fromPercentEncoding(r.target.toUtf8());
    const auto s = CosSigner::sign(put ? QStringLiteral("put") : QStringLiteral("get"), path, headers, sts,
                                   m.captured(1).toLongLong());
    // The token needs its own comparison: the signature above is computed over the token as
    // received, so a wrong token signed consistently would still match.
    return s.authorization == auth && r.header("x-cos-security-token") == sts.token.toUtf8();
  }

  void answerPut(QTcpSocket* socket, const Request& r) {
    if (r.body.startsWith("DROP")) {
      socket->abort();  // every attempt, so a resend is dropped too
      return;
    }
    if (r.body.startsWith("FAIL500")) return respond(socket, 503, "<Error>busy</Error>", "application/xml");
    if (r.body.startsWith("FAIL403") || !signatureOk(r, true))
      return respond(socket, 403, "<Error><Code>SignatureDoesNotMatch</Code></Error>", "application/xml");
    // The key is the decoded path without its slash: "/brimtessa/a%20b.jpg" is stored as
    // "brimtessa/a b.jpg".
    objects.insert(QUrl::fromPercentEncoding(r.target.toUtf8()).mid(1), r.body);
    respond(socket, 200, {});
  }

  void route(QTcpSocket* socket, const Request& r) {
    const QString rollPrefix = QStringLiteral("/api/brimtessa/rolls/") + rollId;
    // Only API targets need the bearer value; object requests carry their signature in the same
    // header.
    if (r.target.startsWith(QStringLiteral("/api/")) && r.header("authorization") != "Bearer T")
      return respond(socket, 401, R"({"success":false})");
    if (r.method == "GET" && r.target == rollPrefix + QStringLiteral("/sts-token")) {
      QJsonObject data{{"secret_id", sts.secretId}, {"secret_key", sts.secretKey}, {"token", sts.token},
                       {"expires_at", sts.expiresAt}, {"is_author", true}, {"from_cache", false}};
      return respond(socket, 200, json({{"success", true}, {"data", data}}));
    }
    if (r.method == "GET" && r.target.startsWith(rollPrefix + QStringLiteral("/pics?"))) {
      const QUrlQuery q(QUrl(r.target).query());
      const int limit = q.queryItemValue(QStringLiteral("limit")).toInt();
      const int offset = q.queryItemValue(QStringLiteral("offset")).toInt();
      QJsonArray page;
      // The service caps a page at 1000 whatever is asked.
      for (int i = offset; i < pics.size() && i < offset + std::min(limit, 1000); ++i) page.append(pics[i]);
      // The total counts the whole roll and the limit is echoed as asked. With 2500 pictures,
      // limit=5000 and offset=0 return 1000 entries, total 2500 and limit 5000, so a client must
      // advance by the entries it received.
      QJsonObject data{{"pics", page}, {"total", int(pics.size())}, {"limit", limit}, {"offset", offset}};
      return respond(socket, 200, json({{"success", true}, {"data", data}}));
    }
    if (r.method == "POST" && r.target == rollPrefix + QStringLiteral("/pics/add")) {
      const QJsonObject body = QJsonDocument::fromJson(r.body).object();
      registrations << body;
      // The new entry shows up in later list replies. Duplicates are not merged: posting one
      // pic_id twice adds two entries and uses two units of quota.
      pics << QJsonObject{{"pic_id", body.value("pic_id")}, {"file_name", body.value("file_name")},
                          {"created_at", "2026-01-01 00:00:00"}, {"local_file_id", body.value("local_file_id")}};
      // Lowered before the reply is built, so from 1000 the first registration reports 999.
      --remainingQuota;
      return respond(socket, 200, json({{"success", true}, {"data", QJsonObject{{"remaining_quota", remainingQuota}}}}));
    }
    if (r.method == "PUT" && r.target.startsWith(QStringLiteral("/brimtessa/"))) {
      if (holdPuts) {
        heldPuts.append({socket, r});
        return;
      }
      return answerPut(socket, r);
    }
    if (r.method == "GET" && r.target.startsWith(QStringLiteral("/brimtessa/"))) {
      if (!signatureOk(r, false)) return respond(socket, 403, "<Error/>", "application/xml");
      const QString key = QUrl::fromPercentEncoding(r.target.toUtf8()).mid(1);
      if (!objects.contains(key)) return respond(socket, 404, "<Error/>", "application/xml");
      return respond(socket, 200, objects.value(key), "image/jpeg");
    }
    if (r.method == "GET" && r.target.startsWith(QStringLiteral("/link/"))) {
      // Drops the six characters of "/link/" and any query: "/link/brimtessa/a.jpg?x=1" looks up
      // "brimtessa/a.jpg". No signature is checked, and an unknown key answers 403 here, not 404
      // as above.
      const QString key = r.target.mid(6).section(QLatin1Char('?'), 0, 0);
      if (!objects.contains(key)) return respond(socket, 403, "denied", "text/plain");
      return respond(socket, 200, objects.value(key), "image/jpeg");
    }
    respond(socket, 404, "{}");
  }

  void serve(QTcpSocket* socket) {
    QByteArray& buffer = m_pending[socket];
    buffer += socket->readAll();
    // One read may bring part of a request or several, so the loop runs until no complete request
    // is left.
    for (;;) {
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
      // With the head ending at 120 and a length of 50, 174 bytes are needed. Until then the
      // buffer stays untouched and the head is parsed again on the next read. Without a
      // Content-Length header the length is 0.
      if (buffer.size() < end + 4 + length) return;
      r.body = buffer.mid(end + 4, length);
      buffer.remove(0, end + 4 + length);
      // Recorded before routing, so refused, held and dropped requests count too.
      m_requests.append(r);
      route(socket, r);
      // A dropped PUT has aborted the socket by now. Removing the entry invalidates the buffer
      // reference, so the loop must end here.
      if (socket->state() != QAbstractSocket::ConnectedState) {
        m_pending.remove(socket);
        return;
      }
    }
  }

  QTcpServer m_server;
  QList<Request> m_requests;
  // Bytes received on each connection that do not yet form a whole request.
  QHash<QTcpSocket*, QByteArray> m_pending;
};
