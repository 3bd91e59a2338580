/*
 * Turns secrets into text fit for a log: a presence-and-length note for a token, and copies of
 * JSON values and URLs in which the values under the key names listed in isSecretKey are masked.
 */
#include "account/session/TokenText.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QUrlQuery>

namespace TokenText {

namespace {
bool isSecretKey(const QString& key) {
  return key == QLatin1String("auth_token") || key == QLatin1String("access_token") ||
         key == QLatin1String("refresh_token") || key == QLatin1String("secret") || key == QLatin1String("code");
}
}  // namespace

QString summary(const std::optional<QString>& token) {
  if (!token || token->isEmpty()) return QStringLiteral("❌ 为空");
  return QStringLiteral("✅ 已获取（长度 %1）").arg(token->size());
}

// Walks down by recursion. A secret key masks its whole value, nested objects included, while a
// null stays null and so still shows as absent. A bare string has no key and comes back unchanged.
QJsonValue redacted(const QJsonValue& value) {
  if (value.isObject()) {
    QJsonObject o = value.toObject();
    for (auto it = o.begin(); it != o.end(); ++it)
      it.value() = isSecretKey(it.key()) && !it.value().isNull() ? QJsonValue(QStringLiteral("***")) : redacted(it.value());
    return o;
  }
  if (value.isArray()) {
    QJsonArray a = value.toArray();
    for (auto it = a.begin(); it != a.end(); ++it) *it = redacted(*it);
    return a;
  }
  return value;
}

QString redactedUrl(const QUrl& url) {
  QUrl copy = url;
  QUrlQuery query(copy);
  auto items = query.queryItems(QUrl::FullyEncoded);
  for (auto& [key, value] : items)
    if (isSecretKey(key)) value = QStringLiteral("***");
  query.setQueryItems(items);
  copy.setQuery(query);
  return copy.toString(QUrl::FullyEncoded);
}

}  // namespace TokenText
