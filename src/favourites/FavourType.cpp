/*
 * Converts favourite marks and records between their stored, shown and exchanged forms. One
 * constant table, indexed by the enum value, supplies the raw, display, badge and folder texts,
 * and reading a raw text back is a search through the same table. A record is filled either from a
 * SQLite row or from JSON, and the two readers differ in strictness: the row reader keeps a record
 * whose mark or dates are damaged and leaves those parts empty, while the JSON reader refuses the
 * whole object.
 */
#include "favourites/FavourType.h"

#include "platform/JsonInteger.h"
#include "platform/ReferenceDate.h"

#include <sqlite3.h>

#include <QJsonValue>

namespace {

// The texts are UTF-8, but raw must stay ASCII because fromRawValue compares it as Latin-1. If a
// raw text changes, rows stored under the old one load without a mark.
struct TypeInfo {
  const char* raw;
  const char* displayName;
  const char* badge;
  const char* folder;
};

// Indexed by FavourType::Case.
const TypeInfo kTypes[] = {
    {"next", "纳入拍摄计划", "Nx", "Nx"},
    {"SSS", "SSS", "S", "SSS"},
    {"S", "S", "S", "S"},
    {"A", "A", "A", "A"},
    {"heart", "\u2764\uFE0F", "\u2764\uFE0F", "\u2665\uFE0F"},
    {"diamond", "\u2666\uFE0F", "\u2666\uFE0F", "\u2666\uFE0F"},
    {"grass", "\u2663\uFE0F", "\u2663\uFE0F", "\u2663\uFE0F"},
    {"black", "\u2660\uFE0F", "\u2660\uFE0F", "\u2660\uFE0F"},
    {"HHH", "HHH", "H", "HHH"},
    {"H", "H", "H", "H"},
    {"NICE", "\U0001F44D", "\U0001F44D", "\U0001F44D"},
};


// A stored value beyond the dates ReferenceDate takes is damage: no date,
// rather than one wrapped around the millisecond range.
QDateTime fromUnixSeconds(double seconds) {
  if (!std::isfinite(seconds) || std::fabs(seconds) > ReferenceDate::kMaxAbsSeconds) return {};
  return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(seconds * 1000.0)), Qt::UTC);
}

QString columnText(sqlite3_stmt* stmt, int column) {
  // SQL NULL gives a null pointer and becomes an empty text. fromUtf8 copies at once, since
  // SQLite's buffer does not outlive the next step of the statement.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  return text ? QString::fromUtf8(text) : QString();
}

}  // namespace

std::optional<FavourType> FavourType::fromRawValue(const QString& raw) {
  for (int i = 0; i < int(std::size(kTypes)); ++i)
    if (raw == QLatin1String(kTypes[i].raw)) return FavourType(Case(i));
  return std::nullopt;
}

const QList<FavourType>& FavourType::allCases() {
  // Kept in enum order, so an entry's index equals its position().
  static const QList<FavourType> cases = {next, sss, s, a, heart, diamond, grass, black, hhh, h, nice};
  return cases;
}

// These four index the table unchecked, so a new enumerator needs its row at the same place.
QString FavourType::rawValue() const { return QString::fromUtf8(kTypes[m_case].raw); }
QString FavourType::displayName() const { return QString::fromUtf8(kTypes[m_case].displayName); }
QString FavourType::badgeSymbol() const { return QString::fromUtf8(kTypes[m_case].badge); }
QString FavourType::folderName() const { return QString::fromUtf8(kTypes[m_case].folder); }

FavourRecord FavourRecord::fromRow(sqlite3_stmt* stmt) {
  FavourRecord r;
  r.id = sqlite3_column_int64(stmt, 0);
  r.filePath = columnText(stmt, 1);
  r.fileName = columnText(stmt, 2);
  r.isFavour = sqlite3_column_int(stmt, 3) != 0;
  // An unknown text leaves the mark empty but keeps the row. The column type is asked before
  // columnText, since reading a column as text may convert it.
  if (sqlite3_column_type(stmt, 4) != SQLITE_NULL) r.favourType = FavourType::fromRawValue(columnText(stmt, 4));
  r.createdAt = fromUnixSeconds(sqlite3_column_double(stmt, 5));
  r.updatedAt = fromUnixSeconds(sqlite3_column_double(stmt, 6));
  return r;
}

QJsonObject FavourRecord::toJson() const {
  auto refSeconds = [](const QDateTime& d) { return ReferenceDate::toSeconds(d); };
  QJsonObject o;
  o.insert(QStringLiteral("id"), QJsonValue(id));
  o.insert(QStringLiteral("filePath"), filePath);
  o.insert(QStringLiteral("fileName"), fileName);
  o.insert(QStringLiteral("isFavour"), isFavour);
  if (favourType) o.insert(QStringLiteral("favourType"), favourType->rawValue());
  o.insert(QStringLiteral("createdAt"), refSeconds(createdAt));
  o.insert(QStringLiteral("updatedAt"), refSeconds(updatedAt));
  return o;
}

std::optional<FavourRecord> FavourRecord::fromJson(const QJsonObject& o) {
  auto date = [&](const char* key, QDateTime* out) {
    const QJsonValue v = o.value(QLatin1String(key));
    // A missing key reads as undefined, which is no double, so it fails here too.
    if (!v.isDouble()) return false;
    *out = ReferenceDate::fromSeconds(v.toDouble());
    return out->isValid();  // out of range is damage
  };
  const QJsonValue id = o.value(QStringLiteral("id"));
  const QJsonValue path = o.value(QStringLiteral("filePath"));
  const QJsonValue name = o.value(QStringLiteral("fileName"));
  const QJsonValue flag = o.value(QStringLiteral("isFavour"));
  const auto idValue = JsonInteger::read(id);
  if (!idValue || !path.isString() || !name.isString() || !flag.isBool()) return std::nullopt;

  FavourRecord r;
  r.id = *idValue;
  r.filePath = path.toString();
  r.fileName = name.toString();
  r.isFavour = flag.toBool();
  const QJsonValue type = o.value(QStringLiteral("favourType"));
  // Absent and null both mean no mark, matching toJson, which leaves the key out; unlike in
  // fromRow, an unknown text refuses the record.
  if (!type.isUndefined() && !type.isNull()) {
    if (!type.isString()) return std::nullopt;
    r.favourType = FavourType::fromRawValue(type.toString());
    if (!r.favourType) return std::nullopt;  // not one of the eleven raw values
  }
  if (!date("createdAt", &r.createdAt) || !date("updatedAt", &r.updatedAt)) return std::nullopt;
  return r;
}
