#include "platform/Background.h"

#include <QThreadPool>
#include <algorithm>
#include <atomic>

#include "platform/Blocking.h"
#include "platform/WorkerPools.h"

namespace Background {

void startOn(QThreadPool* pool, std::function<void()> task, int priority) {
  if (Q_UNLIKELY(!pool)) qFatal("Background: work started without a pool (name a WorkerPools lane or an OwnedPool)");
  pool->start(std::move(task), priority);
}

void shareOut(QThreadPool* pool, int helpers, int count, std::function<void(int)> item, std::function<void()> then) {
  if (count <= 0) return then();
  // Owned by every participant: a helper may outlive this call.
  struct Shared {
    Shared(int n, std::function<void(int)> i, std::function<void()> t)
        : count(n), item(std::move(i)), then(std::move(t)), left(n) {}
    const int count;
    const std::function<void(int)> item;
    const std::function<void()> then;
    std::atomic<int> next{0};
    std::atomic<int> left;  // items not yet handled
  };
  auto shared = std::make_shared<Shared>(count, std::move(item), std::move(then));
  const auto take = [shared] {
    for (int i; (i = shared->next.fetch_add(1)) < shared->count;) {
      shared->item(i);
      if (--shared->left == 0) shared->then();
    }
  };
  for (int h = std::min(helpers, count - 1); h > 0; --h) startOn(pool, take);
  take();
}

OwnedPool::OwnedPool(int threads, const char* name) : m_pool(WorkerPools::newUnadoptedPool(name, threads)) {}

namespace {
// Where pools end: ending one joins its threads, a wait the GUI thread may
// not make.
QThreadPool* endingLane() {
  static QThreadPool* lane = WorkerPools::newSerialPool("EndingPools", WorkerPools::Queued::finish);
  return lane;
}
}  // namespace

OwnedPool::~OwnedPool() {
  if (!m_pool) return;
  m_pool->clear();
  if (m_pool->activeThreadCount() == 0 && !Blocking::allowed()) {
    startOn(endingLane(), [pool = m_pool.release()] { delete pool; });
    return;
  }
  // Refused only when work still runs.
  if (m_pool->activeThreadCount() > 0) Blocking::assertAllowed("Background::OwnedPool: its running work awaited as it goes");
  m_pool->waitForDone();
}

void OwnedPool::retire(std::unique_ptr<OwnedPool> pool) {
  if (!pool || !pool->m_pool) return;
  pool->m_pool->clear();
  startOn(endingLane(), [p = pool->m_pool.release()] { delete p; });
}

int OwnedPool::threads() const { return m_pool->maxThreadCount(); }
void OwnedPool::setThreads(int threads) const { m_pool->setMaxThreadCount(threads); }
void OwnedPool::dropQueued() const { m_pool->clear(); }
void OwnedPool::waitForDone() const {
  // Nothing running, nothing queued (work waits only for a busy pool):
  // nothing to wait for, and the idle threads are left alone.
  if (m_pool->activeThreadCount() == 0) return;
  Blocking::assertAllowed("Background::OwnedPool::waitForDone");
  m_pool->waitForDone();
}

}  // namespace Background
