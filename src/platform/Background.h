#pragma once
#include <QObject>
#include <QPointer>
#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "platform/BackgroundAnswers.h"
#include "platform/CancelToken.h"
#include "platform/WorkerPools.h"

class QThreadPool;

// The one way work leaves the GUI thread and its answer comes back.
//
// A context object stands for whoever waits for the answer (a screen, a
// model): once it is destroyed, answers still on their way are dropped. No
// context means nobody can go away, so every answer is delivered.
namespace Background {

// False only for an empty std::function: an answer nobody asked for.
template <typename F>
bool wanted(const F& f) {
  if constexpr (std::is_constructible_v<bool, const F&>)
    return static_cast<bool>(f);
  else
    return true;
}

// Queues `task` on `pool`. Qt's shared pool is Qt's own (a smooth
// QImage::scaled and the raster engine's large fills split onto it and
// wait), so work of ours never goes there: every call names its lane, and a
// call without one is a programming error, stopped where it is made. The one
// place that starts a pool's work; nothing outside platform/ sees a pool's
// members.
void startOn(QThreadPool* pool, std::function<void()> task, int priority = 0);

// Runs `work` on `pool`; `done` gets its result (nothing for a void work) on
// the GUI thread, unless `context` was given and is gone by then. The work
// itself always runs once started: it may change files that the answer only
// reports.
template <typename Work, typename Done>
void run(QThreadPool* pool, const QObject* context, Work work, Done done) {
  using Result = std::invoke_result_t<Work&>;
  const Delivery deliver(context);
  startOn(pool, [deliver, work = std::move(work), done = std::move(done)]() mutable {
    if constexpr (std::is_void_v<Result>) {
      work();
      if (wanted(done)) deliver([done]() mutable { done(); });
    } else {
      Result result = work();
      if (wanted(done)) deliver([done, result = std::move(result)]() mutable { done(std::move(result)); });
    }
  });
}

// Work nobody waits for (a write that must land, a cache being filled): runs
// on `pool`. Work queued on one pool starts highest `priority` first, in the
// order it was posted within a priority; the pool's clear() drops what has
// not started.
template <typename Work>
void post(QThreadPool* pool, Work work, int priority = 0) {
  startOn(pool, std::function<void()>(std::move(work)), priority);
}

// Shares `count` items out: this thread and up to `helpers` jobs queued on
// `pool` each take the next index for `item`; whoever handles the last item
// runs `then` right there. Returns once this thread finds nothing left to
// take, so nobody waits for a lane: a helper that starts after every item was
// taken just returns, and one dropped at quit is not missed. No items: `then`
// runs at once.
void shareOut(QThreadPool* pool, int helpers, int count, std::function<void(int)> item, std::function<void()> then);

// What a stoppable run sees of its requester: whether it was told to stop, and
// where its steps go (already on their way to the GUI thread).
class Job {
 public:
  Job(CancelToken cancel, Progress progress) : m_cancel(std::move(cancel)), m_progress(std::move(progress)) {}
  bool cancelled() const { return m_cancel.isCancelled(); }
  const CancelToken& token() const { return m_cancel; }
  void progress(int handled, int total) const {
    if (m_progress) m_progress(handled, total);
  }
  const Progress& progressCallback() const { return m_progress; }

 private:
  CancelToken m_cancel;
  Progress m_progress;
};

// Like run, for work that reports progress and stops when asked:
// `work(const Job&)`; `progress` and `done` are called on the GUI thread (not
// once `context` is gone). A cancelled run still answers: its work decides
// what it hands back.
template <typename Work, typename Done>
void runJob(QThreadPool* pool, const QObject* context, CancelToken cancel, Progress progress, Work work, Done done) {
  Job job(std::move(cancel), progressOnMain(context, std::move(progress)));
  run(pool, context, [job = std::move(job), work = std::move(work)]() mutable { return work(std::as_const(job)); },
      std::move(done));
}

// No lane, no work: a literal null pool does not compile.
template <typename Work, typename Done>
void run(std::nullptr_t, const QObject*, Work, Done) = delete;
template <typename Work>
void post(std::nullptr_t, Work, int = 0) = delete;
template <typename Work, typename Done>
void runJob(std::nullptr_t, const QObject*, CancelToken, Progress, Work, Done) = delete;

// A pool for the lifetime of one object (a service that stops its own work
// when it goes): queued work is dropped and running work awaited in its
// destructor. On the GUI thread, which waits for nothing, an idle pool's
// threads are ended on a lane instead (running work there is refused).
// Lanes for the whole process come from WorkerPools::newPool.
class OwnedPool {
 public:
  // `name` names the workers' threads (for a debugger or `top -H`).
  explicit OwnedPool(int threads, const char* name = nullptr);
  ~OwnedPool();
  OwnedPool(const OwnedPool&) = delete;
  OwnedPool& operator=(const OwnedPool&) = delete;
  QThreadPool* get() const { return m_pool.get(); }
  int threads() const;
  // Work started from now on shares `threads` workers.
  void setThreads(int threads) const;
  // Drops work not yet started (work running goes on).
  void dropQueued() const;
  void waitForDone() const;
  // The pool goes after the work it runs, on a lane: for an owner on the GUI
  // thread whose running work holds nothing the owner frees.
  static void retire(std::unique_ptr<OwnedPool> pool);

 private:
  std::unique_ptr<QThreadPool> m_pool;
};

}  // namespace Background
