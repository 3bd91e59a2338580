#pragma once
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <functional>
#include <type_traits>
#include <utility>

#include "platform/Dispatch.h"

// The one way work leaves the GUI thread and its answer comes back.
//
// A context object stands for whoever waits for the answer (a screen, a
// model): once it is destroyed, answers still on their way are dropped. No
// context means nobody can go away, so every answer is delivered.
namespace Background {

// Hands blocks to the GUI thread on behalf of an optional context. Copyable;
// usable from any thread.
class Delivery {
 public:
  explicit Delivery(const QObject* context = nullptr) : m_context(context), m_guarded(context != nullptr) {}
  void operator()(std::function<void()> fn) const {
    Dispatch::mainAsync([context = m_context, guarded = m_guarded, fn = std::move(fn)] {
      if (!guarded || context) fn();
    });
  }
  // False once a given context object has been destroyed.
  bool alive() const { return !m_guarded || m_context; }

 private:
  QPointer<const QObject> m_context;
  bool m_guarded;
};

// Progress of a run: items handled so far out of a total.
using Progress = std::function<void(int handled, int total)>;

// False only for an empty std::function: an answer nobody asked for.
template <typename F>
bool wanted(const F& f) {
  if constexpr (std::is_constructible_v<bool, const F&>)
    return static_cast<bool>(f);
  else
    return true;
}

// Runs `work` on `pool` (Qt's shared pool when null); `done` gets its result
// (nothing for a void work) on the GUI thread, unless `context` was given and
// is gone by then. The work itself always runs once started: it may change
// files that the answer only reports.
template <typename Work, typename Done>
void run(QThreadPool* pool, const QObject* context, Work work, Done done) {
  using Result = std::invoke_result_t<Work&>;
  const Delivery deliver(context);
  (pool ? pool : QThreadPool::globalInstance())
      ->start([deliver, work = std::move(work), done = std::move(done)]() mutable {
        if constexpr (std::is_void_v<Result>) {
          work();
          if (wanted(done)) deliver([done]() mutable { done(); });
        } else {
          Result result = work();
          if (wanted(done)) deliver([done, result = std::move(result)]() mutable { done(std::move(result)); });
        }
      });
}

// A progress callback for a worker that hands each step to the GUI thread.
inline Progress progressOnMain(const QObject* context, Progress progress) {
  if (!progress) return {};
  const Delivery deliver(context);
  return [deliver, progress = std::move(progress)](int handled, int total) {
    deliver([progress, handled, total] { progress(handled, total); });
  };
}

}  // namespace Background
