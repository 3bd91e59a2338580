// The one thumbnail service: requests ordered by priority (the selected
// picture, what is on screen, the look-ahead) and within one by rank,
// cancelled ones dropped before their decode, one decode and one cache entry
// however many views ask.
// Workers are held on semaphores, so nothing depends on timing.
#include <gtest/gtest.h>

#include <QFile>
#include <QMutex>
#include <QSemaphore>
#include <atomic>

#include "TestSupport.h"
#include "platform/WorkerPriority.h"
#include "services/images/GridThumbnailLoader.h"
#include "services/images/ThumbnailCache.h"
#include "services/images/ThumbnailService.h"

using TestSupport::waitUntil;
using Priority = ThumbnailService::Priority;

namespace {

// Notes the order of a service's generations and the nice value of their
// threads; those whose name starts with "held" wait until released. The
// files need not exist: a missing one is answered with no picture.
struct Decoder {
  QSemaphore entered, open;
  QMutex mutex;
  QStringList decoded;
  QList<int> nice;
  std::atomic<int> arrived{0};
  ThumbnailService& service;

  explicit Decoder(ThumbnailService& watched) : service(watched) {
    service.setGenerationHookForTesting([this](const QString& path) { enter(path); });
  }
  ~Decoder() { service.setGenerationHookForTesting({}); }

  void enter(const QString& path) {
    const QString name = path.section('/', -1);
    if (name.startsWith("held")) {
      entered.release();
      open.acquire();
    }
    QMutexLocker lock(&mutex);
    decoded << name;
    nice << WorkerPriority::currentNice();
  }
  QStringList order() {
    QMutexLocker lock(&mutex);
    return decoded;
  }
  int niceOf(const QString& name) {
    QMutexLocker lock(&mutex);
    return nice.value(int(decoded.indexOf(name)), -100);
  }
  // A request of `name` in `dir`; `arrived` counts its answers.
  void ask(const QString& dir, const QString& name, Priority priority, const CancelToken& cancel = CancelToken()) {
    ThumbnailService::Request r;
    r.path = dir + "/" + name;
    r.priority = priority;
    r.cancel = cancel;
    service.request(r, [this](const ThumbnailService::Result&) { ++arrived; });
  }
};

QStringList numbered(const QString& stem, int n) {
  QStringList names;
  for (int i = 0; i < n; ++i) names << QString("%1%2").arg(stem).arg(i);
  return names;
}

}  // namespace

// Every thread of the thumbnail lane is busy and more work waits: the
// selected picture's thumbnail is still made at once (never behind the queue,
// never on a lowered thread), and the queue then runs the visible cells
// before the look-ahead, each in the order asked.
TEST(ThumbnailService, TheSelectedPictureGoesFirstThenTheScreenThenTheLookAhead) {
  ThumbnailService service;
  Decoder decoder(service);
  const QString dir = TestSupport::makeTempDir("service-order");
  const QStringList held = numbered("held", ThumbnailService::concurrentGenerations());
  for (const QString& name : held) decoder.ask(dir, name, Priority::visible);
  ASSERT_TRUE(decoder.entered.tryAcquire(int(held.size()), 5000));

  const QStringList ahead = numbered("ahead", 6), visible = numbered("visible", 6);
  for (const QString& name : ahead) decoder.ask(dir, name, Priority::background);
  for (const QString& name : visible) decoder.ask(dir, name, Priority::visible);
  decoder.ask(dir, "selected", Priority::selected);
  ASSERT_TRUE(waitUntil([&] { return decoder.order().contains("selected"); }))
      << "the selected picture waited behind thumbnail work";
  EXPECT_EQ(decoder.order(), QStringList{"selected"});
  EXPECT_EQ(decoder.niceOf("selected"), WorkerPriority::currentNice());

  // One thread freed: it takes the queue one request at a time.
  decoder.open.release(1);
  ASSERT_TRUE(waitUntil([&] { return decoder.order().size() == 2 + visible.size() + ahead.size(); }));
  EXPECT_EQ(decoder.order().mid(2), visible + ahead);
  decoder.open.release(int(held.size()) - 1);
  ASSERT_TRUE(waitUntil([&] { return decoder.arrived == int(held.size() + visible.size() + ahead.size() + 1); }));
}

