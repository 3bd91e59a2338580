/*
 * Checks the weather service in three layers: the text it sends, the JSON it reads back, and whole
 * fetches against a server on the loopback address. The first two call static functions directly,
 * while the fetch tests queue replies, point the service at the server through an environment
 * variable and wait until loading ends. Log lines are compared by wording, and often by number and
 * order, so a reworded message in the service breaks tests here. The environment variable and the
 * stored setting are shared by the whole process, so whoever sets them must clear them again.
 */
#include <gtest/gtest.h>

#include <QTcpServer>

#include "FakeHttpServer.h"
#include "console/ForecastStatus.h"
#include "TestSupport.h"
#include "console/WeatherService.h"
#include "platform/UserDefaults.h"

using TestSupport::LogCapture;

namespace {
// Compared as exact text, so the order of the daily fields matters too: max comes before min here,
// although the JSON built below lists min first.
const QString kTail = QStringLiteral("&daily=temperature_2m_max,temperature_2m_min,weathercode&timezone=auto");

// Builds a forecast reply from four lists that need not be equally long, which lets a test create
// a mismatch. The date texts go in unescaped, so they must not contain quotes or backslashes; a
// null QString becomes an empty JSON string.
QByteArray reply(const QStringList& times, const QList<double>& minima, const QList<double>& maxima,
                 const QList<int>& codes) {
  QByteArray json = R"({"latitude":1,"daily_units":{"time":"iso8601"},"daily":{"time":[)";
  for (int i = 0; i < times.size(); ++i) json += (i ? ",\"" : "\"") + times[i].toUtf8() + '"';
  json += R"(],"temperature_2m_min":[)";
  // Seventeen significant digits bring a double back unchanged, so the tests may compare parsed
  // temperatures with EXPECT_EQ. Whole values are written without a fraction: 2 becomes "2".
  for (int i = 0; i < minima.size(); ++i) json += (i ? "," : "") + QByteArray::number(minima[i], 'g', 17);
  json += R"(],"temperature_2m_max":[)";
  for (int i = 0; i < maxima.size(); ++i) json += (i ? "," : "") + QByteArray::number(maxima[i], 'g', 17);
  json += R"(],"weathercode":[)";
  for (int i = 0; i < codes.size(); ++i) json += (i ? "," : "") + QByteArray::number(codes[i]);
  return json + "]}}";
}

// Seven dates from 2026-03-01 to 2026-03-07; the fill to width 2 with '0' turns 1 into "01", as
// the ISO form requires.
QStringList week() {
  QStringList days;
  for (int d = 1; d <= 7; ++d) days << QStringLiteral("2026-03-%1").arg(d, 2, 10, QChar('0'));
  return days;
}

QDateTime utcMidnight(int y, int m, int d) { return QDateTime(QDate(y, m, d), QTime(0, 0), Qt::UTC); }
}  // namespace

// ---- request text

TEST(WeatherRequest, CoordinateTextIsShortestRoundTrip) {
  // The cases pin both edges of the format: 0.0001 stays plain while 0.00009 switches to an
  // exponent, and whole numbers gain ".0".
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {30, "30.0"},
      {-0.00001, "-1e-05"},
      {0.00001, "1e-05"},
      {0.00009, "9e-05"},
      {1.5e-7, "1.5e-07"},
      {0.0001, "0.0001"},
      {0, "0.0"},
      {121.4737, "121.4737"},
      {-33.8688, "-33.8688"},
      {-180, "-180.0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {31.230416666666667, "31.230416666666667"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WeatherService::coordinateText(c.value), QString::fromLatin1(c.text)) << c.text;
    // Guards against lost precision on top of the wording: 0.1 + 0.2 needs all 17 digits to read
    // back as the same double.
    EXPECT_EQ(WeatherService::coordinateText(c.value).toDouble(), c.value) << c.text;
  }
}

