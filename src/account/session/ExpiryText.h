#pragma once
#include <QDateTime>
#include <QString>
#include <optional>

// Token expiry texts: "yyyy-MM-dd HH:mm:ss" in local time (what the account
// service writes), else strict ISO 8601 with fractional seconds and a zone.
namespace ExpiryText {
std::optional<QDateTime> parse(const QString& text);
// The first form, in local time.
QString format(const QDateTime& time);
}  // namespace ExpiryText
