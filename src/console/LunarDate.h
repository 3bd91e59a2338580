#pragma once
#include <QDate>
#include <QString>
#include <optional>

// Dates in the Chinese lunar calendar, as the week calendar shows them. The
// months come from the published month table (month lengths and leap months
// of every lunar year 1900 to 2100), so the result never depends on where a
// computed new moon falls against Beijing midnight.
namespace LunarDate {

struct Day {
  int year = 0;   // the lunar year, named by the Gregorian year it starts in
  int month = 0;  // 1..12
  int day = 0;    // 1..30
  bool leap = false;
  bool operator==(const Day&) const = default;
};

// First and last Gregorian day the table covers.
QDate firstDay();
QDate lastDay();

// The lunar day of a Gregorian date; none outside the table.
std::optional<Day> fromGregorian(const QDate& date);

// "农历：" + the month name ("正月", "二月" .. "十一月", "腊月", with "闰" before a
// leap month) + the two-digit day + "日". Empty outside the table.
QString text(const QDate& date);

}  // namespace LunarDate
