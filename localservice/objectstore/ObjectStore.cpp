#include "localservice/objectstore/ObjectStore.h"

#include <httplib.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "localservice/core/GuardedServer.h"
#include "localservice/core/HttpDate.h"
#include "localservice/core/Json.h"
#include "localservice/objectstore/ObjectRange.h"

namespace localservice {

namespace {
constexpr qint64 kReuseMarginSeconds = 300;
// Expired credentials are known this long, so that a request signed with
// one is told it expired rather than that it is unknown.
constexpr qint64 kExpiredKeptSeconds = 86400;
// The MD5 of an object's bytes, kept with them: the ETag a PUT answered.
constexpr const char* kMd5Note = "user.qel.md5";
// And its length: a file cut short (or grown) on the disk is not the object
// the ETag names.
constexpr const char* kSizeNote = "user.qel.size";
// Beside the keys (which all start with kKeyPrefix): bodies being received.
constexpr const char* kIncoming = ".incoming";
// How far a signature's start may lie ahead of this clock.
constexpr qint64 kClockSkewSeconds = 900;
// The longest name of one part of a key, in bytes (NAME_MAX).
constexpr qsizetype kMaxNameBytes = 255;
// What an object GET holds at once.
constexpr std::size_t kReadBytes = 64 * 1024;

qint64 now() { return QDateTime::currentSecsSinceEpoch(); }

// The storage answers in its own error form, not the roll API's envelope.
void storageError(httplib::Response& res, int status, const char* code, const QString& message) {
  res.status = status;
  const QString body = QStringLiteral("<?xml version='1.0' encoding='utf-8' ?>\n<Error><Code>%1</Code><Message>%2</Message></Error>")
                           .arg(QLatin1String(code), message.toHtmlEscaped());
  res.set_content(body.toStdString(), "application/xml");
}

bool keeps(char c, bool slash) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || (slash && c == '/');
}

QString percentEncode(const QString& text, bool slash) {
  static const char* hex = "0123456789ABCDEF";
  QString out;
  for (const char c : text.toUtf8()) {
    if (keeps(c, slash)) {
      out += QLatin1Char(c);
    } else {
      const auto b = static_cast<unsigned char>(c);
      out += QLatin1Char('%');
      out += QLatin1Char(hex[b >> 4]);
      out += QLatin1Char(hex[b & 15]);
    }
  }
  return out;
}

QString joinPairs(std::vector<std::pair<QString, QString>> pairs) {
  std::sort(pairs.begin(), pairs.end());
  QStringList parts;
  for (const auto& [name, value] : pairs) parts << percentEncode(name, false) + QLatin1Char('=') + percentEncode(value, false);
  return parts.join(QLatin1Char('&'));
}

// "start;end" of a signature, both whole seconds.
std::optional<std::pair<qint64, qint64>> timeRange(const QString& text) {
  const QStringList parts = text.split(QLatin1Char(';'));
  if (parts.size() != 2) return std::nullopt;
  bool ok1 = false, ok2 = false;
  const qint64 start = parts[0].toLongLong(&ok1);
  const qint64 end = parts[1].toLongLong(&ok2);
  if (!ok1 || !ok2 || start < 0 || end <= start) return std::nullopt;
  return std::pair{start, end};
}

bool sameText(const QByteArray& a, const QByteArray& b) {
  // Constant time: the comparison does not tell how much of a guess was right.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (qsizetype i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The object's MD5 in hexadecimal: the note kept with it, or, for an object
// whose file system keeps no notes, read from its bytes.
QByteArray md5Of(int fd) {
  const QByteArray kept = objectfiles::note(fd, kMd5Note);
  if (kept.size() == 32 && std::all_of(kept.begin(), kept.end(), [](char c) { return std::isxdigit(uchar(c)); }))
    return kept;
  QCryptographicHash md5(QCryptographicHash::Md5);
  std::vector<char> buffer(kReadBytes);
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {};
    if (n == 0) break;
    md5.addData(QByteArrayView(buffer.data(), qsizetype(n)));
    at += n;
  }
  const QByteArray hex = md5.result().toHex();
  objectfiles::setNote(fd, kMd5Note, hex);
  return hex;
}

// Every method but GET, HEAD and PUT, those the server does not route too.
void methodNotAllowed(httplib::Response& res) {
  storageError(res, 405, "MethodNotAllowed", QStringLiteral("the method is not allowed on objects"));
  res.set_header("Allow", "GET, HEAD, PUT");
}

const char* contentTypeFor(const QString& key) {
  const QString ext = QFileInfo(key).suffix().toLower();
  if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg")) return "image/jpeg";
  if (ext == QLatin1String("png")) return "image/png";
  if (ext == QLatin1String("webp")) return "image/webp";
  if (ext == QLatin1String("gif")) return "image/gif";
  if (ext == QLatin1String("tif") || ext == QLatin1String("tiff")) return "image/tiff";
  if (ext == QLatin1String("bmp")) return "image/bmp";
  if (ext == QLatin1String("heic")) return "image/heic";
  return "application/octet-stream";
}
}  // namespace

