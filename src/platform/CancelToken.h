#pragma once
#include <atomic>
#include <memory>

// How whoever asked for a piece of work tells it to stop. Copies share one
// flag, so the work keeps it alive however long it runs; the work looks at it
// at its own check points (layers that take a plain flag, such as
// ImageSource::setCancelFlag, get flag()). Once cancelled, always cancelled.
class CancelToken {
 public:
  CancelToken() : m_flag(std::make_shared<std::atomic<bool>>(false)) {}

  void cancel() const { m_flag->store(true, std::memory_order_relaxed); }
  bool isCancelled() const { return m_flag->load(std::memory_order_relaxed); }
  const std::atomic<bool>* flag() const { return m_flag.get(); }

 private:
  std::shared_ptr<std::atomic<bool>> m_flag;
};
