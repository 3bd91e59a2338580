#pragma once
#include <QDateTime>
#include <functional>

// The account subsystem's "now": expiry decisions read it, tests set it.
namespace AccountClock {
QDateTime now();
void setForTesting(std::function<QDateTime()> clock);  // empty: the real clock
}  // namespace AccountClock
