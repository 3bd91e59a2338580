#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <cstdio>

#include "ImageFixtures.h"
#include "TestSupport.h"
#include "state/QELModeState.h"
#include "platform/Bookmark.h"
#include "platform/FileMoves.h"
#include "platform/FileTags.h"
#include "services/images/PreviewPreloadService.h"

using TestSupport::LogCapture;
using TestSupport::waitUntil;

namespace {

// A folder of `n` small JPEGs named 0.jpg, 1.jpg, ...
QString folderOf(int n, const QString& hint) {
  const QString dir = TestSupport::makeTempDir(hint);
  for (int i = 0; i < n; ++i) {
    Fixtures::JpegOptions o;
    o.orientation = 1;
    Fixtures::writeJpeg(dir + QString("/%1.jpg").arg(i), Fixtures::scene(QSize(120, 80)), o);
  }
  return dir;
}

QStringList namesOf(int n) {
  QStringList names;
  for (int i = 0; i < n; ++i) names << QString("%1.jpg").arg(i);
  return names;
}

QImage preloadAndBrowseTiny() {
  QImage img(2, 2, QImage::Format_RGB32);
  img.fill(Qt::gray);
  return img;
}

}  // namespace

TEST(PreviewPreload, ChoosesNeighboursByDirection) {
  const QString dir = folderOf(5, "preload-dirs");
  const QStringList five = namesOf(5);
  using D = std::optional<NavigationDirection>;
  const struct {
    int index;
    int count;
    D direction;
    QList<int> scheduled;
  } cases[] = {
      {1, 5, NavigationDirection::next, {2, 3}},
      {3, 5, NavigationDirection::next, {4}},
      {4, 5, NavigationDirection::next, {}},
      {1, 5, NavigationDirection::previous, {0}},
      {3, 5, NavigationDirection::previous, {2, 1}},
      {0, 1, std::nullopt, {}},
      {0, 2, std::nullopt, {1}},
      {2, 5, std::nullopt, {3, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(QString("index %1 of %2").arg(c.index).arg(c.count).toStdString());
    PreviewPreloadService service;
    service.preloadAdjacent(c.index, five.mid(0, c.count), dir, std::nullopt, c.direction);
    QStringList expected;
    for (int i : c.scheduled) expected << PreviewPreloadService::key(dir, i, five[i]);
    QStringList loading = service.loadingKeys();
    loading.sort();
    expected.sort();
    EXPECT_EQ(loading, expected);
    ASSERT_TRUE(waitUntil([&] { return service.loadingKeys().isEmpty(); }));
    EXPECT_EQ(service.preloadCache().size(), c.scheduled.size());
  }
  EXPECT_EQ(PreviewPreloadService::key("/photos/shoot", 41, "IMG_0042.JPG"), "/photos/shoot/41-IMG_0042.JPG");
}

TEST(PreviewPreload, SkipsWhatIsReadyOrLoadingAndNeedsAFolder) {
  const QString dir = folderOf(4, "preload-skip");
  const QStringList names = namesOf(4);
  PreviewPreloadService service;
  service.insertForTesting(PreviewPreloadService::key(dir, 1, "1.jpg"), preloadAndBrowseTiny());
  service.preloadAdjacent(0, names, dir, std::nullopt, NavigationDirection::next);
  EXPECT_EQ(service.loadingKeys(), QStringList{PreviewPreloadService::key(dir, 2, "2.jpg")});
  service.preloadAdjacent(0, names, dir, std::nullopt, NavigationDirection::next);
  EXPECT_EQ(service.loadingKeys().size(), 1);
  EXPECT_EQ(service.navigationHistory().size(), 2);

  PreviewPreloadService none;
  none.preloadAdjacent(0, names, std::nullopt, std::nullopt, NavigationDirection::next);
  none.preloadAdjacent(0, {}, dir, std::nullopt, NavigationDirection::next);
  EXPECT_TRUE(none.navigationHistory().isEmpty());
  EXPECT_TRUE(none.loadingKeys().isEmpty());
}

TEST(PreviewPreload, HistoryAndTrimBounds) {
  PreviewPreloadService service;
  for (int i = 0; i < 11; ++i)
    service.recordNavigation(i == 0 ? NavigationDirection::previous : NavigationDirection::next);
  EXPECT_EQ(service.navigationHistory().size(), 10);
  EXPECT_FALSE(service.navigationHistory().contains(NavigationDirection::previous));

  for (int i = 0; i < 6; ++i) service.insertForTesting(QString("/x/%1-a.jpg").arg(i), preloadAndBrowseTiny());
  service.trimCache();
  EXPECT_EQ(service.preloadCache().size(), 6);
}

// The cache lets the least recently used preview go first; a lookup that
// finds one counts as use, one that finds nothing does not.
TEST(PreviewPreload, TheLeastRecentlyUsedPreviewGoesFirst) {
  PreviewPreloadService service;
  const auto k = [](int i) { return QString("/x/%1-a.jpg").arg(i); };
  for (int i = 0; i < 6; ++i) service.insertForTesting(k(i), preloadAndBrowseTiny());
  EXPECT_FALSE(service.preloadedImage(k(0)).isNull());
  EXPECT_FALSE(service.preloadedImage(k(2)).isNull());
  EXPECT_TRUE(service.preloadedImage(k(9)).isNull());
  service.insertForTesting(k(6), preloadAndBrowseTiny());
  service.insertForTesting(k(7), preloadAndBrowseTiny());
  service.trimCache();
  QStringList kept = service.preloadCache().keys();
  kept.sort();
  EXPECT_EQ(kept, QStringList({k(0), k(2), k(4), k(5), k(6), k(7)}));

  // A delivered preload evicts the same way: the pane's load of a cached
  // picture is a use, and the picture last used before the others goes.
  const QString dir = folderOf(8, "preload-lru");
  const QStringList names = namesOf(8);
  PreviewPreloadService loads;
  for (int i = 0; i < 6; ++i) {
    const QString path = dir + "/" + names[i];
    loads.insertForTesting(PreviewPreloadService::key(dir, i, names[i]), preloadAndBrowseTiny(),
                           FileMoves::stampOf(path), path);
  }
  std::optional<PreviewDecoder::Result> shown;
  loads.load({dir, 0, names[0], std::nullopt, 0, {}}, [&](const PreviewDecoder::Result& r, int) { shown = r; });
  ASSERT_TRUE(waitUntil([&] { return shown.has_value() && loads.loadingKeys().isEmpty(); }));
  loads.preloadAdjacent(7, names, dir, std::nullopt, NavigationDirection::previous);  // 6 (and 5, cached)
  ASSERT_TRUE(waitUntil([&] { return loads.loadingKeys().isEmpty(); }));
  EXPECT_TRUE(loads.preloadCache().contains(PreviewPreloadService::key(dir, 6, names[6])));
  EXPECT_TRUE(loads.preloadCache().contains(PreviewPreloadService::key(dir, 0, names[0])));
  EXPECT_FALSE(loads.preloadCache().contains(PreviewPreloadService::key(dir, 1, names[1])));
  EXPECT_EQ(loads.preloadCache().size(), 6);
}

// A load that was running when the folder changed must not land in the new
// folder's cache, and a file that cannot be loaded leaves no entry.
TEST(PreviewPreload, LateAndFailedDeliveriesLeaveNothing) {
  const QString dir = folderOf(3, "preload-late");
  PreviewPreloadService service;
  service.preloadAdjacent(0, namesOf(3), dir, std::nullopt, NavigationDirection::next);
  service.clearCache();
  EXPECT_TRUE(service.loadingKeys().isEmpty());
  TestSupport::spin(400);
  EXPECT_TRUE(service.preloadCache().isEmpty());

  QFile::remove(dir + "/1.jpg");
  service.insertForTesting(PreviewPreloadService::key(dir, 1, "1.jpg"), preloadAndBrowseTiny());
  service.preloadAdjacent(1, namesOf(3), dir, std::nullopt, std::nullopt);  // 2 and 0
  ASSERT_TRUE(waitUntil([&] { return service.loadingKeys().isEmpty(); }));
  EXPECT_EQ(service.preloadCache().size(), 3);
  // The current picture is missing now: its entry goes on the next pass that loads it.
  service.clearCache();
  LogCapture log;
  service.preloadAdjacent(0, namesOf(3), dir, std::nullopt, NavigationDirection::next);
  ASSERT_TRUE(waitUntil([&] { return service.loadingKeys().isEmpty(); }));
  EXPECT_FALSE(service.preloadCache().contains(PreviewPreloadService::key(dir, 1, "1.jpg")));
  EXPECT_TRUE(service.preloadCache().contains(PreviewPreloadService::key(dir, 2, "2.jpg")));
  EXPECT_TRUE(log.contains("ImageLoaderService - 预览图片文件不存在: " + dir + "/1.jpg"));
}

// Holding an arrow key: loads for pictures passed by are dropped, and the
// cache never holds more than its six previews.
TEST(PreviewPreload, SupersededLoadsAreDroppedAndTheCacheStaysBounded) {
  const QString dir = folderOf(30, "preload-held");
  const QStringList names = namesOf(30);
  PreviewPreloadService service;
  int maxLoading = 0;
  for (int i = 0; i < 28; ++i) {
    service.preloadAdjacent(i, names, dir, std::nullopt, NavigationDirection::next);
    maxLoading = std::max(maxLoading, int(service.loadingKeys().size()));
    EXPECT_LE(service.preloadCache().size(), 6);
    if (i % 5 == 0) TestSupport::spin(20);
  }
  EXPECT_LE(maxLoading, 3);
  ASSERT_TRUE(waitUntil([&] { return service.loadingKeys().isEmpty(); }));
  EXPECT_LE(service.preloadCache().size(), 6);
  EXPECT_TRUE(service.preloadCache().contains(PreviewPreloadService::key(dir, 29, "29.jpg")));
}

// The pane's load while the key is pressed again before a preload finished:
// it waits for that preload instead of decoding the picture a second time,
// and every decode is at the pane's size, not the file's.
TEST(PreviewPreload, APaneLoadJoinsTheRunningPreloadAtThePaneSize) {
  const QString dir = TestSupport::makeTempDir("preload-join");
  for (int i = 0; i < 4; ++i) Fixtures::writeJpeg(dir + QString("/%1.jpg").arg(i), Fixtures::scene(QSize(1200, 800)));
  const QStringList names = namesOf(4);
  PreviewPreloadService service;
  service.setPreviewPixelSize(300);
  // The count is the process's: the loads of services gone before this one
  // were cancelled with them, and those already begun end first.
  ASSERT_TRUE(waitUntil([] { return PreviewDecoder::decodesRunning() == 0; }));
  const int before = PreviewDecoder::decodesStarted();
  service.preloadAdjacent(0, names, dir, std::nullopt, NavigationDirection::next);  // 1 and 2
  ASSERT_EQ(service.loadingKeys().size(), 2);

  std::optional<PreviewDecoder::Result> shown;
  int decodedSide = 0;
  service.load({dir, 1, "1.jpg", std::nullopt, 300, {}}, [&](const PreviewDecoder::Result& r, int side) {
    shown = r;
    decodedSide = side;
  });
  ASSERT_TRUE(waitUntil([&] { return shown.has_value() && service.loadingKeys().isEmpty(); }));
  EXPECT_EQ(PreviewDecoder::decodesStarted() - before, 2);  // the two preloads, nothing more
  EXPECT_EQ(std::max(shown->image.width(), shown->image.height()), 300);
  EXPECT_EQ(decodedSide, 300);
  EXPECT_EQ(service.preloadedImage(PreviewPreloadService::key(dir, 2, "2.jpg")).size(), QSize(300, 200));

  // A larger pane drops what was decoded smaller and decodes again, once.
  shown.reset();
  const int again = PreviewDecoder::decodesStarted();
  service.load({dir, 2, "2.jpg", std::nullopt, 600, {}},
               [&](const PreviewDecoder::Result& r, int) { shown = r; });
  ASSERT_TRUE(waitUntil([&] { return shown.has_value(); }));
  EXPECT_EQ(shown->image.size(), QSize(600, 400));
  EXPECT_EQ(PreviewDecoder::decodesStarted() - again, 1);
}

// Holding a key: a superseded pane load delivers nothing, and new preloads
// wait until the selected picture is in rather than competing with it.
TEST(PreviewPreload, PreloadsWaitForThePanesPictureAndSupersededLoadsStaySilent) {
  const QString dir = folderOf(6, "preload-wait");
  const QStringList names = namesOf(6);
  PreviewPreloadService service;
  QStringList delivered;
  std::optional<CancelToken> ticket;
  for (int i = 0; i < 3; ++i) {
    if (ticket) ticket->cancel();  // what the pane does on the next selection
    ticket = service.load({dir, i, names[i], std::nullopt, 256, {}},
                          [&, i](const PreviewDecoder::Result& r, int) {
                            if (!r.image.isNull()) delivered << names[i];
                          });
    service.preloadAdjacent(i, names, dir, std::nullopt, NavigationDirection::next);
    EXPECT_TRUE(service.loadingKeys().isEmpty()) << i;
  }
  ASSERT_TRUE(waitUntil(
      [&] { return !delivered.isEmpty() && service.loadingKeys().size() + service.preloadCache().size() == 2; }));
  EXPECT_EQ(delivered, QStringList{names[2]});
  TestSupport::spin(100);
  EXPECT_EQ(delivered, QStringList{names[2]});
  ASSERT_TRUE(waitUntil([&] { return service.loadingKeys().isEmpty(); }));
  QStringList cached = service.preloadCache().keys();
  cached.sort();
  EXPECT_EQ(cached, QStringList({PreviewPreloadService::key(dir, 3, "3.jpg"), PreviewPreloadService::key(dir, 4, "4.jpg")}));

  // Our own turn (its orientation only, stamped as the turn hands it on):
  // from the cache, with the orientation read from the file as it is now.
  const QString three = dir + "/3.jpg";
  const auto unturned = FileMoves::stampOf(three);
  ASSERT_TRUE(Fixtures::setExifOrientation(three, 6));
  service.readAgain(three, unturned, FileMoves::stampOf(three));
  std::optional<PreviewDecoder::Result> fromCache;
  const int before = PreviewDecoder::decodesStarted();
  service.load({dir, 3, "3.jpg", std::nullopt, 256, {}},
               [&](const PreviewDecoder::Result& r, int) { fromCache = r; });
  ASSERT_TRUE(waitUntil([&] { return fromCache.has_value(); }));
  EXPECT_FALSE(fromCache->image.isNull());
  EXPECT_EQ(fromCache->orientation, 6);
  EXPECT_EQ(fromCache->rotationAngle, 90.0);
  EXPECT_EQ(PreviewDecoder::decodesStarted(), before);
}

// Another program saves over a picture whose preview is kept, and nobody
// tells: the kept preview no longer stands for the file, and the pane gets
// the picture the file holds now, whether saved by rename or in place.
TEST(PreviewPreload, AKeptPreviewIsNotShownForAnotherProgramsSave) {
  for (const bool byRename : {true, false}) {
    SCOPED_TRACE(byRename ? "saved by rename" : "saved in place");
    const QString dir = TestSupport::makeTempDir("preload-theirs");
    const QStringList names = namesOf(2);
    // Theirs of another size, so that a save in the clock's same tick still differs.
    QImage ours(120, 80, QImage::Format_RGB32), theirs(90, 90, QImage::Format_RGB32);
    ours.fill(QColor(0, 120, 200));
    theirs.fill(QColor(200, 30, 30));
    for (const QString& name : names) ASSERT_TRUE(ours.save(dir + "/" + name, "JPEG"));
    PreviewPreloadService service;
    service.preloadAdjacent(0, names, dir, std::nullopt, NavigationDirection::next);
    const QString key = PreviewPreloadService::key(dir, 1, "1.jpg");
    ASSERT_TRUE(waitUntil([&] { return service.preloadCache().contains(key); }));

    const QString path = dir + "/1.jpg";
    if (byRename) {
      ASSERT_TRUE(theirs.save(dir + "/.1.new.jpg", "JPEG"));
      ASSERT_EQ(std::rename(QFile::encodeName(dir + "/.1.new.jpg").constData(), QFile::encodeName(path).constData()), 0);
    } else {
      ASSERT_TRUE(theirs.save(path, "JPEG"));  // truncated and written over, the inode kept
    }
    std::optional<PreviewDecoder::Result> shown;
    service.load({dir, 1, "1.jpg", std::nullopt, 256, {}}, [&](const PreviewDecoder::Result& r, int) { shown = r; });
    ASSERT_TRUE(waitUntil([&] { return shown.has_value(); }));
    ASSERT_FALSE(shown->image.isNull());
    const QColor centre = shown->image.pixelColor(shown->image.rect().center());
    EXPECT_GT(centre.red(), 150) << "the kept picture shown: " << centre.name().toStdString();
    EXPECT_LT(centre.blue(), 100) << centre.name().toStdString();
  }
}

TEST(PreviewPreload, BookmarkResolvesTheFolder) {
  const QString dir = folderOf(2, "preload-bookmark");
  const auto bookmark = Bookmark::create(dir);
  ASSERT_TRUE(bookmark.has_value());
  PreviewPreloadService service;
  service.preloadAdjacent(0, namesOf(2), "/elsewhere", bookmark, NavigationDirection::next);
  ASSERT_TRUE(waitUntil([&] { return service.loadingKeys().isEmpty(); }));
  EXPECT_EQ(service.preloadCache().size(), 1);
  EXPECT_EQ(Bookmark::accessCount(dir), 0);

  LogCapture log;
  PreviewPreloadService broken;
  broken.preloadAdjacent(0, namesOf(2), dir, QByteArray("garbage"), NavigationDirection::next);
  ASSERT_TRUE(waitUntil([&] { return broken.loadingKeys().isEmpty(); }));
  EXPECT_TRUE(log.contains("PreviewPreloadService - 解析书签数据失败"));  // looked at on the worker
  EXPECT_EQ(broken.preloadCache().size(), 1);

  // The pane's own load finds its folder the same way: through the bookmark,
  // else (a damaged one) by the path it was given.
  struct Case {
    QString folder;
    std::optional<QByteArray> bookmark;
    QString logged;
  };
  const QList<Case> cases = {{"/elsewhere", bookmark, {}},
                             {dir, QByteArray("garbage"), "pane - 解析书签数据失败: 书签数据已损坏，无法读取"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder.toStdString());
    LogCapture paneLog;
    PreviewPreloadService pane;
    std::optional<PreviewDecoder::Result> shown;
    pane.load({c.folder, 1, "1.jpg", c.bookmark, 256, "pane - "},
              [&](const PreviewDecoder::Result& r, int) { shown = r; });
    ASSERT_TRUE(waitUntil([&] { return shown.has_value(); }));
    EXPECT_FALSE(shown->image.isNull());
    if (!c.logged.isEmpty()) { EXPECT_TRUE(paneLog.contains(c.logged)) << paneLog.lines().join("\n").toStdString(); }
    EXPECT_EQ(Bookmark::accessCount(dir), 0);
  }
}
