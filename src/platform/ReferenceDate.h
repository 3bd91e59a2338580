#pragma once
#include <QDateTime>
#include <cmath>

// Stored time stamps count seconds since 2001-01-01T00:00:00Z.
namespace ReferenceDate {
constexpr qint64 kOffsetSeconds = 978307200;  // that moment in Unix seconds

inline double toSeconds(const QDateTime& t) {
  return double(t.toMSecsSinceEpoch() - kOffsetSeconds * 1000) / 1000.0;
}
inline QDateTime fromSeconds(double seconds) {
  return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(seconds * 1000.0)) + kOffsetSeconds * 1000, Qt::UTC);
}
}  // namespace ReferenceDate
