#pragma once
#include <QString>
#include <optional>

#include "console/LocationService.h"

// Why today's card has no forecast and what the user can do about it: a
// short text for the card (in place of the temperatures) and a sentence for
// the calendar's status line. Every state without a forecast has both.
struct ForecastStatus {
  QString cardText;
  QString message;  // empty: nothing to say (the forecast is loading)

  // The facts the calendar has: the position's state and the place set, the
  // weather service's fields, and whether today's card found its forecast.
  struct Inputs {
    LocationService::PositionState position = LocationService::PositionState::locating;
    QString placeText;
    bool loading = false;
    std::optional<QString> error;
    bool todayHasForecast = false;
  };
  // None when today's card has its forecast.
  static std::optional<ForecastStatus> of(const Inputs& inputs);

  static inline const QString kLoading = QStringLiteral("加载温度…");
  bool operator==(const ForecastStatus&) const = default;
};