// A request cancelled before its turn is never decoded, whether it was
// cancelled before it was asked, while queued alone, or beside another
// request of the same file that still wants it.
TEST(ThumbnailService, ACancelledRequestIsNeverDecoded) {
  ThumbnailService service;
  Decoder decoder(service);
  const QString dir = TestSupport::makeTempDir("service-cancel");
  const QStringList held = numbered("held", ThumbnailService::concurrentGenerations());
  for (const QString& name : held) decoder.ask(dir, name, Priority::visible);
  ASSERT_TRUE(decoder.entered.tryAcquire(int(held.size()), 5000));

  const struct {
    const char* name;
    bool cancelledFirst;  // before it is asked
    bool cancelledQueued;
    bool secondWanting;  // another request of the file, not cancelled
    bool decoded;
  } cases[] = {
      {"before", true, false, false, false},
      {"queued", false, true, false, false},
      {"shared", false, true, true, true},
      {"wanted", false, false, false, true},
  };
  int answers = 0;
  for (const auto& c : cases) {
    CancelToken token;
    if (c.cancelledFirst) token.cancel();
    decoder.ask(dir, c.name, Priority::visible, token);
    if (c.secondWanting) decoder.ask(dir, c.name, Priority::visible);
    if (c.cancelledQueued) token.cancel();
    answers += (c.decoded ? 1 : 0);
  }
  // Asked last and least urgent: once it is made, everything before it on
  // the one freed thread has had its turn.
  decoder.ask(dir, "sentinel", Priority::background);
  decoder.open.release(1);
  ASSERT_TRUE(waitUntil([&] { return decoder.order().contains("sentinel"); }));
  const QStringList order = decoder.order();
  for (const auto& c : cases) EXPECT_EQ(order.contains(c.name), c.decoded) << c.name;
  EXPECT_EQ(order.count("shared"), 1);
  decoder.open.release(int(held.size()) - 1);
  EXPECT_TRUE(waitUntil([&] { return decoder.arrived == int(held.size()) + answers + 1; }));
}

// Two grids showing the same folder at the same size while its picture is
// being made: one decode, one cache entry, the same image in both. A grid of
// another size has its own.
TEST(ThumbnailService, TwoViewsOfTheSameFileAndSizeShareOneDecodeAndOneEntry) {
  Decoder decoder(ThumbnailService::shared());
  const QString dir = TestSupport::makeTempDir("service-share");
  // The cache keeps what a file on disk was made from: there must be one.
  const QString path = dir + "/held-pic.png";
  QImage picture(40, 30, QImage::Format_RGB32);
  picture.fill(Qt::green);
  ASSERT_TRUE(picture.save(path));
  auto grid = [&](int pixels) {
    auto loader = std::make_unique<GridThumbnailLoader>();
    loader->setShape(ThumbnailShape::flowCard(pixels));
    loader->setFolder(dir, std::nullopt);
    return loader;
  };
  auto first = grid(100), second = grid(100), other = grid(200);
  const QStringList names{"held-pic.png"};
  const QSet<QString> retain{"held-pic.png"};
  first->request(names, 1, retain);
  ASSERT_TRUE(decoder.entered.tryAcquire(1, 5000));
  second->request(names, 1, retain);
  other->request(names, 1, retain);
  ASSERT_TRUE(decoder.entered.tryAcquire(1, 5000));  // the other size is made beside it
  decoder.open.release(2);
  ASSERT_TRUE(waitUntil([&] {
    return first->pendingCount() + second->pendingCount() + other->pendingCount() == 0;
  }));
  EXPECT_EQ(decoder.order().size(), 2);
  ASSERT_FALSE(first->image("held-pic.png").isNull());
  EXPECT_EQ(first->image("held-pic.png").cacheKey(), second->image("held-pic.png").cacheKey());
  const QStringList keys = ThumbnailCache::shared().keys().filter(path);
  EXPECT_EQ(QSet<QString>(keys.begin(), keys.end()), (QSet<QString>{path + "@flowcard100", path + "@flowcard200"}));
}

