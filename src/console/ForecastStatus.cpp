/*
 * Turns the state of the position and of the weather service into a short card text and a longer
 * message with advice. The checks run in order of cause: a position that is not settled is
 * reported before anything about the weather, then come a forecast that is present, loading, an
 * error, and last a reply without today. The result depends on the inputs alone, so equal inputs
 * give equal texts.
 */
#include "console/ForecastStatus.h"

#include <QLocale>

#include "console/WeatherService.h"

namespace {
// Ends without a full stop, which the callers add; the text below brings its own.
const QString kHowToSetPlace = QStringLiteral("请在右上角的位置框输入城市名或“纬度,经度”（例如 31.23,121.47）");
const QString kTypeCoordinate = QStringLiteral("请输入“纬度,经度”（例如 31.23,121.47）。");

// The C locale and the shortest form show the value much as typed, 95.5 as "95.5", whatever the
// system's decimal separator.
QString number(double value) { return QLocale::c().toString(value, 'g', QLocale::FloatingPointShortest); }

// Which value of "<lat>,<lon>" lies outside its range, and what the range is.
QString outOfRangeMessage(const QString& placeText) {
  // Reads without a range check, since parseCoordinate() would reject just the values to be named.
  // "95,200" names both, "95,121" only the latitude; text that does not read gets the general
  // sentence.
  const auto c = LocationService::readCoordinate(placeText);
  const bool latBad = c && !LocationService::latitudeInRange(c->first);
  const bool lonBad = c && !LocationService::longitudeInRange(c->second);
  QString what;
  if (latBad && lonBad)
    what = QStringLiteral("纬度 ") + number(c->first) + QStringLiteral(" 和经度 ") + number(c->second) +
           QStringLiteral(" 超出范围（纬度应在 -90 到 90 之间，经度应在 -180 到 180 之间）");
  else if (latBad)
    what = QStringLiteral("纬度 ") + number(c->first) + QStringLiteral(" 超出范围（应在 -90 到 90 之间）");
  else if (lonBad)
    what = QStringLiteral("经度 ") + number(c->second) + QStringLiteral(" 超出范围（应在 -180 到 180 之间）");
  else
    what = QStringLiteral("坐标超出范围（纬度应在 -90 到 90 之间，经度应在 -180 到 180 之间）");
  return what + QStringLiteral("：") + kTypeCoordinate;
}
}  // namespace

std::optional<ForecastStatus> ForecastStatus::of(const Inputs& in) {
  using State = LocationService::PositionState;
  switch (in.position) {
    case State::locating:
      return ForecastStatus{QStringLiteral("正在定位…"),
                            QStringLiteral("正在获取位置。若一直没有结果，") + kHowToSetPlace + u'。'};
    case State::unavailable:
      return ForecastStatus{QStringLiteral("没有位置"),
                            QStringLiteral("系统没有提供位置，也没有设置城市：") + kHowToSetPlace + u'。'};
    case State::unknownPlace:
      // Joined with + rather than arg(), so a "%1" in the typed place is not taken for a
      // placeholder.
      return ForecastStatus{QStringLiteral("未找到城市"),
                            QStringLiteral("城市列表中没有“") + in.placeText +
                                QStringLiteral("”：请输入列表中的城市名（如 Shanghai）或“纬度,经度”。")};
    case State::noCityList:
      return ForecastStatus{QStringLiteral("未找到城市"), QStringLiteral("没有安装城市列表，无法按城市名定位：") + kTypeCoordinate};
    case State::coordinateOutOfRange:
      return ForecastStatus{QStringLiteral("坐标超出范围"), outOfRangeMessage(in.placeText)};
    case State::placeTooLong:
      return ForecastStatus{QStringLiteral("位置太长"),
                            QStringLiteral("保存的位置超过 %1 个字符，未使用：").arg(LocationService::kMaxPlaceLength) +
                                kHowToSetPlace + u'。'};
    case State::located:
      break;
  }
  // Comes before loading and error: a forecast already on the card is not replaced by a failed or
  // running refresh.
  if (in.todayHasForecast) return std::nullopt;
  if (in.loading) return ForecastStatus{kLoading, QString()};
  if (in.error) {
    // A reply came but did not read, came empty or too large: the network is
    // fine, the service (or the address set for it) is not.
    const bool empty = *in.error == WeatherService::kNoData;
    const bool tooLarge = *in.error == WeatherService::tooLargeText();
    // Compared by its beginning, so differing endings still count as a reply.
    const bool replied = empty || tooLarge || in.error->startsWith(WeatherService::unreadableText(0));
    // Stays empty for a reply that could not be read: neither the network hint nor the other two
    // fit, and only the retry sentence follows.
    QString advice;
    if (empty) advice = QStringLiteral("天气服务有回复，但回复中没有可用的数据；");
    else if (tooLarge) advice = QStringLiteral("天气服务有回复，但回复大得不像天气预报，请检查天气服务的地址；");
    else if (!replied) advice = QStringLiteral("请检查网络连接；");
    return ForecastStatus{QStringLiteral("天气暂不可用"), QStringLiteral("天气暂不可用：") + *in.error + u'。' + advice +
                                                        QStringLiteral("再次打开控制台或重新输入位置时会重试。")};
  }
  return ForecastStatus{QStringLiteral("无今日预报"), QStringLiteral("天气服务的回复中没有今天的预报。")};
}
