#include "platform/Dispatch.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QTimer>

namespace Dispatch {

void mainAsync(std::function<void()> fn) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

void mainAfter(int ms, const QObject* context, std::function<void()> fn) {
  // The timer is the main thread's whatever thread `context` lives on: Qt
  // would run the block on the context's thread, which may have no event loop
  // (the block would never run and its timer never be freed).
  QPointer<const QObject> guard(context);
  const bool guarded = context != nullptr;
  auto start = [ms, guard, guarded, fn = std::move(fn)]() mutable {
    if (guarded && !guard) return;
    QTimer::singleShot(ms, QCoreApplication::instance(), [guard, guarded, fn = std::move(fn)] {
      if (!guarded || guard) fn();
    });
  };
  if (QThread::currentThread() == QCoreApplication::instance()->thread()) start();
  else mainAsync(std::move(start));
}

void mainAfter(int ms, std::function<void()> fn) { mainAfter(ms, nullptr, std::move(fn)); }

bool isMainThread() {
  auto* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

}  // namespace Dispatch
