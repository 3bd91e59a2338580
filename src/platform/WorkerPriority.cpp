#include "platform/WorkerPriority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMutex>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <QList>
#include <QStringList>
#include <atomic>
#include <memory>
#include <utility>

namespace WorkerPriority {

namespace {
pid_t threadId() { return pid_t(syscall(SYS_gettid)); }
int processNice() { return getpriority(PRIO_PROCESS, id_t(getpid())); }
}  // namespace

void keepSharedPoolAtNormalPriority() {
  static std::atomic<bool> kept{false};
  if (kept.load(std::memory_order_acquire)) return;
  if (currentNice() > processNice()) return;  // its threads would be born lowered
  static QMutex mutex;
  QMutexLocker lock(&mutex);
  if (kept.load()) return;
  QThreadPool* shared = QThreadPool::globalInstance();
  shared->setExpiryTimeout(-1);  // an expired thread is remade by whoever needs it next
  // Each task holds its thread until all are queued, so that every start
  // makes a thread here instead of handing the next task to an idle one.
  const int threads = shared->maxThreadCount();
  auto gate = std::make_shared<QSemaphore>();
  for (int i = 0; i < threads; ++i) shared->start([gate] { gate->acquire(); });
  gate->release(threads);
  kept.store(true, std::memory_order_release);
}

void lowerCurrentThread() {
  thread_local bool lowered = false;
  if (lowered) return;
  keepSharedPoolAtNormalPriority();
  const QCoreApplication* app = QCoreApplication::instance();
  if (app && QThread::currentThread() == app->thread()) return;
  lowered = true;
  // Linux keeps the nice value per thread (the main thread's id is the
  // process id); raising it needs no privilege. Relative to the GUI thread,
  // so a process started under nice still puts its workers below it.
  const int target = std::min(19, processNice() + kBackgroundNice);
  if (getpriority(PRIO_PROCESS, id_t(threadId())) < target) setpriority(PRIO_PROCESS, id_t(threadId()), target);
}

int currentNice() { return getpriority(PRIO_PROCESS, id_t(threadId())); }

namespace {
std::atomic<int> g_foreground{0};
struct ForegroundHooks {
  QMutex mutex;
  QList<std::function<void()>> hooks;
  QStringList subjects;  // of the live ForegroundWork that name one
};
ForegroundHooks& foregroundHooks() {
  static ForegroundHooks* hooks = new ForegroundHooks;
  return *hooks;
}
}  // namespace

ForegroundWork::ForegroundWork(QString subject) : m_subject(std::move(subject)) {
  if (!m_subject.isEmpty()) {
    QMutexLocker lock(&foregroundHooks().mutex);
    foregroundHooks().subjects.append(m_subject);
  }
  ++g_foreground;
}

ForegroundWork::~ForegroundWork() {
  if (!m_subject.isEmpty()) {
    QMutexLocker lock(&foregroundHooks().mutex);
    foregroundHooks().subjects.removeOne(m_subject);
  }
  if (--g_foreground > 0) return;
  QList<std::function<void()>> hooks;
  {
    QMutexLocker lock(&foregroundHooks().mutex);
    hooks = foregroundHooks().hooks;
  }
  for (const auto& resume : std::as_const(hooks)) resume();
}

int foregroundRunning() { return g_foreground.load(); }

bool foregroundOn(const QString& subject) {
  if (subject.isEmpty() || g_foreground.load() == 0) return false;
  QMutexLocker lock(&foregroundHooks().mutex);
  return foregroundHooks().subjects.contains(subject);
}

void onForegroundEnd(std::function<void()> resume) {
  QMutexLocker lock(&foregroundHooks().mutex);
  foregroundHooks().hooks.append(std::move(resume));
}

}  // namespace WorkerPriority
