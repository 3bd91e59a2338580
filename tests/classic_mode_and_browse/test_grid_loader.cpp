// The grid thumbnail loader every grid shares: cache hits without a decode,
// a file replaced in place made anew, late results of an old folder dropped,
// forgotten files loaded again, workers below the GUI thread.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSignalSpy>
#include <cstdlib>
#include <string>

#include "BrowseFixtures.h"
#include "TestSupport.h"
#include "platform/ImageSource.h"
#include "platform/WorkerPriority.h"
#include "services/images/GridThumbnailLoader.h"
#include "services/images/ThumbnailCache.h"
#include "services/images/ThumbnailService.h"

namespace {
QStringList writeShoot(const QString& dir, int count) {
  QStringList names;
  for (int i = 0; i < count; ++i) {
    names << QStringLiteral("IMG_%1.JPG").arg(i);
    BrowseFixtures::writeJpeg(QDir(dir).filePath(names.last()), i, QSize(64, 48));
  }
  return names;
}

// One colour all over; a BMP's byte size depends on its pixel size alone.
void writeBmp(const QString& path, QSize size, QColor colour, const QDateTime& modified) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(colour);
  ASSERT_TRUE(image.save(path, "BMP"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
}

bool nearColour(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 40;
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
  loader.request(names, 2, all);
  EXPECT_EQ(loader.phase(names[0]), GridThumbnailLoader::Phase::loading);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return loader.pendingCount() == 0; }));
  EXPECT_EQ(ready.count(), 6);
  EXPECT_EQ(loader.heldCount(), 6);
  EXPECT_TRUE(ThumbnailCache::shared().image(GridThumbnailLoader::cacheKey(a, names[3])).has_value());

  // Another grid on the same folder is filled from the cache, no decode made.
  const int decodes = ThumbnailService::shared().generationsStarted();
  GridThumbnailLoader second;
  second.setFolder(a, std::nullopt);
  second.request(names, 6, all);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return second.pendingCount() == 0; }));
  EXPECT_EQ(second.heldCount(), 6);
  EXPECT_EQ(ThumbnailService::shared().generationsStarted(), decodes);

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
  loader.request({names[1], "missing.jpg"}, 2, all + QSet<QString>{"missing.jpg"});
  ASSERT_TRUE(TestSupport::waitUntil([&] { return loader.pendingCount() == 0; }));
  EXPECT_EQ(loader.phase(names[1]), GridThumbnailLoader::Phase::loaded);
  EXPECT_EQ(loader.phase("missing.jpg"), GridThumbnailLoader::Phase::failed);
}

// A red landscape replaced in place by a blue picture between the loads of
// two grids: the second shows the blue one, whichever of size and time tells
// the change, both for the shared thumbnails and for a grid of its own size
// (the flow's cards); the stale entry is gone from the cache.
TEST(GridThumbnailLoader, AFileReplacedInPlaceIsLoadedAnew) {
  const struct {
    const char* what;
    QSize after;
    bool sameTime;
  } cases[] = {
      {"portrait, new size and time", {40, 64}, false},
      {"same size, new time", {64, 48}, false},
      {"new size, same time", {40, 64}, true},
  };
  for (const bool ownSize : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (ownSize ? ", own size" : ", shared"));
      const QString dir = TestSupport::makeTempDir("grid-replaced");
      const QString path = QDir(dir).filePath("pic.bmp");
      const QDateTime made = QDateTime::currentDateTime().addSecs(-60);
      writeBmp(path, {64, 48}, Qt::red, made);
      const qint64 bytesBefore = QFileInfo(path).size();
      const ThumbnailShape shape = ownSize ? ThumbnailShape::flowCard(100) : ThumbnailShape::gridCell();
      auto shown = [&]() -> QImage {
        GridThumbnailLoader grid;
        grid.setShape(shape);
        grid.setFolder(dir, std::nullopt);
        grid.request({"pic.bmp"}, 1, {"pic.bmp"});
        if (!TestSupport::waitUntil([&] { return grid.pendingCount() == 0; })) return {};
        return grid.image("pic.bmp");
      };
      const QImage before = shown();
      ASSERT_FALSE(before.isNull());
      EXPECT_TRUE(nearColour(before.pixelColor(before.rect().center()), Qt::red));

      writeBmp(path, c.after, Qt::blue, c.sameTime ? made : made.addSecs(5));
      EXPECT_EQ(QFileInfo(path).size() == bytesBefore, c.after == QSize(64, 48));
      const QImage after = shown();
      ASSERT_FALSE(after.isNull());
      EXPECT_TRUE(nearColour(after.pixelColor(after.rect().center()), Qt::blue));
      EXPECT_EQ(after.width() < after.height(), c.after.width() < c.after.height());
      const auto cached = ThumbnailCache::shared().image(ThumbnailService::cacheKey(path, shape));
      ASSERT_TRUE(cached.has_value());
      EXPECT_TRUE(nearColour(cached->image.pixelColor(cached->image.rect().center()), Qt::blue));
    }
  }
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
    ThumbnailService::shared().setGenerationHookForTesting([&](const QString& path) {
      if (!path.startsWith(dir)) return;
      QMutexLocker lock(&mutex);
      workerNice << WorkerPriority::currentNice();
    });
    GridThumbnailLoader loader;
    loader.setBelowGuiThread(below);
    loader.setFolder(dir, std::nullopt);
    loader.request(names, 3, all);
    const bool done = TestSupport::waitUntil([&] { return loader.pendingCount() == 0; });
    ThumbnailService::shared().setGenerationHookForTesting({});
    ASSERT_TRUE(done);
    QMutexLocker lock(&mutex);
    ASSERT_EQ(workerNice.size(), 3);
    for (int nice : workerNice) {
      if (below) EXPECT_GE(nice, guiNice + WorkerPriority::kBackgroundNice);
      else EXPECT_EQ(nice, guiNice);
    }
    EXPECT_EQ(WorkerPriority::currentNice(), guiNice);
  }
}
