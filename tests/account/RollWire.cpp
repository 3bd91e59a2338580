/*
 * Talks to the local services directly over HTTP and raw sockets, without the application's
 * client. The JSON helpers go through call; signIn yields the account and token that the wallet
 * and roll helpers need, and stsFor fetches the temporary keys for the object store. signRequest
 * turns those keys into an authorization value, used by sendObject for ordinary requests and by
 * objectHead for hand-written ones. The socket helpers cover half-closed connections, slow readers
 * and uploads that wait for permission to send.
 */
#include "RollWire.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QStringList>
#include <QUrl>
#include <algorithm>

namespace RollWire {

// Methods other than "GET" are sent as POST, with empty text when `body` is null. A request that
// gets no answer returns a default Reply.
Reply call(int port, const std::string& method, const std::string& path, const std::string& token,
           const QJsonObject* body) {
  httplib::Client c("127.0.0.1", port);
  c.set_connection_timeout(20);
  c.set_read_timeout(20);
  httplib::Headers headers;
  if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
  const std::string text = body ? QJsonDocument(*body).toJson(QJsonDocument::Compact).toStdString() : std::string();
  httplib::Result r = method == "GET" ? c.Get(path, headers) : c.Post(path, headers, text, "application/json");
  Reply out;
  if (!r) return out;
  out.status = r->status;
  out.body = r->body;
  out.contentType = r->get_header_value("Content-Type");
  // A body that is not a JSON object gives an empty object here; `body` still holds the text as
  // received.
  out.json = QJsonDocument::fromJson(QByteArray::fromStdString(r->body)).object();
  return out;
}

Reply post(int port, const std::string& path, const std::string& token, const QJsonObject& body) {
  return call(port, "POST", path, token, &body);
}

// The code must be requested before lastCode is read, which holds because post blocks until the
// answer. A failed login leaves both strings empty.
User signIn(Service& s, const QString& phone) {
  post(s.port(), "/api/user/sms-code", {}, {{"phone", phone}, {"type", "login"}});
  const QJsonObject data = post(s.port(), "/api/user/login", {},
                                {{"phone", phone}, {"code", s.account->lastCode(phone)}, {"device_type", "mac"}})
                               .data();
  return {data.value("user").toObject().value("account").toString().toStdString(),
          data.value("auth_token").toString().toStdString()};
}

qint64 rollTickets(Service& s, const User& u) {
  return call(s.port(), "GET", "/user/" + u.account + "/wallet", u.token).data().value("roll_tickets").toInteger(-1);
}

// The static counter keeps voucher codes distinct within the process. A failed ASSERT leaves only
// this function, not the calling test.
void giveTickets(Service& s, const User& u, int count) {
  static int n = 0;
  const QString code = QStringLiteral("TEST-%1").arg(++n);
  ASSERT_TRUE(s.account->addVoucher(code, count, 0));
  ASSERT_EQ(post(s.port(), "/user/" + u.account + "/wallet/voucher/" + code.toStdString(), u.token, {}).status, 200);
}

std::string createRoll(Service& s, const User& u, const QString& title) {
  const Reply r = post(s.port(), "/api/brimtessa/rolls/create", u.token, {{"title", title}});
  EXPECT_EQ(r.status, 200) << r.body;
  return r.data().value("roll_id").toString().toStdString();
}

// The number as 16 upper-case hex digits: 26 gives "PIC000000000000001A".
std::string picId(int i) { return QStringLiteral("PIC%1").arg(i, 16, 16, QLatin1Char('0')).toUpper().toStdString(); }

// The size is made up from `order` (3 gives 1003) and is not measured from an object.
// uploadAndRegister stores its object under the cos_key written here.
QJsonObject picBody(const std::string& rollId, const std::string& id, int order) {
  const QString key = QStringLiteral("brimtessa/%1/%2.jpg").arg(QString::fromStdString(rollId), QString::fromStdString(id));
  return {{"pic_id", QString::fromStdString(id)},
          {"file_name", QStringLiteral("IMG_%1.jpg").arg(order)},
          {"file_size", 1000 + order},
          {"mime_type", "image/jpeg"},
          {"cos_key", key},
          {"cos_url", "http://127.0.0.1/" + key},
          {"local_file_id", QStringLiteral("IMG_%1.jpg_1700000000").arg(order)},
          {"width", 800},
          {"height", 600},
          {"original_order", order}};
}

std::string rollPath(const std::string& rollId, const std::string& suffix) {
  return "/api/brimtessa/rolls/" + rollId + suffix;
}

QString hmacHex(const QByteArray& message, const QByteArray& key) {
  return QString::fromLatin1(QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha1).toHex());
}

