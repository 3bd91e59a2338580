/*
 * Gives the current time from a replaceable function when one is set, otherwise from the system
 * clock.
 */
#include "account/session/AccountClock.h"

namespace {
std::function<QDateTime()>& testClock() {
  static std::function<QDateTime()> c;
  return c;
}
}  // namespace

QDateTime AccountClock::now() { return testClock() ? testClock()() : QDateTime::currentDateTime(); }
void AccountClock::setForTesting(std::function<QDateTime()> c) { testClock() = std::move(c); }
