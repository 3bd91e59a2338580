/*
 * Computes the Authorization value for COS requests from temporary STS credentials with HMAC-SHA1.
 * The PUT and the GET entry point each collect the headers to be signed, hand them to sign with
 * the current time and return the finished string. A request must then carry the same path and
 * header values, because the signature covers them. Both can also log the intermediate steps for
 * comparison; this is switched by a user default and limited by two counters shared across the
 * process.
 */
#include "roll/client/CosSigner.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QMessageAuthenticationCode>
#include <QStringList>
#include <algorithm>
#include <atomic>

#include "core/FeatureLogManager.h"
#include "core/SettingsKeys.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

namespace {
std::atomic<int> g_putDumps{0};
std::atomic<int> g_getDumps{0};

// Off unless the user default says on: the dump shows signing material.
bool dumpEnabled() {
  const QString key = QLatin1String(SettingsKeys::featureLogPrefix) + QLatin1String(CosSigner::kSignDumpFeature);
  const UserDefaults& defaults = FeatureLogManager::shared().userDefaults();
  // An absent key counts as off here without relying on what boolValue returns for it.
  return defaults.contains(key) && defaults.boolValue(key);
}

// Test-and-increment in one step so concurrent signers print at most `limit` dumps.
bool takeDumpSlot(std::atomic<int>& counter, int limit, int* slot) {
  // A failed exchange loads the current value into seen, so the limit is tested again with fresh
  // data. With limit 2 the callers get slots 0 and 1, then false, and the counter stays at 2.
  int seen = counter.load();
  while (seen < limit) {
    if (counter.compare_exchange_weak(seen, seen + 1)) {
      *slot = seen;
      return true;
    }
  }
  return false;
}

// Makes line breaks visible and keeps a string of several lines on one log line.
QString flat(QString text) { return text.replace(QLatin1Char('\n'), QStringLiteral("\\n")); }

// The dots are added even when the text is shorter than n.
QString cut(const QString& text, int n) { return text.left(n) + QStringLiteral("..."); }

// The token shows in the header string (encoded) and the format string; the
// dump replaces it with its masked form.
QString scrub(QString text, const STSToken& sts) {
  // QString::replace with an empty search text would insert the mask around every character.
  if (!sts.token.isEmpty()) {
    // Both forms are needed: a token with "/" or "+" looks different once encoded, so replacing
    // the raw form alone would leave the encoded one in the text.
    text.replace(CosSigner::encodeCOSHeader(sts.token), CosSigner::masked(sts.token));
    text.replace(sts.token, CosSigner::masked(sts.token));
  }
  return text;
}

QString maskedAuthorization(const CosSigner::Signature& s, const STSToken& sts) {
  QString text = s.authorization;
  // The q-ak= prefix ties the replacement to that one field, so the same characters elsewhere stay
  // as they are.
  if (!sts.secretId.isEmpty()) text.replace(QStringLiteral("q-ak=") + sts.secretId, QStringLiteral("q-ak=") + CosSigner::masked(sts.secretId));
  text.replace(QStringLiteral("q-signature=") + s.signature, QStringLiteral("q-signature=") + CosSigner::masked(s.signature));
  return text;
}

QString headersDescription(const std::vector<std::pair<QString, QString>>& headers, const STSToken& sts) {
  QStringList pairs;
  for (const auto& [name, value] : headers) {
    // Compares the exact lower-case name that putHeaders and getHeaders use; a token under another
    // spelling would be printed in full.
    const QString shown = name == QLatin1String("x-cos-security-token") ? CosSigner::masked(value) : value;
    pairs << QLatin1Char('"') + name + QStringLiteral("\": \"") + shown + QLatin1Char('"');
  }
  return QLatin1Char('[') + pairs.join(QStringLiteral(", ")) + QLatin1Char(']');
}

void dumpCommon(const CosSigner::Signature& s, const std::vector<std::pair<QString, QString>>& headers,
                const STSToken& sts, bool withPrefix200) {
  Log::line(QStringLiteral("   Headers: ") + headersDescription(headers, sts));
  Log::line(QStringLiteral("   Header List: ") + s.headerList);
  const QString headerString = scrub(s.headerString, sts);
  Log::line(QStringLiteral("   Header Format (完整): ") + headerString);
  if (withPrefix200) Log::line(QStringLiteral("   Header Format (前200字符): ") + cut(headerString, 200));
  Log::line(QStringLiteral("   FormatString (完整，换行符显示为 \\n):"));
  Log::line(QStringLiteral("   ") + flat(scrub(s.formatString, sts)));
  // Hashes the real format string, not the scrubbed one, so the value equals the hash inside
  // StringToSign and the two can be compared.
  Log::line(QStringLiteral("   FormatString SHA1: ") + CosSigner::sha1Hex(s.formatString));
  Log::line(QStringLiteral("   StringToSign (完整，换行符显示为 \\n):"));
  Log::line(QStringLiteral("   ") + flat(s.stringToSign));
  Log::line(QStringLiteral("   Signature: ") + CosSigner::masked(s.signature));
}

void dumpPut(const QString& methodText, const CosSigner::Signature& s,
             const std::vector<std::pair<QString, QString>>& headers, const STSToken& sts) {
  Log::line(QStringLiteral("🔍 [COS签名调试] PUT 请求签名计算（用于对比）:"));
  Log::line(QStringLiteral("   HTTP Method: ") + methodText);
  Log::line(QStringLiteral("   Path: ") + s.path);
  Log::line(QStringLiteral("   Encoded Path: ") + s.encodedPath);
  dumpCommon(s, headers, sts, false);
}

// Adds to the common part a check of each header, which shows whether percent-encoding changed its
// value. With last set it ends by saying that no more dumps follow.
void dumpGet(const CosSigner::Signature& s, const QString& host,
             const std::vector<std::pair<QString, QString>>& headers, const STSToken& sts, bool last) {
  Log::line(QStringLiteral("🔍 [COS签名调试] GET 请求签名计算:"));
  Log::line(QStringLiteral("   HTTP Method: get"));
  Log::line(QStringLiteral("   Path: ") + s.path);
  Log::line(QStringLiteral("   Encoded Path: ") + s.encodedPath);
  Log::line(QStringLiteral("   Host: ") + host);
  dumpCommon(s, headers, sts, true);
  Log::line(QStringLiteral("   🔍 Header 编码检查:"));
  for (const auto& [name, value] : headers) {
    const bool secret = name == QLatin1String("x-cos-security-token");
    const QString encoded = CosSigner::encodeCOSHeader(value);
    Log::line(QStringLiteral("     ") + name + QStringLiteral(" -> ") + CosSigner::encodeCOSHeader(name));
    Log::line(QStringLiteral("     原始值: ") + (secret ? CosSigner::masked(value) : cut(value, 100)));
    Log::line(QStringLiteral("     编码值: ") + (secret ? CosSigner::masked(encoded) : cut(encoded, 100)));
    Log::line(encoded == value ? QStringLiteral("     ✅ Header 值未编码（token 通常不需要编码）")
                               : QStringLiteral("     ⚠️ Header 值被编码了（这是正常的，某些字符需要编码）"));
  }
  Log::line(QStringLiteral("   🔍 完整 Authorization Header:"));
  // Masks before cutting: a signature cut short at 200 characters would no longer match the search
  // text and would stay readable.
  Log::line(QStringLiteral("     ") + cut(maskedAuthorization(s, sts), 200));
  if (last) Log::line(QStringLiteral("   ⚠️ 后续签名调试日志将不再打印"));
}

qint64 nowSecs() {
  // Truncated toward zero; the epoch is long past, so this is the floor.
  return QDateTime::currentMSecsSinceEpoch() / 1000;
}
}  // namespace

