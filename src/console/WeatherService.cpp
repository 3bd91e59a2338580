/*
 * Fetches a daily forecast for a coordinate over HTTP and publishes the days, a loading flag and
 * an error text. A fetch builds the address twice, exact for the request and rounded for the log,
 * and hands the reply to a strict JSON reader whose parallel lists are then zipped into days. A
 * request counter ties replies to fetches: each new fetch and each clear raises it, and a reply
 * carrying an older number is dropped.
 */
#include "console/WeatherService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTextBoundaryFinder>
#include <charconv>
#include <cmath>

#include "account/api/AccountHttp.h"
#include "platform/JsonInteger.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

namespace {
// A forecast is a few kilobytes; anything far larger is not one.
constexpr qint64 kMaxReplyBytes = 8 * 1024 * 1024;
// Counted in graphemes, not UTF-16 units, so the logged preview does not end inside an emoji or a
// combined character.
constexpr int kRawPreviewCharacters = 500;

// These two sentences open the error texts; the exact place follows in brackets. An absent key
// counts as missing, a wrong type as bad format.
const QString kMissing = QStringLiteral("The data couldn’t be read because it is missing.");
const QString kBadFormat = QStringLiteral("The data couldn’t be read because it isn’t in the correct format.");

// The first `count` user-perceived characters of `text`.
QString firstCharacters(const QString& text, int count) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  int seen = 0;
  while (seen < count && finder.toNextBoundary() != -1) ++seen;
  // Fewer boundaries than asked for means the text is shorter than the limit and is returned
  // whole. For "abc" and a count of 2 the finder stands at 2, giving "ab".
  return seen < count ? text : text.left(finder.position());
}

// The reply's lists, read strictly: any gap or wrong type is an error text.
struct DailyLists {
  // Entry i of each list describes the same day. The lengths are not compared here; parseDaily()
  // cuts to the shortest.
  QStringList time;
  QList<double> minima;
  QList<double> maxima;
  QList<qint64> codes;
};

QString at(const char* key, qsizetype i) {
  return QString::fromLatin1(key) + u'[' + QString::number(i) + u']';
}

// Writes the error only when it returns none, so the first failing key decides the message. A null
// value is not undefined and is reported as not being an array.
std::optional<QJsonArray> array(const QJsonObject& object, const char* key, QString* error) {
  const QJsonValue v = object.value(QLatin1String(key));
  if (v.isUndefined()) {
    *error = kMissing + QStringLiteral(" (No value associated with key \"") + QLatin1String(key) + QStringLiteral("\".)");
    return std::nullopt;
  }
  if (!v.isArray()) {
    *error = kBadFormat + QStringLiteral(" (Expected an array at \"") + QLatin1String(key) + QStringLiteral("\".)");
    return std::nullopt;
  }
  return v.toArray();
}

// Always returns false, so a reader can report and fail in one return statement. A null third
// minimum reads "Expected Double value but found null instead at temperature_2m_min[2]".
bool typeError(const QJsonValue& v, const char* expected, const char* key, qsizetype i, QString* error) {
  *error = (v.isNull() ? kMissing : kBadFormat) + QStringLiteral(" (Expected ") + QLatin1String(expected) +
           (v.isNull() ? QStringLiteral(" value but found null instead at ") : QStringLiteral(" value at ")) +
           at(key, i) + QStringLiteral(".)");
  return false;
}