TEST(WeatherRequest, RequestTextCarriesFullPrecision) {
  const struct {
    double lat, lon;
    const char* query;
  } cases[] = {
      {30, -0.00001, "latitude=30.0&longitude=-1e-05"},
      {-33.8688, 151.2093, "latitude=-33.8688&longitude=151.2093"},
      {31.230416666666667, 121.47370000000001, "latitude=31.230416666666667&longitude=121.47370000000001"},
      {0, 180, "latitude=0.0&longitude=180.0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WeatherService::requestText(QStringLiteral("https://h.example"), c.lat, c.lon),
              QStringLiteral("https://h.example/v1/forecast?") + QLatin1String(c.query) + kTail);
}

TEST(WeatherRequest, BaseUrlPrefersEnvironmentThenSettingThenPublicHost) {
  // Start with neither source set, so that the public host is really the fallback being tested.
  qunsetenv(WeatherService::kBaseUrlEnvironment);
  UserDefaults::standard().remove(WeatherService::kBaseUrlSetting);
  EXPECT_EQ(WeatherService::baseUrl(), QStringLiteral("https://api.open-meteo.com"));

  // The trailing slash has to go, because the request text appends "/v1/forecast" and would
  // otherwise contain two slashes.
  UserDefaults::standard().set(WeatherService::kBaseUrlSetting, QStringLiteral("https://setting.example/"));
  EXPECT_EQ(WeatherService::baseUrl(), QStringLiteral("https://setting.example"));

  // The setting is still stored at this point, so this shows that the environment wins over it.
  qputenv(WeatherService::kBaseUrlEnvironment, "https://env.example");
  EXPECT_EQ(WeatherService::baseUrl(), QStringLiteral("https://env.example"));

  // Both values outlive the test and would redirect later ones.
  qunsetenv(WeatherService::kBaseUrlEnvironment);
  UserDefaults::standard().remove(WeatherService::kBaseUrlSetting);
}

TEST(WeatherRequest, LogCoordinateKeepsTwoDecimals) {
  EXPECT_EQ(WeatherService::logCoordinate(31.230416666), QStringLiteral("31.23"));
  EXPECT_EQ(WeatherService::logCoordinate(-121.4789), QStringLiteral("-121.48"));
  // Plain rounding to two decimals would give "-0.00"; the expected text has no minus sign. The
  // case above shows rounding rather than cutting, with -121.4789 becoming -121.48.
  EXPECT_EQ(WeatherService::logCoordinate(-0.00001), QStringLiteral("0.00"));
  EXPECT_EQ(WeatherService::logCoordinate(30), QStringLiteral("30.00"));
}

// ---- parse

TEST(WeatherParse, ShortestListDecidesTheDays) {
  const QList<double> minima{1.5, 2, 3, 4, 5, 6, 7};
  // One entry fewer than the other lists, so only six days can be complete and the seventh is
  // dropped without an error.
  const QList<double> maxima{10.25, 11, 12, 13, 14, 15};
  const QList<int> codes{0, 1, 2, 3, 45, 61, 95};
  const auto days = WeatherService::parseDaily(reply(week(), minima, maxima, codes));
  ASSERT_EQ(days.size(), 6);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(days[i].date, utcMidnight(2026, 3, i + 1));
    EXPECT_EQ(days[i].day, QDate(2026, 3, i + 1));
    EXPECT_EQ(days[i].tMin, minima[i]);
    EXPECT_EQ(days[i].tMax, maxima[i]);
    EXPECT_EQ(days[i].symbol, WeatherService::weatherSymbol(codes[i]));
  }
}

