#include "platform/WorkerPools.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMutex>
#include <QThreadPool>
#include <atomic>
#include <utility>
#include <vector>

#include "platform/Blocking.h"

namespace WorkerPools {
namespace {

struct Registry {
  QMutex mutex;
  std::vector<std::pair<QThreadPool*, Queued>> pools;
  std::vector<std::function<void()>> hooks;
  bool postRoutineAdded = false;
};

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: pools register from any thread until exit
  return *r;
}

std::atomic<bool> g_shuttingDown{false};

void addPostRoutineLocked(Registry& r) {
  if (r.postRoutineAdded) return;
  r.postRoutineAdded = true;
  qAddPostRoutine(&WorkerPools::shutdown);
}

// Main-queue blocks only: a worker may wait for one (a blocking queued call);
// timers, input and deferred deletes stay unprocessed.
void runMainQueueBlocks() {
  if (QCoreApplication::instance()) QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

}  // namespace

QThreadPool* newPool(const char* name, int threads, Queued queued) {
  QThreadPool* pool = newUnadoptedPool(name, threads);
  adopt(pool, queued);
  return pool;
}

QThreadPool* newUnadoptedPool(const char* name, int threads) {
  auto* pool = new QThreadPool();
  pool->setMaxThreadCount(threads);
  // Idle threads never end: Qt's start makes an ended thread again and waits
  // for the old one to finish first, a wait on another (lowered) thread.
  pool->setExpiryTimeout(-1);
  if (name) pool->setObjectName(QString::fromLatin1(name));
  return pool;
}

void adopt(QThreadPool* pool, Queued queued) {
  if (!pool) return;
  Registry& r = registry();
  QMutexLocker lock(&r.mutex);
  r.pools.emplace_back(pool, queued);
  addPostRoutineLocked(r);
}

void onShutdown(std::function<void()> cancelRunningWork) {
  Registry& r = registry();
  QMutexLocker lock(&r.mutex);
  r.hooks.push_back(std::move(cancelRunningWork));
  addPostRoutineLocked(r);
}

bool isShuttingDown() { return g_shuttingDown.load(); }

void shutdown() {
  if (g_shuttingDown.exchange(true)) return;
  // The quit's drain: it waits for every lane, on whichever thread quits.
  const Blocking::QuitScope quitting;
  Registry& r = registry();
  std::vector<std::function<void()>> hooks;
  {
    QMutexLocker lock(&r.mutex);
    hooks = r.hooks;
  }
  for (const auto& hook : hooks) hook();

  // Work may start more work (a finished scan queues a write): repeat until
  // one whole pass finds every pool idle.
  for (;;) {
    std::vector<std::pair<QThreadPool*, Queued>> pools;
    {
      QMutexLocker lock(&r.mutex);
      pools = r.pools;
    }
    pools.emplace_back(QThreadPool::globalInstance(), Queued::finish);
    bool waited = false;
    for (const auto& [pool, queued] : pools) {
      if (queued == Queued::drop) pool->clear();
      if (pool->waitForDone(0)) continue;
      waited = true;
      while (!pool->waitForDone(10)) runMainQueueBlocks();
    }
    if (!waited) break;
  }
}

}  // namespace WorkerPools
