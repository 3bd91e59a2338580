// The forecast service's daily replies as the console reads them: a reply is
// taken whole or not at all, and every day it gives has finite temperatures,
// a symbol and a date that is either the service's or plainly none.
#include <cmath>

#include "FuzzSupport.h"
#include "console/WeatherService.h"

QList<QByteArray> fuzz::seeds() {
  return {
      R"({"latitude":31.2,"longitude":121.5,"timezone":"Asia/Shanghai","daily_units":{"time":"iso8601"},)"
      R"("daily":{"time":["2026-12-16","2026-12-17","2026-12-18"],"temperature_2m_max":[9.5,11.0,12.25],)"
      R"("temperature_2m_min":[1.0,-2.5,3],"weathercode":[0,61,95]}})",
      R"({"daily":{"time":["2026-12-16","bogus"],"temperature_2m_max":[1e308,2],"temperature_2m_min":[-1e308,1],)"
      R"("weathercode":[9223372036854775807,-3]}})",
      R"({"daily":{"time":["2026-12-16"],"temperature_2m_max":[null],"temperature_2m_min":[1],"weathercode":[3]}})",
      R"({"daily":{"time":[],"temperature_2m_max":[],"temperature_2m_min":[],"weathercode":[]}})",
      R"({"error":true,"reason":"Latitude must be in range of -90 to 90°."})",
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::setUpOnce();
  const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
  bool readable = false;
  const QList<WeatherDay> days = WeatherService::parseDaily(body, &readable);
  fuzz::check(readable || days.isEmpty(), "a reply that does not read gave days");
  for (const WeatherDay& day : days) {
    fuzz::check(std::isfinite(day.tMin) && std::isfinite(day.tMax), "a day without finite temperatures");
    fuzz::check(!day.symbol.isEmpty(), "a day without a symbol");
    fuzz::check(!day.day.isValid() || day.date.isValid(), "a day whose date reads has no moment");
  }
  return 0;
}
