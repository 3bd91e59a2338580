#include "platform/Blocking.h"

#include <QCoreApplication>
#include <QMutex>
#include <QSet>
#include <QThread>
#include <dlfcn.h>
#include <execinfo.h>
#include <unistd.h>

#include <algorithm>

namespace Blocking::detail {

thread_local constinit bool t_refused = false;

namespace {

bool strict() {
  static const bool on = qEnvironmentVariableIntValue("QEL_STRICT_THREADS") == 1;
  return on;
}

// The thread the application object was made on: only a QGuiApplication's
// refuses. The object is whole only once its constructor has returned, so
// the kind is asked at the first refusal.
bool guiApplication() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app && app->inherits("QGuiApplication");
}

QString threadName() {
  const QThread* thread = QThread::currentThread();
  const QString name = thread ? thread->objectName() : QString();
  const bool gui = QCoreApplication::instance() && thread == QCoreApplication::instance()->thread();
  QString text = gui ? QStringLiteral("the GUI thread") : QStringLiteral("a thread that refuses blocking");
  if (!name.isEmpty()) text += QStringLiteral(" \"%1\"").arg(name);
  return text + QStringLiteral(" (tid %1)").arg(::gettid());
}

bool refusedHere() { return t_refused; }

void markGuiThread() {
  t_refused = true;
  // The test builds' interposer of the C library's calls, when present,
  // refuses below our own primitives by this thread's rule.
  using Attach = void (*)(bool (*)(), void (*)(const char*));
  if (const auto attach = reinterpret_cast<Attach>(::dlsym(RTLD_DEFAULT, "qel_strict_attach")))
    attach(refusedHere, refuse);
  // Once the application object goes, so do the windows this thread kept
  // answering: what runs after it (static destructors, exit handlers) may wait.
  qAddPostRoutine([] { t_refused = false; });
}

}  // namespace

void refuse(const char* call) {
  if (!guiApplication()) {
    t_refused = false;
    return;
  }
  void* frames[24];
  const int depth = ::backtrace(frames, 24);
  const QString text = QStringLiteral("Blocking: %1 would block %2; run it on a Background lane and answer back")
                           .arg(QString::fromUtf8(call), threadName());
  if (strict()) {
    ::backtrace_symbols_fd(frames, depth, STDERR_FILENO);
    qFatal("%s (QEL_STRICT_THREADS=1)", qPrintable(text));
  }
  // Once per place: the call and the frames that led to it.
  static QMutex mutex;
  static QSet<QByteArray> said;
  const QByteArray where(reinterpret_cast<const char*>(frames), int(sizeof(void*)) * std::min(depth, 6));
  {
    QMutexLocker lock(&mutex);
    if (said.contains(QByteArray(call) + where)) return;
    said.insert(QByteArray(call) + where);
  }
  qWarning("%s", qPrintable(text));
  ::backtrace_symbols_fd(frames, depth, STDERR_FILENO);
}

Q_COREAPP_STARTUP_FUNCTION(markGuiThread)

}  // namespace Blocking::detail
