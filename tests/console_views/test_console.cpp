/*
 * Tests the console's calendar, channel and activity tiles as real widgets, alone and inside the
 * whole window. The fixtures fix the clock and time zone and hold a location and a weather
 * service; tests assign the services' fields, or type into the place field, and then read labels
 * back by object name. Forecast requests go to a loopback HTTP server whose address is passed
 * through an environment variable. Work that needs the event loop is awaited with waitUntil, and a
 * short spin gives unwanted requests time to show up. The time zone, clock, default locale, stored
 * settings and sign-in state are shared by the whole process, so tests that change them put them
 * back or clear them.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QLocale>
#include <QScrollBar>
#include <QTcpServer>
#include <QTimer>
#include <QTcpSocket>
#include <QTest>
#include <QTimeZone>
#include <QUuid>
#include <QWheelEvent>
#include <cstdlib>
#include <ctime>

#include "Reachable.h"
#include "TestSupport.h"
#include "account/LoginManager.h"
#include "app/ContentView.h"
#include "console/LocationService.h"
#include "console/PositionSource.h"
#include "console/WeatherService.h"
#include "console/views/ConsoleView.h"
#include "console/views/WeekView.h"
#include "flow/channels/ChannelStore.h"
#include "platform/UserDefaults.h"
#include "ui/SystemColors.h"

using TestSupport::waitUntil;

namespace {

// Records what the calendar asks of the positioning; grants permission at once.
class FakePositionSource : public PositionSource {
 public:
  // The signal goes out before this call returns, so a listener has to be connected beforehand to
  // hear the answer.
  void requestAuthorization() override {
    ++authorizationRequests;
    emit authorizationChanged(int(LocationService::AuthorizationStatus::authorizedWhenInUse));
  }
  void startUpdates() override { ++starts; }
  void stopUpdates() override { ++stops; }
  // Does nothing, so no position ever comes from this source; the test assigns currentLocation
  // itself.
  void requestUpdate() override {}
  int authorizationRequests = 0, starts = 0, stops = 0;
};

// A loopback forecast service: counts requests and answers each with `body`.
class ForecastServer : public QObject {
 public:
  ForecastServer() {
    // Port 0 lets the system pick a free port, which baseUrl() reads back, so parallel runs do not
    // collide.
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
      // One newConnection signal can stand for several waiting connections, hence the loop until
      // none is left.
      while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
          // A request may arrive in pieces. They are gathered per socket until the blank line that
          // ends the HTTP headers is in.
          m_buffer[socket] += socket->readAll();
          if (!m_buffer[socket].contains("\r\n\r\n")) return;
          // The first line reads like "GET /path?query HTTP/1.1", and its second word is the
          // target. value() yields an empty entry instead of failing when a part is absent.
          const QByteArray line = m_buffer.take(socket).split('\n').value(0);
          // Recorded before the answer is sent, so a test can tell that a request is in while its
          // answer is still held back.
          targets << QString::fromUtf8(line.split(' ').value(1));
          // Reads `body` when it runs, not when the request came, so a change made during the hold
          // would be sent.
          const auto answer = [this, socket] {
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                          QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
            // Closes only after the bytes written have gone out, and matches the "Connection:
            // close" header.
            socket->disconnectFromHost();
          };
          // With the socket as context the timer's callback is dropped if the socket is destroyed
          // during the wait.
          if (holdMs > 0) QTimer::singleShot(holdMs, socket, answer);
          else answer();
        });
      }
    });
  }
  QByteArray baseUrl() const { return "http://127.0.0.1:" + QByteArray::number(m_server.serverPort()); }

  QByteArray body;
  QStringList targets;
  int holdMs = 0;  // the answer waits this long once the request is in

 private:
  QTcpServer m_server;
  QHash<QTcpSocket*, QByteArray> m_buffer;
};

// A fixed clock and zone for the calendar, put back afterwards.
class Calendar : public ::testing::Test {
 protected:
  void SetUp() override {
    // qgetenv gives a null array for an unset variable and an empty one for a variable set to
    // nothing. TearDown relies on that difference to unset or restore it.
    savedTz = qgetenv("TZ");
    setZone("Asia/Shanghai");
    // Comes after setZone because a QDateTime built from a date and a time is in local time. The
    // default today is thus Wednesday 5 March 2025, 09:30 in Shanghai, which is card 3 of its
    // week.
    setToday(QDateTime(QDate(2025, 3, 5), QTime(9, 30)));
  }
  void TearDown() override {
    WeekView::now = [] { return QDateTime::currentDateTime(); };
    if (savedTz.isNull()) qunsetenv("TZ");
    else qputenv("TZ", savedTz);
    // The C library takes up a changed TZ when tzset() is called, so each change of the variable
    // is followed by it.
    tzset();
    QLocale::setDefault(QLocale::system());
  }
  static void setZone(const char* zone) {
    qputenv("TZ", zone);
    tzset();
  }
  static void setToday(const QDateTime& moment) {
    // The moment is captured by value, so the clock stands still until the next setToday or
    // TearDown.
    WeekView::now = [moment] { return moment; };
  }
  // Takes the maximum first, while WeatherDay lists the minimum first: day(d, 23.9, -0.4) is a
  // high of 23.9 and a low of -0.4. The instant is midnight UTC, which in zones west of UTC falls
  // on the evening before.
  static WeatherDay day(const QDate& date, double tMax, double tMin, const QString& symbol = QStringLiteral("☀")) {
    return WeatherDay{QDateTime(date, QTime(0, 0), Qt::UTC), date, tMin, tMax, symbol};
  }
  static QString text(const QWidget* parent, const char* name) {
    auto* label = parent->findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<none>");
  }
  static bool has(const QWidget* parent, const char* name) {
    return parent->findChild<QLabel*>(QString::fromLatin1(name)) != nullptr;
  }

  QByteArray savedTz;
  // Built without a positioning source, so positions come only from what a test assigns or types.
  LocationService location{std::unique_ptr<PositionSource>()};
  WeatherService weather;
};

// MARK: the week row

TEST_F(Calendar, WeekRunsSundayToSaturdayAroundToday) {
  struct Case {
    QDateTime now;
    QDate sunday;
    int todayIndex;
  };
  // The last case traced: 31 December 2024 is a Tuesday, so its week starts on Sunday the 29th,
  // today is card 2 and the last card is 4 January 2025.
  const Case cases[] = {
      {QDateTime(QDate(2025, 3, 2), QTime(0, 0)), QDate(2025, 3, 2), 0},     // a Sunday: first card
      {QDateTime(QDate(2025, 3, 5), QTime(9, 30)), QDate(2025, 3, 2), 3},    // a Wednesday
      {QDateTime(QDate(2025, 3, 8), QTime(23, 59)), QDate(2025, 3, 2), 6},   // a Saturday: last card
      {QDateTime(QDate(2024, 12, 31), QTime(12, 0)), QDate(2024, 12, 29), 2},  // across the new year
  };
  const char* weekdays[] = {"周日", "周一", "周二", "周三", "周四", "周五", "周六"};
  // A locale whose week starts on Monday changes nothing.
  const QLocale locales[] = {QLocale(QLocale::Chinese, QLocale::China), QLocale(QLocale::German, QLocale::Germany)};
  for (const QLocale& locale : locales) {
    QLocale::setDefault(locale);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.now.toString(Qt::ISODate).toStdString() + " " + locale.name().toStdString());
      const QList<QDateTime> dates = WeekView::weekDates(c.now);
      ASSERT_EQ(dates.size(), 7);
      for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(dates[i].date(), c.sunday.addDays(i));
        EXPECT_EQ(dates[i].time(), c.now.time()) << "the time of day is kept";
      }

      // The clock is set before the view is built, so the cards are made for this case's day.
      setToday(c.now);
      WeekView view(location, weather);
      const QList<DateCard*> cards = view.cards();
      ASSERT_EQ(cards.size(), 7);
      for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(cards[i]->isToday(), i == c.todayIndex) << i;
        // Today's card is the large one, wherever in the week it stands.
        EXPECT_EQ(cards[i]->size(), i == c.todayIndex ? QSize(145, 162) : QSize(81, 107)) << i;
        EXPECT_EQ(text(cards[i], "weekday"), QString::fromUtf8(weekdays[i]));
        EXPECT_EQ(text(cards[i], "day"), QString::number(c.sunday.addDays(i).day()));
        EXPECT_EQ(text(cards[i], "month"), QString::number(c.sunday.addDays(i).month()) + QStringLiteral("月"));
        EXPECT_EQ(has(cards[i], "lunar"), i == c.todayIndex);
      }
    }
  }
}

TEST_F(Calendar, TodaysCardCarriesTheLunarDate) {
  setToday(QDateTime(QDate(2025, 7, 25), QTime(8, 0)));  // first day of the leap sixth month
  WeekView view(location, weather);
  // 25 July 2025 is a Friday, index 5 counted from Sunday. value() returns a null pointer if the
  // list is too short, which the assertion below catches before it is used.
  DateCard* today = view.cards().value(5);
  ASSERT_TRUE(today && today->isToday());
  EXPECT_EQ(text(today, "lunar"), QStringLiteral("农历：闰六月01日"));
  EXPECT_EQ(text(today, "weekday"), QStringLiteral("周五"));
}

// MARK: temperatures and forecasts

TEST_F(Calendar, TemperaturesAreTruncatedTowardZero) {
  // The negative values tell truncation from the alternatives: -3.7 gives -3, where both rounding
  // and floor would give -4. -0.4 must come out as "0°", without a minus sign.
  const std::pair<double, const char*> cases[] = {
      {23.9, "23°"}, {-0.4, "0°"}, {-3.7, "-3°"}, {0.0, "0°"}, {30.0, "30°"}, {-10.99, "-10°"}, {0.99, "0°"},
  };
  for (const auto& [value, expected] : cases)
    EXPECT_EQ(DateCard::temperatureText(value), QString::fromUtf8(expected)) << value;

  // Today's card writes one line, the others two texts.
  weather.daily = QList<WeatherDay>{day(QDate(2025, 3, 5), 23.9, -0.4), day(QDate(2025, 3, 6), 23.9, -0.4)};
  WeekView view(location, weather);
  // Card 3 is 5 March, today, and card 4 is 6 March. The same two numbers are used for both, so
  // only the layout differs.
  EXPECT_EQ(text(view.cards()[3], "temperature"), QStringLiteral("23° / 0°"));
  EXPECT_EQ(text(view.cards()[4], "max"), QStringLiteral("23°"));
  EXPECT_EQ(text(view.cards()[4], "min"), QStringLiteral("0°"));
}

TEST_F(Calendar, ForecastsGoToTheDayTheyAreFor) {
  // The service dates each forecast by the position's calendar; the card of
  // March 6 shows the forecast for March 6 in every zone, west of UTC too.
  const QList<WeatherDay> daily{
      day(QDate(2025, 3, 6), 10, 1, QStringLiteral("☁")),
      day(QDate(2025, 3, 6), 99, 99, QStringLiteral("❄")),  // the same day again: the first wins
      day(QDate(2025, 3, 7), 12, 2, QStringLiteral("☀")),
      WeatherDay{QDateTime::currentDateTimeUtc(), QDate(), 5, 5, QStringLiteral("🌧")},  // unreadable date: no card
  };
  // The week starts on 2 March, so 6 March is four cards further on.
  const int march6 = 4;
  // The zones run from ten hours behind UTC (Honolulu) to fourteen ahead (Kiritimati), so matching
  // by a converted instant instead of the date would put a forecast on the wrong card somewhere.
  for (const char* zone : {"Asia/Shanghai", "America/New_York", "Pacific/Honolulu", "Pacific/Kiritimati"}) {
    SCOPED_TRACE(zone);
    setZone(zone);
    const QDate sunday(2025, 3, 2);
    // Gives an empty string when the day has no forecast, which the last two checks expect for 8
    // March and 5 March.
    const auto symbolOn = [&](int card) {
      const auto forecast = WeekView::forecastFor(daily, sunday.addDays(card));
      return forecast ? forecast->symbol : QString();
    };
    EXPECT_EQ(symbolOn(march6), QStringLiteral("☁"));
    EXPECT_EQ(symbolOn(march6 + 1), QStringLiteral("☀"));
    EXPECT_EQ(symbolOn(march6 + 2), QString());
    EXPECT_EQ(symbolOn(march6 - 1), QString());

    weather.daily = daily;
    // Late in the evening, when a midnight-UTC instant is on another local day.
    setToday(QDateTime(QDate(2025, 3, 5), QTime(23, 30)));
    WeekView view(location, weather);
    for (int i = 0; i < 7; ++i) {
      const DateCard* card = view.cards()[i];
      const bool expected = i == march6 || i == march6 + 1;
      // Exactly cards 4 and 5 hold a forecast. The entry with the null date and the second one for
      // 6 March must not surface on any other card.
      EXPECT_EQ(card->weather().has_value(), expected) << i;
      // Today's card is left out because it writes its temperatures in one label and has no "max"
      // label even with a forecast.
      if (!card->isToday()) { EXPECT_EQ(has(card, "max"), expected) << i; }
    }
    EXPECT_EQ(text(view.cards()[march6], "symbol"), QStringLiteral("☁"));
  }
}

TEST_F(Calendar, TodayWithoutForecastShowsPlaceholders) {
  // The list starts tomorrow.
  location.positionState = LocationService::PositionState::located;
  // With the position located and nothing loading or failed, the missing day itself is the reason
  // the card has to give.
  weather.daily = QList<WeatherDay>{day(QDate(2025, 3, 6), 20, 10)};
  WeekView view(location, weather);
  DateCard* today = view.cards()[3];
  EXPECT_EQ(text(today, "weatherPlaceholder"), QStringLiteral("天气"));
  EXPECT_EQ(text(today, "temperaturePlaceholder"), QStringLiteral("无今日预报"));
  EXPECT_FALSE(has(today, "temperature"));
  EXPECT_EQ(text(view.cards()[4], "max"), QStringLiteral("20°"));

  // A forecast arriving later replaces them.
  weather.daily = QList<WeatherDay>{day(QDate(2025, 3, 5), 18, 8)};
  // The cards are asked for again after the change, so the check does not rest on a widget from
  // before it.
  EXPECT_EQ(text(view.cards()[3], "temperature"), QStringLiteral("18° / 8°"));
  EXPECT_FALSE(has(view.cards()[3], "weatherPlaceholder"));
  // The new list replaces the old one whole: 6 March is no longer in it, so that card loses its
  // temperatures.
  EXPECT_FALSE(has(view.cards()[4], "max"));
}

TEST_F(Calendar, HeaderNamesAKnownCityOnly) {
  WeekView view(location, weather);
  EXPECT_EQ(text(&view, "weekTitle"), QStringLiteral("本周日程"));
  // The empty name and the "unknown city" text both leave the header without a city; any other
  // name gets a bullet in front, whatever its script.
  const std::pair<QString, QString> cases[] = {
      {QStringLiteral("上海"), QStringLiteral("• 上海")},
      {QString(), QString()},
      {QStringLiteral("未知城市"), QString()},
      {QStringLiteral("Paris"), QStringLiteral("• Paris")},
  };
  for (const auto& [city, shown] : cases) {
    // Assigning the field is enough to bring the header up to date; no refresh is called.
    location.currentCity = city;
    EXPECT_EQ(view.cityText(), shown) << city.toStdString();
  }
}

// Every way of having no forecast shows on today's card and in the status
// line, each saying how to get one.
TEST_F(Calendar, AMissingForecastAlwaysSaysWhy) {
  using State = LocationService::PositionState;
  WeekView view(location, weather);
  DateCard* today = nullptr;
  // Looks up today's card afresh and leaves it in `today`, so it has to run before the lines that
  // read `today` in each case.
  const auto cardText = [&] {
    today = view.cards()[3];
    return text(today, "temperaturePlaceholder");
  };
  // The status for an unknown place quotes the stored place, so one must be stored for the
  // "没有“上海”" case to match.
  UserDefaults::standard().set(LocationService::kFallbackSetting, QStringLiteral("上海"));
  struct Case {
    State position;
    bool loading;
    std::optional<QString> error;
    const char* card;
    const char* statusHas;  // empty: no status line
  };
  const Case cases[] = {
      {State::locating, false, std::nullopt, "正在定位…", "位置框"},
      {State::unavailable, false, std::nullopt, "没有位置", "纬度,经度"},
      {State::unknownPlace, false, std::nullopt, "未找到城市", "城市列表中没有“上海”"},
      {State::noCityList, false, std::nullopt, "未找到城市", "没有安装城市列表"},
      {State::located, true, std::nullopt, "加载温度…", ""},
      {State::located, false, QStringLiteral("请求超时"), "天气暂不可用", "天气暂不可用：请求超时。请检查网络连接"},
      {State::located, false, QStringLiteral("天气服务的回复无法读取（HTTP 500）"), "天气暂不可用",
       "回复无法读取（HTTP 500）。再次打开控制台"},
      {State::located, false, std::nullopt, "无今日预报", "没有今天的预报"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.card);
    // All three fields are set in each pass, so no loading flag or error is left over from the
    // case before.
    location.positionState = c.position;
    weather.isLoading = c.loading;
    weather.lastError = c.error;
    EXPECT_EQ(cardText(), QString::fromUtf8(c.card));
    EXPECT_EQ(text(today, "weatherPlaceholder"), QStringLiteral("天气"));
    // A case with no expected words demands an empty status line, not just one without a match.
    // That is the loading case, where the card alone speaks.
    if (*c.statusHas) EXPECT_TRUE(view.statusText().contains(QString::fromUtf8(c.statusHas))) << view.statusText().toStdString();
    else EXPECT_TRUE(view.statusText().isEmpty()) << view.statusText().toStdString();
  }
  // Today's forecast: no placeholder, no status.
  weather.lastError = std::nullopt;
  weather.daily = QList<WeatherDay>{day(QDate(2025, 3, 5), 18, 8)};
  EXPECT_FALSE(has(view.cards()[3], "temperaturePlaceholder"));
  EXPECT_TRUE(view.statusText().isEmpty());
  // Stored settings outlive the test, so the place is removed for those that follow.
  UserDefaults::standard().remove(LocationService::kFallbackSetting);
}

// MARK: positions and requests

TEST_F(Calendar, EveryNewPositionFetchesOnce) {
  ForecastServer server;
  // The values check truncation through the whole path: 21.5 and 11.9 show as 21° and 11°, -1.2
  // and -7.8 as -1° and -7°.
  server.body =
      R"({"daily":{"time":["2025-03-05","2025-03-06"],"temperature_2m_max":[21.5,-1.2],)"
      R"("temperature_2m_min":[11.9,-7.8],"weathercode":[0,71]}})";
  const QByteArray savedUrl = qgetenv(WeatherService::kBaseUrlEnvironment);
  qputenv(WeatherService::kBaseUrlEnvironment, server.baseUrl());

  // The service takes ownership; the raw pointer is kept to read the counters and is valid only as
  // long as `positions` lives.
  auto* source = new FakePositionSource;
  LocationService positions{std::unique_ptr<PositionSource>(source)};
  // The third number tells updates apart: further down the same coordinates with 3 in place of 2
  // count as a new position. This one is set before the view exists, so it is already held when
  // the view is shown.
  positions.currentLocation = LocationService::Position{1, 2, 1};
  weather.daily = QList<WeatherDay>{day(QDate(2025, 3, 5), 1, 0)};
  {
    WeekView view(positions, weather);
    view.show();
    EXPECT_GE(source->starts, 1) << "showing starts the updates";
    // Runs the event loop for a while, so that a request sent by mistake would reach the server
    // before the check.
    TestSupport::spin(100);
    EXPECT_TRUE(server.targets.isEmpty()) << "the position held when shown, with its forecast, fetches nothing";

    positions.currentLocation = LocationService::Position{31.25, 121.5, 2};
    // Both conditions are needed: the server notes the target before it answers, so the count
    // alone would let the checks run before the forecast is in.
    ASSERT_TRUE(waitUntil([&] { return !server.targets.isEmpty() && !weather.isLoading.get(); }));
    ASSERT_EQ(server.targets.size(), 1);
    EXPECT_TRUE(server.targets[0].contains(QStringLiteral("latitude=31.25&longitude=121.5&")))
        << server.targets[0].toStdString();
    EXPECT_EQ(text(view.cards()[3], "temperature"), QStringLiteral("21° / 11°"));
    EXPECT_EQ(text(view.cards()[4], "max"), QStringLiteral("-1°"));
    EXPECT_EQ(text(view.cards()[4], "min"), QStringLiteral("-7°"));

    // Of these three assignments only the last may lead to a request, which makes the total two.
    // The spin after the wait would reveal a third.
    positions.currentCity = QStringLiteral("上海");  // another field: no request
    positions.currentLocation = std::nullopt;      // no position: no request
    positions.currentLocation = LocationService::Position{31.25, 121.5, 3};  // same place, new update
    ASSERT_TRUE(waitUntil([&] { return server.targets.size() == 2; }));
    TestSupport::spin(100);
    EXPECT_EQ(server.targets.size(), 2);

    // Taken just before hiding, because earlier steps may already have stopped the updates.
    const int stopsBefore = source->stops;
    view.hide();
    EXPECT_GT(source->stops, stopsBefore) << "hiding stops the updates";

    // A failed request is asked again when the calendar comes back, and when
    // the same place is entered again.
    weather.lastError = QStringLiteral("请求超时");
    view.show();
    // Showing the view again makes the third request. It must be finished before the next error is
    // set, or its result could overwrite that error.
    ASSERT_TRUE(waitUntil([&] { return server.targets.size() == 3 && !weather.isLoading.get(); }));
    // The error is set again because the place is unchanged, and it is the failure that makes
    // entering it again worth a request.
    weather.lastError = QStringLiteral("请求超时");
    view.placeField()->setText(LocationService::placeText());
    // setText does not emit editingFinished, so the test emits it the way Enter or leaving the
    // field would.
    emit view.placeField()->editingFinished();
    ASSERT_TRUE(waitUntil([&] { return server.targets.size() == 4; }));
    TestSupport::spin(100);
    EXPECT_EQ(server.targets.size(), 4);
  }
  // The variable is unset or restored as it was found, so later tests do not ask a server that is
  // gone.
  if (savedUrl.isNull()) qunsetenv(WeatherService::kBaseUrlEnvironment);
  else qputenv(WeatherService::kBaseUrlEnvironment, savedUrl);
}

// The cards never show a forecast for a place no longer set.
TEST_F(Calendar, AForecastLeavesWithItsPlace) {
  ForecastServer server;
  server.body =
      R"({"daily":{"time":["2025-03-05","2025-03-06"],"temperature_2m_max":[21.5,-1.2],)"
      R"("temperature_2m_min":[11.9,-7.8],"weathercode":[0,71]}})";
  const QByteArray savedUrl = qgetenv(WeatherService::kBaseUrlEnvironment);
  qputenv(WeatherService::kBaseUrlEnvironment, server.baseUrl());
  // A place left in the settings could be taken up by the view, so the test starts without one.
  UserDefaults::standard().remove(LocationService::kFallbackSetting);
  {
    WeekView view(location, weather);
    const auto enter = [&](const QString& place) {
      view.placeField()->setText(place);
      emit view.placeField()->editingFinished();
    };
    // Looks at today's card and tomorrow's, since they show a forecast under different label names
    // and either one would betray an old place.
    const auto showsForecast = [&] {
      return has(view.cards()[3], "temperature") || has(view.cards()[4], "max");
    };
    enter(QStringLiteral("31.25,121.5"));
    ASSERT_TRUE(waitUntil([&] { return showsForecast() && !weather.isLoading.get(); }));

    // Latitude ends at 90 and longitude at 180, so both numbers are out of range and the message
    // has to name both.
    enter(QStringLiteral("91,200"));
    ASSERT_TRUE(waitUntil([&] {
      return location.positionState.get() == LocationService::PositionState::coordinateOutOfRange;
    }));
    EXPECT_FALSE(showsForecast());
    EXPECT_EQ(text(view.cards()[3], "temperaturePlaceholder"), QStringLiteral("坐标超出范围"));
    EXPECT_TRUE(view.statusText().startsWith(QStringLiteral("纬度 91 和经度 200 超出范围"))) << view.statusText().toStdString();

    // Gone while its forecast was still on the way.
    server.holdMs = 300;
    // Counted before the place is entered, so any growth comes from the new request.
    const qsizetype asked = server.targets.size();
    enter(QStringLiteral("31.25,121.5"));
    // Waits for the moment the request is in but unanswered; the place is then replaced inside the
    // 300 ms hold.
    ASSERT_TRUE(waitUntil([&] { return server.targets.size() > asked && weather.isLoading.get(); }));
    enter(QStringLiteral("-91,0"));
    // Longer than the 300 ms hold, so an answer for the old place has had time to arrive and be
    // ignored before the cards are checked.
    TestSupport::spin(500);
    EXPECT_FALSE(showsForecast());
    EXPECT_TRUE(view.statusText().startsWith(QStringLiteral("纬度 -91 超出范围"))) << view.statusText().toStdString();

    // A paste far longer than any place is cut to the field's length.
    view.placeField()->setText(QString(10000, u'9'));
    EXPECT_EQ(view.placeField()->text().size(), LocationService::kMaxPlaceLength);
  }
  UserDefaults::standard().remove(LocationService::kFallbackSetting);
  if (savedUrl.isNull()) qunsetenv(WeatherService::kBaseUrlEnvironment);
  else qputenv(WeatherService::kBaseUrlEnvironment, savedUrl);
}

// Each place typed brings its own message, also when the state it leads to
// is the one before; a place stored too long is said at start.
TEST_F(Calendar, EveryPlaceTypedSaysItsOwnMessage) {
  UserDefaults::standard().remove(LocationService::kFallbackSetting);
  {
    WeekView view(location, weather);
    // In "91,100" only the latitude is wrong, in "10,500" only the longitude, and in "-95,-500"
    // both. The first entry returns at the end to show that a message is worked out anew each
    // time.
    const struct {
      const char* place;
      const char* message;  // how the status starts
    } sequence[] = {
        {"91,100", "纬度 91 超出范围"},
        {"10,500", "经度 500 超出范围"},
        {"10,-500", "经度 -500 超出范围"},
        {"-95,-500", "纬度 -95 和经度 -500 超出范围"},
        {"91,100", "纬度 91 超出范围"},
    };
    for (const auto& step : sequence) {
      SCOPED_TRACE(step.place);
      view.placeField()->setText(QString::fromUtf8(step.place));
      emit view.placeField()->editingFinished();
      // Only the start is compared, because the numbers stand there and the rest of the message is
      // not this test's concern.
      ASSERT_TRUE(waitUntil([&] { return view.statusText().startsWith(QString::fromUtf8(step.message)); }))
          << view.statusText().toStdString();
    }
  }

  // Written straight to the settings, past the place field, which would have cut the text to its
  // maximum length.
  UserDefaults::standard().set(LocationService::kFallbackSetting, QString(10000, u'9'));
  {
    // Starts capturing before the service is created, so the line logged while it reads the stored
    // place is not missed.
    TestSupport::LogCapture log;
    // A new service stands for a program start; the fixture's own has already been given places by
    // the steps above.
    LocationService fresh{std::unique_ptr<PositionSource>()};
    WeekView view(fresh, weather);
    fresh.startUpdatingLocation();
    ASSERT_TRUE(waitUntil([&] { return fresh.positionState.get() == LocationService::PositionState::placeTooLong; }));
    EXPECT_EQ(view.statusText(), QStringLiteral("保存的位置超过 200 个字符，未使用：请在右上角的位置框输入城市名或“纬度,经度”"
                                                "（例如 31.23,121.47）。"));
    EXPECT_EQ(text(view.cards()[3], "temperaturePlaceholder"), QStringLiteral("位置太长"));
    // The rejected text is not put into the field, not even shortened, so the user starts from an
    // empty one.
    EXPECT_TRUE(view.placeField()->text().isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("The place stored is too long: 10000 characters")));
    // A place typed then is used.
    view.placeField()->setText(QStringLiteral("91,0"));
    // Shows that the rejected stored place does not block the field: this entry gets its own
    // message.
    emit view.placeField()->editingFinished();
    ASSERT_TRUE(waitUntil([&] { return view.statusText().startsWith(QStringLiteral("纬度 91 超出范围")); }));
  }
  UserDefaults::standard().remove(LocationService::kFallbackSetting);
}

// MARK: the dashboard

class Dashboard : public Calendar {
 protected:
  void SetUp() override {
    // The override replaces the base version, so the fixed zone and clock have to be asked for
    // explicitly.
    Calendar::SetUp();
    // Channels left by an earlier test would make the tile start with a count of its own.
    UserDefaults::standard().remove(QString::fromLatin1(ChannelStore::kCustomChannelsKey));
  }
  // Saves a list of `count` custom channels, each with a fresh id and its own path in a new
  // temporary directory. It replaces the stored list rather than adding to it: 3 and then 5 leaves
  // 5.
  static void storeChannels(int count) {
    QList<ChannelItem> channels;
    const QString dir = TestSupport::makeTempDir(QStringLiteral("channels"));
    for (int i = 0; i < count; ++i)
      channels.append(ChannelItem{QUuid::createUuid(), QStringLiteral("频道%1").arg(i), QStringLiteral("📁"),
                                  ChannelItem::ChannelType::custom, dir + QStringLiteral("/c%1").arg(i), std::nullopt});
    ChannelStore::saveCustomChannels(channels);
  }
  // The tile's frame is the parent of the content widget, so the parent is measured, in the
  // coordinates of `relativeTo`.
  static QRect blockRect(QWidget* content, QWidget* relativeTo) {
    QWidget* block = content->parentWidget();
    return QRect(block->mapTo(relativeTo, QPoint(0, 0)), block->size());
  }
  // The binding given to ConsoleView points here, so a tile that switches the tab changes this
  // value and the test can read it.
  NavigationItem tab = NavigationItem::console;
};

TEST_F(Dashboard, TilesLineUpOnTheGrid) {
  // A block over n columns is n × 252 wide plus the n - 1 gaps of 20 it spans: 504 + 20 = 524 for
  // two, 756 + 40 = 796 for three.
  EXPECT_EQ(PanelBlock::blockSize(1, 252, 252, 20), QSize(252, 252));
  EXPECT_EQ(PanelBlock::blockSize(2, 252, 252, 20), QSize(524, 252));
  EXPECT_EQ(PanelBlock::blockSize(3, 252, 252, 20), QSize(796, 252));

  ConsoleView console(Binding<NavigationItem>::to(tab), location, weather);
  console.resize(1000, 700);
  console.show();
  // Measured against the page's content and not its viewport, so the positions do not depend on
  // scrolling.
  QWidget* body = console.page()->widget();
  const QRect week = blockRect(console.weekView(), body);
  const QRect activity = blockRect(console.activeLogView(), body);
  const QRect channels = blockRect(console.channelBlock(), body);
  EXPECT_EQ(week.size(), QSize(796, 252));
  EXPECT_EQ(week.topLeft(), QPoint(20, 24));
  EXPECT_EQ(activity.size(), QSize(252, 252));
  EXPECT_EQ(channels.size(), QSize(252, 252));
  EXPECT_EQ(activity.left(), week.left());
  // QRect::bottom() and right() give the last pixel inside, so 1 is added before the gap. The
  // calendar covers rows 24 to 275 and the activity tile starts at 296.
  EXPECT_EQ(activity.top(), week.bottom() + 1 + 20);
  EXPECT_EQ(channels.left(), activity.right() + 1 + 20);
  EXPECT_EQ(channels.right() - activity.left() + 1, 524) << "the second row";
  // Traced: the channel tile spans 292 to 543, and 543 + 20 + 252 = 815, the calendar's last
  // column (20 + 796 - 1).
  EXPECT_EQ(channels.right() + 20 + 252, week.right()) << "a third column ends where the calendar does";
  EXPECT_EQ(console.weekView()->cards().size(), 7);

  // A window too short for both rows scrolls.
  console.resize(900, 400);
  // The two rows need at least 24 + 252 + 20 + 252 = 548 pixels, more than the 400 of the window.
  EXPECT_TRUE(waitUntil([&] { return console.page()->verticalScrollBar()->maximum() > 0; }));
}

TEST_F(Dashboard, ChannelTileCountsAndGoesHome) {
  storeChannels(3);
  ConsoleView console(Binding<NavigationItem>::to(tab), location, weather);
  ChannelBlockView* tile = console.channelBlock();
  EXPECT_EQ(tile->channelCount(), 0) << "the count starts at zero until it is read";
  console.show();
  // The stored three channels are counted only once the console is shown, and the count arrives
  // through the event loop.
  ASSERT_TRUE(waitUntil([&] { return tile->channelCount() == 3; }));
  EXPECT_EQ(tile->countText(), QStringLiteral("3"));
  EXPECT_EQ(tile->findChild<QLabel*>(QStringLiteral("channelHeading"))->text(), QStringLiteral("频道数"));
  {
    // The count is drawn in the accent colour it was given, not in the
    // button's text colour.
    auto* count = tile->findChild<QLabel*>(QStringLiteral("channelCount"));
    const QImage shot = count->grab().toImage();
    const QColor accent = SystemColors::accent();
    int inAccent = 0, inButtonText = 0;
    const QColor buttonText = tile->palette().color(QPalette::ButtonText);
    // Allows a summed difference below 40 over red, green and blue, so slight blending at the
    // glyph edges still counts as the same colour.
    const auto near = [](const QColor& a, const QColor& b) {
      return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 40;
    };
    for (int y = 0; y < shot.height(); ++y)
      for (int x = 0; x < shot.width(); ++x) {
        const QColor c = shot.pixelColor(x, y);
        // The bool adds 1 for a match and 0 otherwise.
        inAccent += near(c, accent);
        inButtonText += near(c, buttonText);
      }
    // More than 50 matching pixels means the digit itself has the colour, not a few stray ones.
    EXPECT_GT(inAccent, 50);
    EXPECT_EQ(inButtonText, 0);
  }

  // A change elsewhere in the process while the tile is on screen.
  storeChannels(5);
  ASSERT_TRUE(waitUntil([&] { return tile->countText() == QStringLiteral("5"); }));
  UserDefaults::standard().set(QString::fromLatin1(ChannelStore::kCustomChannelsKey), QByteArray("not json"));
  // A stored value that cannot be read as a channel list counts as none; the 5 from before must
  // not stay on the tile.
  ASSERT_TRUE(waitUntil([&] { return tile->channelCount() == 0; }));
  EXPECT_EQ(tile->countText(), QStringLiteral("0"));

  QTest::mouseClick(tile, Qt::LeftButton, {}, QPoint(30, 60));
  // The click reaches the shared tab through the binding; the tile does not return anything
  // itself.
  EXPECT_EQ(tab, NavigationItem::home);
}

TEST_F(Dashboard, ActivityTileFollowsTheSignIn) {
  // The login manager is one object for the whole process, so its two fields are saved here and
  // put back at the end.
  LoginManager& login = LoginManager::shared();
  const bool wasLoggedIn = login.isLoggedIn;
  const auto wasTime = login.loginTime.get();

  ConsoleView console(Binding<NavigationItem>::to(tab), location, weather);
  ActiveLogView* tile = console.activeLogView();
  EXPECT_EQ(tile->launchItem()->title(), QStringLiteral("应用启动"));
  EXPECT_EQ(tile->launchItem()->subtitle(), QStringLiteral("QEL ROLL 已就绪"));
  EXPECT_EQ(tile->findChild<QLabel*>(QStringLiteral("activityHeading"))->text(), QStringLiteral("最近活动"));

  login.isLoggedIn = false;
  EXPECT_EQ(tile->loginItem()->subtitle(), QStringLiteral("未登录"));
  login.isLoggedIn = true;
  // Signed in without a known time is a state of its own, with a plain text in place of an empty
  // time.
  login.loginTime = std::nullopt;
  EXPECT_EQ(tile->loginItem()->subtitle(), QStringLiteral("已登录"));
  login.loginTime = QDateTime(QDate(2025, 3, 5), QTime(9, 30));
  EXPECT_TRUE(tile->loginItem()->subtitle().startsWith(QStringLiteral("登录时间: ")));
  // The tile must show the manager's own wording, so the time format is not repeated in this test.
  EXPECT_EQ(tile->loginItem()->subtitle(), login.loginStatusText());
  EXPECT_EQ(tile->loginItem()->title(), QStringLiteral("登录成功")) << "the title never changes";

  login.loginTime = wasTime;
  login.isLoggedIn = wasLoggedIn;
}


// At every width the window allows, every part of the calendar is on screen
// or in a scroll area that brings it in; from a 900-px window on, the header
// with the place field fits the page and the days scroll sideways inside the
// tile, by their bar or the wheel, to Saturday.
TEST_F(Dashboard, TheWeekFitsOrScrollsAtEveryWindowWidth) {
  ContentView view(LoginManager::shared());
  view.resize(1400, 900);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  view.setSelectedTab(NavigationItem::console);
  // detailView() is typed more generally, and the cast gives null if the tab did not bring up the
  // console.
  auto* console = qobject_cast<ConsoleView*>(view.detailView());
  ASSERT_NE(console, nullptr);
  WeekView* week = console->weekView();
  QScrollArea* page = console->page();
  view.layout()->activate();
  // The larger of the minimum set on the window and the one its layout hints at, in each
  // direction: the narrowest size a user can reach.
  const QSize smallest = view.minimumSize().expandedTo(view.minimumSizeHint());
  // The screenshots go to QEL_SHOT_DIR if it is set, otherwise to a temporary directory.
  const QString shots = qEnvironmentVariableIsSet("QEL_SHOT_DIR") ? qEnvironmentVariable("QEL_SHOT_DIR")
                                                                  : TestSupport::makeTempDir("console-shots");
  // True only if the whole widget lies within the visible part of the page; one cut at the edge
  // does not pass.
  const auto inPage = [&](QWidget* w) {
    const QRect r(w->mapTo(page->viewport(), QPoint(0, 0)), w->size());
    return page->viewport()->rect().contains(r);
  };
  for (const int width : {smallest.width(), 700, 900, 1100, 1400}) {
    SCOPED_TRACE(width);
    // The height stays at 700 or the window's minimum, whichever is larger, so the cases differ in
    // width alone.
    view.resize(width, std::max(smallest.height(), 700));
    ASSERT_TRUE(waitUntil([&] { return view.width() == width && week->cards().size() == 7; }));
    // The scroll bars show once the layouts have settled.
    EXPECT_TRUE(waitUntil([&] { return Reachable::faults(&view).isEmpty(); }))
        << Reachable::faults(&view).join('\n').toStdString();
    EXPECT_TRUE(view.grab().save(QStringLiteral("%1/console-%2.png").arg(shots).arg(width)));
    // Below 900 pixels the page itself may scroll sideways, so only the reachability check above
    // applies.
    if (width < 900) continue;
    EXPECT_TRUE(inPage(week->placeField())) << "the place field needs the page scrolled sideways";
    EXPECT_TRUE(inPage(week->daysArea())) << "the days need the page scrolled sideways";
  }

  // The 900-px window: the wheel over the days brings Saturday in.
  view.resize(900, 700);
  QScrollArea* days = week->daysArea();
  // The days must really overflow, shown by their own scroll bar, before the wheel can prove
  // anything.
  ASSERT_TRUE(waitUntil([&] { return view.width() == 900 && days->horizontalScrollBar()->isVisible(); }));
  const auto shown = [&](QWidget* card) {
    return days->viewport()->rect().contains(QRect(card->mapTo(days->viewport(), QPoint(0, 0)), card->size()));
  };
  // If Saturday were already in view the loop below would not turn the wheel once and the test
  // would pass for nothing.
  ASSERT_FALSE(shown(week->cards().last())) << "the week fits: nothing to scroll";
  // The limit of 20 turns makes a wheel that has no effect fail the check below instead of looping
  // forever.
  for (int turn = 0; turn < 20 && !shown(week->cards().last()); ++turn) {
    const QPointF at(days->viewport()->width() / 2.0, days->viewport()->height() / 2.0);
    // An angle delta of -120 is one notch of an ordinary vertical wheel turned towards the user;
    // the area has to turn it into sideways movement.
    QWheelEvent wheel(at, days->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // sendEvent delivers at once, so the loop condition already sees the new scroll position.
    QCoreApplication::sendEvent(days->viewport(), &wheel);
  }
  EXPECT_TRUE(shown(week->cards().last()));
  // The wheel must move the days only; a page that moved along would push the header out of place.
  EXPECT_EQ(page->horizontalScrollBar()->value(), 0);
}

// In the calendar's tile the status line takes the lines the header has
// room for above the cards: a long message is read to its end; one longer
// than that room ends in "…" and the tool tip holds it whole.
TEST_F(Dashboard, TheForecastStatusIsReadWholeOrEndsInASign) {
  UserDefaults::standard().remove(LocationService::kFallbackSetting);
  ConsoleView console(Binding<NavigationItem>::to(tab), location, weather);
  console.resize(1000, 700);
  console.show();
  WeekView* week = console.weekView();
  auto* status = week->findChild<QLabel*>(QStringLiteral("forecastStatus"));
  ASSERT_NE(status, nullptr);
  location.currentCity = QStringLiteral("Shanghai");
  // `whole` says whether the message fits the header's room. The second case quotes a stored place
  // of 200 characters, so its message cannot fit.
  const struct {
    LocationService::PositionState position;
    std::optional<QString> error;
    QString place;
    bool whole;
  } cases[] = {
      {LocationService::PositionState::located, WeatherService::tooLargeText(), {}, true},
      {LocationService::PositionState::unknownPlace, std::nullopt, QString(200, u'地'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.whole);
    location.positionState = c.position;
    weather.lastError = c.error;
    if (!c.place.isEmpty()) UserDefaults::standard().set(LocationService::kFallbackSetting, c.place);
    // The stored place is set after the two fields, so the refresh makes sure the message is built
    // with all of it.
    week->refresh();
    const QString message = week->statusText();
    ASSERT_FALSE(message.isEmpty());
    // Every line drawn lies inside the label, the label inside the tile above the cards.
    const QFontMetrics fm(status->font());
    // Polled until the layout has settled. The label's text carries its own line breaks, so each
    // line can be measured on its own against the label's width and their number against its
    // height.
    const auto laidOut = [&] {
      const QStringList lines = status->text().split(QLatin1Char('\n'));
      const int lineHeight = std::max(fm.lineSpacing(), fm.height());
      // At least two lines are demanded, since both messages are longer than one.
      bool fits = status->isVisible() && lines.size() > 1 && lines.size() * lineHeight <= status->height();
      for (const QString& line : lines) fits &= fm.horizontalAdvance(line) <= status->width();
      const QRect label(status->mapTo(week, QPoint(0, 0)), status->size());
      fits &= week->rect().contains(label);
      for (DateCard* card : week->cards()) {
        const QRect box(card->mapTo(week, QPoint(0, 0)), card->size());
        // The comparison is strict, so no card shares even one row of pixels with the label, and
        // every card ends inside the tile.
        fits &= box.top() > label.bottom() && box.bottom() < week->height();
      }
      return fits;
    };
    ASSERT_TRUE(waitUntil(laidOut)) << status->text().toStdString() << " in " << status->width() << "x" << status->height();
    const QStringList lines = status->text().split(QLatin1Char('\n'));
    if (c.whole) {
      // Wrapping may swap a space for a line break, so both sides are compared without spaces and
      // breaks; any lost character still shows.
      EXPECT_EQ(lines.join(QString()).remove(QLatin1Char(' ')), QString(message).remove(QLatin1Char(' ')));
      EXPECT_GE(lines.size(), 3) << "a message two lines cut short";
    } else {
      EXPECT_TRUE(lines.last().endsWith(QStringLiteral("…"))) << lines.last().toStdString();
    }
    // The tool tip holds the full message in both cases, also when nothing was cut.
    EXPECT_EQ(status->toolTip(), message);
  }
  UserDefaults::standard().remove(LocationService::kFallbackSetting);
}

}  // namespace

