#pragma once
#include <QDateTime>
#include <cmath>

// Stored time stamps count seconds since 2001-01-01T00:00:00Z.
namespace ReferenceDate {
constexpr qint64 kOffsetSeconds = 978307200;  // that moment in Unix seconds
// Stored values beyond ±10,000 years are damage, not dates; they would also
// overflow the millisecond arithmetic below.
constexpr double kMaxAbsSeconds = 10000.0 * 366 * 86400;

inline double toSeconds(const QDateTime& t) {
  return double(t.toMSecsSinceEpoch() - kOffsetSeconds * 1000) / 1000.0;
}
// An invalid QDateTime for a value that is not finite or out of range, so
// readers of stored files can refuse it.
inline QDateTime fromSeconds(double seconds) {
  if (!std::isfinite(seconds) || std::fabs(seconds) > kMaxAbsSeconds) return {};
  return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(seconds * 1000.0)) + kOffsetSeconds * 1000, Qt::UTC);
}
}  // namespace ReferenceDate