// Signs in three steps: a key derived from the time range, a hash over the request's method, path
// and headers, then the signature over both. Header names must come in lower case, since they are
// signed as given.
Signed signRequest(const QString& method, const QString& key, std::vector<std::pair<QString, QString>> headers,
                   const QString& secretId, const QString& secretKey, qint64 start, bool pathAsIs) {
  // A start of 1000 gives "1000;4600", one hour of validity.
  const QString keyTime = QStringLiteral("%1;%2").arg(start).arg(start + 3600);
  const QString signKey = hmacHex(keyTime.toUtf8(), secretKey.toUtf8());
  // The signed pairs and the q-header-list below are both built from this order, so they agree:
  // content-type, host, x-cos-security-token.
  std::sort(headers.begin(), headers.end());
  QStringList pairs, names;
  for (const auto& [name, value] : headers) {
    pairs << QString::fromLatin1(QUrl::toPercentEncoding(name)) + "=" + QString::fromLatin1(QUrl::toPercentEncoding(value));
    names << name;
  }
  const QString path = key.startsWith('/') ? key : "/" + key;
  // Slashes stay as they are and the rest is percent-encoded, so "a b/c" is signed as "/a%20b/c";
  // `pathAsIs` signs the raw path.
  const QString signedPath = pathAsIs ? path : QString::fromLatin1(QUrl::toPercentEncoding(path, "/"));
  // The empty line stands where the URL parameters would go, matching the empty q-url-param-list.
  const QString format = method.toLower() + "\n" + signedPath + "\n\n" + pairs.join('&') + "\n";
  const QString toSign = "sha1\n" + keyTime + "\n" +
                         QString::fromLatin1(QCryptographicHash::hash(format.toUtf8(), QCryptographicHash::Sha1).toHex()) + "\n";
  // The first HMAC's hex text, not its raw bytes, is the key of this one.
  const QString signature = hmacHex(toSign.toUtf8(), signKey.toUtf8());
  return {signKey, signature,
          "q-sign-algorithm=sha1&q-ak=" + secretId + "&q-sign-time=" + keyTime + "&q-key-time=" + keyTime +
              "&q-header-list=" + names.join(';') + "&q-url-param-list=&q-signature=" + signature};
}

Sts stsFor(Service& s, const User& u, const std::string& rollId) {
  const QJsonObject d = call(s.port(), "GET", rollPath(rollId, "/sts-token"), u.token).data();
  return {d.value("secret_id").toString(), d.value("secret_key").toString(), d.value("token").toString()};
}

// `r` is a copy, so its blanks can be filled in here. Host comes before signedHost, which falls
// back to it. Setting signedHost or sentToken makes the request differ from what was signed.
httplib::Result sendObject(int port, const Sts& sts, ObjectRequest r) {
  if (r.host.empty()) r.host = "127.0.0.1:" + std::to_string(port);
  if (r.signedHost.empty()) r.signedHost = r.host;
  if (r.sentToken.empty()) r.sentToken = sts.token.toStdString();
  std::vector<std::pair<QString, QString>> headers{{"host", QString::fromStdString(r.signedHost)},
                                                   {"x-cos-security-token", sts.token}};
  if (r.method == "PUT") headers.emplace_back("content-type", QString::fromStdString(r.contentType));
  QString auth = signRequest(QString::fromStdString(r.method), QString::fromStdString(r.key), headers, sts.secretId,
                             sts.secretKey, r.start ? r.start : QDateTime::currentSecsSinceEpoch())
                     .authorization;
  // The signature ends the value, so this changes its last hex digit: a 0 becomes 1 and another
  // digit becomes 0, never the same one.
  if (r.tamper) auth[auth.size() - 1] = auth.endsWith('0') ? '1' : '0';
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(20);
  httplib::Headers h{{"Host", r.host}, {"Authorization", auth.toStdString()}, {"x-cos-security-token", r.sentToken}};
  const std::string path = "/" + r.key;
  if (r.method == "HEAD") return c.Head(path, h);
  // Methods other than HEAD and PUT go out as GET, though signed under the name in `r.method`.
  return r.method == "PUT" ? c.Put(path, h, r.body, r.contentType) : c.Get(path, h);
}

// Returns 0 when the upload fails, otherwise the status of the registration, which is tried only
// after a stored object.
int uploadAndRegister(int port, const Sts& sts, const std::string& token, const std::string& rollId,
                      const QJsonObject& body) {
  ObjectRequest put;
  put.key = body.value("cos_key").toString().toStdString();
  put.body = "jpeg";
  const auto stored = sendObject(port, sts, put);
  if (!stored || stored->status != 200) return 0;
  return post(port, rollPath(rollId, "/pics/add"), token, body).status;
}

