/*
 * Decides how long a phone or client address must wait before it may ask for or try another
 * sign-in code. admitCode checks and counts code requests, wrongCode counts failures and starts
 * locks, locked reports a running lock, and signedIn clears the failures. They share one entry per
 * phone, while addresses have only a list of send times. Times are monotonic milliseconds, with no
 * meaning outside this process.
 */
#include "localservice/account/SignInGuard.h"

#include <algorithm>
#include <chrono>

namespace localservice {

namespace {
// Forgets the times that left the window.
void drop(std::deque<qint64>& times, qint64 t, qint64 window) {
  while (!times.empty() && times.front() <= t - window) times.pop_front();
}
}  // namespace

qint64 SignInGuard::now() {
  // Monotonic: a clock set back never lifts a lock early.
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

SignInGuard::Phone& SignInGuard::phone(const QString& number, qint64 t) {
  // Creates the entry if the phone is new.
  Phone& p = m_phones[number];
  const bool remembers = p.wrong > 0 || p.locks > 0;
  // The quiet time runs from the later of the last wrong code and the end of the last lock, so a
  // long lock does not count towards being forgotten.
  if (remembers && p.lockedUntil <= t && t - std::max(p.lastWrong, p.lockedUntil) >= m_limits.forgetAfterMs) {
    p.wrong = 0;
    p.locks = 0;
  }
  return p;
}

void SignInGuard::sweep(qint64 t) {
  for (auto it = m_phones.begin(); it != m_phones.end();) {
    Phone& p = phone(it->first, t);
    drop(p.sent, t, m_limits.phoneWindowMs);
    const bool paced = p.lastSent >= 0 && t - p.lastSent < m_limits.codeIntervalMs;
    // An entry with wrong codes or locks is kept even without recent sends, or the next lock would
    // start from the shortest again.
    it = p.sent.empty() && !paced && p.wrong == 0 && p.locks == 0 ? m_phones.erase(it) : std::next(it);
  }
  for (auto it = m_addresses.begin(); it != m_addresses.end();) {
    drop(it->second, t, m_limits.addressWindowMs);
    it = it->second.empty() ? m_addresses.erase(it) : std::next(it);
  }
}

SignInGuard::Wait SignInGuard::admitCode(const QString& number, const std::string& address) {
  const qint64 t = now();
  // Entries that no longer limit anything go, so the maps stay as small as
  // the code requests let in.
  sweep(t);
  Phone& p = phone(number, t);
  if (p.lockedUntil > t) return {Wait::Kind::locked, p.lockedUntil - t};
  const int perPhone = m_limits.codesPerPhone, perAddress = m_limits.codesPerAddress;
  qint64 wait = 0;
  // The longest wait wins. If the last code went out 20 s ago and the phone's fifth-latest 50
  // minutes ago, the defaults give 40 s and 10 minutes, so the answer is 10 minutes.
  if (p.lastSent >= 0) wait = std::max(wait, p.lastSent + m_limits.codeIntervalMs - t);
  if (perPhone > 0 && qsizetype(p.sent.size()) >= perPhone)
    wait = std::max(wait, p.sent.front() + m_limits.phoneWindowMs - t);
  auto fromAddress = m_addresses.find(address);
  if (perAddress > 0 && fromAddress != m_addresses.end() && qsizetype(fromAddress->second.size()) >= perAddress)
    wait = std::max(wait, fromAddress->second.front() + m_limits.addressWindowMs - t);
  // A refused request is not recorded, so asking again does not lengthen the wait.
  if (wait > 0) return {Wait::Kind::tooOften, wait};
  // Only what a limit needs is kept, so the lists never outgrow the limits.
  p.lastSent = t;
  if (perPhone > 0) p.sent.push_back(t);
  if (perAddress > 0) m_addresses[address].push_back(t);
  return {};
}

SignInGuard::Wait SignInGuard::locked(const QString& number) {
  const auto it = m_phones.find(number);
  const qint64 t = now();
  if (it == m_phones.end() || it->second.lockedUntil <= t) return {};
  return {Wait::Kind::locked, it->second.lockedUntil - t};
}

SignInGuard::Wait SignInGuard::wrongCode(const QString& number) {
  const qint64 t = now();
  Phone& p = phone(number, t);
  p.lastWrong = t;
  if (m_limits.wrongCodesPerLock <= 0 || ++p.wrong < m_limits.wrongCodesPerLock) return {};
  qint64 ms = std::max<qint64>(m_limits.firstLockMs, 1);
  // Doubles once per earlier lock: by default 15, 30, 60 minutes and so on, with the eighth cut
  // from 32 hours to 24. Stopping at the longest also keeps the product from growing without end.
  for (int i = 0; i < p.locks && ms < m_limits.longestLockMs; ++i) ms *= 2;
  ms = std::min(ms, std::max(m_limits.longestLockMs, m_limits.firstLockMs));
  // Counting starts afresh after the lock, while `locks` remembers how long the next one must be.
  p.wrong = 0;
  ++p.locks;
  p.lockedUntil = t + ms;
  return {Wait::Kind::locked, ms};
}

void SignInGuard::signedIn(const QString& number) {
  const auto it = m_phones.find(number);
  if (it == m_phones.end()) return;
  it->second.wrong = 0;
  it->second.locks = 0;
}

QString SignInGuard::waitText(qint64 ms) {
  // Each step rounds up, so the text never promises too short a wait: 61000 ms reads as 2 minutes,
  // 5400000 ms as 1 hour 30 minutes.
  const qint64 seconds = std::max<qint64>((ms + 999) / 1000, 1);
  if (seconds < 60) return QStringLiteral("%1 秒").arg(seconds);
  const qint64 minutes = (seconds + 59) / 60;
  if (minutes < 60) return QStringLiteral("%1 分钟").arg(minutes);
  if (minutes % 60 == 0) return QStringLiteral("%1 小时").arg(minutes / 60);
  return QStringLiteral("%1 小时 %2 分钟").arg(minutes / 60).arg(minutes % 60);
}

}  // namespace localservice
