/*
 * Shared helpers for JSON requests and answers, checks on text, random tokens and state kept in
 * JSON files. The refusals all go out through refuse() and reply(), so they have one shape. Most
 * of the text checks first join UTF-16 surrogate pairs into code points, since a character outside
 * the basic plane would otherwise be judged by its halves. loadState() and writeState() are a
 * pair: both take an empty path to mean that nothing is kept on disk, and both report failure
 * through a bool and an error text.
 */
#include "localservice/core/Json.h"

#include <httplib.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocale>
#include <QRandomGenerator>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

#include "platform/AtomicWrite.h"

namespace localservice {

// Malformed text and a top-level array both give nullopt, so a caller that gets a value has an
// object, though perhaps an empty one.
std::optional<QJsonObject> jsonBody(const httplib::Request& req) {
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(req.body), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  return doc.object();
}

void reply(httplib::Response& res, int status, const QJsonObject& body) {
  res.status = status;
  res.set_content(QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(), "application/json");
}

void refuse(httplib::Response& res, int status, const QString& message) {
  // The same text goes under both keys, so a client that reads either one finds it.
  reply(res, status, {{"success", false}, {"message", message}, {"error", message}});
}

void refuseUnsaved(httplib::Response& res) { refuse(res, 500, QStringLiteral("服务器无法保存数据，请稍后再试")); }

bool hasControlCharacters(const QString& text, bool lineBreaks) {
  return std::any_of(text.begin(), text.end(), [lineBreaks](QChar c) {
    const char16_t u = c.unicode();
    if (lineBreaks && (u == '\t' || u == '\n' || u == '\r')) return false;
    // Besides the control codes these are the bidirectional embeddings, overrides and isolates,
    // which can make text show in another order than it is stored. Single UTF-16 units are enough
    // here, as no range reaches the surrogates.
    return u < 0x20 || (u >= 0x7f && u <= 0x9f) || (u >= 0x202a && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069);
  });
}

namespace {
// The code point at `i` (a surrogate alone is itself) and where the next begins.
char32_t codePointAt(const QString& text, qsizetype i, qsizetype* next) {
  const QChar c = text[i];
  if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
    *next = i + 2;
    // For example D83C DFF4 gives 0x10000 + (0x3C << 10) + 0x3F4 = 0x1F3F4, the black flag.
    return QChar::surrogateToUcs4(c, text[i + 1]);
  }
  *next = i + 1;
  return c.unicode();
}

std::vector<char32_t> codePoints(const QString& text) {
  std::vector<char32_t> out;
  for (qsizetype i = 0, next = 0; i < text.size(); i = next) out.push_back(codePointAt(text, i, &next));
  return out;
}

bool isTag(char32_t u) { return u >= 0xE0020 && u <= 0xE007E; }
constexpr char32_t kCancelTag = 0xE007F;
constexpr char32_t kBlackFlag = 0x1F3F4;
constexpr char32_t kZeroWidthJoiner = 0x200D;

// What an emoji sequence joins: pictographs, and after one its skin tone or
// emoji presentation selector.
bool isPictograph(char32_t u) {
  // The category takes in older symbols outside the range, such as the heart U+2764.
  return QChar::category(u) == QChar::Symbol_Other || (u >= 0x1F000 && u <= 0x1FAFF);
}
bool endsEmoji(char32_t u) { return isPictograph(u) || (u >= 0x1F3FB && u <= 0x1F3FF) || u == 0xFE0F; }

// Unicode's Default_Ignorable_Code_Point, which Qt does not tell.
bool isDefaultIgnorable(char32_t u) {
  static constexpr std::pair<char32_t, char32_t> kRanges[] = {
      {0x00AD, 0x00AD}, {0x034F, 0x034F}, {0x061C, 0x061C}, {0x115F, 0x1160}, {0x17B4, 0x17B5},
      {0x180B, 0x180F}, {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x206F}, {0x3164, 0x3164},
      {0xFE00, 0xFE0F}, {0xFEFF, 0xFEFF}, {0xFFA0, 0xFFA0}, {0xFFF0, 0xFFF8}, {0x1BCA0, 0x1BCA3},
      {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF}};
  return std::any_of(std::begin(kRanges), std::end(kRanges), [u](auto r) { return u >= r.first && u <= r.second; });
}
}  // namespace

