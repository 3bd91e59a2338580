/*
 * Turns expiry texts into times and back: a pattern fixes the shape, then Qt checks the values,
 * and a text that passes neither form gives none.
 */
#include "account/session/ExpiryText.h"

#include <QRegularExpression>

namespace ExpiryText {

std::optional<QDateTime> parse(const QString& text) {
  static const QRegularExpression local(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}$"));
  if (local.match(text).hasMatch()) {
    const QDateTime t = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // The pattern alone admits impossible dates: "2025-02-30 10:00:00" matches but is not valid,
    // so it ends as none.
    if (t.isValid()) return t;
  }
  static const QRegularExpression iso(
      QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d+(Z|[+-]\\d{2}:\\d{2})$"));
  if (iso.match(text).hasMatch()) {
    const QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (t.isValid()) return t;
  }
  return std::nullopt;
}

QString format(const QDateTime& time) {
  return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

}  // namespace ExpiryText