ObjectStore::ObjectStore() = default;
ObjectStore::~ObjectStore() = default;

bool ObjectStore::load(const ServiceContext& context, QString* error) {
  std::lock_guard lock(m_mutex);
  m_console = context.console ? context.console : [](const QString&) {};
  if (context.stateDir.isEmpty()) {
    m_scratch = std::make_unique<QTemporaryDir>();
    if (!m_scratch->isValid()) {
      if (error) *error = QStringLiteral("no temporary folder for objects");
      return false;
    }
    m_root = QDir(m_scratch->path()).absolutePath();
  } else {
    m_root = QDir(context.stateDir + QStringLiteral("/objects")).absolutePath();
  }
  if (!QDir().mkpath(m_root)) {
    if (error) *error = QStringLiteral("cannot create %1").arg(m_root);
    return false;
  }
  QFile::setPermissions(m_root, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  if (!context.stateDir.isEmpty()) m_credentialsPath = context.stateDir + QStringLiteral("/credentials.json");
  QJsonObject saved;
  if (!loadState(m_credentialsPath, &ObjectStore::checkCredentials, &saved, error)) return false;
  const QJsonObject issued = saved.value("credentials").toObject();
  for (auto it = issued.begin(); it != issued.end(); ++it) {
    const QJsonObject o = it.value().toObject();
    Credentials c;
    c.secretId = it.key();
    c.secretKey = o.value("secret_key").toString();
    c.tokenHash = o.value("token_hash").toString();
    c.expiresAt = o.value("expires_at").toInteger();
    c.rollId = o.value("roll_id").toString();
    c.userId = o.value("user_id").toInteger();
    m_credentials.insert({c.secretId, c});
  }
  m_rootFd = objectfiles::openRoot(m_root);
  // Bodies a stopped run was receiving are of no use.
  if (m_rootFd.valid()) objectfiles::removeTree(m_rootFd.get(), QLatin1String(kIncoming));
  if (m_rootFd.valid()) m_incomingFd = objectfiles::openFolder(m_rootFd.get(), {QLatin1String(kIncoming)}, true);
  if (!m_incomingFd.valid()) {
    if (error) *error = QStringLiteral("cannot use %1").arg(m_root);
    return false;
  }
  return true;
}

std::vector<BodyLimit> ObjectStore::bodyLimits() const {
  return {{std::string("/") + kKeyPrefix, std::size_t(kMaxObjectBytes)}};
}

void ObjectStore::registerRoutes(httplib::Server& server, const ServiceContext&) {
  using namespace httplib;
  const std::string pattern = std::string("/") + kKeyPrefix + "(.*)";
  server.Put(pattern, [this](const Request& q, Response& s, const ContentReader& body) { put(q, s, body); });
  server.Get(pattern, [this](const Request& q, Response& s) { get(q, s); });
  // The storage deletes nothing: a DELETE told 404 would read as done.
  const auto notOffered = [](const Request&, Response& s) { methodNotAllowed(s); };
  server.Delete(pattern, notOffered);
  server.Post(pattern, notOffered);
  server.Patch(pattern, notOffered);
  server.Options(pattern, notOffered);
  // The storage's client library begins a multipart upload by listing those
  // under way; an empty 404 it could only report as a number.
  server.Get("/", [](const Request& q, Response& s) {
    if (q.has_param("uploads"))
      storageError(s, 501, "NotImplemented", QStringLiteral("multipart uploads are not offered"));
    else
      s.status = 404;
  });
}

bool ObjectStore::refuseMethod(const httplib::Request& req, httplib::Response& res) const {
  if (!req.path.starts_with(std::string("/") + kKeyPrefix)) return false;
  if (req.method == "GET" || req.method == "HEAD" || req.method == "PUT") return false;
  methodNotAllowed(res);
  return true;
}

bool ObjectStore::wordRefusal(const std::string& path, httplib::Response& res) const {
  if (!path.starts_with(std::string("/") + kKeyPrefix)) return false;
  switch (res.status) {
    case 408:
      storageError(res, 408, "RequestTimeout", QStringLiteral("the request did not come in time"));
      return true;
    case 411:
      storageError(res, 411, "MissingContentLength", QStringLiteral("the body's length is not declared"));
      return true;
    case 413:
      storageError(res, 413, "EntityTooLarge", QStringLiteral("the body is larger than an object may be"));
      return true;
    case 405:
      methodNotAllowed(res);
      return true;
    case 500:
      storageError(res, 500, "InternalError", QString::fromStdString(res.reason));
      return true;
    case 429:
    case 503:
      storageError(res, res.status, "SlowDown", QStringLiteral("too busy, try again later"));
      return true;
    case 431:
      storageError(res, 431, "RequestHeaderSectionTooLarge", QStringLiteral("the request's head is too large"));
      return true;
    default:
      storageError(res, res.status, "InvalidArgument", QStringLiteral("the request's head is not valid"));
      return true;
  }
}

std::optional<ObjectStore::Credentials> ObjectStore::issue(const QString& rollId, qint64 userId) {
  std::lock_guard lock(m_mutex);
  const qint64 t = now();
  // Only credentials whose token is known (not just its hash) can be handed out again.
  for (const auto& [id, known] : m_credentials) {
    if (known.rollId == rollId && known.userId == userId && !known.token.isEmpty() &&
        known.expiresAt - t >= kReuseMarginSeconds) {
      Credentials c = known;
      c.fromCache = true;
      return c;
    }
  }
  Credentials c;
  c.secretId = QStringLiteral("AKID") + randomHex(16).toUpper();
  c.secretKey = randomHex(20);
  c.token = randomHex(32);
  c.tokenHash = tokenHash(c.token);
  c.expiresAt = t + m_credentialSeconds;
  c.rollId = rollId;
  c.userId = userId;
  m_credentials.insert({c.secretId, c});
  const bool saved = saveCredentials();
  if (!saved) m_credentials.erase(c.secretId);
  if (saved) return c;
  return std::nullopt;
}

QString ObjectStore::checkCredentials(const QJsonObject& state) {
  const QJsonValue all = state.value("credentials");
  if (all.isUndefined()) return {};
  if (!all.isObject()) return QStringLiteral("\"credentials\" is not an object");
  const QJsonObject o = all.toObject();
  for (auto it = o.begin(); it != o.end(); ++it) {
    const QJsonObject c = it.value().toObject();
    const auto why = [&](const char* what) { return QStringLiteral("\"credentials\".\"%1\": %2").arg(it.key(), QLatin1String(what)); };
    if (!it.value().isObject()) return why("not an object");
    for (const char* text : {"secret_key", "token_hash", "roll_id"})
      if (c.value(text).toString().isEmpty()) return why("a text is missing");
    if (!wholeNumber(c.value("expires_at"), 0, qint64(1) << 53)) return why("\"expires_at\" out of range");
    if (!wholeNumber(c.value("user_id"), 1, std::numeric_limits<int>::max())) return why("\"user_id\" out of range");
  }
  return {};
}

bool ObjectStore::saveCredentials() {
  const qint64 t = now();
  QJsonObject all;
  for (auto it = m_credentials.begin(); it != m_credentials.end();) {
    const Credentials& c = it->second;
    if (c.expiresAt + kExpiredKeptSeconds < t) {
      it = m_credentials.erase(it);
      continue;
    }
    all.insert(c.secretId, QJsonObject{{"secret_key", c.secretKey},
                                       {"token_hash", c.tokenHash},
                                       {"expires_at", c.expiresAt},
                                       {"roll_id", c.rollId},
                                       {"user_id", c.userId}});
    ++it;
  }
  QString why;
  if (writeState(m_credentialsPath, QJsonObject{{"credentials", all}}, &why)) return true;
  m_console(QStringLiteral("[objectstore] ❌ 无法保存上传凭证: ") + why);
  return false;
}

void ObjectStore::setCredentialSeconds(qint64 seconds) {
  std::lock_guard lock(m_mutex);
  m_credentialSeconds = seconds;
}

bool ObjectStore::hasObject(const QString& key) const {
  const auto normal = normalisedKey(key);
  if (!normal || *normal != key) return false;
  const objectfiles::Fd folder = folderOf(key, false);
  return folder.valid() && objectfiles::isObject(folder.get(), key.section(QLatin1Char('/'), -1));
}

bool ObjectStore::removeRoll(const QString& rollId) {
  const auto key = normalisedKey(QLatin1String(kKeyPrefix) + rollId + QStringLiteral("/x"));
  if (!key || QFileInfo(*key).path() != QLatin1String(kKeyPrefix) + rollId) return false;
  // Under the lock a PUT that was already let in finishes first, and none
  // signed with the roll's credentials gets in afterwards.
  std::lock_guard lock(m_mutex);
  const auto before = m_credentials.size();
  for (auto it = m_credentials.begin(); it != m_credentials.end();)
    it = it->second.rollId == rollId ? m_credentials.erase(it) : std::next(it);
  // Unsaved, they come back at the next start only to go again: the roll's
  // deletion is redone then.
  if (m_credentials.size() != before) saveCredentials();
  const objectfiles::Fd owner = objectfiles::openFolder(m_rootFd.get(), {QString::fromLatin1(kKeyPrefix).chopped(1)}, false);
  if (!owner.valid() && errno == ENOENT) return true;
  if (owner.valid() && objectfiles::removeTree(owner.get(), rollId)) return true;
  m_console(QStringLiteral("[objectstore] ❌ 无法删除 ROLL 的对象: ") + rollId);
  return false;
}

void ObjectStore::expireCredentials() {
  std::lock_guard lock(m_mutex);
  for (auto& [id, c] : m_credentials) c.expiresAt = std::min(c.expiresAt, now() - 1);
  saveCredentials();
}

bool ObjectStore::refuseFromHead(const httplib::Request& req, httplib::Response& res) {
  return req.path.starts_with(std::string("/") + kKeyPrefix) && !verify(req, res);
}

std::optional<QString> ObjectStore::normalisedKey(const QString& path) {
  if (path.size() > 1024) return std::nullopt;
  QStringList kept;
  for (const QString& segment : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    if (segment == QLatin1String(".") || segment == QLatin1String("..")) return std::nullopt;
    if (hasControlCharacters(segment) || segment.contains(QLatin1Char('\\'))) return std::nullopt;
    // A longer part is no name the file system takes (ENAMETOOLONG).
    if (QFile::encodeName(segment).size() > kMaxNameBytes) return std::nullopt;
    kept << segment;
  }
  const QString key = kept.join(QLatin1Char('/'));
  if (kept.size() < 2 || !(key + QLatin1Char('/')).startsWith(QLatin1String(kKeyPrefix))) return std::nullopt;
  return key;
}

QString ObjectStore::hmacSha1Hex(const QByteArray& message, const QByteArray& key) {
  return QString::fromLatin1(QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha1).toHex());
}