// Checks that all four arrays are there before reading any entry, and stops at the first problem.
// On false the output may be partly filled, so the caller must discard it.
bool readLists(const QByteArray& bytes, DailyLists* out, QString* error) {
  QJsonParseError parse;
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parse);
  if (parse.error != QJsonParseError::NoError) {
    *error = kBadFormat + QStringLiteral(" (") + parse.errorString() + QStringLiteral(" at offset ") +
             QString::number(parse.offset) + QStringLiteral(".)");
    return false;
  }
  if (!doc.isObject()) {
    *error = kBadFormat + QStringLiteral(" (Expected a dictionary at the top level.)");
    return false;
  }
  const QJsonValue daily = doc.object().value(QLatin1String("daily"));
  if (daily.isUndefined()) {
    *error = kMissing + QStringLiteral(" (No value associated with key \"daily\".)");
    return false;
  }
  if (!daily.isObject()) {
    *error = (daily.isNull() ? kMissing : kBadFormat) + QStringLiteral(" (Expected a dictionary at \"daily\".)");
    return false;
  }
  const QJsonObject d = daily.toObject();
  const auto time = array(d, "time", error);
  if (!time) return false;
  const auto minima = array(d, "temperature_2m_min", error);
  if (!minima) return false;
  const auto maxima = array(d, "temperature_2m_max", error);
  if (!maxima) return false;
  const auto codes = array(d, "weathercode", error);
  if (!codes) return false;

  for (qsizetype i = 0; i < time->size(); ++i) {
    const QJsonValue v = time->at(i);
    if (!v.isString()) return typeError(v, "String", "time", i, error);
    out->time.append(v.toString());
  }
  const auto readNumbers = [error](const QJsonArray& a, const char* key, QList<double>* numbers) {
    for (qsizetype i = 0; i < a.size(); ++i) {
      const QJsonValue v = a.at(i);
      // JSON has one number type, so a whole number such as 12 passes here too and is read as
      // 12.0.
      if (!v.isDouble()) return typeError(v, "Double", key, i, error);
      numbers->append(v.toDouble());
    }
    return true;
  };
  if (!readNumbers(*minima, "temperature_2m_min", &out->minima)) return false;
  if (!readNumbers(*maxima, "temperature_2m_max", &out->maxima)) return false;
  for (qsizetype i = 0; i < codes->size(); ++i) {
    const QJsonValue v = codes->at(i);
    const auto n = JsonInteger::read(v);
    if (!n) return typeError(v, "Int", "weathercode", i, error);
    out->codes.append(*n);
  }
  return true;
}

// The "YYYY-MM-DD" date text, else an invalid date.
QDate dayOf(const QString& day) {
  // The shape is checked before the calendar: "2024-02-30" passes here, but fromString() then
  // gives an invalid date.
  static const QRegularExpression shape(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
  if (!shape.match(day).hasMatch()) return {};
  return QDate::fromString(day, QStringLiteral("yyyy-MM-dd"));
}

// The date + "T00:00:00Z" as an internet date-time, else now.
QDateTime dayStart(const QDate& day) {
  return day.isValid() ? QDateTime(day, QTime(0, 0), Qt::UTC) : QDateTime::currentDateTimeUtc();
}
}  // namespace

WeatherService::WeatherService(QObject* parent) : Observable(parent) {}

WeatherService::~WeatherService() = default;

// The environment variable wins over the stored setting, and that over the default. Each is
// trimmed before the empty test, so one holding only spaces counts as unset. Trailing slashes go
// because requestTextWith() adds a path that starts with one.
QString WeatherService::baseUrl() {
  QString base = qEnvironmentVariable(kBaseUrlEnvironment).trimmed();
  if (base.isEmpty()) base = UserDefaults::standard().string(QString::fromLatin1(kBaseUrlSetting)).trimmed();
  if (base.isEmpty()) base = QString::fromLatin1(kDefaultBaseUrl);
  while (base.endsWith(u'/')) base.chop(1);
  return base;
}

// Takes the coordinates as text so that fetch() can build the exact and the rounded address with
// the same layout.
QString WeatherService::requestTextWith(const QString& baseUrl, const QString& latitude, const QString& longitude) {
  return baseUrl + QStringLiteral("/v1/forecast?latitude=") + latitude + QStringLiteral("&longitude=") + longitude +
         QStringLiteral("&daily=temperature_2m_max,temperature_2m_min,weathercode&timezone=auto");
}

QString WeatherService::requestText(const QString& baseUrl, double latitude, double longitude) {
  return requestTextWith(baseUrl, coordinateText(latitude), coordinateText(longitude));
}

