// The one way work leaves the GUI thread: who gets the answer, and when none.
#include <gtest/gtest.h>

#include <QMutex>
#include <QObject>
#include <QSemaphore>
#include <QStringList>
#include <QThread>
#include <QThreadPool>
#include <atomic>
#include <memory>
#include <optional>

#include "platform/Background.h"
#include "platform/WorkerPools.h"
#include "TestSupport.h"

TEST(Background, AnswersReachTheGuiThreadUnlessTheirContextIsGone) {
  QThreadPool pool;
  const QThread* gui = QCoreApplication::instance()->thread();

  // No context: nobody can go away, so the answer always comes.
  int answer = 0;
  const QThread* answeredOn = nullptr;
  Background::run(&pool, nullptr, [] { return 42; }, [&](int value) {
    answer = value;
    answeredOn = QThread::currentThread();
  });
  ASSERT_TRUE(TestSupport::waitUntil([&] { return answer == 42; }));
  EXPECT_EQ(answeredOn, gui);

  // A context that goes before the answer: the work still ran, the answer is dropped.
  auto context = std::make_unique<QObject>();
  std::atomic<bool> worked{false};
  bool answered = false;
  Background::run(&pool, context.get(), [&] { worked = true; }, [&] { answered = true; });
  context.reset();
  ASSERT_TRUE(pool.waitForDone(5000));
  bool drained = false;
  Dispatch::mainAsync([&] { drained = true; });
  ASSERT_TRUE(TestSupport::waitUntil([&] { return drained; }));
  EXPECT_TRUE(worked);
  EXPECT_FALSE(answered);

  // An empty answer function is allowed: nobody asked.
  Background::run(&pool, nullptr, [] { return 1; }, std::function<void(int)>());
  ASSERT_TRUE(pool.waitForDone(5000));
}

TEST(Background, ProgressStepsArriveInOrderOnTheGuiThread) {
  QThreadPool pool;
  QObject context;
  QList<int> steps;
  const Background::Progress onMain = Background::progressOnMain(&context, [&](int handled, int total) {
    EXPECT_EQ(total, 3);
    steps << handled;
  });
  bool done = false;
  Background::run(&pool, &context, [onMain] {
    for (int i = 1; i <= 3; ++i) onMain(i, 3);
  }, [&] { done = true; });
  ASSERT_TRUE(TestSupport::waitUntil([&] { return done; }));
  EXPECT_EQ(steps, (QList<int>{1, 2, 3}));
  EXPECT_FALSE(Background::progressOnMain(&context, {}));
}

TEST(Background, AStoppableRunSeesItsCancelAndReportsItsSteps) {
  Background::OwnedPool pool(1);
  QObject context;
  CancelToken cancel;
  QList<int> steps;
  std::optional<int> handledBeforeStop;
  std::atomic<bool> release{false};
  Background::runJob(pool.get(), &context, cancel, [&](int handled, int) { steps << handled; },
                     [&](const Background::Job& job) {
                       int handled = 0;
                       for (; handled < 100 && !job.cancelled(); ++handled) {
                         job.progress(handled + 1, 100);
                         while (handled == 1 && !release) QThread::msleep(1);
                       }
                       return handled;
                     },
                     [&](int handled) { handledBeforeStop = handled; });
  ASSERT_TRUE(TestSupport::waitUntil([&] { return steps.size() == 2; }));
  cancel.cancel();
  release = true;
  ASSERT_TRUE(TestSupport::waitUntil([&] { return handledBeforeStop.has_value(); }));
  EXPECT_EQ(*handledBeforeStop, 2);
  EXPECT_EQ(steps, (QList<int>{1, 2}));
}

TEST(Background, AnOwnedPoolDropsQueuedWorkAndWaitsForTheRunningOne) {
  std::atomic<int> ran{0};
  std::atomic<bool> started{false};
  {
    Background::OwnedPool pool(1);
    Background::post(pool.get(), [&] {
      started = true;
      QThread::msleep(50);
      ++ran;
    });
    for (int i = 0; i < 5; ++i) Background::post(pool.get(), [&] { ++ran; });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return started.load(); }));
  }
  EXPECT_EQ(ran, 1);
}

