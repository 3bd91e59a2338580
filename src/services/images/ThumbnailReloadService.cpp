/*
 * Throttles reload notices per path: the time check and its record share one lock, and posting
 * follows its release.
 */
#include "services/images/ThumbnailReloadService.h"

#include <QDateTime>
#include <QVariantMap>

#include "platform/NotificationCenter.h"

ThumbnailReloadService& ThumbnailReloadService::shared() {
  static ThumbnailReloadService* instance = new ThumbnailReloadService();
  return *instance;
}

void ThumbnailReloadService::requestReload(const QString& filePath) {
  const double now = m_clock ? m_clock() : double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
  bool post = false;
  {
    QMutexLocker lock(&m_mutex);
    const double last = m_lastPostTimeByPath.value(filePath, 0.0);
    // A dropped request leaves the stored time alone: after a post at 100.0, 100.1 is dropped and
    // 100.25 posts.
    if (now - last >= cooldownSeconds) {
      m_lastPostTimeByPath.insert(filePath, now);
      post = true;
    }
  }
  // Posted unlocked: m_mutex is not recursive, so an observer calling requestReload from here
  // would deadlock.
  if (post)
    NotificationCenter::defaultCenter().post(QString::fromLatin1(kNotificationName), QVariant(),
                                             QVariantMap{{QStringLiteral("filePath"), filePath}});
}
