#pragma once
#include <QMutex>
#include <QThreadPool>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "platform/Background.h"

// Jobs for one pool, started highest rank first and in arrival order within a
// rank, as a pool's own priority queue would: every post hands the pool a
// runner that takes whichever waiting job ranks highest when a worker is
// free, so each job runs once. Dropping the pool's queue needs clear() as
// well, or a later runner would take a dropped job.
class RankedJobs : public std::enable_shared_from_this<RankedJobs> {
 public:
  static std::shared_ptr<RankedJobs> create() { return std::shared_ptr<RankedJobs>(new RankedJobs()); }

  void post(QThreadPool* pool, std::function<void()> job, int rank) {
    {
      QMutexLocker lock(&m_mutex);
      m_waiting.emplace(std::make_pair(-rank, m_arrivals++), std::move(job));
    }
    Background::post(pool, [self = shared_from_this()] { self->runNext(); });
  }

  // Forgets every job not started yet.
  void clear() {
    QMutexLocker lock(&m_mutex);
    m_waiting.clear();
  }

 private:
  RankedJobs() = default;

  void runNext() {
    std::function<void()> next;
    {
      QMutexLocker lock(&m_mutex);
      if (m_waiting.empty()) return;
      next = std::move(m_waiting.begin()->second);
      m_waiting.erase(m_waiting.begin());
    }
    next();
  }

  QMutex m_mutex;
  std::map<std::pair<int, quint64>, std::function<void()>> m_waiting;  // (-rank, arrival)
  quint64 m_arrivals = 0;
};