QString CosSigner::bucketHost(const QString& bucket, const QString& region, const QString& domain) {
  return bucket + QStringLiteral(".cos.") + region + QLatin1Char('.') + domain;
}

// Returns 40 lower-case hex digits. The key is taken as UTF-8 text, which lets sign pass the hex
// SignKey straight back in.
QString CosSigner::hmacSHA1Hex(const QString& message, const QString& key) {
  return QString::fromLatin1(
      QMessageAuthenticationCode::hash(message.toUtf8(), key.toUtf8(), QCryptographicHash::Sha1).toHex());
}

QString CosSigner::sha1Hex(const QString& text) {
  return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex());
}

// Works on UTF-8 bytes, so "/a b/é" becomes "/a%20b/%C3%A9".
QString CosSigner::encodeCOSPath(const QString& path) {
  // Qt keeps the unreserved set and writes upper-case hex; "/" is kept too.
  return QString::fromLatin1(path.toUtf8().toPercentEncoding(QByteArrayLiteral("/")));
}

// Unlike in a path, "/" is encoded too: "image/jpeg" becomes "image%2Fjpeg".
QString CosSigner::encodeCOSHeader(const QString& text) {
  return QString::fromLatin1(text.toUtf8().toPercentEncoding());
}

// Tells only the length, which is enough to spot an empty or truncated value in the log.
QString CosSigner::masked(const QString& secret) {
  return QStringLiteral("<masked, %1 chars>").arg(secret.size());
}

