#pragma once
#include <QJsonValue>
#include <QString>
#include <QUrl>
#include <optional>

// What may be written about a secret: whether it is there and how long it is,
// never any of its characters.
namespace TokenText {
// "✅ 已获取（长度 N）" or "❌ 为空".
QString summary(const std::optional<QString>& token);
// A JSON value with every "auth_token", "access_token" and "refresh_token"
// (at any depth) replaced by "***".
QJsonValue redacted(const QJsonValue& value);
// The URL with the values of token-like query items replaced by "***".
QString redactedUrl(const QUrl& url);
}  // namespace TokenText
