#pragma once
#include <QObject>
#include <QPointer>
#include <functional>
#include <utility>

#include "platform/Dispatch.h"

// The answers' side of Background: how what a worker finds comes back to the
// GUI thread, and what a requester hands in for it. Views use these; the work
// itself starts through Background.h, which they never see.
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

// A progress callback for a worker that hands each step to the GUI thread.
inline Progress progressOnMain(const QObject* context, Progress progress) {
  if (!progress) return {};
  const Delivery deliver(context);
  return [deliver, progress = std::move(progress)](int handled, int total) {
    deliver([progress, handled, total] { progress(handled, total); });
  };
}

// Queues `fn` on the GUI thread, dropped once `context` (when given) is gone.
// For a worker that answers more than once (partial results).
inline void onMain(const QObject* context, std::function<void()> fn) {
  const Delivery deliver(context);
  deliver(std::move(fn));
}

}  // namespace Background
