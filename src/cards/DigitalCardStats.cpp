/*
 * Converts card statistics to and from JSON and holds the typed field readers for that. fromJson
 * reads the required fields first and then the optional ones, which share one ok flag, so it
 * returns either a complete record or none.
 */
#include "cards/DigitalCardStats.h"

#include <QJsonValue>

#include "platform/JsonInteger.h"

namespace JsonFields {

// The limit lies just below the largest qint64, about 9.223e18, so both ends of the range fit the
// type.
std::optional<qint64> integer(const QJsonValue& v) {
  constexpr qint64 kLimit = 9'200'000'000'000'000'000;
  return JsonInteger::read(v, -kLimit, kLimit);
}

// ok is only ever cleared, never set, so the caller starts it as true and can check it once after
// several fields. Once it is cleared, later fields give none even if their own text is fine.
std::optional<QString> optionalText(const QJsonObject& o, const QString& key, bool& ok) {
  const QJsonValue v = o.value(key);
  if (v.isUndefined() || v.isNull()) return std::nullopt;
  if (!v.isString()) ok = false;
  return ok ? std::optional<QString>(v.toString()) : std::nullopt;
}

// Follows the same ok rule as optionalText.
std::optional<double> optionalNumber(const QJsonObject& o, const QString& key, bool& ok) {
  const QJsonValue v = o.value(key);
  if (v.isUndefined() || v.isNull()) return std::nullopt;
  if (!v.isDouble()) ok = false;
  return ok ? std::optional<double>(v.toDouble()) : std::nullopt;
}

}  // namespace JsonFields

QJsonObject DigitalCardStats::toJson() const {
  QJsonObject o;
  o.insert(QStringLiteral("cameraType"), cameraType);
  o.insert(QStringLiteral("jpgCount"), jpgCount);
  if (rawFormat) o.insert(QStringLiteral("rawFormat"), *rawFormat);
  o.insert(QStringLiteral("rawCount"), rawCount);
  if (videoFormat) o.insert(QStringLiteral("videoFormat"), *videoFormat);
  o.insert(QStringLiteral("videoCount"), videoCount);
  if (cameraMakeModel) o.insert(QStringLiteral("cameraMakeModel"), *cameraMakeModel);
  return o;
}

std::optional<DigitalCardStats> DigitalCardStats::fromJson(const QJsonObject& o) {
  const QJsonValue type = o.value(QStringLiteral("cameraType"));
  const auto jpg = JsonFields::integer(o.value(QStringLiteral("jpgCount")));
  const auto raw = JsonFields::integer(o.value(QStringLiteral("rawCount")));
  const auto video = JsonFields::integer(o.value(QStringLiteral("videoCount")));
  // The counts may be dereferenced below only because this line has ruled out a missing one.
  if (!type.isString() || !jpg || !raw || !video) return std::nullopt;
  bool ok = true;
  DigitalCardStats s;
  s.cameraType = type.toString();
  s.jpgCount = *jpg;
  s.rawCount = *raw;
  s.videoCount = *video;
  s.rawFormat = JsonFields::optionalText(o, QStringLiteral("rawFormat"), ok);
  s.videoFormat = JsonFields::optionalText(o, QStringLiteral("videoFormat"), ok);
  s.cameraMakeModel = JsonFields::optionalText(o, QStringLiteral("cameraMakeModel"), ok);
  // A rawFormat of 5, for example, rejects the whole record instead of passing as absent.
  if (!ok) return std::nullopt;
  return s;
}