// One bad value costs the whole reply, not just its day: in "null max" the first day is sound, yet
// the result must be empty. The "huge code" case is a whole number that does not fit an int.
TEST(WeatherParse, AnyFlawRejectsTheWholeReply) {
  const struct {
    const char* name;
    QByteArray json;
  } cases[] = {
      {"null max", R"({"daily":{"time":["2026-03-01","2026-03-02"],"temperature_2m_min":[1,2],)"
                   R"("temperature_2m_max":[3,null],"weathercode":[0,1]}})"},
      {"missing weathercode", R"({"daily":{"time":["2026-03-01"],"temperature_2m_min":[1],"temperature_2m_max":[3]}})"},
      {"missing daily", R"({"latitude":30})"},
      {"daily null", R"({"daily":null})"},
      {"fractional code", R"({"daily":{"time":["2026-03-01"],"temperature_2m_min":[1],)"
                          R"("temperature_2m_max":[3],"weathercode":[2.5]}})"},
      {"huge code", R"({"daily":{"time":["2026-03-01"],"temperature_2m_min":[1],)"
                    R"("temperature_2m_max":[3],"weathercode":[1e300]}})"},
      {"text code", R"({"daily":{"time":["2026-03-01"],"temperature_2m_min":[1],)"
                    R"("temperature_2m_max":[3],"weathercode":["7"]}})"},
      {"number as date", R"({"daily":{"time":[20260301],"temperature_2m_min":[1],)"
                         R"("temperature_2m_max":[3],"weathercode":[2]}})"},
      {"text temperature", R"({"daily":{"time":["2026-03-01"],"temperature_2m_min":["1"],)"
                           R"("temperature_2m_max":[3],"weathercode":[2]}})"},
      {"list is an object", R"({"daily":{"time":{},"temperature_2m_min":[1],)"
                            R"("temperature_2m_max":[3],"weathercode":[2]}})"},
      {"top level array", "[]"},
      {"not JSON", "<html>Bad Gateway</html>"},
      {"truncated", R"({"daily":{"time":["2026-03-01"],"temperature_2m_min":[1)"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    // Starts as the opposite of the expected value, so the check fails if the parser leaves the
    // flag untouched.
    bool readable = true;
    EXPECT_TRUE(WeatherService::parseDaily(c.json, &readable).isEmpty()) << c.name;
    EXPECT_FALSE(readable) << c.name;
    const QStringList lines = log.lines();
    // An ASSERT because the lines are indexed below; a failure ends the test at that case. The
    // replies here are short enough to be logged uncut.
    ASSERT_EQ(lines.size(), 2) << c.name;
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Weather parsing error: "))) << c.name;
    EXPECT_EQ(lines[1], QStringLiteral("Raw JSON response: ") + QString::fromUtf8(c.json)) << c.name;
  }
}

TEST(WeatherParse, ExtraKeysAndEmptyListsAreFine) {
  LogCapture log;
  const QByteArray json = R"({"generationtime_ms":0.1,"daily":{"time":[],"temperature_2m_min":[],)"
                          R"("temperature_2m_max":[],"weathercode":[],"sunrise":["x"]}})";
  // An empty forecast and a failed parse both return no days; this flag is what tells them apart.
  // It starts false so that the parser must set it.
  bool readable = false;
  EXPECT_TRUE(WeatherService::parseDaily(json, &readable).isEmpty());
  EXPECT_TRUE(readable);
  EXPECT_EQ(log.lines(), QStringList{QStringLiteral("Parsing 0 weather days from API response")});
}

TEST(WeatherParse, UnreadableDateBecomesTheMomentOfParsing) {
  // Five unusable dates and one good one: empty, month 13, slashes, a date with a time, and 30
  // February. Only the plain ISO date of a real day counts.
  const QStringList times{QString(), QStringLiteral("2026-13-01"), QStringLiteral("2026/03/01"),
                          QStringLiteral("2026-03-01T00:00:00Z"), QStringLiteral("2026-02-30"), QStringLiteral("2026-03-04")};
  // The substitute date is the current time, which cannot be known exactly, so it is bracketed by
  // readings before and after the parse.
  const QDateTime before = QDateTime::currentDateTimeUtc();
  const auto days = WeatherService::parseDaily(reply(times, {1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}, {0, 0, 0, 0, 0, 3}));
  const QDateTime after = QDateTime::currentDateTimeUtc();
  ASSERT_EQ(days.size(), 6);
  for (int i = 0; i < 5; ++i) {
    EXPECT_GE(days[i].date, before) << i;
    EXPECT_LE(days[i].date, after) << i;
    EXPECT_FALSE(days[i].day.isValid()) << i;  // matches no calendar day
    EXPECT_EQ(days[i].tMin, i + 1);  // the rest of the day is still used
  }
  EXPECT_EQ(days[5].date, utcMidnight(2026, 3, 4));
  EXPECT_EQ(days[5].day, QDate(2026, 3, 4));
  EXPECT_EQ(days[5].symbol, QStringLiteral("\u2601\uFE0F"));
}

TEST(WeatherParse, RawTextIsCutAtFiveHundredCharactersAndOnlyForUtf8) {
  {
    // Flags are two code points each: the cut counts what a reader sees.
    QString flags;
    for (int i = 0; i < 600; ++i) flags += QString::fromUcs4(U"\U0001F1E8\U0001F1F3");
    LogCapture log;
    WeatherService::parseDaily(flags.toUtf8());
    ASSERT_EQ(log.lines().size(), 2);
    // Each of the two code points takes two UTF-16 units, so a flag is four QChars and 500 flags
    // are 2000 of the 2400 units. A cut by QChars or by code points would give a shorter text.
    EXPECT_EQ(log.lines()[1], QStringLiteral("Raw JSON response: ") + flags.left(500 * 4));
  }
  {
    LogCapture log;
    // The bytes 0xFF and 0xFE cannot occur in UTF-8, so the error line stands alone and no raw
    // text follows it.
    WeatherService::parseDaily(QByteArray("{\"daily\":\xff\xfe}"));
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines()[0].startsWith(QStringLiteral("Weather parsing error: ")));
  }
}

