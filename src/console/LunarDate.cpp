/*
 * Converts a Gregorian date to its Chinese lunar day and display text by walking a packed table of
 * years. The conversion counts days from a fixed epoch, takes off whole years and then months, and
 * places a leap month right after the month whose number it shares. The bit helpers that decode an
 * entry also add up the table's length, so the last covered day follows from the data.
 */
#include "console/LunarDate.h"

#include <array>

namespace LunarDate {

namespace {

// One entry a lunar year from 1900: bits 15..4 are months 1..12 (set: 30
// days, clear: 29), bits 3..0 the month a leap month follows (0: none), bit 16
// the leap month's length (set: 30 days).
constexpr std::array<quint32, 201> kYears = {
    0x04bd8, 0x04ae0, 0x0a570, 0x054d5, 0x0d260, 0x0d950, 0x16554, 0x056a0, 0x09ad0, 0x055d2,  // 1900
    0x04ae0, 0x0a5b6, 0x0a4d0, 0x0d250, 0x1d255, 0x0b540, 0x0d6a0, 0x0ada2, 0x095b0, 0x14977,  // 1910
    0x04970, 0x0a4b0, 0x0b4b5, 0x06a50, 0x06d40, 0x1ab54, 0x02b60, 0x09570, 0x052f2, 0x04970,  // 1920
    0x06566, 0x0d4a0, 0x0ea50, 0x06e95, 0x05ad0, 0x02b60, 0x186e3, 0x092e0, 0x1c8d7, 0x0c950,  // 1930
    0x0d4a0, 0x1d8a6, 0x0b550, 0x056a0, 0x1a5b4, 0x025d0, 0x092d0, 0x0d2b2, 0x0a950, 0x0b557,  // 1940
    0x06ca0, 0x0b550, 0x15355, 0x04da0, 0x0a5d0, 0x14573, 0x052d0, 0x0a9a8, 0x0e950, 0x06aa0,  // 1950
    0x0aea6, 0x0ab50, 0x04b60, 0x0aae4, 0x0a570, 0x05260, 0x0f263, 0x0d950, 0x05b57, 0x056a0,  // 1960
    0x096d0, 0x04dd5, 0x04ad0, 0x0a4d0, 0x0d4d4, 0x0d250, 0x0d558, 0x0b540, 0x0b5a0, 0x195a6,  // 1970
    0x095b0, 0x049b0, 0x0a974, 0x0a4b0, 0x0b27a, 0x06a50, 0x06d40, 0x0af46, 0x0ab60, 0x09570,  // 1980
    0x04af5, 0x04970, 0x064b0, 0x074a3, 0x0ea50, 0x06b58, 0x05ac0, 0x0ab60, 0x096d5, 0x092e0,  // 1990
    0x0c960, 0x0d954, 0x0d4a0, 0x0da50, 0x07552, 0x056a0, 0x0abb7, 0x025d0, 0x092d0, 0x0cab5,  // 2000
    0x0a950, 0x0b4a0, 0x0baa4, 0x0ad50, 0x055d9, 0x04ba0, 0x0a5b0, 0x15176, 0x052b0, 0x0a930,  // 2010
    0x07954, 0x06aa0, 0x0ad50, 0x05b52, 0x04b60, 0x0a6e6, 0x0a4e0, 0x0d260, 0x0ea65, 0x0d530,  // 2020
    0x05aa0, 0x076a3, 0x096d0, 0x04afb, 0x04ad0, 0x0a4d0, 0x1d0b6, 0x0d250, 0x0d520, 0x0dd45,  // 2030
    0x0b5a0, 0x056d0, 0x055b2, 0x049b0, 0x0a577, 0x0a4b0, 0x0aa50, 0x1b255, 0x06d20, 0x0ada0,  // 2040
    0x14b63, 0x09370, 0x049f8, 0x04970, 0x064b0, 0x168a6, 0x0ea50, 0x06aa0, 0x1a6c4, 0x0aae0,  // 2050
    0x092e0, 0x0d2e3, 0x0c960, 0x0d557, 0x0d4a0, 0x0da50, 0x05d55, 0x056a0, 0x0a6d0, 0x055d4,  // 2060
    0x052d0, 0x0a9b8, 0x0a950, 0x0b4a0, 0x0b6a6, 0x0ad50, 0x055a0, 0x0aba4, 0x0a5b0, 0x052b0,  // 2070
    0x0b273, 0x06930, 0x07337, 0x06aa0, 0x0ad50, 0x14b55, 0x04b60, 0x0a570, 0x054e4, 0x0d160,  // 2080
    0x0e968, 0x0d520, 0x0daa0, 0x16aa6, 0x056d0, 0x04ae0, 0x0a9d4, 0x0a2d0, 0x0d150, 0x0f252,  // 2090
    0x0d520,                                                                                    // 2100
};
// Lunar year of kYears[0]; it must be the year that begins on kEpoch, since fromGregorian() adds
// the table index to it.
constexpr int kFirstYear = 1900;
// Lunar 1900, first month, first day.
const QDate kEpoch(1900, 1, 31);

constexpr int leapMonth(quint32 info) { return int(info & 0xf); }
// Month 1 tests 0x8000 and month 12 tests 0x10; a month of 0 would read the leap length bit
// instead. For 0x04bd8 month 1 is clear (29 days) and month 2 set (30).
constexpr int monthLength(quint32 info, int month) { return (info & (0x10000u >> month)) ? 30 : 29; }
constexpr int leapLength(quint32 info) { return leapMonth(info) == 0 ? 0 : ((info & 0x10000u) ? 30 : 29); }
// For 0x04bd8 seven of the twelve month bits are set: 12 * 29 + 7 = 355, and the 29-day leap month
// makes 384.
constexpr int yearLength(quint32 info) {
  int days = leapLength(info);
  for (int m = 1; m <= 12; ++m) days += monthLength(info, m);
  return days;
}
constexpr qint64 tableDays() {
  qint64 days = 0;
  for (const quint32 info : kYears) days += yearLength(info);
  return days;
}

}  // namespace

QDate firstDay() { return kEpoch; }

QDate lastDay() { return kEpoch.addDays(tableDays() - 1); }

std::optional<Day> fromGregorian(const QDate& date) {
  if (!date.isValid()) return std::nullopt;
  qint64 offset = kEpoch.daysTo(date);
  if (offset < 0) return std::nullopt;
  for (std::size_t y = 0; y < kYears.size(); ++y) {
    const quint32 info = kYears[y];
    const int length = yearLength(info);
    // Offsets count from 0, so one equal to the length is already the first day of the next year.
    if (offset >= length) {
      offset -= length;
      continue;
    }
    for (int m = 1; m <= 12; ++m) {
      const int normal = monthLength(info, m);
      if (offset < normal) return Day{kFirstYear + int(y), m, int(offset) + 1, false};
      offset -= normal;
      // In 1900 months 1 to 8 take 236 days, so offset 236 (1900-09-24) is down to 0 here and
      // gives leap month 8, day 1. A year without a leap month has 0 here, which no m equals.
      if (m == leapMonth(info)) {
        if (offset < leapLength(info)) return Day{kFirstYear + int(y), m, int(offset) + 1, true};
        offset -= leapLength(info);
      }
    }
  }
  // Reached only by dates past the last table year: inside a year the month loop covers exactly
  // yearLength() days and so returns.
  return std::nullopt;
}

QString text(const QDate& date) {
  const std::optional<Day> d = fromGregorian(date);
  if (!d) return {};
  static const char16_t* const kMonths[] = {u"正月", u"二月", u"三月", u"四月",   u"五月",   u"六月",
                                            u"七月", u"八月", u"九月", u"十月", u"十一月", u"腊月"};
  QString month = QString::fromUtf16(kMonths[d->month - 1]);
  if (d->leap) month.prepend(u'闰');
  return QStringLiteral("农历：") + month + QStringLiteral("%1日").arg(d->day, 2, 10, QLatin1Char('0'));
}

}  // namespace LunarDate
