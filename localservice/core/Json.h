#pragma once
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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
// 500: the change could not be saved, so it was not made.
void refuseUnsaved(httplib::Response& res);
// The bearer token of the Authorization header; empty when there is none.
std::string bearerToken(const httplib::Request& req);

// Whether `text` holds what no name or record of the services may: C0 and C1
// controls, DEL, and the bidirectional embeddings, overrides and isolates
// (U+202A-U+202E, U+2066-U+2069) that make a name show as other text.
// `lineBreaks` lets tabs and line breaks through, for text of several lines.
bool hasControlCharacters(const QString& text, bool lineBreaks = false);
// What a one-line title may not hold beyond those: any character of the
// categories that hide text or break its line (Cc, Cf, Zl, Zp), except what
// emoji are made of: a zero width joiner between two emoji, and the tag
// characters of a flag after U+1F3F4 up to its cancel tag.
bool hasInvisibleCharacters(const QString& text);
// UTF-16 that is no text: a surrogate without its partner.
bool hasLoneSurrogates(const QString& text);
// Nothing but white space, characters that show as nothing (Unicode's
// default ignorables, U+3164 HANGUL FILLER and its kin among them) and
// U+2800 BRAILLE PATTERN BLANK.
bool isBlank(const QString& text);
// Characters (code points), not UTF-16 units.
qsizetype characterCount(const QString& text);
// UTF-8 as RFC 3629 has it: no overlong forms, no surrogates, nothing past
// U+10FFFF. Bytes that are not are never read as text: they would become
// U+FFFD, and so become the same text as other bytes.
bool isUtf8(std::string_view bytes);
// 400: `field` holds such characters.
void refuseControlCharacters(httplib::Response& res, const QString& field);

// Random text for codes and tokens (from the system's secure source).
QString randomHex(int bytes);
QString randomDigits(int count);
// Stored form of a token: only its hash is kept.
QString tokenHash(const QString& token);
// "yyyy-MM-dd HH:mm:ss" in local time.
QString localTimeText(qint64 secsSinceEpoch);

// A JSON number that is whole and within [min, max]; none for anything else
// (text, fractions, values a double cannot hold exactly).
std::optional<qint64> wholeNumber(const QJsonValue& value, qint64 min, qint64 max);

// Reads a family's state file; a missing file (or an empty path) is an empty
// state. A file that is not a JSON object, or that `check` refuses (it
// returns the reason), is renamed to "<name>.damaged-<time>" and false comes
// back with the reason and the new name: it is never replaced by a fresh
// state. A file that cannot be read is left where it is.
bool loadState(const QString& path, const std::function<QString(const QJsonObject&)>& check, QJsonObject* state,
               QString* error);
// Writes it atomically, readable by the user only.
bool writeState(const QString& path, const QJsonObject& state, QString* error = nullptr);

}  // namespace localservice
