#include "localservice/core/Json.h"

#include <httplib.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocale>
#include <QRandomGenerator>
#include <algorithm>
#include <cmath>

#include "platform/AtomicWrite.h"

namespace localservice {

std::optional<QJsonObject> jsonBody(const httplib::Request& req) {
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(req.body), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  return doc.object();
}

void reply(httplib::Response& res, int status, const QJsonObject& body) {
  res.status = status;
  res.set_content(QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(), "application/json");
}

void refuse(httplib::Response& res, int status, const QString& message) {
  reply(res, status, {{"success", false}, {"message", message}, {"error", message}});
}

void refuseUnsaved(httplib::Response& res) { refuse(res, 500, QStringLiteral("服务器无法保存数据，请稍后再试")); }

bool hasControlCharacters(const QString& text, bool lineBreaks) {
  return std::any_of(text.begin(), text.end(), [lineBreaks](QChar c) {
    const char16_t u = c.unicode();
    if (lineBreaks && (u == '\t' || u == '\n' || u == '\r')) return false;
    return u < 0x20 || (u >= 0x7f && u <= 0x9f) || (u >= 0x202a && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069);
  });
}

bool hasLineSeparatorsOrInvisibleMarks(const QString& text) {
  return std::any_of(text.begin(), text.end(), [](QChar c) {
    const char16_t u = c.unicode();
    return u == 0x2028 || u == 0x2029 || u == 0x200b || u == 0x200e || u == 0x200f || u == 0x061c || u == 0xfeff;
  });
}

void refuseControlCharacters(httplib::Response& res, const QString& field) {
  refuse(res, 400, QStringLiteral("%1不能包含控制字符或文字方向控制符").arg(field));
}

std::string bearerToken(const httplib::Request& req) {
  const std::string value = req.get_header_value("Authorization");
  const std::string prefix = "Bearer ";
  return value.starts_with(prefix) ? value.substr(prefix.size()) : std::string();
}

QString randomHex(int bytes) {
  QByteArray data(bytes, Qt::Uninitialized);
  QRandomGenerator::system()->generate(data.begin(), data.end());
  return QString::fromLatin1(data.toHex());
}

QString randomDigits(int count) {
  QString s;
  for (int i = 0; i < count; ++i) s += QChar('0' + QRandomGenerator::system()->bounded(10));
  return s;
}

QString tokenHash(const QString& token) {
  return QString::fromLatin1(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString localTimeText(qint64 secs) {
  return QLocale::c().toString(QDateTime::fromSecsSinceEpoch(secs), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

std::optional<qint64> wholeNumber(const QJsonValue& value, qint64 min, qint64 max) {
  if (!value.isDouble()) return std::nullopt;
  const double d = value.toDouble();
  // Beyond 2^53 a double no longer holds every whole number.
  if (!std::isfinite(d) || std::floor(d) != d || std::abs(d) > 9007199254740992.0) return std::nullopt;
  const qint64 n = qint64(d);
  if (n < min || n > max) return std::nullopt;
  return n;
}

bool loadState(const QString& path, const std::function<QString(const QJsonObject&)>& check, QJsonObject* state,
               QString* error) {
  *state = {};
  if (path.isEmpty() || !QFileInfo::exists(path)) return true;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    *error = QStringLiteral("cannot read %1: %2").arg(path, f.errorString());
    return false;
  }
  const QByteArray bytes = f.readAll();
  f.close();
  QJsonParseError parse;
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parse);
  QString why;
  if (parse.error != QJsonParseError::NoError)
    why = parse.errorString();
  else if (!doc.isObject())
    why = QStringLiteral("not a JSON object");
  else
    why = check ? check(doc.object()) : QString();
  if (why.isEmpty()) {
    *state = doc.object();
    return true;
  }
  // Kept aside under a name of its own; QFile::rename never replaces a file.
  const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  QString aside = path + QStringLiteral(".damaged-") + stamp;
  for (int n = 2; QFileInfo::exists(aside) && n < 100; ++n)
    aside = path + QStringLiteral(".damaged-%1-%2").arg(stamp).arg(n);
  if (QFile::rename(path, aside))
    *error = QStringLiteral("%1 is damaged (%2); kept as %3").arg(path, why, aside);
  else
    *error = QStringLiteral("%1 is damaged (%2) and could not be renamed; it was left as it is").arg(path, why);
  return false;
}

bool writeState(const QString& path, const QJsonObject& state, QString* error) {
  if (path.isEmpty()) return true;
  QDir().mkpath(QFileInfo(path).absolutePath());
  AtomicWrite::Options options;
  options.newFileMode = 0600;
  options.forceMode = true;
  return AtomicWrite::write(path, QJsonDocument(state).toJson(QJsonDocument::Indented), error, options);
}

}  // namespace localservice
