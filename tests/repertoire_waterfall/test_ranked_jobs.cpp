// The waterfall loader's queue order: highest rank first, arrival order
// within a rank, each job once; dropped jobs never run.
#include <gtest/gtest.h>

#include <QMutex>
#include <QSemaphore>
#include <QStringList>
#include <memory>

#include "platform/Background.h"
#include "repertoire/RankedJobs.h"

namespace {
// One worker held by a first job until released, so every later job waits.
struct HeldPool {
  Background::OwnedPool pool{1};
  std::shared_ptr<RankedJobs> jobs = RankedJobs::create();
  std::shared_ptr<QSemaphore> gate = std::make_shared<QSemaphore>();
  QMutex mutex;
  QStringList ran;

  HeldPool() {
    QSemaphore started;
    jobs->post(pool.get(), [gate = gate, &started] {
      started.release();
      gate->acquire();
    }, 100);
    started.acquire();
  }
  void add(const QString& name, int rank) {
    jobs->post(pool.get(), [this, name] {
      QMutexLocker lock(&mutex);
      ran << name;
    }, rank);
  }
};
}  // namespace

TEST(RankedJobs, HigherRanksStartFirstAndEqualRanksInArrivalOrder) {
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

TEST(RankedJobs, JobsDroppedWithTheQueueNeverRunNorStandInForLaterOnes) {
  HeldPool held;
  held.add("a", 1);
  held.add("b", 2);
  held.pool.dropQueued();
  held.jobs->clear();
  held.gate->release();
  held.pool.waitForDone();
  EXPECT_TRUE(held.ran.isEmpty());
  held.add("c", 0);
  held.pool.waitForDone();
  EXPECT_EQ(held.ran, QStringList{"c"});
}
