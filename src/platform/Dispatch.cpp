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
  auto* app = QCoreApplication::instance();
  if (QThread::currentThread() == app->thread()) {
    QTimer::singleShot(ms, context ? context : app, std::move(fn));
    return;
  }
  QPointer<const QObject> guard(context);
  const bool guarded = context != nullptr;
  mainAsync([ms, guard, guarded, fn = std::move(fn)]() mutable {
    if (guarded && !guard) return;
    QTimer::singleShot(ms, guarded ? guard.data() : QCoreApplication::instance(), std::move(fn));
  });
}

void mainAfter(int ms, std::function<void()> fn) { mainAfter(ms, nullptr, std::move(fn)); }

bool isMainThread() {
  auto* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

}  // namespace Dispatch
