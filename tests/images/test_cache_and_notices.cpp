#include <gtest/gtest.h>

#include <QRegularExpression>

#include "TestSupport.h"
#include "platform/NotificationCenter.h"
#include "services/images/ThumbnailCache.h"
#include "services/images/ThumbnailReloadService.h"

using TestSupport::LogCapture;

namespace {

QImage tiny() {
  QImage img(4, 4, QImage::Format_RGB32);
  img.fill(Qt::red);
  return img;
}

void fill(ThumbnailCache& cache, int n, const QString& prefix = "/f/") {
  for (int i = 0; i < n; ++i) cache.setImage(tiny(), prefix + QString::number(i) + ".jpg");
}

}  // namespace

TEST(ThumbnailCache, BoundedAtTwoHundredEntries) {
  ThumbnailCache& cache = ThumbnailCache::shared();
  cache.removeAll();
  fill(cache, 199);
  cache.setImage(tiny(), "/f/new199.jpg");
  EXPECT_EQ(cache.count(), 200);  // 199 + 1: nothing evicted

  const QString first = cache.keys().first();  // the least recently used
  cache.setImage(tiny(), "/f/extra.jpg", 90.0);
  EXPECT_EQ(cache.count(), 200);
  EXPECT_FALSE(cache.image(first).has_value());
  ASSERT_TRUE(cache.image("/f/extra.jpg").has_value());
  EXPECT_EQ(cache.image("/f/extra.jpg")->rotationAngle, 90.0);

  // Storing a key already present still evicts one entry first.
  const QStringList keys = cache.keys();
  const QString present = keys.last() == keys.first() ? keys[1] : keys.last();
  cache.setImage(tiny(), present);
  EXPECT_EQ(cache.count(), 199);
  EXPECT_TRUE(cache.image(present).has_value());

  cache.removeAll();
  EXPECT_FALSE(cache.image("/f/extra.jpg").has_value());
  EXPECT_EQ(cache.count(), 0);
}

// A full cache gives up the picture used longest ago, by count and by bytes
// alike: a screen redrawn while new pictures come in keeps its own, so
// scrolling back finds them without a decode.
TEST(ThumbnailCache, EvictsTheLeastRecentlyUsedPicture) {
  ThumbnailCache& cache = ThumbnailCache::shared();
  const qint64 saved = cache.capacityBytes();
  const ThumbnailCache::FileStamp stamp{100, 1'700'000'000'000};
  for (const bool byBytes : {false, true}) {
    SCOPED_TRACE(byBytes ? "bound by bytes" : "bound by count");
    cache.removeAll();
    const int bound = byBytes ? 150 : cache.maxCacheSize();
    if (byBytes) cache.setCapacityBytes(bound * tiny().sizeInBytes());
    auto old = [](int i) { return QString("/lru/old%1.jpg").arg(i); };
    // Half the screen stored with a stamp (the service's thumbnails), half without.
    for (int i = 0; i < bound; ++i) {
      if (i % 2) cache.setImage(tiny(), old(i), stamp);
      else cache.setImage(tiny(), old(i));
    }
    // Twice the bound of new pictures, the screen (the first 20) looked up between them.
    for (int n = 0; n < 2 * bound; ++n) {
      for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(i % 2 ? cache.image(old(i), stamp).has_value() : cache.image(old(i)).has_value())
            << old(i).toStdString() << " went after " << n << " new pictures";
      cache.setImage(tiny(), QString("/lru/new%1.jpg").arg(n));
    }
    EXPECT_EQ(cache.count(), bound);
    EXPECT_FALSE(cache.image(old(20)).has_value());
    EXPECT_FALSE(cache.image("/lru/new0.jpg").has_value());
    EXPECT_TRUE(cache.image(QString("/lru/new%1.jpg").arg(2 * bound - 1)).has_value());
  }
  cache.setCapacityBytes(saved);
  cache.removeAll();
}