QString ObjectStore::sha1Hex(const QByteArray& text) {
  return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha1).toHex());
}

QString ObjectStore::encodePath(const QString& path) { return percentEncode(path, true); }
QString ObjectStore::encodeHeader(const QString& text) { return percentEncode(text, false); }

QString ObjectStore::signKey(const QString& secretKey, const QString& keyTime) {
  return hmacSha1Hex(keyTime.toUtf8(), secretKey.toUtf8());
}

QString ObjectStore::signature(const QString& method, const QString& path,
                               const std::vector<std::pair<QString, QString>>& params,
                               const std::vector<std::pair<QString, QString>>& headers, const QString& secretKey,
                               const QString& signTime, const QString& keyTime, SignedPath spelling) {
  const QString signedPath = spelling == SignedPath::encoded ? encodePath(path) : path;
  const QString formatString = method.toLower() + QLatin1Char('\n') + signedPath + QLatin1Char('\n') +
                               joinPairs(params) + QLatin1Char('\n') + joinPairs(headers) + QLatin1Char('\n');
  const QString stringToSign = QStringLiteral("sha1\n") + signTime + QLatin1Char('\n') +
                               sha1Hex(formatString.toUtf8()) + QLatin1Char('\n');
  // The key is the hexadecimal text of the sign key, not its raw bytes.
  return hmacSha1Hex(stringToSign.toUtf8(), signKey(secretKey, keyTime).toUtf8());
}

