/*
 * Checks the conversion of Gregorian days to Chinese lunar dates, from the text down to the year,
 * month, day and leap flag behind it. A fixed table covers days known by hand, a second test the
 * two ends of the supported range, and a third compares a century and a half, day by day, with a
 * Python library run in a child process. The third test skips itself when no interpreter can
 * import that library, so the first two must stand on their own.
 */
#include <gtest/gtest.h>

#include <QDate>
#include <QProcess>
#include <QStandardPaths>

#include "TestSupport.h"
#include "console/LunarDate.h"

namespace {

struct LunarCase {
  QDate date;
  const char* expected;
};

// New years, the last day of the twelfth month, leap months (first days,
// the leap eleventh month of 2033 too) and days where the new moon falls a
// few minutes either side of Beijing midnight, which a computed calendar
// gets wrong.
TEST(LunarDate, HandCheckedDays) {
  // Neighbouring days come in pairs to pin both sides of a month's end. 5 February 2027 is still
  // day 29 and the 6th is day 01, so that twelfth month has 29 days, while the one ending on 2
  // February 2030 has 30.
  const LunarCase cases[] = {
      {QDate(2027, 2, 5), "农历：腊月29日"},     {QDate(2027, 2, 6), "农历：正月01日"},
      {QDate(2027, 3, 7), "农历：正月30日"},     {QDate(2027, 3, 8), "农历：二月01日"},
      {QDate(2030, 2, 2), "农历：腊月30日"},     {QDate(2030, 2, 3), "农历：正月01日"},
      {QDate(2018, 11, 7), "农历：九月30日"},    {QDate(2018, 11, 8), "农历：十月01日"},
      {QDate(2012, 8, 16), "农历：六月29日"},    {QDate(2012, 8, 17), "农历：七月01日"},
      {QDate(2024, 2, 9), "农历：腊月30日"},     {QDate(2024, 2, 10), "农历：正月01日"},
      {QDate(2023, 3, 22), "农历：闰二月01日"},  {QDate(2023, 4, 20), "农历：三月01日"},
      {QDate(2025, 7, 24), "农历：六月30日"},    {QDate(2025, 7, 25), "农历：闰六月01日"},
      {QDate(2025, 8, 22), "农历：闰六月29日"},  {QDate(2025, 8, 23), "农历：七月01日"},
      {QDate(2020, 5, 23), "农历：闰四月01日"},  {QDate(2033, 12, 21), "农历：十一月30日"},
      {QDate(2033, 12, 22), "农历：闰十一月01日"}, {QDate(2034, 1, 20), "农历：腊月01日"},
      {QDate(2025, 3, 5), "农历：二月06日"},     {QDate(1950, 1, 1), "农历：十一月13日"},
      {QDate(2099, 12, 31), "农历：十一月20日"}, {QDate(1900, 1, 31), "农历：正月01日"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LunarDate::text(c.date), QString::fromUtf8(c.expected)) << c.date.toString(Qt::ISODate).toStdString();
}

TEST(LunarDate, NoTextOutsideTheTable) {
  // A null date gives empty text, just like a day outside the range.
  EXPECT_TRUE(LunarDate::text(QDate()).isEmpty());
  EXPECT_TRUE(LunarDate::text(LunarDate::firstDay().addDays(-1)).isEmpty());
  EXPECT_FALSE(LunarDate::text(LunarDate::firstDay()).isEmpty());
  EXPECT_FALSE(LunarDate::text(LunarDate::lastDay()).isEmpty());
  EXPECT_TRUE(LunarDate::text(LunarDate::lastDay().addDays(1)).isEmpty());
  // The table ends with lunar 2100, early in Gregorian 2101.
  EXPECT_EQ(LunarDate::fromGregorian(LunarDate::lastDay())->year, 2100);
  EXPECT_EQ(LunarDate::lastDay().year(), 2101);
}

// Every day of 1950 to 2099 against an independent implementation (Debian's
// python3-lunardate), where it is installed.
TEST(LunarDate, EveryDayAgreesWithTheReferenceLibrary) {
  QString python;
  for (const QString& candidate : {QStringLiteral("/usr/bin/python3"), QStringLiteral("python3")}) {
    const QString path = candidate.startsWith(u'/') ? candidate : QStandardPaths::findExecutable(candidate);
    if (path.isEmpty()) continue;
    // QProcess::execute returns a negative value when the program cannot start and Python exits
    // non-zero on a failed import, so 0 alone means the library is there.
    if (QProcess::execute(path, {QStringLiteral("-c"), QStringLiteral("import lunardate")}) == 0) {
      python = path;
      break;
    }
  }
  if (python.isEmpty()) GTEST_SKIP() << "python3-lunardate is not installed";

  const QString script = QStringLiteral(
      "import datetime, lunardate\n"
      "d = datetime.date(1950, 1, 1)\n"
      "out = []\n"
      "while d.year < 2100:\n"
      "    l = lunardate.LunarDate.fromSolarDate(d.year, d.month, d.day)\n"
      "    out.append('%d %d %d %d' % (l.year, l.month, l.day, 1 if l.isLeapMonth else 0))\n"
      "    d += datetime.timedelta(days=1)\n"
      "print('\\n'.join(out))\n");
  QProcess process;
  process.start(python, {QStringLiteral("-c"), script});
  ASSERT_TRUE(process.waitForFinished(120000));
  ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
  // Without trimmed() the newline that print adds would leave an empty last entry and upset the
  // count below.
  const QList<QByteArray> lines = process.readAllStandardOutput().trimmed().split('\n');
  const QDate first(1950, 1, 1);
  // daysTo leaves out 1 January 2100, as the script's loop does. With the counts equal, the line
  // at index i belongs to the day i days after the first.
  ASSERT_EQ(lines.size(), first.daysTo(QDate(2100, 1, 1)));

  int mismatches = 0;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const QList<QByteArray> f = lines[i].split(' ');
    ASSERT_EQ(f.size(), 4);
    const LunarDate::Day expected{f[0].toInt(), f[1].toInt(), f[2].toInt(), f[3] == "1"};
    const QDate day = first.addDays(i);
    const auto actual = LunarDate::fromGregorian(day);
    // An empty optional never equals a value, so a day without a lunar date counts as a mismatch
    // too.
    if (actual == expected) continue;
    // Ten differing days are printed at most, but the total goes on counting.
    if (++mismatches <= 10)
      ADD_FAILURE() << day.toString(Qt::ISODate).toStdString() << ": expected " << lines[i].toStdString() << ", got "
                    << (actual ? QStringLiteral("%1 %2 %3 %4")
                                     .arg(actual->year)
                                     .arg(actual->month)
                                     .arg(actual->day)
                                     .arg(actual->leap ? 1 : 0)
                                     .toStdString()
                               : std::string("none"));
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