// Codes outside the table, here 80, -1 and 100, fall back to the cloud that code 3 also gets. The
// comparison is exact, so it matters which symbols carry the variation selector U+FE0F and which
// do not.
TEST(WeatherSymbol, CodesMapByTheTable) {
  const QString sun = QStringLiteral("\u2600\uFE0F"), cloud = QStringLiteral("\u2601\uFE0F");
  const struct {
    int code;
    QString symbol;
  } cases[] = {
      {0, sun},
      {1, QString::fromUcs4(U"\U0001F324")},
      {2, QString::fromUcs4(U"\U0001F324")},
      {3, cloud},
      {45, QString::fromUcs4(U"\U0001F32B")},
      {48, QString::fromUcs4(U"\U0001F32B")},
      {53, QString::fromUcs4(U"\U0001F326")},
      {65, QString::fromUcs4(U"\U0001F327")},
      {71, QStringLiteral("\u2744\uFE0F")},
      {80, cloud},
      {96, QStringLiteral("\u26C8")},
      {99, QStringLiteral("\u26C8")},
      {-1, cloud},
      {100, cloud},
  };
  for (const auto& c : cases) EXPECT_EQ(WeatherService::weatherSymbol(c.code), c.symbol) << c.code;
}

// ---- fetching from a loopback server

class WeatherFetch : public ::testing::Test {
 protected:
  // The address is read at each fetch, so a test can change the variable midway to send the next
  // request elsewhere.
  void SetUp() override { qputenv(WeatherService::kBaseUrlEnvironment, server.baseUrl().toUtf8()); }
  // Runs even after a failed ASSERT, so an address changed by a test does not reach the next one.
  void TearDown() override { qunsetenv(WeatherService::kBaseUrlEnvironment); }

  // Fetches and waits for the answer.
  void fetch(double lat, double lon) {
    // The request is under way when this returns, and the answer arrives during the wait below. A
    // failed ASSERT in this helper leaves only the helper, not the calling test.
    service.fetch(lat, lon);
    EXPECT_TRUE(service.isLoading.get());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !service.isLoading.get(); }));
  }

  // Declared before the service, so it is destroyed after it.
  FakeHttpServer server;
  WeatherService service;
};

TEST_F(WeatherFetch, SuccessPublishesTheDays) {
  server.enqueue({200, reply(week(), {1, 2, 3, 4, 5, 6, 7}, {8, 9, 10, 11, 12, 13, 14}, {0, 1, 2, 3, 45, 61, 95})});
  LogCapture log;
  fetch(30, -0.00001);
  EXPECT_EQ(service.daily->size(), 7);
  EXPECT_EQ(service.daily->at(6).symbol, QStringLiteral("\u26C8"));
  EXPECT_FALSE(service.lastError->has_value());
  ASSERT_EQ(server.targets().size(), 1);
  // The server gets the full -1e-05, while the URL logged below shows 0.00 for the same longitude.
  EXPECT_EQ(server.targets()[0], QStringLiteral("/v1/forecast?latitude=30.0&longitude=-1e-05") + kTail);
  const QStringList lines = log.lines();
  ASSERT_EQ(lines.size(), 6) << lines.join('\n').toStdString();
  EXPECT_EQ(lines[0], QStringLiteral("Fetching weather for lat: 30.00, lon: 0.00"));
  EXPECT_EQ(lines[1], QStringLiteral("Weather API URL: ") + server.baseUrl() +
                          QStringLiteral("/v1/forecast?latitude=30.00&longitude=0.00") + kTail);
  EXPECT_EQ(lines[2], QStringLiteral("Weather API response status: 200"));
  EXPECT_TRUE(lines[3].startsWith(QStringLiteral("Weather data received, size: ")));
  EXPECT_EQ(lines[4], QStringLiteral("Parsing 7 weather days from API response"));
  EXPECT_EQ(lines[5], QStringLiteral("Parsed 7 weather days"));
}