std::optional<QString> ObjectStore::verify(const httplib::Request& req, httplib::Response& res, QString* secretId) {
  // Bytes that are no UTF-8 would be read as U+FFFD, and name another key's object.
  const auto key = isUtf8(req.path) ? normalisedKey(QString::fromStdString(req.path)) : std::nullopt;
  if (!key) {
    storageError(res, 400, "InvalidURI", QStringLiteral("invalid object key"));
    return std::nullopt;
  }
  // One reading of the value, the one the signature is checked by, names
  // whose the request is: a field named twice could be read two ways.
  std::map<QString, QString> auth;
  for (const QString& field : QString::fromStdString(req.get_header_value("Authorization")).split(QLatin1Char('&'))) {
    const qsizetype eq = field.indexOf(QLatin1Char('='));
    if (eq > 0 && !auth.emplace(field.left(eq), field.mid(eq + 1)).second) {
      storageError(res, 400, "InvalidArgument", QStringLiteral("a field of the Authorization is named twice"));
      return std::nullopt;
    }
  }
  const auto denied = [&](const char* code, const QString& message) {
    storageError(res, 403, code, message);
    return std::nullopt;
  };
  if (auth[QStringLiteral("q-sign-algorithm")] != QLatin1String("sha1") || auth[QStringLiteral("q-signature")].isEmpty())
    return denied("AccessDenied", QStringLiteral("request is not signed"));

  Credentials cred;
  {
    std::lock_guard lock(m_mutex);
    const auto it = m_credentials.find(auth[QStringLiteral("q-ak")]);
    if (it == m_credentials.end()) return denied("InvalidAccessKeyId", QStringLiteral("unknown secret id"));
    cred = it->second;
  }
  const qint64 t = now();
  if (cred.expiresAt <= t) return denied("ExpiredToken", QStringLiteral("credentials expired"));
  const QString signTime = auth[QStringLiteral("q-sign-time")];
  const QString keyTime = auth[QStringLiteral("q-key-time")];
  for (const QString& range : {signTime, keyTime}) {
    const auto r = timeRange(range);
    if (!r || r->first > t + kClockSkewSeconds || r->second < t)
      return denied("RequestTimeTooSkewed", QStringLiteral("signature time is not now"));
  }
  if (!sameText(tokenHash(QString::fromStdString(req.get_header_value("x-cos-security-token"))).toLatin1(),
                cred.tokenHash.toLatin1()))
    return denied("InvalidToken", QStringLiteral("security token does not match"));
  if (!key->startsWith(QStringLiteral("%1%2/").arg(QLatin1String(kKeyPrefix), cred.rollId)))
    return denied("AccessDenied", QStringLiteral("credentials are for another roll"));

  // Any headers may be signed, each as it was sent (the server keeps some,
  // Range and Expect, from the library under another name). The storage's
  // client library adds the token after signing: it is checked above as sent.
  std::vector<std::pair<QString, QString>> headers;
  for (const QString& name : auth[QStringLiteral("q-header-list")].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
    const QString lower = name.toLower();
    const auto value = GuardedServer::sentHeader(req, lower.toStdString());
    if (!value) return denied("AccessDenied", QStringLiteral("signed header missing"));
    headers.emplace_back(lower, QString::fromStdString(*value));
  }
  std::vector<std::pair<QString, QString>> params;
  for (const QString& name : auth[QStringLiteral("q-url-param-list")].split(QLatin1Char(';'), Qt::SkipEmptyParts))
    params.emplace_back(name.toLower(), QString::fromStdString(req.get_param_value(name.toStdString())));

  // Either spelling of the path; both are computed and compared, so the time
  // taken tells nothing of which one came close.
  const QByteArray sent = auth[QStringLiteral("q-signature")].toLatin1();
  const QString method = QString::fromStdString(req.method), path = QString::fromStdString(req.path);
  bool holds = false;
  for (const SignedPath spelling : {SignedPath::encoded, SignedPath::asIs})
    holds |= sameText(signature(method, path, params, headers, cred.secretKey, signTime, keyTime, spelling).toLatin1(),
                      sent);
  if (!holds) return denied("SignatureDoesNotMatch", QStringLiteral("the signature does not match"));
  if (secretId) *secretId = cred.secretId;
  // Its body's room and turns are the signer's.
  GuardedServer::vouch("user:" + std::to_string(cred.userId));
  return key;
}

