// Results handed to the GUI thread a frame at a time: a burst arrives in one
// delivery, in order, none lost, none after its receiver or its request is gone.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "platform/FrameBatch.h"
#include "services/images/GridThumbnailLoader.h"

using TestSupport::waitUntil;

namespace {

// Counts the deliveries of thumbnailReady signals: those emitted before the
// event loop turns again belong to one.
struct DeliveryCounter {
  int deliveries = 0;
  bool open = false;
  QStringList names;
  explicit DeliveryCounter(GridThumbnailLoader& loader) {
    QObject::connect(&loader, &GridThumbnailLoader::thumbnailReady, [this](const QString& name) {
      names << name;
      if (open) return;
      open = true;
      ++deliveries;
      QTimer::singleShot(0, [this] { open = false; });
    });
  }
};

}  // namespace

TEST(FrameBatch, ABurstFromManyThreadsArrivesOnceInOrderAndTheNextAFrameLater) {
  QObject owner;
  std::vector<std::vector<int>> deliveries;
  QElapsedTimer clock;
  std::vector<qint64> at;
  FrameBatch<int> batch(&owner, [&](std::vector<int>& results) {
    EXPECT_TRUE(QThread::currentThread() == QCoreApplication::instance()->thread());
    deliveries.push_back(results);
    at.push_back(clock.elapsed());
  });
  clock.start();
  constexpr int kThreads = 4, kEach = 250;
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t)
    workers.emplace_back([batch, t] {
      for (int i = 0; i < kEach; ++i) batch.push(t * kEach + i);
    });
  for (auto& w : workers) w.join();
  ASSERT_TRUE(waitUntil([&] { return !deliveries.empty(); }));
  TestSupport::spin(50);
  ASSERT_EQ(deliveries.size(), 1u);
  std::vector<int> seen(kThreads * kEach, 0);
  std::vector<int> last(kThreads, -1);
  for (int v : deliveries[0]) {
    ++seen[v];
    EXPECT_GT(v, last[v / kEach]) << "one thread's results keep their order";
    last[v / kEach] = v;
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), kThreads * kEach);

  // Straight after a delivery, the next result waits for the next frame.
  batch.push(-1);
  ASSERT_TRUE(waitUntil([&] { return deliveries.size() == 2; }));
  EXPECT_EQ(deliveries[1], std::vector<int>{-1});
  EXPECT_GE(at[1] - at[0], FrameBatch<int>::kFrameMs - 1);
}

TEST(FrameBatch, NothingArrivesOnceTheOwnerIsGone) {
  int delivered = 0;
  std::optional<FrameBatch<int>> kept;
  {
    QObject owner;
    FrameBatch<int> batch(&owner, [&](std::vector<int>& r) { delivered += int(r.size()); });
    kept = batch;
    std::thread([batch] { batch.push(1); }).join();
  }
  kept->push(2);  // a worker that finishes late
  TestSupport::spin(60);
  EXPECT_EQ(delivered, 0);
}

// A grid's loads that finish together come in one delivery (one repaint);
// cancelled requests and an old folder's results never come.
TEST(FrameBatch, GridLoadsOfOneBurstComeTogetherAndCancelledOnesNever) {
  const QString dir = TestSupport::makeTempDir("batch");
  const QString other = TestSupport::makeTempDir("batch-other");
  QStringList names;
  QImage tiny(4, 4, QImage::Format_RGB32);
  tiny.fill(Qt::red);
  for (int i = 0; i < 40; ++i) {
    names << QStringLiteral("IMG_%1.PNG").arg(i);
    for (const QString& folder : {dir, other}) ASSERT_TRUE(tiny.save(folder + "/" + names.last()));
  }
  const QSet<QString> all(names.begin(), names.end());
  std::atomic<int> loaded{0};
  ThumbnailService::shared().setGenerationHookForTesting([&](const QString&) { ++loaded; });
  struct Unhook {
    ~Unhook() { ThumbnailService::shared().setGenerationHookForTesting({}); }
  } unhook;
  GridThumbnailLoader loader;
  // Batching is what is looked at here: beside busy processes a worker below the
  // GUI thread could wait longer than any budget before it loads at all.
  loader.setBelowGuiThread(false);
  // A folder of this run's: the shared thumbnail cache holds what a repeat loaded before.
  loader.setFolder(dir, std::nullopt);
  DeliveryCounter counter(loader);
  // The GUI thread stays busy while the pool finishes everything.
  auto burst = [&](const QStringList& wanted) {
    loaded = 0;
    loader.request(wanted, int(wanted.size()), all);
    QElapsedTimer t;
    t.start();
    while (loaded < wanted.size() && t.elapsed() < 60000) QThread::msleep(2);
    QThread::msleep(100);  // the last pushes after their loads
  };

  burst(names);
  ASSERT_TRUE(waitUntil([&] { return loader.pendingCount() == 0; }));
  EXPECT_EQ(counter.names.size(), 40);
  EXPECT_EQ(QSet<QString>(counter.names.begin(), counter.names.end()), all);
  EXPECT_LE(counter.deliveries, 2);
  EXPECT_EQ(loader.heldCount(), 40);

  // Finished but not yet delivered when the cells scroll away: only the
  // still-wanted ones arrive.
  loader.setFolder(other, std::nullopt);
  counter.names.clear();
  burst(names);
  loader.request(names.mid(0, 10), 10, all);
  ASSERT_TRUE(waitUntil([&] { return loader.pendingCount() == 0; }));
  TestSupport::spin(50);
  EXPECT_EQ(counter.names.size(), 10);
  EXPECT_EQ(QSet<QString>(counter.names.begin(), counter.names.end()), QSet<QString>(names.begin(), names.begin() + 10));

  // A folder change between finishing and delivery: nothing arrives.
  loader.setFolder(dir + "/none", std::nullopt);
  counter.names.clear();
  burst(names);
  loader.setFolder(dir, std::nullopt);
  TestSupport::spin(60);
  EXPECT_TRUE(counter.names.isEmpty());
  EXPECT_EQ(loader.heldCount(), 0);
}
