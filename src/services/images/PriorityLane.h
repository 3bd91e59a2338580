#pragma once
#include <QMutex>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "platform/Background.h"

// Work on one pool taken best first: every item handed in posts one job, and
// that job runs whichever item waits with the highest priority (the oldest of
// that priority), so the order is settled when a worker comes free, not when
// the work was asked for. Usable from any thread.
class PriorityLane {
 public:
  explicit PriorityLane(QThreadPool* pool) : m_pool(pool), m_queue(std::make_shared<Queue>()) {}

  void post(int priority, std::function<void()> item) {
    {
      QMutexLocker lock(&m_queue->mutex);
      // Equal keys keep their order of insertion: first in, first out.
      m_queue->items.emplace(-priority, std::move(item));
    }
    Background::post(m_pool, [queue = m_queue] {
      if (auto item = queue->take()) item();
    });
  }

  QThreadPool* pool() const { return m_pool; }

 private:
  struct Queue {
    QMutex mutex;
    std::multimap<int, std::function<void()>> items;
    std::function<void()> take() {
      QMutexLocker lock(&mutex);
      if (items.empty()) return {};
      auto first = items.begin();
      std::function<void()> item = std::move(first->second);
      items.erase(first);
      return item;
    }
  };
  QThreadPool* m_pool;
  std::shared_ptr<Queue> m_queue;
};