objectfiles::Fd ObjectStore::folderOf(const QString& key, bool create) const {
  QStringList parts = key.split(QLatin1Char('/'));
  parts.removeLast();
  return objectfiles::openFolder(m_rootFd.get(), parts, create);
}

void ObjectStore::put(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& body) {
  // Refused from the headers alone: the body is never read.
  QString secretId;
  const auto key = verify(req, res, &secretId);
  if (!key) return;
  qint64 length = 0;
  const std::string declared = req.get_header_value("Content-Length");
  const auto [end, ec] = std::from_chars(declared.data(), declared.data() + declared.size(), length);
  if (declared.empty() || ec != std::errc() || end != declared.data() + declared.size() || length < 0)
    return storageError(res, 411, "MissingContentLength", QStringLiteral("the body's length is not declared"));

  // The bytes go to disk as they arrive; only a read's worth is held.
  objectfiles::Incoming incoming(m_incomingFd.get());
  QCryptographicHash md5(QCryptographicHash::Md5);
  QString why;
  bool stored = incoming.open(&why);
  qint64 received = 0;
  const bool whole = stored && body([&](const char* data, std::size_t size) {
    received += qint64(size);
    if (received > length) return false;
    md5.addData(QByteArrayView(data, qsizetype(size)));
    stored = incoming.append(data, size, &why);
    return stored;
  });
  if (stored && (!whole || received != length))
    return storageError(res, 400, "IncompleteBody", QStringLiteral("the body ended early"));
  const QByteArray md5Hex = md5.result().toHex();
  // The ETag its GETs answer, kept with the bytes rather than read again from them.
  if (stored) {
    incoming.setNote(kMd5Note, md5Hex);
    incoming.setNote(kSizeNote, QByteArray::number(length));
  }
  // Checked to the last byte and synced before the rename: a short write
  // (full disk) fails here and the object stored before stays as it was.
  if (!stored || !incoming.finish(length, &why)) {
    m_console(QStringLiteral("[objectstore] ❌ 无法写入对象 %1: %2").arg(*key, why));
    return storageError(res, 500, "InternalError", QStringLiteral("cannot store the object"));
  }

  std::lock_guard lock(m_mutex);  // one rename at a time, never into a roll being removed
  // The roll may have been deleted since the signature was checked.
  if (m_credentials.find(secretId) == m_credentials.end())
    return storageError(res, 403, "InvalidAccessKeyId", QStringLiteral("unknown secret id"));
  const objectfiles::Fd folder = folderOf(*key, true);
  if (!folder.valid() || !incoming.commit(folder.get(), key->section(QLatin1Char('/'), -1), &why)) {
    const int err = errno;
    m_console(QStringLiteral("[objectstore] ❌ 无法写入对象 %1: %2").arg(*key, why.isEmpty() ? QString::fromLocal8Bit(std::strerror(err)) : why));
    if (err == EISDIR || err == ELOOP || err == ENOTDIR)
      return storageError(res, 409, "InvalidObjectState", QStringLiteral("key collides with an object"));
    return storageError(res, 500, "InternalError", QStringLiteral("cannot store the object"));
  }
  res.status = 200;
  res.set_header("ETag", "\"" + md5Hex.toStdString() + "\"");
}

