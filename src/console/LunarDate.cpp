#include "console/LunarDate.h"

#include <QDateTime>
#include <QTime>
#include <memory>
#include <unicode/udat.h>

namespace LunarDate {

QString text(const QDate& date) {
  if (!date.isValid()) return {};
  static const QString pattern = QStringLiteral("农历：MMMdd日");
  UErrorCode status = U_ZERO_ERROR;
  // Noon UTC formatted in UTC: the day formatted is `date` itself, whatever
  // the user's zone and whatever ICU cached as its default.
  static const QString zone = QStringLiteral("UTC");
  std::unique_ptr<UDateFormat, decltype(&udat_close)> format(
      udat_open(UDAT_PATTERN, UDAT_PATTERN, "zh_CN@calendar=chinese", reinterpret_cast<const UChar*>(zone.utf16()),
                int32_t(zone.size()),
                reinterpret_cast<const UChar*>(pattern.utf16()), int32_t(pattern.size()), &status),
      &udat_close);
  if (U_FAILURE(status) || !format) return {};
  const UDate instant = UDate(QDateTime(date, QTime(12, 0), Qt::UTC).toMSecsSinceEpoch());
  UChar buffer[64];
  const int32_t length = udat_format(format.get(), instant, buffer, 64, nullptr, &status);
  if (U_FAILURE(status) || length <= 0 || length > 64) return {};
  return QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer), length);
}

}  // namespace LunarDate
