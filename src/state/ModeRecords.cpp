/*
 * Converts colour labels between the enum, raw text, tag names and JSON, and reads the
 * professional style from its number. Encoding a map nests one toJson object under each path.
 * Decoding runs each entry through fromJson and colorFromRaw and stops at the first bad one, so a
 * caller gets the whole map or none.
 */
#include "state/ModeRecords.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <array>
#include <cmath>

#include "core/TagColor.h"

namespace {
// Both arrays are indexed by the enum's value and must keep its order: Color::orange is 2, which
// picks "orange" here and "橙色" below.
const std::array<const char*, 6> kRaw = {"red", "yellow", "orange", "green", "blue", "purple"};
const std::array<const char*, 6> kTags = {"红色", "黄色", "橙色", "绿色", "蓝色", "紫色"};
}  // namespace

QString ImageAnnotation::rawValue(Color c) { return QString::fromLatin1(kRaw[size_t(c)]); }

std::optional<ImageAnnotation::Color> ImageAnnotation::colorFromRaw(const QString& raw) {
  for (size_t i = 0; i < kRaw.size(); ++i)
    if (raw == QLatin1String(kRaw[i])) return Color(i);
  return std::nullopt;
}

QList<ImageAnnotation::Color> ImageAnnotation::allColors() {
  return {Color::red, Color::yellow, Color::orange, Color::green, Color::blue, Color::purple};
}

QString ImageAnnotation::tagName(Color c) { return QString::fromUtf8(kTags[size_t(c)]); }

std::optional<ImageAnnotation::Color> ImageAnnotation::colorOfTag(const QString& tag) {
  // Only a key that is also in kRaw counts as a colour; others give none.
  return colorFromRaw(labelColourKey(tag));
}

QString ImageAnnotation::shortName(Color c) { return tagName(c).left(1); }

QJsonObject ImageAnnotation::toJson() const {
  return QJsonObject{{QStringLiteral("color"), rawValue(color)},
                     {QStringLiteral("timestamp"), toReferenceSeconds(timestamp)}};
}

std::optional<ImageAnnotation> ImageAnnotation::fromJson(const QJsonObject& obj) {
  const QJsonValue c = obj.value(QStringLiteral("color"));
  const QJsonValue t = obj.value(QStringLiteral("timestamp"));
  if (!c.isString() || !t.isDouble()) return std::nullopt;
  const auto color = colorFromRaw(c.toString());
  if (!color) return std::nullopt;
  const QDateTime when = fromReferenceSeconds(t.toDouble());
  if (!when.isValid()) return std::nullopt;  // out of range is damage
  return ImageAnnotation{*color, when};
}

QByteArray ImageAnnotation::encodeMap(const QMap<QString, ImageAnnotation>& annotations) {
  QJsonObject obj;
  for (auto it = annotations.cbegin(); it != annotations.cend(); ++it) obj.insert(it.key(), it.value().toJson());
  return QJsonDocument(obj).toJson(QJsonDocument::Compact);
}

std::optional<QMap<QString, ImageAnnotation>> ImageAnnotation::decodeMap(const QByteArray& data) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
  // Empty data does not parse and gives none, while "{}" gives an empty map.
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  QMap<QString, ImageAnnotation> out;
  const QJsonObject obj = doc.object();
  for (auto it = obj.constBegin(); it != obj.constEnd(); ++it) {
    if (!it.value().isObject()) return std::nullopt;
    const auto a = fromJson(it.value().toObject());
    if (!a) return std::nullopt;
    out.insert(it.key(), *a);
  }
  return out;
}

std::optional<ProfessionalModeStyle> professionalModeStyleFromRaw(qlonglong raw) {
  if (raw == 1) return ProfessionalModeStyle::style1;
  if (raw == 2) return ProfessionalModeStyle::style2;
  return std::nullopt;
}
