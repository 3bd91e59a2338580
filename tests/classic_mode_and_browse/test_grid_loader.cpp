// The grid thumbnail loader every grid shares: cache hits at once, late
// results of an old folder dropped, forgotten files loaded again, workers
// below the GUI thread.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QSignalSpy>

#include "BrowseFixtures.h"
#include "TestSupport.h"
#include "platform/ImageSource.h"
#include "platform/WorkerPriority.h"
#include "services/images/GridThumbnailLoader.h"
#include "services/images/ThumbnailCache.h"

namespace {
QStringList writeShoot(const QString& dir, int count) {
  QStringList names;
  for (int i = 0; i < count; ++i) {
    names << QStringLiteral("IMG_%1.JPG").arg(i);
    BrowseFixtures::writeJpeg(QDir(dir).filePath(names.last()), i, QSize(64, 48));
  }
  return names;
}
}  // namespace

TEST(GridThumbnailLoader, LoadsThenServesFromTheCacheAndDropsAnOldFoldersResults) {
  const QString a = TestSupport::makeTempDir("grid-a");
  const QString b = TestSupport::makeTempDir("grid-b");
  const QStringList names = writeShoot(a, 6);
  writeShoot(b, 6);
  const QSet<QString> all(names.begin(), names.end());

  GridThumbnailLoader loader;
  QSignalSpy ready(&loader, &GridThumbnailLoader::thumbnailReady);
  loader.setFolder(a, std::nullopt);
  EXPECT_FALSE(loader.request(names, 2, all));
  EXPECT_EQ(loader.phase(names[0]), GridThumbnailLoader::Phase::loading);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return loader.pendingCount() == 0; }));
  EXPECT_EQ(ready.count(), 6);
  EXPECT_EQ(loader.heldCount(), 6);
  EXPECT_TRUE(ThumbnailCache::shared().image(GridThumbnailLoader::cacheKey(a, names[3])).has_value());

  // Another grid on the same folder is filled from the cache at once.
  GridThumbnailLoader second;
  second.setFolder(a, std::nullopt);
  EXPECT_TRUE(second.request(names, 6, all));
  EXPECT_EQ(second.pendingCount(), 0);
  EXPECT_EQ(second.phase(names[5]), GridThumbnailLoader::Phase::loaded);

  // A folder change while loads run: nothing of the old folder arrives.
  ready.clear();
  loader.setFolder(b, std::nullopt);
  EXPECT_EQ(loader.heldCount(), 0);
  loader.request(names, 6, all);
  loader.setFolder(a + "/none", std::nullopt);
  TestSupport::spin(300);
  EXPECT_EQ(ready.count(), 0);
  EXPECT_EQ(loader.heldCount(), 0);

  // A forgotten file is loaded again; a missing one fails.
  loader.setFolder(a, std::nullopt);
  loader.request(names, 6, all);
  loader.forget(names[1]);
  EXPECT_EQ(loader.phase(names[1]), GridThumbnailLoader::Phase::loading);
  EXPECT_TRUE(loader.request({names[1], "missing.jpg"}, 2, all + QSet<QString>{"missing.jpg"}));
  ASSERT_TRUE(TestSupport::waitUntil([&] { return loader.pendingCount() == 0; }));
  EXPECT_EQ(loader.phase("missing.jpg"), GridThumbnailLoader::Phase::failed);
}

TEST(GridThumbnailLoader, APictureOverThePixelBudgetSaysSo) {
  const QString dir = TestSupport::makeTempDir("grid-budget");
  BrowseFixtures::writeJpeg(QDir(dir).filePath("big.JPG"), 1, QSize(400, 300));
  QFile broken(QDir(dir).filePath("broken.JPG"));
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
  broken.write("\xFF\xD8\xFF not a picture");
  broken.close();
  const QStringList names{"big.JPG", "broken.JPG"};
  ImageSource::setPixelBudget(100 * 1000);
  GridThumbnailLoader loader;
  loader.setFolder(dir, std::nullopt);
  loader.request(names, 2, QSet<QString>(names.begin(), names.end()));
  const bool done = TestSupport::waitUntil([&] { return loader.pendingCount() == 0; });
  ImageSource::setPixelBudget(0);
  ASSERT_TRUE(done);
  EXPECT_EQ(loader.phase("big.JPG"), GridThumbnailLoader::Phase::failed);
  EXPECT_EQ(loader.tooLargeSize("big.JPG"), QSize(400, 300));
  // An unreadable file is not "too large".
  EXPECT_EQ(loader.phase("broken.JPG"), GridThumbnailLoader::Phase::failed);
  EXPECT_FALSE(loader.tooLargeSize("broken.JPG").isValid());
}

// Thumbnail work runs below the GUI thread, so a key press on a busy machine
// is handled before the next decode slice; the GUI thread keeps its own. A
// loader told otherwise (HOME's covers) keeps its workers at the GUI's level.
TEST(GridThumbnailLoader, WorkersRunBelowTheGuiThreadUnlessToldOtherwise) {
  const int guiNice = WorkerPriority::currentNice();
  for (const bool below : {true, false}) {
    SCOPED_TRACE(below ? "below" : "level");
    const QString dir = TestSupport::makeTempDir(below ? "grid-nice-below" : "grid-nice-level");
    const QStringList names = writeShoot(dir, 3);
    const QSet<QString> all(names.begin(), names.end());
    QList<int> workerNice;
    QMutex mutex;
    GridThumbnailLoader loader;
    loader.setBelowGuiThread(below);
    loader.setLoader(
        [&](const QString&) {
          QMutexLocker lock(&mutex);
          workerNice << WorkerPriority::currentNice();
          return QImage(8, 8, QImage::Format_RGB32);
        },
        QStringLiteral("@nice"));
    loader.setFolder(dir, std::nullopt);
    loader.request(names, 3, all);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return loader.pendingCount() == 0; }));
    QMutexLocker lock(&mutex);
    ASSERT_EQ(workerNice.size(), 3);
    for (int nice : workerNice) {
      if (below) EXPECT_GE(nice, guiNice + WorkerPriority::kBackgroundNice);
      else EXPECT_EQ(nice, guiNice);
    }
    EXPECT_EQ(WorkerPriority::currentNice(), guiNice);
  }
}