TEST_F(WeatherFetch, UnreadableReplyEmptiesTheDaysAndSaysSo) {
  // The first reply fills the list, so that the second fetch has something to empty.
  server.enqueue({200, reply(week(), {1, 2, 3, 4, 5, 6, 7}, {8, 9, 10, 11, 12, 13, 14}, {0, 0, 0, 0, 0, 0, 0})});
  // The body is valid JSON without "daily", so it fails in the parser; the status code only ends
  // up in the error message.
  server.enqueue({500, R"({"error":true,"reason":"Internal"})"});
  fetch(10, 20);
  ASSERT_EQ(service.daily->size(), 7);
  LogCapture log;
  fetch(10, 20);
  EXPECT_TRUE(service.daily->isEmpty());
  EXPECT_EQ(service.lastError.get(), std::optional<QString>(QStringLiteral("天气服务的回复无法读取（HTTP 500）")));
  EXPECT_TRUE(log.contains(QStringLiteral("Weather API response status: 500")));
  EXPECT_TRUE(log.contains(QStringLiteral("Raw JSON response: {\"error\":true,\"reason\":\"Internal\"}")));
  EXPECT_TRUE(log.contains(QStringLiteral("Parsed 0 weather days")));
}

TEST_F(WeatherFetch, EmptyBodyIsNoData) {
  // An empty body has its own message and log line, separate from those for an unreadable reply.
  server.enqueue({200, ""});
  LogCapture log;
  fetch(10, 20);
  EXPECT_EQ(service.lastError.get(), std::optional<QString>(QStringLiteral("无数据")));
  EXPECT_TRUE(service.daily->isEmpty());
  EXPECT_TRUE(log.contains(QStringLiteral("No data received from weather API")));
}

TEST_F(WeatherFetch, RefusedConnectionSetsTheErrorAndEmptiesTheDays) {
  server.enqueue({200, reply(week(), {1, 2, 3, 4, 5, 6, 7}, {8, 9, 10, 11, 12, 13, 14}, {0, 0, 0, 0, 0, 0, 0})});
  fetch(10, 20);
  ASSERT_EQ(service.daily->size(), 7);

  // Port 0 lets the system pick a free port; closing the server again leaves a port that refuses
  // connections.
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
  const quint16 port = closed.serverPort();
  closed.close();
  qputenv(WeatherService::kBaseUrlEnvironment, QByteArray("http://127.0.0.1:") + QByteArray::number(port));
  LogCapture log;
  fetch(10, 20);
  ASSERT_TRUE(service.lastError->has_value());
  EXPECT_FALSE(service.lastError->value().isEmpty());
  EXPECT_TRUE(service.daily->isEmpty());
  EXPECT_TRUE(log.contains(QStringLiteral("Weather fetch error: ") + service.lastError->value()));
  // No response came, so no status may be logged.
  for (const QString& line : log.lines()) EXPECT_FALSE(line.startsWith(QStringLiteral("Weather API response status")));
}

// The cap cuts the answer: said as such, never as a network fault.
TEST_F(WeatherFetch, AnAnswerOverTheCapIsNoNetworkFault) {
  // 9,437,184 bytes of blanks, enough to pass the cap.
  server.enqueue({200, QByteArray(9 * 1024 * 1024, ' ')});
  fetch(10, 20);
  EXPECT_EQ(service.lastError.get(), std::optional<QString>(WeatherService::tooLargeText()));
  EXPECT_TRUE(service.daily->isEmpty());
  // Follows the error text into the message shown to the user, which must say that the service
  // answered and must not advise checking the network.
  const auto status = ForecastStatus::of({LocationService::PositionState::located, QString(), false,
                                          service.lastError.get(), false});
  ASSERT_TRUE(status.has_value());
  EXPECT_FALSE(status->message.contains(QStringLiteral("请检查网络连接"))) << status->message.toStdString();
  EXPECT_TRUE(status->message.contains(QStringLiteral("天气服务有回复"))) << status->message.toStdString();
}

TEST_F(WeatherFetch, ASilentServerEndsInATimeOut) {
  // Accepts and never answers.
  QTcpServer silent;
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
  qputenv(WeatherService::kBaseUrlEnvironment, QByteArray("http://127.0.0.1:") + QByteArray::number(silent.serverPort()));
  // A limit of 300 ms ends the stalled request soon enough for the test to see it.
  service.setTransferTimeoutMs(300);
  LogCapture log;
  fetch(10, 20);
  EXPECT_EQ(service.lastError.get(), std::optional<QString>(QStringLiteral("请求超时")));
  EXPECT_TRUE(log.contains(QStringLiteral("Weather fetch error: 请求超时")));
}

