// A held arrow key: the selected picture's decode is never queued behind
// preloads or thumbnails, and thumbnails of cells the grid has passed are
// not decoded. Workers are held on semaphores, so nothing depends on timing.
#include <gtest/gtest.h>

#include <QMutex>
#include <QSemaphore>
#include <atomic>
#include <optional>

#include "ImageFixtures.h"
#include "TestSupport.h"
#include "platform/Dispatch.h"
#include "services/images/GridThumbnailLoader.h"
#include "services/images/PreviewDecoder.h"
#include "services/images/PreviewPreloadService.h"
#include "services/images/ThumbnailService.h"

using TestSupport::waitUntil;

namespace {

// Holds the workers that enter it until released.
struct Gate {
  QSemaphore entered;
  QSemaphore open;
  std::atomic<int> inside{0};
  void pass() {
    ++inside;
    entered.release();
    open.acquire();
    --inside;
  }
  void release(int n) { open.release(n); }
};

QString picture(const QString& dir, const QString& name) {
  const QString path = dir + "/" + name;
  Fixtures::writeJpeg(path, Fixtures::scene(QSize(900, 600)));
  return path;
}

// Runs `hook` on the worker of every preview load while it lives.
struct PreviewLoadHook {
  explicit PreviewLoadHook(std::function<void(const QString& path)> hook) {
    PreviewDecoder::setLoadHookForTesting(std::move(hook));
  }
  ~PreviewLoadHook() { PreviewDecoder::setLoadHookForTesting({}); }
};

// A preview of `dir`/`name` at 256 pixels.
CancelToken loadPreview(const QString& dir, const QString& name, PreviewDecoder::Completion done,
                        bool background = false) {
  return PreviewDecoder::load({dir, name, std::nullopt, QString(), nullptr}, 256, std::move(done), background);
}

// The selected picture's preview, held on its worker (inside its decode's
// foreground mark) until `preview.release(1)`.
struct HeldPreview {
  explicit HeldPreview(const char* dirName)
      : dir(TestSupport::makeTempDir(dirName)),
        selected(picture(dir, "selected.jpg")),
        hook([this](const QString& path) {
          if (path == selected) preview.pass();
        }) {
    ticket = loadPreview(dir, "selected.jpg", [this](const PreviewDecoder::Result& r) { shown = r; });
  }
  bool held() { return preview.entered.tryAcquire(1, 5000); }

  QString dir;
  QString selected;
  Gate preview;
  PreviewLoadHook hook;
  std::optional<PreviewDecoder::Result> shown;
  CancelToken ticket;
};

// Takes a test's generation hook off its service when the test ends.
struct GenerationUnhook {
  ThumbnailService& service;
  ~GenerationUnhook() { service.setGenerationHookForTesting({}); }
};

// A grid cell's thumbnail; `done` runs on the main thread.
void askThumbnail(ThumbnailService& service, const QString& path, std::function<void(const QImage&)> done) {
  ThumbnailService::Request r;
  r.path = path;
  service.request(r, [done = std::move(done)](const ThumbnailService::Result& result) {
    Dispatch::mainAsync([done, image = result.image] { done(image); });
  });
}

}  // namespace