// A pool whose idle thread ended makes it again at the next start, after
// waiting for the old one to finish: a start from the GUI thread would wait
// for another thread. No pool lets its threads end while it lives.
TEST(Background, APoolsThreadsStayOnceMade) {
  const Background::OwnedPool owned(2, "TestOwned");
  QThreadPool* const lane = WorkerPools::newPool("TestLane", 2, WorkerPools::Queued::drop);
  for (QThreadPool* pool : {owned.get(), lane}) {
    SCOPED_TRACE(pool->objectName().toStdString());
    EXPECT_LT(pool->expiryTimeout(), 0) << "its idle threads end after " << pool->expiryTimeout() << " ms";
  }
}

namespace {
// One worker held by a first job until released, so every later job waits.
struct HeldPool {
  Background::OwnedPool pool{1};
  std::shared_ptr<QSemaphore> gate = std::make_shared<QSemaphore>();
  QMutex mutex;
  QStringList ran;

  HeldPool() {
    QSemaphore started;
    Background::post(pool.get(), [gate = gate, &started] {
      started.release();
      gate->acquire();
    }, 100);
    started.acquire();
  }
  void add(const QString& name, int priority) {
    Background::post(pool.get(), [this, name] {
      QMutexLocker lock(&mutex);
      ran << name;
    }, priority);
  }
};
}  // namespace

TEST(Background, QueuedWorkStartsHighestPriorityFirstAndDroppedWorkNeverRuns) {
  {
    HeldPool held;
    held.add("ahead-1", 0);
    held.add("visible-1", 2);
    held.add("headers", 1);
    held.add("first-headers", 3);
    held.add("visible-2", 2);
    held.add("ahead-2", 0);
    held.gate->release();
    held.pool.waitForDone();
    EXPECT_EQ(held.ran, (QStringList{"first-headers", "visible-1", "visible-2", "headers", "ahead-1", "ahead-2"}));
  }
  HeldPool held;
  held.add("a", 1);
  held.add("b", 2);
  held.pool.dropQueued();
  held.gate->release();
  held.pool.waitForDone();
  EXPECT_TRUE(held.ran.isEmpty());
  held.add("c", 0);
  held.pool.waitForDone();
  EXPECT_EQ(held.ran, QStringList{"c"});
}

// Items shared out: each handled once, and whoever handles the last one runs
// what follows. With the helpers' lane held, the caller handles them all
// and returns without waiting for a helper still queued.
TEST(Background, SharedOutItemsEndWhereTheLastOneIsHandled) {
  struct Case {
    const char* what;
    int count;
    bool held;
  };
  for (const Case c : {Case{"helpers free", 2000, false}, Case{"helpers held", 50, true}, Case{"no items", 0, false}}) {
    SCOPED_TRACE(c.what);
    std::optional<HeldPool> held;
    Background::OwnedPool free(3);
    if (c.held) held.emplace();
    QThreadPool* pool = c.held ? held->pool.get() : free.get();
    // Owned by the participants: a helper may still start after this case.
    struct Seen {
      std::vector<std::atomic<int>> times;
      std::atomic<int> handled{0};
      std::atomic<int> ends{0};
      std::atomic<int> handledAtEnd{-1};
      explicit Seen(int n) : times(size_t(n)) {}
    };
    auto seen = std::make_shared<Seen>(c.count);
    Background::shareOut(
        pool, 3, c.count,
        [seen](int i) {
          ++seen->times[size_t(i)];
          ++seen->handled;
        },
        [seen] {
          seen->handledAtEnd = seen->handled.load();
          ++seen->ends;
        });
    if (c.held) {
      EXPECT_EQ(seen->ends, 1) << "the caller did every item and ended the run itself";
    }
    ASSERT_TRUE(TestSupport::waitUntil([&] { return seen->ends > 0; }));
    EXPECT_EQ(seen->handledAtEnd, c.count);
    for (const auto& t : seen->times) ASSERT_EQ(t.load(), 1);
    if (held) held->gate->release();
    free.waitForDone();
    EXPECT_EQ(seen->ends, 1);
  }
}