QString WeatherService::coordinateText(double value) {
  if (std::isnan(value)) return QStringLiteral("nan");
  if (std::isinf(value)) return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
  // Zero needs its own case: its magnitude is below 1e-4, so it would otherwise come out in
  // scientific form.
  if (value == 0) return std::signbit(value) ? QStringLiteral("-0.0") : QStringLiteral("0.0");
  char buffer[64];
  const double magnitude = std::abs(value);
  const bool exponent = magnitude < 1e-4 || magnitude >= 1e16;
  // Without a precision, to_chars gives the shortest digits that read back as the same double,
  // whatever the locale: 39.9 gives "39.9", 116 gives "116.0" after the suffix below, and 0.00005
  // gives "5e-05". Fixed form is kept to magnitudes from 1e-4 up to 1e16, so the buffer is ample.
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value,
                    exponent ? std::chars_format::scientific : std::chars_format::fixed);
  QString text = QString::fromLatin1(buffer, result.ptr - buffer);
  if (!exponent && !text.contains(u'.')) text += QStringLiteral(".0");
  return text;
}

QString WeatherService::logCoordinate(double value) {
  if (!std::isfinite(value)) return coordinateText(value);
  QString text = QString::number(value, 'f', 2);
  // A small negative value such as -0.004 rounds to zero but can keep its sign.
  if (text == QStringLiteral("-0.00")) text = QStringLiteral("0.00");
  return text;
}

QString WeatherService::weatherSymbol(int code) {
  switch (code) {
    case 0:
      // U+FE0F asks for the colour emoji form of a character that also has a plain text form.
      return QStringLiteral("\u2600\uFE0F");
    case 1:
    case 2:
      return QString::fromUcs4(U"\U0001F324");
    case 45:
    case 48:
      return QString::fromUcs4(U"\U0001F32B");
    case 51:
    case 53:
    case 55:
      return QString::fromUcs4(U"\U0001F326");
    case 61:
    case 63:
    case 65:
      return QString::fromUcs4(U"\U0001F327");
    case 71:
    case 73:
    case 75:
      return QStringLiteral("\u2744\uFE0F");
    case 95:
    case 96:
    case 99:
      return QStringLiteral("\u26C8");
    // Code 3 and every code not listed above show the cloud; parseDaily() relies on this for codes
    // that do not fit an int.
    default:
      return QStringLiteral("\u2601\uFE0F");
  }
}

QString WeatherService::unreadableText(int httpStatus) {
  QString text = QStringLiteral("天气服务的回复无法读取");
  // A status of 0 or 200 to 299 adds nothing; 503 adds "（HTTP 503）".
  if (httpStatus != 0 && (httpStatus < 200 || httpStatus > 299))
    text += QStringLiteral("（HTTP %1）").arg(httpStatus);
  return text;
}

QString WeatherService::tooLargeText() { return AccountHttp::tooLargeText(kMaxReplyBytes); }

// An empty result has two meanings: an unreadable reply, or a readable one with no days. The
// optional flag tells them apart.
QList<WeatherDay> WeatherService::parseDaily(const QByteArray& bytes, bool* readable) {
  DailyLists lists;
  QString error;
  if (readable) *readable = true;
  if (!readLists(bytes, &lists, &error)) {
    if (readable) *readable = false;
    Log::line(QStringLiteral("Weather parsing error: ") + error);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    // decode() converts lazily, so storing the result as a QString runs it here; hasError() below
    // would otherwise be asked too early. The stateless flag makes a sequence cut off at the end
    // count as an error.
    const QString text = decoder.decode(bytes);
    if (!decoder.hasError())
      Log::line(QStringLiteral("Raw JSON response: ") + firstCharacters(text, kRawPreviewCharacters));
    return {};
  }
  // Lists of 7, 7, 6 and 7 entries give 6 days, so no index below runs past a list.
  const qsizetype n =
      std::min({lists.time.size(), lists.minima.size(), lists.maxima.size(), lists.codes.size()});
  Log::line(QStringLiteral("Parsing ") + QString::number(n) + QStringLiteral(" weather days from API response"));
  QList<WeatherDay> days;
  days.reserve(n);
  for (qsizetype i = 0; i < n; ++i) {
    // Plain narrowing could land on a listed code: 4294967296 would become 0, the sun.
    const qint64 code = lists.codes[i];
    // Codes outside int are outside the table too: the cloud.
    const int symbolCode = (code < INT_MIN || code > INT_MAX) ? 3 : int(code);
    const QDate day = dayOf(lists.time[i]);
    days.append(WeatherDay{dayStart(day), day, lists.minima[i], lists.maxima[i], weatherSymbol(symbolCode)});
  }
  return days;
}