// The grid scrolls on while its loads wait: the loads of cells no longer on
// screen are dropped before they begin, even though the cells are still kept
// nearby; they load again once their cells come back into view.
TEST(HeldKey, ThumbnailsOfCellsThatLeftTheViewAreNotDecoded) {
  Gate gate;
  QMutex mutex;
  QStringList decoded;
  ThumbnailService& service = ThumbnailService::shared();
  service.setGenerationHookForTesting([&](const QString& path) {
    const QString name = path.section('/', -1);
    if (name.startsWith("held")) gate.pass();
    QMutexLocker lock(&mutex);
    decoded << name;
  });
  struct Unhook {
    ThumbnailService& service;
    ~Unhook() { service.setGenerationHookForTesting({}); }
  } unhook{service};
  const QString dir = TestSupport::makeTempDir("held-grid");
  GridThumbnailLoader loader;
  loader.setBelowGuiThread(false);
  loader.setFolder(dir, std::nullopt);

  // Every worker busy with a visible cell; the next row waits in the queue.
  QStringList held;
  for (int i = 0; i < ThumbnailService::kGuiLaneGenerations; ++i) held << QString("held%1").arg(i);
  const QStringList passed = {"passed0", "passed1"};
  const QStringList below = {"below0", "below1"};
  const QStringList all = held + passed + below;
  for (const QString& name : all) picture(dir, name);
  const QSet<QString> retain(all.begin(), all.end());
  loader.request(held + passed, int(held.size() + passed.size()), retain);
  ASSERT_TRUE(gate.entered.tryAcquire(int(held.size()), 5000));

  // The view moved on: `passed` is above the screen now, still prefetched.
  loader.request(below + passed, int(below.size()), retain);
  gate.release(int(held.size()));
  ASSERT_TRUE(waitUntil([&] { return loader.pendingCount() == 0; }));
  {
    QMutexLocker lock(&mutex);
    EXPECT_FALSE(decoded.contains("passed0")) << decoded.join(' ').toStdString();
    EXPECT_FALSE(decoded.contains("passed1")) << decoded.join(' ').toStdString();
    EXPECT_TRUE(decoded.contains("below0") && decoded.contains("below1"));
  }
  // A later pass with the same view starts nothing for them either.
  loader.request(below + passed, int(below.size()), retain);
  EXPECT_EQ(loader.pendingCount(), 0);

  // Scrolled back: they are visible again and load.
  loader.request(passed, int(passed.size()), retain);
  ASSERT_TRUE(waitUntil([&] { return loader.pendingCount() == 0; }));
  EXPECT_EQ(loader.phase("passed0"), GridThumbnailLoader::Phase::loaded);
  EXPECT_EQ(loader.phase("passed1"), GridThumbnailLoader::Phase::loaded);
}

// Preloads hold every worker they can get and more wait behind them, and
// thumbnail workers are held too: the selected picture's decode still runs
// and is delivered before any queued preload begins.
TEST(HeldKey, TheSelectedPreviewIsDecodedBeforeQueuedPreloadsAndThumbnails) {
  const QString dir = TestSupport::makeTempDir("held-preview");
  picture(dir, "selected.jpg");
  const QString other = picture(dir, "other.jpg");

  Gate gate;
  std::atomic<int> preloadsBegun{0};
  PreviewLoadHook hook([&, other](const QString& path) {
    if (path != other) return;
    ++preloadsBegun;
    gate.pass();
  });
  constexpr int kPreloads = 4;  // more than any lane has threads
  std::vector<CancelToken> preloads;
  int preloadsDelivered = 0;
  for (int i = 0; i < kPreloads; ++i)
    preloads.push_back(loadPreview(dir, "other.jpg", [&](const PreviewDecoder::Result&) { ++preloadsDelivered; }, true));
  ASSERT_TRUE(gate.entered.tryAcquire(2, 5000));
  TestSupport::spin(50);  // any further free worker takes one too
  const int begunBeforeSelection = preloadsBegun.load();
  ASSERT_LT(begunBeforeSelection, kPreloads);

  ThumbnailService::setWorkersSuspendedForTesting(true);
  ThumbnailService thumbnails;
  int thumbnailsDelivered = 0;
  for (int i = 0; i < 6; ++i)
    askThumbnail(thumbnails, picture(dir, QString("t%1.jpg").arg(i)), [&](const QImage&) { ++thumbnailsDelivered; });

  std::optional<PreviewDecoder::Result> shown;
  loadPreview(dir, "selected.jpg", [&](const PreviewDecoder::Result& r) { shown = r; });
  const bool arrived = waitUntil([&] { return shown.has_value(); });
  EXPECT_TRUE(arrived) << "the selected picture waited behind the preloads";
  if (arrived) { EXPECT_EQ(std::max(shown->image.width(), shown->image.height()), 256); }
  EXPECT_EQ(preloadsBegun.load(), begunBeforeSelection);
  EXPECT_EQ(preloadsDelivered, 0);
  EXPECT_EQ(thumbnailsDelivered, 0);

  ThumbnailService::setWorkersSuspendedForTesting(false);
  gate.release(kPreloads);
  EXPECT_TRUE(waitUntil([&] { return preloadsDelivered == kPreloads && thumbnailsDelivered == 6; }));
}

