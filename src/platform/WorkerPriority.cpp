#include "platform/WorkerPriority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QThread>
#include <algorithm>

namespace WorkerPriority {

namespace {
pid_t threadId() { return pid_t(syscall(SYS_gettid)); }
}  // namespace

void lowerCurrentThread() {
  thread_local bool lowered = false;
  if (lowered) return;
  const QCoreApplication* app = QCoreApplication::instance();
  if (app && QThread::currentThread() == app->thread()) return;
  lowered = true;
  // Linux keeps the nice value per thread (the main thread's id is the
  // process id); raising it needs no privilege. Relative to the GUI thread,
  // so a process started under nice still puts its workers below it.
  const int target = std::min(19, getpriority(PRIO_PROCESS, id_t(getpid())) + kBackgroundNice);
  if (getpriority(PRIO_PROCESS, id_t(threadId())) < target) setpriority(PRIO_PROCESS, id_t(threadId()), target);
}

int currentNice() { return getpriority(PRIO_PROCESS, id_t(threadId())); }

}  // namespace WorkerPriority