void WeatherService::clear() {
  // Makes a reply still under way stale. It will then not reach handleReply(), so the loading flag
  // has to be reset here.
  ++m_request;
  if (isLoading.get()) isLoading = false;
  if (lastError->has_value()) lastError = std::nullopt;
  if (!daily->isEmpty()) daily = QList<WeatherDay>();
}

void WeatherService::fetch(double latitude, double longitude) {
  // The callback keeps this number. If fetch 5 starts while 4 is under way, reply 4 finds
  // m_request at 5 and is dropped, leaving the loading flag to fetch 5. The previous forecast
  // stays published meanwhile.
  const quint64 serial = ++m_request;
  isLoading = true;
  lastError = std::nullopt;
  // The log shows a rounded position; only the request carries the exact one.
  Log::line(QStringLiteral("Fetching weather for lat: ") + logCoordinate(latitude) + QStringLiteral(", lon: ") +
            logCoordinate(longitude));
  const QString base = baseUrl();
  const QString text = requestText(base, latitude, longitude);
  const QString shown = requestTextWith(base, logCoordinate(latitude), logCoordinate(longitude));
  Log::line(QStringLiteral("Weather API URL: ") + shown);

  const QUrl url(text, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  // The host test catches a base without a scheme: a bare host name parses as a relative path,
  // which is a valid QUrl.
  if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
    // No request is sent on this path, so no reply would end the loading state.
    isLoading = false;
    lastError = QStringLiteral("URL 无效");
    Log::line(QStringLiteral("Invalid URL: ") + shown);
    return;
  }

  QNetworkRequest request(url);
  // Qt measures this timeout as time without any bytes moving, not as the length of the whole
  // transfer.
  request.setTransferTimeout(m_transferTimeoutMs);
  AccountHttp::verifyPeer(request);
  AccountHttp::send(
      request, QByteArrayLiteral("GET"), QByteArray(), this,
      [this, url, shown, serial](const AccountHttp::Reply& reply) {
        // A newer request, or a position gone meanwhile: this answer is for no place shown.
        if (serial == m_request) handleReply(reply, url, shown);
      },
      kMaxReplyBytes);
}

// Runs only for the newest request. It never clears lastError itself: fetch() did so, and a
// readable reply leaves it empty.
void WeatherService::handleReply(const AccountHttp::Reply& reply, const QUrl& url, const QString& shownUrl) {
  isLoading = false;

  // HTTP error statuses come with a reply to read; only a failed transfer counts.
  if (!reply.transportOk) {
    // Error texts may quote the URL: they get the rounded one.
    QString description = reply.errorString;
    // QUrl can spell the same address decoded or percent-encoded, so both forms are replaced
    // before the text is published and logged.
    description.replace(url.toString(), shownUrl);
    description.replace(QString::fromUtf8(url.toEncoded()), shownUrl);
    lastError = description;
    daily = QList<WeatherDay>();
    Log::line(QStringLiteral("Weather fetch error: ") + description);
    return;
  }
  Log::line(QStringLiteral("Weather API response status: ") + QString::number(reply.status));

  if (!reply.body.isEmpty()) {
    Log::line(QStringLiteral("Weather data received, size: ") + QString::number(reply.body.size()) +
              QStringLiteral(" bytes"));
    bool readable = true;
    // The status does not decide whether the body is read. An HTTP 400 whose JSON has no "daily"
    // fails in the reader, and its status then appears in lastError. Readable lists without
    // entries leave both the forecast and the error empty.
    daily = parseDaily(reply.body, &readable);
    // A reply that does not read says so: the calendar shows why it has no forecast.
    if (!readable) lastError = unreadableText(reply.status);
    Log::line(QStringLiteral("Parsed ") + QString::number(daily->size()) + QStringLiteral(" weather days"));
  } else {
    lastError = kNoData;
    daily = QList<WeatherDay>();
    Log::line(QStringLiteral("No data received from weather API"));
  }
}