// A thumbnail never waits for the selected picture's load: the two run on
// lanes of their own, ordered by their threads' priority, not by waiting.
TEST(HeldKey, ThumbnailsDoNotWaitForTheSelectedPicturesLoad) {
  const QString dir = TestSupport::makeTempDir("held-yield");
  const QString selected = picture(dir, "selected.jpg");
  const QString cell = picture(dir, "cell.jpg");
  Gate gate;
  PreviewLoadHook hook([&gate, selected](const QString& path) {
    if (path == selected) gate.pass();
  });
  std::optional<PreviewDecoder::Result> shown;
  const auto ticket = loadPreview(dir, "selected.jpg", [&](const PreviewDecoder::Result& r) { shown = r; });
  ASSERT_TRUE(gate.entered.tryAcquire(1, 5000));

  ThumbnailService thumbnails;
  bool delivered = false;
  askThumbnail(thumbnails, cell, [&](const QImage& image) { delivered = !image.isNull(); });
  EXPECT_TRUE(waitUntil([&] { return delivered; })) << "the thumbnail waited for the selected picture";
  EXPECT_FALSE(shown.has_value());

  gate.release(1);
  EXPECT_TRUE(waitUntil([&] { return shown.has_value(); }));
}

// A pane's load whose preload is still queued does not wait for it: the
// preload is dropped and the pane decodes on its own lane.
TEST(HeldKey, APaneLoadDoesNotWaitForItsQueuedPreload) {
  const QString dir = TestSupport::makeTempDir("held-join");
  QStringList names;
  for (int i = 0; i < 3; ++i) names << picture(dir, QString("%1.jpg").arg(i)).section('/', -1);

  // The preloads' workers are all taken.
  Gate gate;
  PreviewLoadHook hook([&gate, blocker = dir + "/0.jpg"](const QString& path) {
    if (path == blocker) gate.pass();
  });
  std::vector<CancelToken> blockers;
  for (int i = 0; i < 4; ++i) blockers.push_back(loadPreview(dir, "0.jpg", {}, true));
  ASSERT_TRUE(gate.entered.tryAcquire(1, 5000));

  PreviewPreloadService service;
  service.setPreviewPixelSize(256);
  service.preloadAdjacent(0, names, dir, std::nullopt, NavigationDirection::next);  // 1 and 2, queued
  ASSERT_EQ(service.loadingKeys().size(), 2);

  std::optional<PreviewDecoder::Result> shown;
  const auto ticket = service.load({dir, 1, names[1], std::nullopt, 256, {}},
               [&](const PreviewDecoder::Result& r, int) { shown = r; });
  EXPECT_TRUE(waitUntil([&] { return shown.has_value(); }));
  if (shown) { EXPECT_FALSE(shown->image.isNull()); }
  EXPECT_FALSE(service.loadingKeys().contains(PreviewPreloadService::key(dir, 1, names[1])));

  ticket.cancel();
  for (auto& t : blockers) t.cancel();
  gate.release(4);
  // No worker may still be inside the gate when it goes.
  EXPECT_TRUE(waitUntil([&] { return gate.inside == 0 && PreviewDecoder::decodesRunning() == 0; }));
}

// A service that goes cancels its loads: one still queued never decodes
// (neither a passed-by picture's nor any other's), so nothing of it runs on
// into what comes next.
TEST(HeldKey, AServiceThatGoesLeavesNoPreloadToDecode) {
  const QString dir = TestSupport::makeTempDir("held-gone");
  QStringList names;
  for (int i = 0; i < 3; ++i) names << picture(dir, QString("%1.jpg").arg(i)).section('/', -1);

  // The preloads' workers are all taken.
  Gate gate;
  QMutex mutex;
  QStringList loaded;
  picture(dir, "last.jpg");
  PreviewLoadHook hook([&, blocker = dir + "/0.jpg"](const QString& path) {
    if (path == blocker) return gate.pass();
    QMutexLocker lock(&mutex);
    loaded << path.section('/', -1);
  });
  std::vector<CancelToken> blockers;
  for (int i = 0; i < 2; ++i) blockers.push_back(loadPreview(dir, "0.jpg", {}, true));
  ASSERT_TRUE(gate.entered.tryAcquire(2, 5000));

  {
    PreviewPreloadService service;
    service.preloadAdjacent(0, names, dir, std::nullopt, NavigationDirection::next);  // 1 and 2, queued
    ASSERT_EQ(service.loadingKeys().size(), 2);
  }
  // Queued behind them: once it is in, the lane has taken up all before it.
  bool lastIn = false;
  loadPreview(dir, "last.jpg", [&](const PreviewDecoder::Result&) { lastIn = true; }, true);
  gate.release(2);
  EXPECT_TRUE(waitUntil([&] { return lastIn && gate.inside == 0 && PreviewDecoder::decodesRunning() == 0; }));
  QMutexLocker lock(&mutex);
  EXPECT_EQ(loaded, QStringList{"last.jpg"});
}

