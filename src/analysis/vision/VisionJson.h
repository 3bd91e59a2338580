#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <optional>

// The JSON conventions of the `_index` files, shared by the index and the
// summary: ISO 8601 times with milliseconds in UTC, pretty-printed objects
// with sorted keys and escaped slashes, and atomic writes.
namespace VisionJson {

// "2025-03-01T08:30:15.250Z".
QString formatDate(const QDateTime& time);
// Internet date-time with fractional seconds and a zone ("Z" or ±hh:mm);
// anything else gives nothing.
std::optional<QDateTime> parseDate(const QString& text);

// Pretty-printed, keys sorted at every level, "/" written as "\/".
QByteArray serialize(const QJsonObject& object);

// Writes through a temporary file in the same folder and renames it over
// `path`, so a reader never sees half a file and a failed or interrupted
// write leaves an older file of that name as it was. On failure returns
// false with `error` set.
bool writeAtomically(const QString& path, const QByteArray& bytes, QString* error);

// Reading helpers that follow the readers' typing rules.
QJsonArray stringArray(const QStringList& list);
// A list of strings; empty when missing or when any element is not a string.
QStringList strings(const QJsonValue& value);
// An integer from a JSON number with an integral value within ±2^53.
std::optional<qint64> integer(const QJsonValue& value);

}  // namespace VisionJson
