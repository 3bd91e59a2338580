#pragma once
#include <QHash>
#include <QMutex>
#include <QString>
#include <functional>

// Announces that the thumbnail of one file must be made anew
// ("ThumbnailNeedsReload", userInfo {"filePath": path}), at most once per
// path per 0.2 s however many senders ask. Any thread; the notice is posted on
// the calling thread.
class ThumbnailReloadService {
 public:
  static ThumbnailReloadService& shared();
  ThumbnailReloadService() = default;  // separate instances are for tests

  static constexpr const char* kNotificationName = "ThumbnailNeedsReload";
  const double cooldownSeconds = 0.2;

  void requestReload(const QString& filePath);

  // Seconds since 1970; tests put in a clock of their own ({} restores it).
  void setClockForTesting(std::function<double()> clock) { m_clock = std::move(clock); }

 private:
  QMutex m_mutex;
  QHash<QString, double> m_lastPostTimeByPath;  // seconds since 1970
  std::function<double()> m_clock;
};
