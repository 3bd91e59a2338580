/*
 * Turns remembered disks into the stored JSON array and back. Writing is all or nothing: encode()
 * runs toJson() on one disk after another and returns empty bytes as soon as one refuses. Reading
 * is strict within an entry and lenient between entries: fromJson() gives up an entry that lacks a
 * required field or holds an impossible date, and decode() counts it and goes on. Both directions
 * spell out the same keys, so a key changed in toJson() must change in fromJson() too.
 */
#include "cards/RememberedDisk.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>

#include "platform/ReferenceDate.h"

namespace {

void putText(QJsonObject& o, const char* key, const std::optional<QString>& v) {
  if (v) o.insert(QLatin1String(key), *v);
}
// JSON has no NaN or infinity, and Qt would write null in their place, so such a value is reported
// instead. An absent value is no failure: its key is left out and the result is true.
bool putNumber(QJsonObject& o, const char* key, const std::optional<double>& v) {
  if (!v) return true;
  if (!std::isfinite(*v)) return false;
  o.insert(QLatin1String(key), *v);
  return true;
}

}  // namespace

bool RememberedDisk::toJson(QJsonObject& o) const {
  o = QJsonObject();
  o.insert(QStringLiteral("id"), id);
  o.insert(QStringLiteral("name"), name);
  o.insert(QStringLiteral("lastKnownMountPath"), lastKnownMountPath);
  o.insert(QStringLiteral("rememberedAt"), ReferenceDate::toSeconds(rememberedAt));
  if (lastEjectedAt) o.insert(QStringLiteral("lastEjectedAt"), ReferenceDate::toSeconds(*lastEjectedAt));
  o.insert(QStringLiteral("format"), format);
  o.insert(QStringLiteral("totalCapacity"), totalCapacity);
  o.insert(QStringLiteral("availableCapacity"), availableCapacity);
  putText(o, "vendor", vendor);
  putText(o, "model", model);
  putText(o, "connectionType", connectionType);
  putText(o, "cardType", cardType);
  bool ok = putNumber(o, "readSpeed", readSpeed);
  // The call stands before "&& ok" so that it runs even after an earlier speed failed; the other
  // way round, the remaining speeds would be skipped.
  ok = putNumber(o, "writeSpeed", writeSpeed) && ok;
  ok = putNumber(o, "cardReadSpeed", cardReadSpeed) && ok;
  ok = putNumber(o, "cardWriteSpeed", cardWriteSpeed) && ok;
  putText(o, "cameraType", cameraType);
  if (cardStats) o.insert(QStringLiteral("cardStats"), cardStats->toJson());
  return ok;
}

std::optional<RememberedDisk> RememberedDisk::fromJson(const QJsonObject& o) {
  auto text = [&](const char* key) -> std::optional<QString> {
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
  };
  const auto id = text("id"), name = text("name"), mountPath = text("lastKnownMountPath"), format = text("format");
  const QJsonValue remembered = o.value(QStringLiteral("rememberedAt"));
  const auto total = JsonFields::integer(o.value(QStringLiteral("totalCapacity")));
  const auto available = JsonFields::integer(o.value(QStringLiteral("availableCapacity")));
  // Presence counts here, not content: a name of "" or a capacity of 0 passes, while a missing key
  // or a wrong type drops the entry.
  if (!id || !name || !mountPath || !format || !remembered.isDouble() || !total || !available) return std::nullopt;

  bool ok = true;
  RememberedDisk d;
  d.id = *id;
  d.name = *name;
  d.lastKnownMountPath = *mountPath;
  d.rememberedAt = ReferenceDate::fromSeconds(remembered.toDouble());
  if (!d.rememberedAt.isValid()) return std::nullopt;  // out of range: damage, not a date
  if (const auto ejected = JsonFields::optionalNumber(o, QStringLiteral("lastEjectedAt"), ok)) {
    d.lastEjectedAt = ReferenceDate::fromSeconds(*ejected);
    if (!d.lastEjectedAt->isValid()) return std::nullopt;
  }
  d.format = *format;
  d.totalCapacity = *total;
  d.availableCapacity = *available;
  d.vendor = JsonFields::optionalText(o, QStringLiteral("vendor"), ok);
  d.model = JsonFields::optionalText(o, QStringLiteral("model"), ok);
  d.connectionType = JsonFields::optionalText(o, QStringLiteral("connectionType"), ok);
  d.cardType = JsonFields::optionalText(o, QStringLiteral("cardType"), ok);
  d.readSpeed = JsonFields::optionalNumber(o, QStringLiteral("readSpeed"), ok);
  d.writeSpeed = JsonFields::optionalNumber(o, QStringLiteral("writeSpeed"), ok);
  d.cardReadSpeed = JsonFields::optionalNumber(o, QStringLiteral("cardReadSpeed"), ok);
  d.cardWriteSpeed = JsonFields::optionalNumber(o, QStringLiteral("cardWriteSpeed"), ok);
  d.cameraType = JsonFields::optionalText(o, QStringLiteral("cameraType"), ok);
  const QJsonValue stats = o.value(QStringLiteral("cardStats"));
  // Absent and null both mean no statistics. An object that cannot be read, or another type such
  // as "cardStats": 5, rejects the whole disk and not just its statistics.
  if (stats.isObject()) {
    d.cardStats = DigitalCardStats::fromJson(stats.toObject());
    if (!d.cardStats) ok = false;
  } else if (!stats.isUndefined() && !stats.isNull()) {
    ok = false;
  }
  if (!ok) return std::nullopt;
  return d;
}

namespace RememberedDiskCoding {

QByteArray encode(const QList<RememberedDisk>& disks) {
  QJsonArray array;
  for (const RememberedDisk& d : disks) {
    QJsonObject o;
    // One infinite speed empties the whole result. An empty list still gives "[]", so empty bytes
    // stand for failure alone.
    if (!d.toJson(o)) return {};
    array.append(o);
  }
  return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

Decoded decode(const QByteArray& data) {
  Decoded result;
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
  // Empty input is a parse error and ends here, unlike "[]", which is readable and holds no disks.
  if (error.error != QJsonParseError::NoError || !doc.isArray()) {
    result.arrayReadable = false;
    return result;
  }
  for (const QJsonValue& v : doc.array()) {
    // An element that is no object counts as unreadable as well: a good entry followed by 7 and {}
    // gives one disk and unreadable = 2.
    const auto disk = v.isObject() ? RememberedDisk::fromJson(v.toObject()) : std::nullopt;
    if (disk)
      result.disks.append(*disk);
    else
      ++result.unreadable;
  }
  return result;
}

}  // namespace RememberedDiskCoding