TEST(ThumbnailCache, PurgesByFileAndByFolderPrefix) {
  ThumbnailCache& cache = ThumbnailCache::shared();
  cache.removeAll();
  fill(cache, 3, "/a/shoot/");
  fill(cache, 2, "/a/shoot2/");
  fill(cache, 4, "/b/other/");

  LogCapture log;
  cache.removeImages("/a/shoot");  // plain prefix: takes /a/shoot2 too
  EXPECT_EQ(log.lines(), QStringList{"ThumbnailCache - 清理文件夹缓存: /a/shoot, 清理了 5 个缓存项"});
  EXPECT_EQ(cache.count(), 4);

  log.clear();
  cache.removeImage("/b/other/1.jpg");
  cache.removeImage("/b/other/1.jpg");  // absent: the line still comes
  EXPECT_EQ(log.lines(), QStringList({"ThumbnailCache - 清理文件缓存: /b/other/1.jpg",
                                      "ThumbnailCache - 清理文件缓存: /b/other/1.jpg"}));
  EXPECT_EQ(cache.count(), 3);
  EXPECT_TRUE(cache.image("/b/other/2.jpg").has_value());

  // A file's copies at another size go with it; a longer name is not a copy.
  cache.setImage(QImage(2, 2, QImage::Format_RGB32), "/b/other/2.jpg@flowcard380");
  cache.setImage(QImage(2, 2, QImage::Format_RGB32), "/b/other/2.jpg2");
  cache.removeImage("/b/other/2.jpg");
  EXPECT_FALSE(cache.image("/b/other/2.jpg@flowcard380").has_value());
  EXPECT_TRUE(cache.image("/b/other/2.jpg2").has_value());
  cache.removeImage("/b/other/2.jpg2");
  cache.setImage(QImage(2, 2, QImage::Format_RGB32), "/b/other/2.jpg");

  log.clear();
  cache.removeImages("");
  EXPECT_EQ(log.lines(), QStringList{"ThumbnailCache - 清理文件夹缓存: , 清理了 3 个缓存项"});
  EXPECT_EQ(cache.count(), 0);
}

