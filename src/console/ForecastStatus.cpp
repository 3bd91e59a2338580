#include "console/ForecastStatus.h"

#include "console/WeatherService.h"

namespace {
const QString kHowToSetPlace = QStringLiteral("请在右上角的位置框输入城市名或“纬度,经度”（例如 31.23,121.47）");
}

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
      return ForecastStatus{QStringLiteral("未找到城市"),
                            QStringLiteral("城市列表中没有“") + in.placeText +
                                QStringLiteral("”：请输入列表中的城市名（如 Shanghai）或“纬度,经度”。")};
    case State::noCityList:
      return ForecastStatus{QStringLiteral("未找到城市"),
                            QStringLiteral("没有安装城市列表，无法按城市名定位：请输入“纬度,经度”（例如 31.23,121.47）。")};
    case State::located:
      break;
  }
  if (in.todayHasForecast) return std::nullopt;
  if (in.loading) return ForecastStatus{kLoading, QString()};
  if (in.error) {
    // A reply came but did not read: the network is fine, the service is not.
    const bool replied = in.error->startsWith(WeatherService::unreadableText(0));
    return ForecastStatus{QStringLiteral("天气暂不可用"),
                          QStringLiteral("天气暂不可用：") + *in.error + u'。' +
                              (replied ? QString() : QStringLiteral("请检查网络连接；")) +
                              QStringLiteral("再次打开控制台或重新输入位置时会重试。")};
  }
  return ForecastStatus{QStringLiteral("无今日预报"), QStringLiteral("天气服务的回复中没有今天的预报。")};
}
