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

#include "localservice/core/Json.h"
#include "platform/AtomicWrite.h"

namespace localservice {

namespace {
constexpr qint64 kReuseMarginSeconds = 300;
// How far a signature's start may lie ahead of this clock.
constexpr qint64 kClockSkewSeconds = 900;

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
  return true;
}

std::vector<BodyLimit> ObjectStore::bodyLimits() const {
  return {{std::string("/") + kKeyPrefix, std::size_t(kMaxObjectBytes)}};
}

void ObjectStore::registerRoutes(httplib::Server& server, const ServiceContext&) {
  using namespace httplib;
  const std::string pattern = std::string("/") + kKeyPrefix + "(.*)";
  server.Put(pattern, [this](const Request& q, Response& s) { put(q, s); });
  server.Get(pattern, [this](const Request& q, Response& s) { get(q, s); });
}

ObjectStore::Credentials ObjectStore::issue(const QString& rollId, qint64 userId) {
  std::lock_guard lock(m_mutex);
  const qint64 t = now();
  for (auto it = m_credentials.begin(); it != m_credentials.end();) {
    if (it->second.expiresAt <= t) {
      it = m_credentials.erase(it);
      continue;
    }
    if (it->second.rollId == rollId && it->second.userId == userId && it->second.expiresAt - t >= kReuseMarginSeconds) {
      Credentials c = it->second;
      c.fromCache = true;
      return c;
    }
    ++it;
  }
  Credentials c;
  c.secretId = QStringLiteral("AKID") + randomHex(16).toUpper();
  c.secretKey = randomHex(20);
  c.token = randomHex(32);
  c.expiresAt = t + m_credentialSeconds;
  c.rollId = rollId;
  c.userId = userId;
  m_credentials.insert({c.secretId, c});
  return c;
}

void ObjectStore::setCredentialSeconds(qint64 seconds) {
  std::lock_guard lock(m_mutex);
  m_credentialSeconds = seconds;
}

bool ObjectStore::hasObject(const QString& key) const {
  const auto normal = normalisedKey(key);
  if (!normal || *normal != key) return false;
  const QString path = fileFor(key);
  std::lock_guard lock(m_mutex);
  return !path.isEmpty() && QFileInfo(path).isFile();
}

bool ObjectStore::removeRoll(const QString& rollId) {
  const auto key = normalisedKey(QLatin1String(kKeyPrefix) + rollId + QStringLiteral("/x"));
  if (!key || QFileInfo(*key).path() != QLatin1String(kKeyPrefix) + rollId) return false;
  const QString folder = fileFor(QFileInfo(*key).path());
  // Under the lock a PUT that was already let in finishes first, and none
  // signed with the roll's credentials gets in afterwards.
  std::lock_guard lock(m_mutex);
  for (auto it = m_credentials.begin(); it != m_credentials.end();)
    it = it->second.rollId == rollId ? m_credentials.erase(it) : std::next(it);
  if (folder.isEmpty() || !QFileInfo::exists(folder)) return true;
  if (QDir(folder).removeRecursively()) return true;
  m_console(QStringLiteral("[objectstore] ❌ 无法删除 ROLL 的对象: ") + rollId);
  return false;
}

void ObjectStore::expireCredentials() {
  std::lock_guard lock(m_mutex);
  for (auto& [id, c] : m_credentials) c.expiresAt = std::min(c.expiresAt, now() - 1);
}

std::optional<QString> ObjectStore::normalisedKey(const QString& path) {
  if (path.size() > 1024) return std::nullopt;
  QStringList kept;
  for (const QString& segment : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    if (segment == QLatin1String(".") || segment == QLatin1String("..")) return std::nullopt;
    for (const QChar c : segment)
      if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == QLatin1Char('\\')) return std::nullopt;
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
                               const QString& signTime, const QString& keyTime) {
  const QString formatString = method.toLower() + QLatin1Char('\n') + encodePath(path) + QLatin1Char('\n') +
                               joinPairs(params) + QLatin1Char('\n') + joinPairs(headers) + QLatin1Char('\n');
  const QString stringToSign = QStringLiteral("sha1\n") + signTime + QLatin1Char('\n') +
                               sha1Hex(formatString.toUtf8()) + QLatin1Char('\n');
  // The key is the hexadecimal text of the sign key, not its raw bytes.
  return hmacSha1Hex(stringToSign.toUtf8(), signKey(secretKey, keyTime).toUtf8());
}

std::optional<QString> ObjectStore::verify(const httplib::Request& req, httplib::Response& res, QString* secretId) {
  const auto key = normalisedKey(QString::fromStdString(req.path));
  if (!key) {
    storageError(res, 400, "InvalidURI", QStringLiteral("invalid object key"));
    return std::nullopt;
  }
  std::map<QString, QString> auth;
  for (const QString& field : QString::fromStdString(req.get_header_value("Authorization")).split(QLatin1Char('&'))) {
    const qsizetype eq = field.indexOf(QLatin1Char('='));
    if (eq > 0) auth[field.left(eq)] = field.mid(eq + 1);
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
  if (QString::fromStdString(req.get_header_value("x-cos-security-token")) != cred.token)
    return denied("InvalidToken", QStringLiteral("security token does not match"));
  if (!key->startsWith(QStringLiteral("%1%2/").arg(QLatin1String(kKeyPrefix), cred.rollId)))
    return denied("AccessDenied", QStringLiteral("credentials are for another roll"));

  std::vector<std::pair<QString, QString>> headers;
  bool signsHost = false, signsToken = false;
  for (const QString& name : auth[QStringLiteral("q-header-list")].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
    const QString lower = name.toLower();
    if (!req.has_header(lower.toStdString())) return denied("AccessDenied", QStringLiteral("signed header missing"));
    signsHost |= lower == QLatin1String("host");
    signsToken |= lower == QLatin1String("x-cos-security-token");
    headers.emplace_back(lower, QString::fromStdString(req.get_header_value(lower.toStdString())));
  }
  if (!signsHost || !signsToken) return denied("AccessDenied", QStringLiteral("host and token must be signed"));
  std::vector<std::pair<QString, QString>> params;
  for (const QString& name : auth[QStringLiteral("q-url-param-list")].split(QLatin1Char(';'), Qt::SkipEmptyParts))
    params.emplace_back(name.toLower(), QString::fromStdString(req.get_param_value(name.toStdString())));

  const QString expected = signature(QString::fromStdString(req.method), QString::fromStdString(req.path), params,
                                     headers, cred.secretKey, signTime, keyTime);
  if (!sameText(expected.toLatin1(), auth[QStringLiteral("q-signature")].toLatin1()))
    return denied("SignatureDoesNotMatch", QStringLiteral("the signature does not match"));
  if (secretId) *secretId = cred.secretId;
  return key;
}

QString ObjectStore::fileFor(const QString& key) const {
  const QString path = QDir::cleanPath(m_root + QLatin1Char('/') + key);
  // normalisedKey already refuses "..": this keeps the rule in one more place.
  return path.startsWith(m_root + QLatin1Char('/')) ? path : QString();
}

void ObjectStore::put(const httplib::Request& req, httplib::Response& res) {
  QString secretId;
  const auto key = verify(req, res, &secretId);
  if (!key) return;
  const QString path = fileFor(*key);
  if (path.isEmpty()) return storageError(res, 400, "InvalidURI", QStringLiteral("invalid object key"));
  std::lock_guard lock(m_mutex);  // one writer at a time per store keeps rename order simple
  // The roll may have been deleted since the signature was checked.
  if (m_credentials.find(secretId) == m_credentials.end())
    return storageError(res, 403, "InvalidAccessKeyId", QStringLiteral("unknown secret id"));
  if (!QDir().mkpath(QFileInfo(path).path()))
    return storageError(res, 409, "InvalidObjectState", QStringLiteral("key collides with an object"));
  // Checked to the last byte and synced before the rename: a short write
  // (full disk) fails here and the object stored before stays as it was.
  QString why;
  if (!AtomicWrite::write(path, QByteArray::fromStdString(req.body), &why)) {
    const int err = errno;
    m_console(QStringLiteral("[objectstore] ❌ 无法写入对象 %1: %2").arg(*key, why));
    if (err == EISDIR || err == ELOOP)
      return storageError(res, 409, "InvalidObjectState", QStringLiteral("key collides with an object"));
    return storageError(res, 500, "InternalError", QStringLiteral("cannot store the object"));
  }
  const QByteArray md5 = QCryptographicHash::hash(QByteArray::fromStdString(req.body), QCryptographicHash::Md5).toHex();
  res.status = 200;
  res.set_header("ETag", "\"" + md5.toStdString() + "\"");
}

void ObjectStore::get(const httplib::Request& req, httplib::Response& res) {
  const auto key = verify(req, res);
  if (!key) return;
  const QString path = fileFor(*key);
  QFile file(path);
  if (path.isEmpty() || !QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
    return storageError(res, 404, "NoSuchKey", QStringLiteral("the object does not exist"));
  const QByteArray bytes = file.readAll();
  res.status = 200;
  res.set_content(bytes.toStdString(), contentTypeFor(*key));
}

}  // namespace localservice
