#pragma once
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <functional>
#include <utility>

#include "platform/Dispatch.h"

// How the folder tools hand work to their worker and answers back to the GUI
// thread: an answer for a screen that is gone is dropped.
namespace ToolWork {

// Runs `work` on `pool`; its result reaches `done` on the GUI thread.
template <typename Result, typename Work>
void start(QThreadPool* pool, const QObject* context, Work work, std::function<void(const Result&)> done) {
  QPointer<const QObject> guard(context);
  pool->start([guard, work = std::move(work), done = std::move(done)] {
    const Result result = work();
    Dispatch::mainAsync([guard, done, result] {
      if (guard && done) done(result);
    });
  });
}

// A worker-side progress callback that hands each step to the GUI thread.
inline std::function<void(int, int)> progressOnMain(const QObject* context, std::function<void(int, int)> progress) {
  QPointer<const QObject> guard(context);
  return [guard, progress = std::move(progress)](int handled, int total) {
    if (!progress) return;
    Dispatch::mainAsync([guard, progress, handled, total] {
      if (guard) progress(handled, total);
    });
  };
}

}  // namespace ToolWork
