#pragma once
#include <QDateTime>
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "console/LocationService.h"
#include "console/WeatherService.h"

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QScrollArea;
class WeekDaysArea;
class WeekStatusLabel;

// One day of the week row: weekday, day number and month, the day's forecast
// when there is one; today's card is larger, framed in the accent colour and
// also carries the lunar date.
class DateCard : public QWidget {
  Q_OBJECT
 public:
  static constexpr QSize kTodaySize{145, 162};
  static constexpr QSize kCompactSize{81, 107};

  // `lunarText` is shown on today's card only, and so is `missingText` (why
  // there is no forecast) when `weather` is absent.
  DateCard(const QDateTime& date, bool isToday, const std::optional<WeatherDay>& weather,
           const QString& lunarText = QString(), const QString& missingText = QStringLiteral("加载温度…"),
           QWidget* parent = nullptr);

  QDateTime date() const { return m_date; }
  bool isToday() const { return m_isToday; }
  std::optional<WeatherDay> weather() const { return m_weather; }

  // Whole degrees, truncated toward zero, with "°": 23.9 → "23°", −0.4 → "0°".
  static QString temperatureText(double celsius);
  static QString weekdayText(const QDate& date);  // "周日" ...
  static QString monthText(const QDate& date);    // "3月"
  static QString dayText(const QDate& date);      // "5", in the user's locale

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void buildToday(const QString& lunarText, const QString& missingText);
  void buildCompact();

  QDateTime m_date;
  bool m_isToday;
  std::optional<WeatherDay> m_weather;
};

// The week calendar of the console: "本周日程" with the user's city and a field
// for the place to use when the system gives no position, a status line that
// says why there is no forecast and how to get one, and the cards of Sunday
// to Saturday of the current week with the daily forecast. It owns (or is
// handed) one location and one weather service; every new position published
// starts one forecast request.
class WeekView : public QWidget {
  Q_OBJECT
 public:
  // Owns its own services.
  explicit WeekView(QWidget* parent = nullptr);
  // Uses services owned by the caller, which outlive the view (tests).
  WeekView(LocationService& location, WeatherService& weather, QWidget* parent = nullptr);
  ~WeekView() override;

  LocationService& locationService() const { return *m_location; }
  WeatherService& weatherService() const { return *m_weather; }

  // The clock the calendar reads; tests put in a fixed moment.
  static std::function<QDateTime()> now;

  // Sunday to Saturday of the week holding `moment`, each at its time of
  // day, whatever the user's first day of the week.
  static QList<QDateTime> weekDates(const QDateTime& moment);
  // The first forecast, in list order, whose own date is `day`: the service
  // dates its days in the position's calendar, as the cards are.
  static std::optional<WeatherDay> forecastFor(const QList<WeatherDay>& daily, const QDate& day);
  // The header names the city unless it is empty or unknown.
  static bool showsCity(const QString& city);

  QList<DateCard*> cards() const { return m_cards; }
  // The row of days: it scrolls sideways where the tile is narrower than the week.
  QScrollArea* daysArea() const;
  // The city text of the header ("• " + city), empty while it is hidden.
  QString cityText() const;
  // Why there is no forecast, as the status line says it; empty when hidden.
  QString statusText() const;
  // The place field ("城市或 纬度,经度").
  QLineEdit* placeField() const { return m_place; }

  // Builds the header and cards from the services and the clock now.
  void refresh();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void setUp();
  void locationChanged();
  void placeEntered();
  // Fetches again for the position held when today's card has no forecast
  // for want of a good reply.
  void retryIfMissing();

  std::unique_ptr<LocationService> m_ownLocation;
  std::unique_ptr<WeatherService> m_ownWeather;
  LocationService* m_location;
  WeatherService* m_weather;
  // The position last seen: only a different one fetches.
  std::optional<LocationService::Position> m_lastLocation;

  QLabel* m_city = nullptr;
  WeekStatusLabel* m_status = nullptr;
  QLineEdit* m_place = nullptr;
  WeekDaysArea* m_days = nullptr;  // the cards' row, scrolling sideways when the tile is narrow
  QHBoxLayout* m_cardRow = nullptr;
  QList<DateCard*> m_cards;
  // What the cards were built from; a rebuild with the same inputs is skipped.
  QString m_builtKey;
};