int rawStatus(int port, const std::string& request, int waitSeconds, bool endSending) {
  const int fd = ServiceWire::connectTo(port);
  if (fd < 0) return 0;
  // Limits each wait in recv, not the whole exchange.
  timeval tv{waitSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  // Closes only the sending half, so the server sees the end of the request and its answer can
  // still be read.
  if (endSending) ::shutdown(fd, SHUT_WR);
  std::string answer;
  char buf[4096];
  // Reads until the server closes, a wait times out or an error occurs; a connection kept open
  // therefore costs the full wait.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, size_t(n));
  ::close(fd);
  // In "HTTP/1.1 404 Not Found" the three characters from index 9 are the status; without a status
  // line the result is 0.
  return answer.starts_with("HTTP/1.1 ") && answer.size() >= 12 ? std::stoi(answer.substr(9, 3)) : 0;
}

// The header block is left open, without its blank line: the caller adds its own headers and the
// closing line, as timedUpload does. An empty `signedKey` or `secretKey` falls back to `key` or
// the key in `sts`.
std::string objectHead(int port, const Sts& sts, const std::string& method, const std::string& key,
                       const QString& signedKey, const QString& secretKey) {
  const std::string host = "127.0.0.1:" + std::to_string(port);
  const Signed s = signRequest(method.c_str(), signedKey.isEmpty() ? QString::fromStdString(key) : signedKey,
                               {{"host", QString::fromStdString(host)}, {"x-cos-security-token", sts.token}},
                               sts.secretId, secretKey.isEmpty() ? sts.secretKey : secretKey,
                               QDateTime::currentSecsSinceEpoch());
  return method + " /" + key + " HTTP/1.1\r\nHost: " + host + "\r\nAuthorization: " + s.authorization.toStdString() +
         "\r\nx-cos-security-token: " + sts.token.toStdString() + "\r\n";
}

QDateTime httpDate(const std::string& text) {
  const QString t = QString::fromStdString(text);
  // The zone name is replaced by a numeric offset for Qt's RFC 2822 parser; text with another
  // ending gives an invalid date.
  return t.endsWith(" GMT") ? QDateTime::fromString(t.chopped(4) + " +0000", Qt::RFC2822Date) : QDateTime();
}

std::string headerIn(const std::string& answer, const std::string& name) {
  // Cut at the first blank line, so body text cannot match as a header.
  const QByteArray head = QByteArray::fromStdString(answer.substr(0, answer.find("\r\n\r\n")));
  for (const QByteArray& line : head.split('\n').mid(1)) {
    const qsizetype colon = line.indexOf(':');
    // Names compare without regard to case and the first match wins; trimming also removes the
    // carriage return left by the split.
    if (colon > 0 && line.left(colon).toLower() == QByteArray::fromStdString(name).toLower())
      return line.mid(colon + 1).trimmed().toStdString();
  }
  return {};
}

// Sends the request but reads nothing, and returns a non-blocking socket that the caller must
// close, or -1 on failure. It turns non-blocking only after connecting and sending, which are
// simpler while they block.
int slowReader(int port, const char* from, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Set before connecting, so that the small receive window holds from the start and an unread
  // answer soon backs up at the server.
  const int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  // The port stays 0, so the kernel picks one and only the source address is fixed.
  sockaddr_in source{};
  source.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &source.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(quint16(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 || !ServiceWire::sendAll(fd, request)) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

long long msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Sends the headers alone and holds the body back until the server agrees to take it. Both times
// count from before the connection is opened.
TimedUpload timedUpload(int port, const Sts& sts, const std::string& key, size_t bytes) {
  const auto start = std::chrono::steady_clock::now();
  TimedUpload out;
  ServiceWire::Connection c(port);
  if (!c.send(objectHead(port, sts, "PUT", key) + "Content-Length: " + std::to_string(bytes) +
              "\r\nExpect: 100-continue\r\n\r\n"))
    return out;
  std::string answer = c.answer();
  // Another first answer is already the final one: the body is not sent, and startedMs keeps its
  // default.
  if (answer == "HTTP/1.1 100 Continue\r\n\r\n") {
    out.startedMs = msSince(start);
    ServiceWire::sendAll(c.fd, std::string(bytes, 'u'));
    answer = c.answer();
  }
  out.status = ServiceWire::statusOf(answer);
  out.answeredMs = msSince(start);
  return out;
}

}  // namespace RollWire
