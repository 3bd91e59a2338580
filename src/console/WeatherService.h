#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

#include "platform/Observable.h"

namespace AccountHttp {
struct Reply;
}

// One day of a daily forecast: the day (midnight UTC of the date the service
// gave, or the moment of parsing when that date cannot be read), the date the
// service gave (a local date of the position; invalid when it cannot be
// read), the minimum and maximum temperature as sent, and a weather symbol.
struct WeatherDay {
  QDateTime date;
  QDate day;
  double tMin = 0;
  double tMax = 0;
  QString symbol;
  bool operator==(const WeatherDay&) const = default;
};

// The daily forecast for a position from a public forecast service over
// HTTPS (the Open-Meteo daily-forecast shape; no key). Its base URL comes
// from the environment variable QEL_WEATHER_URL, else the setting
// "QEL_WeatherServiceURL", else the public host. TLS is always verified.
// Requests go through the account clients' request core (AccountHttp::send:
// reply cap, whole-call deadline, the shared time-out wording). Main thread
// only; the reply is handled on the main thread.
class WeatherService : public Observable {
  Q_OBJECT
 public:
  enum class Field { daily = 1, isLoading, lastError };
  static constexpr const char* kDefaultBaseUrl = "https://api.open-meteo.com";
  static constexpr const char* kBaseUrlSetting = "QEL_WeatherServiceURL";
  static constexpr const char* kBaseUrlEnvironment = "QEL_WEATHER_URL";
  // lastError of a reply that came without a byte.
  static inline const QString kNoData = QStringLiteral("无数据");

  explicit WeatherService(QObject* parent = nullptr);
  ~WeatherService() override;

  Published<QList<WeatherDay>> daily{this, int(Field::daily)};
  Published<bool> isLoading{this, int(Field::isLoading), false};
  Published<std::optional<QString>> lastError{this, int(Field::lastError)};

  // Starts one request and returns at once; the answer of an earlier request
  // still out is dropped.
  void fetch(double latitude, double longitude);
  // The position is gone: drops the forecast, its error and any answer still
  // to come.
  void clear();
  // No byte for this long ends a request with "请求超时" (60 s; tests shorten it).
  void setTransferTimeoutMs(int ms) { m_transferTimeoutMs = ms; }

  // The request for a position: base + "/v1/forecast?latitude=..&longitude=..
  // &daily=temperature_2m_max,temperature_2m_min,weathercode&timezone=auto".
  static QString requestText(const QString& baseUrl, double latitude, double longitude);
  static QString baseUrl();
  // Shortest text that reads back as the same double; "30.0" for whole
  // values, "1e-05" below 0.0001 (zero is "0.0").
  static QString coordinateText(double value);
  // Strict: a missing key, a null or a wrongly typed element rejects the
  // whole reply (empty list, logged; `readable` false).
  static QList<WeatherDay> parseDaily(const QByteArray& bytes, bool* readable = nullptr);
  // What lastError says of a reply that does not read.
  static QString unreadableText(int httpStatus);
  // What lastError says of a reply cut at the size cap (8 MiB).
  static QString tooLargeText();
  static QString weatherSymbol(int code);
  // The coordinate as the log shows it: two decimals, never the exact position.
  static QString logCoordinate(double value);

 private:
  static QString requestTextWith(const QString& baseUrl, const QString& latitude, const QString& longitude);
  void handleReply(const AccountHttp::Reply& reply, const QUrl& url, const QString& shownUrl);

  int m_transferTimeoutMs = 60000;
  quint64 m_request = 0;  // the request whose answer counts
};