// A grid's selected cell is asked for ahead of the other cells on screen,
// also when it was already waiting among them.
TEST(ThumbnailService, AGridAsksForItsSelectedCellFirst) {
  Decoder decoder(ThumbnailService::shared());
  const QString dir = TestSupport::makeTempDir("service-grid-selected");
  GridThumbnailLoader grid;
  grid.setBelowGuiThread(false);  // the selected picture's lane: one queue for all of them
  grid.setFolder(dir, std::nullopt);
  const QStringList held = numbered("held", ThumbnailService::kGuiLaneGenerations);
  const QStringList cells = numbered("cell", 5);
  const QSet<QString> retain(held.begin(), held.end());
  grid.request(held, int(held.size()), retain + QSet<QString>(cells.begin(), cells.end()));
  ASSERT_TRUE(decoder.entered.tryAcquire(int(held.size()), 5000));
  const QStringList wanted = held + cells;
  grid.request(wanted, int(wanted.size()), QSet<QString>(wanted.begin(), wanted.end()));
  grid.request(wanted, int(wanted.size()), QSet<QString>(wanted.begin(), wanted.end()), "cell3");
  decoder.open.release(1);  // one thread: the queue in its order
  ASSERT_TRUE(waitUntil([&] { return decoder.order().size() == 1 + cells.size(); }));
  EXPECT_EQ(decoder.order().mid(1), (QStringList{"cell3", "cell0", "cell1", "cell2", "cell4"}));
  decoder.open.release(int(held.size()) - 1);
  ASSERT_TRUE(waitUntil([&] { return grid.pendingCount() == 0; }));
}

// The flow's cards on screen go by how long they will stay there (their
// rank), not by the order asked: the oldest is the one about to leave. Asked
// again with another rank (the stream turned), a queued card moves; the
// look-ahead still comes after them.
TEST(ThumbnailService, TheCardThatStaysOnScreenLongestGoesFirst) {
  Decoder decoder(ThumbnailService::shared());
  const QString dir = TestSupport::makeTempDir("service-flow-rank");
  GridThumbnailLoader flow;
  flow.setBelowGuiThread(false);  // as the flow's loader
  flow.setFolder(dir, std::nullopt);
  const QStringList held = numbered("held", ThumbnailService::kGuiLaneGenerations);
  const QStringList cards = numbered("card", 4);
  const QStringList wanted = held + cards + QStringList{"ahead"};
  const QSet<QString> retain(wanted.begin(), wanted.end());
  flow.request(held, int(held.size()), retain);
  ASSERT_TRUE(decoder.entered.tryAcquire(int(held.size()), 5000));

  const int urgent = int(held.size() + cards.size());
  QHash<QString, qint64> ranks{{"card0", 400}, {"card1", 300}, {"card2", 200}, {"card3", 100}};
  flow.request(wanted, urgent, retain, QString(), ranks);
  ranks["card0"] = 50;
  flow.request(wanted, urgent, retain, QString(), ranks);
  decoder.open.release(1);  // one thread: the queue in its order
  ASSERT_TRUE(waitUntil([&] { return decoder.order().size() == 1 + cards.size() + 1; }));
  EXPECT_EQ(decoder.order().mid(1), (QStringList{"card1", "card2", "card3", "card0", "ahead"}));
  decoder.open.release(int(held.size()) - 1);
  ASSERT_TRUE(waitUntil([&] { return flow.pendingCount() == 0; }));
}

// The selected cell's thumbnail is asked for beside the GUI thread; once the
// selection moves on (a held arrow) it is still on screen, but it waits below
// the GUI thread with the other cells, never beside the next selected picture.
TEST(ThumbnailService, ACellTheSelectionLeftWaitsBelowTheGuiThread) {
  Decoder decoder(ThumbnailService::shared());
  const QString dir = TestSupport::makeTempDir("service-selection-moved");
  // Every thread beside the GUI thread busy.
  const QStringList held = numbered("held", ThumbnailService::kGuiLaneGenerations);
  for (const QString& name : held) decoder.ask(dir, name, Priority::selected);
  ASSERT_TRUE(decoder.entered.tryAcquire(int(held.size()), 5000));

  GridThumbnailLoader grid;
  grid.setFolder(dir, std::nullopt);
  const QStringList cells{"first", "second"};
  const QSet<QString> retain(cells.begin(), cells.end());
  grid.request(cells, int(cells.size()), retain, "first");
  grid.request(cells, int(cells.size()), retain, "second");
  EXPECT_TRUE(waitUntil([&] { return decoder.order().contains("first"); }))
      << "the cell the selection left still waits for the selected picture's threads";
  EXPECT_GT(decoder.niceOf("first"), WorkerPriority::currentNice());

  decoder.open.release(int(held.size()));
  // The held requests answer into `decoder` too: it must outlive them.
  ASSERT_TRUE(waitUntil([&] { return grid.pendingCount() == 0 && decoder.arrived == int(held.size()); }));
  EXPECT_TRUE(decoder.order().contains("second"));
}