TEST_F(WeatherFetch, InvalidUrlStopsBeforeAnyRequest) {
  server.enqueue({200, reply(week(), {1, 2, 3, 4, 5, 6, 7}, {8, 9, 10, 11, 12, 13, 14}, {0, 0, 0, 0, 0, 0, 0})});
  fetch(10, 20);
  // The space makes the host invalid.
  qputenv(WeatherService::kBaseUrlEnvironment, "http://bad host");
  LogCapture log;
  // Called directly because the fetch helper expects loading to have started, and here it must
  // not. Unlike a failed answer, a bad URL leaves the earlier days in place.
  service.fetch(10.123456, 20);
  EXPECT_FALSE(service.isLoading.get());
  EXPECT_EQ(service.lastError.get(), std::optional<QString>(QStringLiteral("URL 无效")));
  EXPECT_EQ(service.daily->size(), 7);  // unchanged
  // The refused URL is logged with rounded coordinates as well: 10.123456 appears as 10.12.
  EXPECT_TRUE(log.contains(QStringLiteral("Invalid URL: http://bad host/v1/forecast?latitude=10.12&longitude=20.00") + kTail));
  EXPECT_EQ(server.targets().size(), 1);
}

TEST_F(WeatherFetch, LogsNeverCarryTheExactPosition) {
  const double lat = 31.230416666666667, lon = 121.47370000000001;
  server.enqueue({200, reply(week(), {1, 2, 3, 4, 5, 6, 7}, {8, 9, 10, 11, 12, 13, 14}, {0, 0, 0, 0, 0, 0, 0})});
  // Not JSON, so this fetch takes the path that logs the raw reply. Together with the success
  // before it and the failed connection after it, three different logging paths are covered.
  server.enqueue({503, "Service Unavailable"});
  LogCapture log;
  fetch(lat, lon);
  fetch(lat, lon);
  // This request goes to another port, so the fake server counts only two.
  qputenv(WeatherService::kBaseUrlEnvironment, "http://127.0.0.1:1");
  fetch(lat, lon);

  // The server still got the exact position.
  ASSERT_EQ(server.targets().size(), 2);
  EXPECT_TRUE(server.targets()[0].contains(QStringLiteral("latitude=31.230416666666667&longitude=121.47370000000001")));
  EXPECT_EQ(log.count(QStringLiteral("Fetching weather for lat: 31.23, lon: 121.47")), 3);
  for (const QString& line : log.lines()) {
    // The rounded "31.23" does not contain "31.230", so this catches any text with more decimals.
    EXPECT_FALSE(line.contains(QStringLiteral("31.230"))) << line.toStdString();
    EXPECT_FALSE(line.contains(QStringLiteral("121.4737"))) << line.toStdString();
  }
}

TEST_F(WeatherFetch, ClearDropsTheForecastAndTheAnswerStillOut) {
  server.enqueue({200, reply(week(), {1, 2, 3, 4, 5, 6, 7}, {8, 9, 10, 11, 12, 13, 14}, {0, 0, 0, 0, 0, 0, 0})});
  // A full week again: if the late answer were accepted, the list would hold seven days instead of
  // none.
  server.enqueue({200, reply(week(), {1, 2, 3, 4, 5, 6, 7}, {8, 9, 10, 11, 12, 13, 14}, {0, 0, 0, 0, 0, 0, 0})});
  fetch(10, 20);
  ASSERT_EQ(service.daily->size(), 7);
  service.clear();
  EXPECT_TRUE(service.daily->isEmpty());

  // Asked for, then the place is gone before the answer.
  service.fetch(30, 40);
  service.clear();
  EXPECT_FALSE(service.isLoading.get());
  // The request still reaches the server after the clear, so an answer really is sent that the
  // service has to ignore.
  ASSERT_TRUE(TestSupport::waitUntil([&] { return server.targets().size() == 2; }));
  // Gives that answer time to arrive; without the pause the checks below could pass before it was
  // handled.
  TestSupport::spin(200);
  EXPECT_TRUE(service.daily->isEmpty());
  // Dropping an answer on purpose is not reported as an error.
  EXPECT_FALSE(service.lastError->has_value());
  EXPECT_FALSE(service.isLoading.get());
}
