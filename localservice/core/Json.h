#pragma once
#include <QJsonObject>
#include <QString>
#include <optional>
#include <string>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace localservice {

// The JSON object of a request body; none when the body is not one.
std::optional<QJsonObject> jsonBody(const httplib::Request& req);
void reply(httplib::Response& res, int status, const QJsonObject& body);
// {"success": false, "message": m, "error": m}
void refuse(httplib::Response& res, int status, const QString& message);
// The bearer token of the Authorization header; empty when there is none.
std::string bearerToken(const httplib::Request& req);

// Random text for codes and tokens (from the system's secure source).
QString randomHex(int bytes);
QString randomDigits(int count);
// Stored form of a token: only its hash is kept.
QString tokenHash(const QString& token);
// "yyyy-MM-dd HH:mm:ss" in local time.
QString localTimeText(qint64 secsSinceEpoch);

// Reads and writes a family's state file (JSON object, written atomically,
// readable by the user only).
QJsonObject readState(const QString& path);
bool writeState(const QString& path, const QJsonObject& state);

}  // namespace localservice
