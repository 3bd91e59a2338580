/*
 * Turns index and summary values into JSON text and back. Writing is plain conversion, while the
 * readers are strict: a value of the wrong form gives nothing or an empty list, so callers need no
 * error path of their own.
 */
#include "analysis/vision/VisionJson.h"

#include <QJsonDocument>
#include <QRegularExpression>

#include "platform/AtomicWrite.h"
#include "platform/JsonInteger.h"

namespace VisionJson {

QString formatDate(const QDateTime& time) {
  return time.toUTC().toString(Qt::ISODateWithMs);
}

std::optional<QDateTime> parseDate(const QString& text) {
  static const QRegularExpression form(QStringLiteral(
      R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{1,9}(Z|[+-]\d{2}:?\d{2})$)"));
  // Checked before Qt parses, whose ISO reader also takes looser forms: "2025-03-01T08:30:15Z" has
  // no fraction and is refused here.
  if (!form.match(text).hasMatch()) return std::nullopt;
  const QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
  // The pattern checks digits only, so month 13 gets this far.
  if (!t.isValid()) return std::nullopt;
  return t;
}

QByteArray serialize(const QJsonObject& object) {
  // QJsonObject keeps its keys sorted; a "/" can only occur inside strings.
  QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Indented);
  bytes.replace("/", "\\/");
  return bytes;
}

bool writeAtomically(const QString& path, const QByteArray& bytes, QString* error) {
  return AtomicWrite::write(path, bytes, error);
}

QJsonArray stringArray(const QStringList& list) {
  QJsonArray a;
  for (const QString& s : list) a.append(s);
  return a;
}

QStringList strings(const QJsonValue& value) {
  if (!value.isArray()) return {};
  QStringList out;
  for (const QJsonValue& v : value.toArray()) {
    // One wrong element discards the strings already collected, never a partial list.
    if (!v.isString()) return {};
    out << v.toString();
  }
  return out;
}

std::optional<qint64> integer(const QJsonValue& value) {
  return JsonInteger::read(value, -JsonInteger::kExactInDouble, JsonInteger::kExactInDouble);
}

}  // namespace VisionJson