// Looks for control, format and separator characters, but lets through those that hold an emoji
// together. Line breaks count as control characters here, with no exception for them. A lone
// surrogate is not reported; hasLoneSurrogates() finds those.
bool hasInvisibleCharacters(const QString& text) {
  const std::vector<char32_t> cps = codePoints(text);
  for (std::size_t i = 0; i < cps.size(); ++i) {
    const char32_t u = cps[i];
    if (u == kBlackFlag) {
      // A flag's tags: one or more tag characters closed by the cancel tag.
      std::size_t end = i + 1;
      while (end < cps.size() && isTag(cps[end])) ++end;
      // Only a closed run is skipped. Otherwise `i` stays on the flag, and the next turns meet the
      // tags one by one and report them as format characters.
      if (end > i + 1 && end < cps.size() && cps[end] == kCancelTag) i = end;
      continue;
    }
    // In U+2764 U+FE0F U+200D U+1F525 the joiner has a presentation selector before it and a
    // pictograph after it, so it passes. One at either end of the text, or between letters, falls
    // through to the switch and is reported.
    if (u == kZeroWidthJoiner && i > 0 && i + 1 < cps.size() && endsEmoji(cps[i - 1]) && isPictograph(cps[i + 1]))
      continue;
    switch (QChar::category(u)) {
      case QChar::Other_Control:
      case QChar::Other_Format:
      case QChar::Separator_Line:
      case QChar::Separator_Paragraph: return true;
      default: break;
    }
  }
  return false;
}

bool hasLoneSurrogates(const QString& text) {
  // A proper pair has been joined by codePointAt(), so a surrogate value here can only be one
  // standing alone.
  for (qsizetype i = 0, next = 0; i < text.size(); i = next)
    if (QChar::isSurrogate(codePointAt(text, i, &next))) return true;
  return false;
}

// An empty text is blank too, as all_of() holds for no elements. U+2800, the empty Braille
// pattern, is named apart because it is classed as a symbol, not a space.
bool isBlank(const QString& text) {
  const std::vector<char32_t> cps = codePoints(text);
  return std::all_of(cps.begin(), cps.end(),
                     [](char32_t u) { return QChar::isSpace(u) || isDefaultIgnorable(u) || u == 0x2800; });
}

// Counts code points, not UTF-16 units or what a reader sees: U+1F525 is 1 where size() says 2,
// but an emoji built with a joiner counts each of its parts.
qsizetype characterCount(const QString& text) { return qsizetype(codePoints(text).size()); }