// While the selected picture decodes, thumbnail generations begin one at a
// time (each more on another core slows the decode the user waits for); the
// others keep their turn and begin, side by side again, once it ends.
TEST(HeldKey, BesideTheSelectedPicturesDecodeThumbnailsBeginOneAtATime) {
  HeldPreview held("held-beside");
  ASSERT_TRUE(held.held());
  const QString& dir = held.dir;

  // Generations note how many run at once and wait until released.
  ThumbnailService thumbnails;
  QSemaphore entered, open;
  std::atomic<int> inside{0}, most{0};
  thumbnails.setGenerationHookForTesting([&](const QString&) {
    const int now = ++inside;
    for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {}
    entered.release();
    open.acquire();
    --inside;
  });
  GenerationUnhook unhook{thumbnails};
  std::atomic<int> answered{0};
  for (int i = 0; i < 4; ++i) {
    ThumbnailService::Request r;
    r.path = dir + QString("/cell%1.jpg").arg(i);
    thumbnails.request(r, [&answered](const ThumbnailService::Result&) { ++answered; });
  }
  // One after another while the picture decodes (the next is posted from
  // the GUI thread, so the wait turns its event loop).
  const auto began = [&] { return waitUntil([&] { return entered.tryAcquire(); }); };
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(began());
    open.release(1);
  }
  ASSERT_TRUE(began());  // the third, held
  EXPECT_EQ(most.load(), 1);
  EXPECT_FALSE(held.shown.has_value());

  // The picture is in: the fourth begins beside the third.
  held.preview.release(1);
  EXPECT_TRUE(waitUntil([&] { return held.shown.has_value(); }));
  EXPECT_TRUE(began()) << "the thumbnails left waiting did not begin after the picture";
  EXPECT_EQ(inside.load(), 2);
  open.release(2);
  EXPECT_TRUE(waitUntil([&] { return answered == 4 && inside == 0; }));
}

// The selected cell's own picture is not decoded a second time beside its
// preview (on a busy machine the two would share the preview's processor):
// its turn waits for the preview while the next cell's goes, and begins once
// the preview is done.
TEST(HeldKey, TheSelectedCellWaitsForItsOwnPreviewWhileTheNextCellGoes) {
  HeldPreview held("held-own-cell");
  ASSERT_TRUE(held.held());
  const QString& dir = held.dir;
  const QString& selected = held.selected;

  ThumbnailService thumbnails;
  QMutex mutex;
  QStringList began;
  std::atomic<bool> previewReleased{false};
  bool selectedBeganAfterThePreview = false;
  thumbnails.setGenerationHookForTesting([&](const QString& path) {
    QMutexLocker lock(&mutex);
    began << path.section('/', -1);
    if (path == selected) selectedBeganAfterThePreview = previewReleased.load();
  });
  GenerationUnhook unhook{thumbnails};
  std::atomic<int> answered{0};
  ThumbnailService::Request own;
  own.path = selected;
  own.priority = ThumbnailService::Priority::selected;
  thumbnails.request(own, [&answered](const ThumbnailService::Result&) { ++answered; });
  ThumbnailService::Request next;
  next.path = picture(dir, "next.jpg");
  thumbnails.request(next, [&answered](const ThumbnailService::Result&) { ++answered; });

  ASSERT_TRUE(waitUntil([&] { return answered == 1; }));
  {
    QMutexLocker lock(&mutex);
    EXPECT_EQ(began, QStringList{"next.jpg"});
  }
  EXPECT_FALSE(held.shown.has_value());

  previewReleased = true;
  held.preview.release(1);
  EXPECT_TRUE(waitUntil([&] { return held.shown.has_value() && answered == 2; }));
  QMutexLocker lock(&mutex);
  EXPECT_EQ(began, (QStringList{"next.jpg", "selected.jpg"}));
  EXPECT_TRUE(selectedBeganAfterThePreview);
}
