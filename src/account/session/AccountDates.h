#pragma once
#include <QDateTime>
#include <QString>

// Dates as the account screens show them: the interface is Chinese whatever
// the system's locale, so the Chinese medium date and short time, in local
// time ("2026年12月16日 11:41").
namespace AccountDates {
QString display(const QDateTime& time);
}  // namespace AccountDates