bool isUtf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    // The sequence's length, the bits its lead byte carries, and the least
    // code point that needs that many bytes.
    std::size_t length = 4;
    char32_t u = b & 0x07, least = 0x10000;
    if ((b & 0xE0) == 0xC0) {
      length = 2;
      u = b & 0x1F;
      least = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      length = 3;
      u = b & 0x0F;
      least = 0x800;
    } else if ((b & 0xF8) != 0xF0) {
      return false;
    }
    // A sequence cut off by the end of the input is refused before its missing bytes are read.
    if (i + length > bytes.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto c = static_cast<unsigned char>(bytes[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      // Each following byte adds six bits: E2 82 AC goes 0x02, 0x82, 0x20AC.
      u = (u << 6) | (c & 0x3F);
    }
    // `least` refuses overlong forms: C0 AF decodes to 0x2F, which fits in one byte and is below
    // 0x80.
    if (u < least || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

void refuseControlCharacters(httplib::Response& res, const QString& field) {
  refuse(res, 400, QStringLiteral("%1不能包含控制字符或文字方向控制符").arg(field));
}

std::string bearerToken(const httplib::Request& req) {
  const std::string value = req.get_header_value("Authorization");
  const std::string prefix = "Bearer ";
  // A missing header, another scheme and an empty token all come back as an empty string, so
  // callers must treat that as no token.
  return value.starts_with(prefix) ? value.substr(prefix.size()) : std::string();
}

// The text is twice as long as `bytes`: 16 bytes give 32 hex digits.
QString randomHex(int bytes) {
  QByteArray data(bytes, Qt::Uninitialized);
  QRandomGenerator::system()->generate(data.begin(), data.end());
  return QString::fromLatin1(data.toHex());
}

QString randomDigits(int count) {
  QString s;
  // Digits are appended as text, so leading zeros stay and the length is `count`.
  for (int i = 0; i < count; ++i) s += QChar('0' + QRandomGenerator::system()->bounded(10));
  return s;
}

// The same token gives the same 64 hex digits each time, so hashes can be compared without keeping
// the token itself.
QString tokenHash(const QString& token) {
  return QString::fromLatin1(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString localTimeText(qint64 secs) {
  return QLocale::c().toString(QDateTime::fromSecsSinceEpoch(secs), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Accepts JSON numbers only, so the string "5" is refused; 3.0 passes and 3.5 does not. Both
// bounds are inclusive.
std::optional<qint64> wholeNumber(const QJsonValue& value, qint64 min, qint64 max) {
  if (!value.isDouble()) return std::nullopt;
  const double d = value.toDouble();
  // Beyond 2^53 a double no longer holds every whole number.
  if (!std::isfinite(d) || std::floor(d) != d || std::abs(d) > 9007199254740992.0) return std::nullopt;
  // The cast is defined only because the test above has kept `d` well inside the range of qint64.
  const qint64 n = qint64(d);
  if (n < min || n > max) return std::nullopt;
  return n;
}

// `check` returns an empty string for a good state, or the reason it is not; it may itself be
// empty. On false, `*state` is an empty object and `*error` says why.
bool loadState(const QString& path, const std::function<QString(const QJsonObject&)>& check, QJsonObject* state,
               QString* error) {
  *state = {};
  // No file yet is a normal start with an empty state, not an error.
  if (path.isEmpty() || !QFileInfo::exists(path)) return true;
  QFile f(path);
  // A file that cannot be opened is not taken for damaged: it keeps its name.
  if (!f.open(QIODevice::ReadOnly)) {
    *error = QStringLiteral("cannot read %1: %2").arg(path, f.errorString());
    return false;
  }
  const QByteArray bytes = f.readAll();
  f.close();
  QJsonParseError parse;
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parse);
  QString why;
  if (parse.error != QJsonParseError::NoError)
    why = parse.errorString();
  else if (!doc.isObject())
    why = QStringLiteral("not a JSON object");
  else
    why = check ? check(doc.object()) : QString();
  if (why.isEmpty()) {
    *state = doc.object();
    return true;
  }
  // Kept aside under a name of its own; QFile::rename never replaces a file.
  const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  QString aside = path + QStringLiteral(".damaged-") + stamp;
  // Tries the plain stamp, then -2 up to -99. If all are taken the rename fails and the file stays
  // where it was.
  for (int n = 2; QFileInfo::exists(aside) && n < 100; ++n)
    aside = path + QStringLiteral(".damaged-%1-%2").arg(stamp).arg(n);
  if (QFile::rename(path, aside))
    *error = QStringLiteral("%1 is damaged (%2); kept as %3").arg(path, why, aside);
  else
    *error = QStringLiteral("%1 is damaged (%2) and could not be renamed; it was left as it is").arg(path, why);
  return false;
}

bool writeState(const QString& path, const QJsonObject& state, QString* error) {
  // Reports success with nothing written, as loadState() does for an empty path.
  if (path.isEmpty()) return true;
  QDir().mkpath(QFileInfo(path).absolutePath());
  AtomicWrite::Options options;
  // Readable and writable by the owner only.
  options.newFileMode = 0600;
  options.forceMode = true;
  return AtomicWrite::write(path, QJsonDocument(state).toJson(QJsonDocument::Indented), error, options);
}

}  // namespace localservice
