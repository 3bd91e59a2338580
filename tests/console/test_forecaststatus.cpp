/*
 * Checks the card text and the message that ForecastStatus::of gives for a position state, a typed
 * place and a weather error. The inputs are built by hand, so no service, network or city list
 * takes part. The wording is compared in full where it matters which advice the reader gets.
 */
#include <gtest/gtest.h>

#include "TestThread.h"
#include "console/ForecastStatus.h"
#include "console/WeatherService.h"

QEL_TESTS_DRIVE_THE_ENGINE_OFF_THE_GUI_THREAD;

using State = LocationService::PositionState;

// The message names only the value at fault: both for 91,200, the latitude alone for -90.5 and the
// longitude alone for 180.25. Numbers are quoted with their decimals, and the full-width comma
// separates as the plain one does.
TEST(ForecastStatus, CoordinatesOutOfRangeSayWhichValue) {
  const struct {
    const char* place;
    const char* message;
  } cases[] = {
      {"91,200",
       "纬度 91 和经度 200 超出范围（纬度应在 -90 到 90 之间，经度应在 -180 到 180 之间）：请输入“纬度,经度”（例如 "
       "31.23,121.47）。"},
      {"-90.5，121.47", "纬度 -90.5 超出范围（应在 -90 到 90 之间）：请输入“纬度,经度”（例如 31.23,121.47）。"},
      {"31.23, 180.25", "经度 180.25 超出范围（应在 -180 到 180 之间）：请输入“纬度,经度”（例如 31.23,121.47）。"},
  };
  for (const auto& c : cases) {
    const auto status = ForecastStatus::of({State::coordinateOutOfRange, QString::fromUtf8(c.place), false, std::nullopt});
    ASSERT_TRUE(status.has_value()) << c.place;
    EXPECT_EQ(status->cardText, QStringLiteral("坐标超出范围")) << c.place;
    EXPECT_EQ(status->message, QString::fromUtf8(c.message)) << c.place;
  }
}

// An empty answer came over a working network: it is the service that failed.
TEST(ForecastStatus, AnEmptyAnswerIsNoNetworkFault) {
  const auto status = ForecastStatus::of({State::located, QString(), false, WeatherService::kNoData, false});
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->message, QStringLiteral("天气暂不可用：无数据。天气服务有回复，但回复中没有可用的数据；"
                                            "再次打开控制台或重新输入位置时会重试。"));
  const auto timeout = ForecastStatus::of({State::located, QString(), false, QStringLiteral("请求超时"), false});
  ASSERT_TRUE(timeout.has_value());
  // The counterpart to the case above: a timeout does send the reader to check the network.
  EXPECT_TRUE(timeout->message.contains(QStringLiteral("请检查网络连接")));
  // An answer over the cap came too: the address set is the likely fault.
  const auto tooLarge = ForecastStatus::of({State::located, QString(), false, WeatherService::tooLargeText(), false});
  ASSERT_TRUE(tooLarge.has_value());
  // The limit quoted, 8388608 bytes, is 8 * 1024 * 1024.
  EXPECT_EQ(tooLarge->message, QStringLiteral("天气暂不可用：服务器的响应超过 8388608 字节，已中止。"
                                               "天气服务有回复，但回复大得不像天气预报，请检查天气服务的地址；"
                                               "再次打开控制台或重新输入位置时会重试。"));
}

TEST(ForecastStatus, APlaceStoredTooLongIsSaid) {
  // The place passed is empty: the message gives the limit of 200 characters and does not quote
  // the text.
  const auto status = ForecastStatus::of({State::placeTooLong, QString(), false, std::nullopt, false});
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->cardText, QStringLiteral("位置太长"));
  EXPECT_EQ(status->message, QStringLiteral("保存的位置超过 200 个字符，未使用：请在右上角的位置框输入城市名或“纬度,经度”"
                                            "（例如 31.23,121.47）。"));
}
