#pragma once
#include <QJsonObject>
#include <QString>
#include <optional>

// A recognised camera card's picture statistics, as shown on its tile and
// stored with a remembered disk. JSON keys are the field names; an absent
// optional is left out, never null.
struct DigitalCardStats {
  QString cameraType;  // "Canon R" or "Canon IXUS"
  qint64 jpgCount = 0;
  std::optional<QString> rawFormat;
  qint64 rawCount = 0;
  std::optional<QString> videoFormat;
  qint64 videoCount = 0;
  std::optional<QString> cameraMakeModel;  // EXIF model of a sample picture

  bool operator==(const DigitalCardStats&) const = default;

  QJsonObject toJson() const;
  // None when a required key is missing or a value has the wrong type.
  static std::optional<DigitalCardStats> fromJson(const QJsonObject& object);
};

// Helpers shared by the stored records: JSON values of an exact type.
namespace JsonFields {
// A JSON number with no fraction within ±9.2e18.
std::optional<qint64> integer(const QJsonValue& v);
// Optional fields: absent and null give {} with ok; another type clears ok.
std::optional<QString> optionalText(const QJsonObject& o, const QString& key, bool& ok);
std::optional<double> optionalNumber(const QJsonObject& o, const QString& key, bool& ok);
}  // namespace JsonFields
