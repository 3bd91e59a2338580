#pragma once
#include <QDate>
#include <QString>

// Today's date in the Chinese lunar calendar, as the week calendar shows it.
namespace LunarDate {

// "农历：" + the lunar month name ("二月", "闰六月", ...) + the two-digit day
// + "日", from ICU's Chinese calendar in zh_CN. Empty when ICU refuses.
QString text(const QDate& date);

}  // namespace LunarDate