void ObjectStore::get(const httplib::Request& req, httplib::Response& res) {
  const auto key = verify(req, res);
  if (!key) return;
  const objectfiles::Fd folder = folderOf(*key, false);
  objectfiles::Fd fd = folder.valid() ? objectfiles::openObject(folder.get(), key->section(QLatin1Char('/'), -1))
                                      : objectfiles::Fd();
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0)
    return storageError(res, 404, "NoSuchKey", QStringLiteral("the object does not exist"));
  // Sent from the file as the client takes it, without a worker: the
  // service holds no byte of it, however large the object and however slowly
  // it is read. The open file stays the object it was when a PUT replaces it
  // meanwhile.
  const auto size = std::size_t(st.st_size);
  // Objects stored before their length was noted, or on a file system that
  // keeps no notes, have none to check.
  if (const QByteArray kept = objectfiles::note(fd.get(), kSizeNote);
      !kept.isEmpty() && kept != QByteArray::number(qint64(st.st_size))) {
    m_console(QStringLiteral("[objectstore] ❌ 对象文件与存入时长度不符 %1: 磁盘上 %2 字节，存入时 %3 字节")
                  .arg(*key)
                  .arg(qint64(st.st_size))
                  .arg(QString::fromLatin1(kept)));
    return storageError(res, 500, "InternalError", QStringLiteral("the stored object is damaged on the server's disk"));
  }
  const QByteArray md5 = md5Of(fd.get());
  const std::string etag = md5.isEmpty() ? std::string() : "\"" + md5.toStdString() + "\"";
  const std::time_t modified = st.st_mtim.tv_sec;
  if (!etag.empty()) res.set_header("ETag", etag);
  // Never later than the answer's own Date.
  res.set_header("Last-Modified", httpdate::format(std::min(modified, std::time(nullptr))));
  res.set_header("Accept-Ranges", "bytes");
  // A resumed download whose first part was of another version gets the whole of this one.
  std::string rangeText = GuardedServer::rangeHeader(req);
  if (req.has_header("If-Range") && !ifRangeHolds(req.get_header_value("If-Range"), etag, modified)) rangeText.clear();
  const ObjectRange range = objectRangeOf(rangeText, size);
  if (range.kind == ObjectRange::unsatisfiable) {
    storageError(res, 416, "InvalidRange", QStringLiteral("the range is not satisfiable"));
    return res.set_header("Content-Range", "bytes */" + std::to_string(size));
  }
  res.status = range.kind == ObjectRange::part ? 206 : 200;
  if (size == 0) return res.set_content(std::string(), contentTypeFor(*key));
  const std::size_t start = range.kind == ObjectRange::part ? range.first : 0;
  const std::size_t sent = range.kind == ObjectRange::part ? range.last - range.first + 1 : size;
  if (range.kind == ObjectRange::part)
    res.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
                                        std::to_string(size));
  GuardedServer::answerFromFile(res, fd.release(), off_t(start), sent, contentTypeFor(*key));
}

}  // namespace localservice
