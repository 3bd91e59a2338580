// The one way work leaves the GUI thread: who gets the answer, and when none.
#include <gtest/gtest.h>

#include <QObject>
#include <QThread>
#include <QThreadPool>
#include <atomic>
#include <memory>
#include <optional>

#include "platform/Background.h"
#include "TestSupport.h"

TEST(Background, AnswersReachTheGuiThreadUnlessTheirContextIsGone) {
  QThreadPool pool;
  const QThread* gui = QThread::currentThread();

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