// Reads no clock and no member, so equal arguments give an equal signature. Method and header
// names are used as they come and must already be lower case. The work runs in a chain: key time,
// SignKey, format string, string to sign, signature; a change of one byte in an early step changes
// the result.
CosSigner::Signature CosSigner::sign(const QString& methodText, const QString& objectPath,
                                     const std::vector<std::pair<QString, QString>>& headers, const STSToken& sts,
                                     qint64 startSecs) {
  Signature s;
  // Valid for one hour: start 1000 gives "1000;4600".
  s.keyTime = QString::number(startSecs) + QLatin1Char(';') + QString::number(startSecs + 3600);
  // The secret key is used only here. What signs the request is this derived key, which is bound
  // to the time window.
  s.signKey = hmacSHA1Hex(s.keyTime, sts.secretKey);
  // "a/b.jpg" and "/a/b.jpg" therefore sign alike.
  s.path = objectPath.startsWith(QLatin1Char('/')) ? objectPath : QLatin1Char('/') + objectPath;
  s.encodedPath = encodeCOSPath(s.path);

  // Sorts a copy, so the caller's order is kept. Header string and header list are both filled
  // from it in one loop and so name the headers in the same order.
  auto sorted = headers;
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  QStringList pairs;
  QStringList names;
  for (const auto& [name, value] : sorted) {
    pairs << encodeCOSHeader(name) + QLatin1Char('=') + encodeCOSHeader(value);
    names << name;
  }
  s.headerString = pairs.join(QLatin1Char('&'));
  s.headerList = names.join(QLatin1Char(';'));

  // Four lines, each ended by a line break: method, path, query parameters, headers. The double
  // break closes the path and leaves the parameter line empty, in step with the empty
  // q-url-param-list below.
  s.formatString = methodText + QLatin1Char('\n') + s.encodedPath + QStringLiteral("\n\n") + s.headerString +
                   QLatin1Char('\n');
  // The final line break is part of the signed text; without it the signature would differ.
  s.stringToSign = QStringLiteral("sha1\n") + s.keyTime + QLatin1Char('\n') + sha1Hex(s.formatString) +
                   QLatin1Char('\n');
  // The key is the hex text of SignKey, not its raw bytes: the scheme says so.
  s.signature = hmacSHA1Hex(s.stringToSign, s.signKey);
  // Signing time and key time are the same window here. The header list tells the server which
  // headers to include when it recomputes the signature.
  s.authorization = QStringLiteral("q-sign-algorithm=sha1&q-ak=") + sts.secretId + QStringLiteral("&q-sign-time=") +
                    s.keyTime + QStringLiteral("&q-key-time=") + s.keyTime + QStringLiteral("&q-header-list=") +
                    s.headerList + QStringLiteral("&q-url-param-list=&q-signature=") + s.signature;
  return s;
}

// The content type is signed as well, so the upload has to send exactly this text.
std::vector<std::pair<QString, QString>> CosSigner::putHeaders(const QString& contentType, const STSToken& sts) const {
  return {{QStringLiteral("content-type"), contentType},
          {QStringLiteral("host"), m_host},
          {QStringLiteral("x-cos-security-token"), sts.token}};
}

std::vector<std::pair<QString, QString>> CosSigner::getHeaders(const STSToken& sts) const {
  return {{QStringLiteral("host"), m_host}, {QStringLiteral("x-cos-security-token"), sts.token}};
}

QString CosSigner::makeCOSAuthorization(const QString& method, const QString& objectPath, const QString& contentType,
                                        const STSToken& sts) const {
  // sign puts the method into the format string unchanged, so "PUT" is lowered first.
  const QString methodText = method.toLower();
  const auto headers = putHeaders(contentType, sts);
  const Signature s = sign(methodText, objectPath, headers, sts, nowSecs());
  int slot = 0;
  // The switch is tested first, so signing with the dump off uses up no slot. One PUT dump is
  // printed per process.
  if (dumpEnabled() && takeDumpSlot(g_putDumps, 1, &slot)) dumpPut(methodText, s, headers, sts);
  return s.authorization;
}

// Returns a full signature for a GET whether or not a dump is printed.
QString CosSigner::signCOSRequestDebugGET(const QString& objectPath, const STSToken& sts) const {
  const auto headers = getHeaders(sts);
  const Signature s = sign(QStringLiteral("get"), objectPath, headers, sts, nowSecs());
  int slot = 0;
  // Slot 1 is the second of two dumps, so it carries the closing notice.
  if (dumpEnabled() && takeDumpSlot(g_getDumps, 2, &slot)) dumpGet(s, m_host, headers, sts, slot == 1);
  return s.authorization;
}

// Lets a test see dumps again in the same process. The two stores are separate, so a signer
// running meanwhile may find only one counter reset.
void CosSigner::resetDumpCountersForTesting() {
  g_putDumps = 0;
  g_getDumps = 0;
}