// A picture is served only for the contents it was made from; one made from
// other contents is dropped at the lookup, not left to be served later.
TEST(ThumbnailCache, ServesAPictureOnlyForTheContentsItWasMadeFrom) {
  ThumbnailCache& cache = ThumbnailCache::shared();
  using Stamp = ThumbnailCache::FileStamp;
  const Stamp made{1000, 1'700'000'000'000};
  const struct {
    const char* what;
    Stamp now;
    bool served;
  } cases[] = {
      {"same size and time", made, true},
      {"other time, same size", {1000, 1'700'000'002'000}, false},
      {"other size, same time", {1200, 1'700'000'000'000}, false},
      {"file gone", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cache.removeAll();
    cache.setImage(tiny(), "/s/a.jpg", made, 90.0);
    cache.setImage(tiny(), "/s/a.jpg@flowcard400", made);
    const auto hit = cache.image("/s/a.jpg", c.now);
    ASSERT_EQ(hit.has_value(), c.served);
    if (hit) {
      EXPECT_EQ(hit->rotationAngle, 90.0);
    }
    EXPECT_EQ(cache.image("/s/a.jpg").has_value(), c.served);
    EXPECT_EQ(cache.count(), c.served ? 2 : 1);  // the other size's copy is checked on its own lookup
  }
  // Stored without a stamp: never taken for a file's picture.
  cache.removeAll();
  cache.setImage(tiny(), "/s/b.jpg");
  EXPECT_FALSE(cache.image("/s/b.jpg", Stamp{}).has_value());
  cache.setImage(tiny(), "/s/b.jpg");
  EXPECT_FALSE(cache.image("/s/b.jpg", made).has_value());
  EXPECT_EQ(cache.count(), 0);
}

// Beside the count, the bytes of the pictures bound the cache: large
// thumbnails (the waterfall's) make room by the same rule.
TEST(ThumbnailCache, BoundedInBytesBesideTheCount) {
  ThumbnailCache& cache = ThumbnailCache::shared();
  cache.removeAll();
  const qint64 saved = cache.capacityBytes();
  EXPECT_EQ(saved, 128ll * 1024 * 1024);
  QImage img(QSize(10, 10), QImage::Format_ARGB32_Premultiplied);  // 400 bytes
  img.fill(Qt::red);
  const qint64 one = img.sizeInBytes();
  cache.setCapacityBytes(3 * one);
  cache.setImage(img, "/m/a.png");
  cache.setImage(img, "/m/b.png");
  cache.setImage(img, "/m/c.png");
  EXPECT_EQ(cache.usedBytes(), 3 * one);

  const QString first = cache.keys().first();
  cache.setImage(img, "/m/d.png");
  EXPECT_FALSE(cache.image(first).has_value());
  EXPECT_TRUE(cache.image("/m/d.png").has_value());
  EXPECT_EQ(cache.count(), 3);
  EXPECT_EQ(cache.usedBytes(), 3 * one);

  // Stored again under its key: counted once, nothing else goes.
  cache.setImage(img, "/m/d.png");
  EXPECT_EQ(cache.count(), 3);
  EXPECT_EQ(cache.usedBytes(), 3 * one);

  // Larger than the whole cache: not kept, nothing else lost.
  cache.setImage(QImage(QSize(100, 100), QImage::Format_ARGB32_Premultiplied), "/m/huge.png");
  EXPECT_FALSE(cache.image("/m/huge.png").has_value());
  EXPECT_EQ(cache.count(), 3);
  EXPECT_EQ(cache.usedBytes(), 3 * one);

  // A smaller bound evicts at once; every way out gives the bytes back.
  cache.setCapacityBytes(2 * one);
  EXPECT_EQ(cache.count(), 2);
  EXPECT_EQ(cache.usedBytes(), 2 * one);
  cache.removeAll();
  cache.setImage(img, "/m/s.png", ThumbnailCache::FileStamp{10, 1});
  cache.setImage(img, "/m/t.png@fav-10x10-r6");
  EXPECT_EQ(cache.usedBytes(), 2 * one);
  EXPECT_FALSE(cache.image("/m/s.png", ThumbnailCache::FileStamp{11, 1}).has_value());  // other contents
  EXPECT_EQ(cache.usedBytes(), one);
  cache.removeImage("/m/t.png");
  EXPECT_EQ(cache.usedBytes(), 0);
  cache.setImage(img, "/m/u/1.png");
  cache.removeImages("/m/u");
  EXPECT_EQ(cache.usedBytes(), 0);
  cache.setImage(img, "/m/v.png");
  cache.removeAll();
  EXPECT_EQ(cache.usedBytes(), 0);
  cache.setCapacityBytes(saved);
}

TEST(ThumbnailCache, SummaryLineEveryTwoHundredOperations) {
  ThumbnailCache& cache = ThumbnailCache::shared();
  cache.removeAll();
  const qint64 done = cache.operationCount();
  const qint64 toNext = 200 - done % 200;
  LogCapture log;
  for (qint64 i = 0; i < toNext - 1; ++i) cache.image("/nothing");
  EXPECT_TRUE(log.lines().filter("PERF-SUMMARY-TCACHE").isEmpty());
  cache.image("/nothing");
  const QStringList lines = log.lines().filter("PERF-SUMMARY-TCACHE");
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(QRegularExpression(R"(^PERF-SUMMARY-TCACHE: get=\d+\(avg=\d+\.\d{3} ms,sum=\d+\.\d{2} ms\), )"
                                 R"(set=\d+\(avg=\d+\.\d{3} ms,sum=\d+\.\d{2} ms\)$)")
                  .match(lines.first())
                  .hasMatch())
      << lines.first().toStdString();
  for (int i = 0; i < 199; ++i) cache.image("/nothing");
  EXPECT_EQ(log.lines().filter("PERF-SUMMARY-TCACHE").size(), 1);
  cache.image("/nothing");
  EXPECT_EQ(log.lines().filter("PERF-SUMMARY-TCACHE").size(), 2);
}

TEST(ThumbnailReload, AtMostOncePerPathPerCooldown) {
  ThumbnailReloadService service;
  double now = 1000.0;
  service.setClockForTesting([&] { return now; });
  QStringList posted;
  QObject context;
  NotificationCenter::defaultCenter().addObserver("ThumbnailNeedsReload", &context, [&](const Notification& n) {
    EXPECT_EQ(n.userInfo.size(), 1);
    posted.append(n.userInfo.value("filePath").toString());
  });

  service.requestReload("/p/a.jpg");
  service.requestReload("/p/b.jpg");  // another path in the same instant
  now += 0.1;
  service.requestReload("/p/a.jpg");  // suppressed
  now += 0.1;
  service.requestReload("/p/a.jpg");  // 0.2 s after the last notice
  service.requestReload("/p//a.jpg");  // another string, another file
  EXPECT_EQ(posted, QStringList({"/p/a.jpg", "/p/b.jpg", "/p/a.jpg", "/p//a.jpg"}));

  // The clock set back: silent until 0.2 s past the stored time.
  now -= 5.0;
  service.requestReload("/p/b.jpg");
  now += 5.2;
  service.requestReload("/p/b.jpg");
  EXPECT_EQ(posted.size(), 5);
}
