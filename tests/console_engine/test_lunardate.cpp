#include <gtest/gtest.h>

#include <QDate>

#include "TestSupport.h"
#include "console/LunarDate.h"

namespace {

struct LunarCase {
  QDate date;
  const char* expected;
};

// Month boundaries, the leap sixth month of 2025 (first and last day) and
// the leap second month of 2023, New Year's Day and a single-digit day.
TEST(LunarDate, GregorianDaysGiveTheChineseCalendarText) {
  const LunarCase cases[] = {
      {QDate(2025, 3, 5), "农历：二月06日"},   {QDate(2025, 7, 24), "农历：六月30日"},
      {QDate(2025, 7, 25), "农历：闰六月01日"}, {QDate(2025, 8, 22), "农历：闰六月29日"},
      {QDate(2025, 8, 23), "农历：七月01日"},   {QDate(2023, 3, 22), "农历：闰二月01日"},
      {QDate(2023, 4, 20), "农历：三月01日"},   {QDate(2024, 2, 10), "农历：正月01日"},
      {QDate(2024, 2, 9), "农历：腊月30日"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LunarDate::text(c.date), QString::fromUtf8(c.expected)) << c.date.toString(Qt::ISODate).toStdString();
}

TEST(LunarDate, InvalidDateGivesNoText) { EXPECT_TRUE(LunarDate::text(QDate()).isEmpty()); }

}  // namespace
