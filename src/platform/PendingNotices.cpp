#include "platform/PendingNotices.h"

#include <QCoreApplication>
#include <QPointer>
#include <utility>

PendingNotices& PendingNotices::shared() {
  // Never destroyed: a writer thread may still post at exit.
  static auto* instance = new PendingNotices();
  return *instance;
}

void PendingNotices::post(const Notice& notice) {
  {
    QMutexLocker lock(&m_mutex);
    m_pending.removeIf([&](const Notice& n) { return n.kind == notice.kind; });
    m_pending.append(notice);
  }
  // Without an application yet, the notice waits for the first one to take it.
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  QMetaObject::invokeMethod(
      app,
      [self = QPointer<PendingNotices>(this)] {
        if (self) emit self->posted();
      },
      Qt::QueuedConnection);
}

QList<PendingNotices::Notice> PendingNotices::take() {
  QMutexLocker lock(&m_mutex);
  return std::exchange(m_pending, {});
}

bool PendingNotices::isEmpty() const {
  QMutexLocker lock(&m_mutex);
  return m_pending.isEmpty();
}
