#pragma once
#include <QString>
#include <QtGlobal>
#include <deque>
#include <map>
#include <string>

namespace localservice {

// How often sign-in codes may be asked for and tried. The defaults are a
// real SMS sign-in's; tests pass small ones so they run in seconds. A count
// or interval of 0 turns that limit off.
struct SignInLimits {
  int triesPerCode = 5;  // wrong tries before a code is used up
  // Wrong codes for one phone, counted across codes, before it is locked;
  // each lock lasts twice the one before, up to the longest.
  int wrongCodesPerLock = 10;
  qint64 firstLockMs = 15 * 60 * 1000;
  qint64 longestLockMs = 24 * 3600 * 1000;
  // A phone without a wrong code for this long starts again from no locks.
  qint64 forgetAfterMs = 24 * 3600 * 1000;
  // Codes sent to one phone: not within a minute of the last (the app counts
  // down 60 s), and a few an hour.
  qint64 codeIntervalMs = 60 * 1000;
  int codesPerPhone = 5;
  qint64 phoneWindowMs = 3600 * 1000;
  // Codes sent on behalf of one client address, whatever the phones.
  int codesPerAddress = 20;
  qint64 addressWindowMs = 3600 * 1000;
};

// The counters behind SignInLimits, kept in memory only. Not thread-safe:
// the account service calls it under its own lock.
class SignInGuard {
 public:
  struct Wait {
    enum class Kind { none, locked, tooOften };
    Kind kind = Kind::none;
    qint64 ms = 0;  // until the phone or address may go on
    explicit operator bool() const { return kind != Kind::none; }
  };

  explicit SignInGuard(SignInLimits limits = {}) : m_limits(limits) {}
  const SignInLimits& limits() const { return m_limits; }

  // Whether a code may be sent to `phone` for `address` now; when it may,
  // the request is counted.
  Wait admitCode(const QString& phone, const std::string& address);
  // Whether `phone` is locked now.
  Wait locked(const QString& phone);
  // Counts a wrong code for `phone`; the lock it started, if any.
  Wait wrongCode(const QString& phone);
  // A right code: the phone's wrong codes and locks are forgotten.
  void signedIn(const QString& phone);

  // "N 秒", "N 分钟", "N 小时 M 分钟": a wait as the replies word it.
  static QString waitText(qint64 ms);

 private:
  struct Phone {
    std::deque<qint64> sent;  // within the phone window, oldest first (when counted)
    qint64 lastSent = -1;
    int wrong = 0;            // since the last lock
    int locks = 0;
    qint64 lockedUntil = 0;
    qint64 lastWrong = 0;
  };
  static qint64 now();
  Phone& phone(const QString& phone, qint64 t);
  void sweep(qint64 t);

  SignInLimits m_limits;
  std::map<QString, Phone> m_phones;
  std::map<std::string, std::deque<qint64>> m_addresses;  // codes sent, oldest first
};

}  // namespace localservice
