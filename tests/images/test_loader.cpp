// The thumbnail service's grid cells (size, joins, cancels, forced reloads,
// failures) and the preview decoder.
#include <gtest/gtest.h>

#include <QFile>
#include <QMutex>
#include <QSemaphore>
#include <QThread>
#include <atomic>
#include <optional>

#include "ImageFixtures.h"
#include "TestSupport.h"
#include "platform/Dispatch.h"
#include "platform/ImageSource.h"
#include "services/images/PreviewDecoder.h"
#include "services/images/ThumbnailCache.h"
#include "services/images/ThumbnailService.h"

using TestSupport::LogCapture;
using TestSupport::waitUntil;
using Priority = ThumbnailService::Priority;

namespace {

QString folder() {
  static const QString d = TestSupport::makeTempDir(QStringLiteral("loader"));
  return d;
}

QString jpeg(const QString& name, int orientation, QSize size = QSize(600, 400)) {
  const QString path = folder() + "/" + name;
  Fixtures::JpegOptions o;
  o.orientation = orientation;
  Fixtures::writeJpeg(path, Fixtures::scene(size), o);
  return path;
}

// Holds asynchronous workers back while the test registers its requests.
struct SuspendedWorkers {
  SuspendedWorkers() { ThumbnailService::setWorkersSuspendedForTesting(true); }
  ~SuspendedWorkers() { release(); }
  void release() { ThumbnailService::setWorkersSuspendedForTesting(false); }
};

// A grid cell's thumbnail of `path`, answered on the main thread as a grid
// gets it, unless `cancel` is cancelled first.
void ask(ThumbnailService& service, const QString& path, std::function<void(const QImage&)> done, bool force = false,
         Priority priority = Priority::visible, const CancelToken& cancel = CancelToken()) {
  ThumbnailService::Request r;
  r.path = path;
  r.force = force;
  r.priority = priority;
  r.cancel = cancel;
  service.request(r, [cancel, done = std::move(done)](const ThumbnailService::Result& result) {
    Dispatch::mainAsync([cancel, done, image = result.image] {
      if (!cancel.isCancelled()) done(image);
    });
  });
}

QImage thumbnailOf(ThumbnailService& service, const QString& path, bool force = false) {
  std::optional<QImage> got;
  ask(service, path, [&](const QImage& image) { got = image; }, force);
  if (!waitUntil([&] { return got.has_value(); })) return {};
  return *got;
}

struct Result {
  QImage image;
  int order = 0;
};

}  // namespace

TEST(Thumbnails, GridCellsAreAtMost160AndUpright) {
  ThumbnailService service;
  for (int orientation : {1, 3, 6, 8}) {
    SCOPED_TRACE(orientation);
    const QString path = jpeg(QString("up%1.jpg").arg(orientation), orientation, QSize(1200, 800));
    const QImage thumb = thumbnailOf(service, path, true);
    EXPECT_EQ(thumb.size(), QSize(160, 107));
    EXPECT_TRUE(Fixtures::looksUpright(thumb));
  }
}

TEST(Thumbnails, ConcurrentRequestsShareOneGeneration) {
  ThumbnailService service;
  const QString path = jpeg("shared.jpg", 6);
  ThumbnailCache::shared().removeAll();
  SuspendedWorkers suspended;
  QList<Result> results;
  for (int i = 0; i < 3; ++i) ask(service, path, [&results, i](const QImage& img) { results.append({img, i}); });
  suspended.release();
  ASSERT_TRUE(waitUntil([&] { return results.size() == 3; }));
  TestSupport::spin(50);
  EXPECT_EQ(service.generationsStarted(), 1);
  EXPECT_EQ(results[0].order, 0);
  EXPECT_EQ(results[2].order, 2);
  for (const Result& r : results) EXPECT_EQ(r.image.cacheKey(), results[0].image.cacheKey());  // the very same image
  EXPECT_EQ(results[0].image.size(), QSize(160, 107));
}

TEST(Thumbnails, CancelledRequestsAreNotAnswered) {
  ThumbnailService service;
  const QString path = jpeg("cancel.jpg", 1);
  ThumbnailCache::shared().removeAll();
  {
    SuspendedWorkers suspended;
    QList<int> answered;
    const CancelToken first;
    ask(service, path, [&](const QImage&) { answered.append(1); }, false, Priority::visible, first);
    ask(service, path, [&](const QImage&) { answered.append(2); });
    first.cancel();
    suspended.release();
    ASSERT_TRUE(waitUntil([&] { return !answered.isEmpty(); }));
    TestSupport::spin(50);
    EXPECT_EQ(answered, QList<int>{2});
    EXPECT_EQ(service.generationsStarted(), 1);
  }
  {
    // Every request cancelled before its worker runs: nothing is generated.
    SuspendedWorkers suspended;
    bool answered = false;
    const CancelToken a, b;
    ask(service, path, [&](const QImage&) { answered = true; }, false, Priority::background, a);
    ask(service, path, [&](const QImage&) { answered = true; }, true, Priority::background, b);
    a.cancel();
    b.cancel();
    suspended.release();
    TestSupport::spin(300);
    EXPECT_FALSE(answered);
    EXPECT_EQ(service.generationsStarted(), 1);
    // The entry is gone: the next request generates again (the cache would
    // answer it otherwise).
    ThumbnailCache::shared().removeImage(path);
    EXPECT_FALSE(thumbnailOf(service, path).isNull());
    EXPECT_EQ(service.generationsStarted(), 2);
  }
}

TEST(Thumbnails, CancelledWhileGeneratingGetsNothing) {
  ThumbnailService service;
  const QString path = jpeg("midway.jpg", 1);
  ThumbnailCache::shared().removeAll();
  QSemaphore entered, proceed;
  service.setGenerationHookForTesting([&](const QString&) {
    entered.release();
    proceed.acquire();
  });
  bool answered = false;
  const CancelToken handle;
  ask(service, path, [&](const QImage&) { answered = true; }, false, Priority::visible, handle);
  ASSERT_TRUE(entered.tryAcquire(1, 5000));
  handle.cancel();
  proceed.release();
  TestSupport::spin(300);
  EXPECT_FALSE(answered);
  EXPECT_EQ(service.generationsStarted(), 1);
  service.setGenerationHookForTesting({});
}

// A forced reload that arrives while a normal generation is reading the file
// gets a generation of its own, which sees the file as it is now.
TEST(Thumbnails, ForcedRequestJoiningARunningGenerationIsRunAgain) {
  ThumbnailService service;
  const QString path = jpeg("rotated.jpg", 1);
  ThumbnailCache::shared().removeAll();
  QSemaphore entered, proceed;
  std::atomic<int> calls{0};
  service.setGenerationHookForTesting([&](const QString&) {
    if (calls++ > 0) return;
    entered.release();
    proceed.acquire();
  });
  QImage normal, forced;
  ask(service, path, [&](const QImage& img) { normal = img; });
  ASSERT_TRUE(entered.tryAcquire(1, 5000));
  // The file is turned on disk while the first generation runs.
  ASSERT_TRUE(Fixtures::setExifOrientation(path, 8));
  LogCapture log;
  ask(service, path, [&](const QImage& img) { forced = img; }, true);
  proceed.release();
  ASSERT_TRUE(waitUntil([&] { return !normal.isNull() && !forced.isNull(); }));
  EXPECT_EQ(service.generationsStarted(), 2);
  EXPECT_EQ(forced.size(), QSize(107, 160));  // turned a quarter
  EXPECT_TRUE(log.contains("ImageLoaderService - 强制重载图像信息: 600x400, EXIF方向: 8"));
  service.setGenerationHookForTesting({});
}

// What a failure logs, by the way it failed; every one is answered with no
// picture.
TEST(Thumbnails, FailuresAreLoggedAndAnsweredWithNone) {
  ThumbnailService service;
  const QString missing = folder() + "/missing.jpg";
  const QString text = folder() + "/text.jpg";
  QFile f(text);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("plain text");
  f.close();
  const struct {
    const char* what;
    QString path;
    bool inItsFolder;  // asked as a grid asks: through its folder
    QString line;
  } cases[] = {
      {"a grid's file gone", missing, true, "ImageLoaderService - 文件不存在: " + missing},
      {"a file gone", missing, false, "ImageLoaderService - 无法创建图像源: " + missing},
      {"no picture", text, true, "ImageLoaderService - 无法生成缩略图: " + text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    std::optional<QImage> got;
    ThumbnailService::Request r;
    r.path = c.path;
    if (c.inItsFolder) r.folder = folder();
    service.request(r, [&](const ThumbnailService::Result& result) {
      Dispatch::mainAsync([&, image = result.image] { got = image; });
    });
    ASSERT_TRUE(waitUntil([&] { return got.has_value(); }));
    EXPECT_TRUE(got->isNull());
    // Only this file's lines: work another test left running may log too.
    EXPECT_EQ(log.lines().filter(c.path), QStringList{c.line});
  }
}

// A request for a path already being made never waits for it: it joins
// that generation's result, and the lane's other threads go on with other
// files meanwhile.
TEST(Thumbnails, ASecondRequestOfTheSamePathJoinsAndNeverWaits) {
  ThumbnailService service;
  const QString path = jpeg("sync.jpg", 1);
  const QString other = jpeg("sync-other.jpg", 1);
  ThumbnailCache::shared().removeAll();
  QSemaphore entered, proceed;
  service.setGenerationHookForTesting([&](const QString& p) {
    if (p != path) return;  // only the first file is held
    entered.release();
    proceed.acquire();
  });
  QList<QImage> joined;
  for (int i = 0; i < 3; ++i) ask(service, path, [&](const QImage& img) { joined << img; });
  ASSERT_TRUE(entered.tryAcquire(1, 5000));
  QImage otherImage;
  ask(service, other, [&](const QImage& img) { otherImage = img; }, false, Priority::background);
  EXPECT_TRUE(waitUntil([&] { return !otherImage.isNull(); })) << "it waited for the generation held";
  EXPECT_TRUE(joined.isEmpty());

  proceed.release();
  ASSERT_TRUE(waitUntil([&] { return joined.size() == 3; }));
  service.setGenerationHookForTesting({});
  for (const QImage& img : std::as_const(joined)) EXPECT_EQ(img.size(), QSize(160, 107));
  EXPECT_EQ(service.generationsStarted(), 2);  // the held one and the other file
}

TEST(Previews, PreviewsKeepTheirPixelsAndReportTheAngle) {
  auto load = [](const QString& path, std::function<void(const PreviewDecoder::Result&)> done) {
    return PreviewDecoder::load({folder(), path.section('/', -1), std::nullopt, QString(), nullptr}, 0, std::move(done));
  };
  const struct {
    int orientation;
    double angle;
  } cases[] = {{1, 0.0}, {2, 0.0}, {3, 180.0}, {5, 0.0}, {6, 90.0}, {7, 0.0}, {8, -90.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.orientation);
    const QString path = jpeg(QString("preview%1.jpg").arg(c.orientation), c.orientation);
    QImage image;
    double angle = -1;
    load(path, [&](const PreviewDecoder::Result& r) {
      image = r.image;
      angle = r.rotationAngle;
    });
    ASSERT_TRUE(waitUntil([&] { return !image.isNull(); }));
    EXPECT_EQ(angle, c.angle);
    // As stored: turned orientations keep their stored (portrait) shape.
    EXPECT_EQ(image.size(), c.orientation >= 5 ? QSize(400, 600) : QSize(600, 400));
  }

  LogCapture log;
  bool answered = false;
  const QString missing = folder() + "/nope.jpg";
  load(missing, [&](const PreviewDecoder::Result& r) { answered = r.image.isNull() && r.rotationAngle == 0.0; });
  ASSERT_TRUE(waitUntil([&] { return answered; }));
  EXPECT_TRUE(log.contains("ImageLoaderService - 预览图片文件不存在: " + missing));

  // A cancelled preview delivers nothing.
  bool delivered = false;
  const CancelToken ticket = load(jpeg("cancelled.jpg", 1), [&](const PreviewDecoder::Result&) { delivered = true; });
  ticket.cancel();
  TestSupport::spin(300);
  EXPECT_FALSE(delivered);
}

TEST(Previews, ScaledPreviewsAreDecodedAtTheShownSize) {
  const QString big = jpeg("scaled-big.jpg", 6, QSize(2400, 1600));
  const QString png = folder() + "/scaled.png";
  ASSERT_TRUE(Fixtures::writeQt(png, Fixtures::scene(QSize(1200, 800)), "png"));
  const QString small = jpeg("scaled-small.jpg", 1);
  const QString odd = jpeg("scaled-odd.jpg", 1, QSize(2402, 1601));  // a quarter is not a whole number of pixels
  const struct {
    QString path;
    int side;
    QSize expected;  // as stored
    double angle;
  } cases[] = {
      {big, 500, QSize(333, 500), 90.0},    // stored portrait; DCT scaling, then a smooth last step
      {big, 1000, QSize(667, 1000), 90.0},
      {big, 600, QSize(400, 600), 90.0},    // exactly the quarter-scale decode
      {odd, 600, QSize(600, 400), 0.0},
      {odd, 601, QSize(601, 401), 0.0},
      {png, 300, QSize(300, 200), 0.0},      // decoded whole, then reduced
      {small, 0, QSize(600, 400), 0.0},      // 0: full size
      {small, 2000, QSize(600, 400), 0.0},   // never enlarged
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.path.toStdString() << " at " << c.side);
    const auto r = PreviewDecoder::decode(c.path, c.side);
    // Rounding may take a pixel off the short side.
    EXPECT_NEAR(r.image.width(), c.expected.width(), 1);
    EXPECT_NEAR(r.image.height(), c.expected.height(), 1);
    EXPECT_EQ(std::max(r.image.width(), r.image.height()), std::max(c.expected.width(), c.expected.height()));
    EXPECT_EQ(r.rotationAngle, c.angle);
    EXPECT_FALSE(r.exceedsPixelBudget);
  }
  // The stored top-left stays where it was: a reduced copy, not a turned one.
  const auto r = PreviewDecoder::decode(big, 500);
  EXPECT_TRUE(Fixtures::looksUpright(ImageSource::applyOrientation(r.image, 6)));

  // Cancelled: no picture, and no failure logged for it.
  LogCapture log;
  std::atomic<bool> cancelled{true};
  EXPECT_TRUE(PreviewDecoder::decode(big, 500, &cancelled).image.isNull());
  EXPECT_FALSE(log.contains("无法加载预览图片"));
}

TEST(Previews, APanesLoadBringsTheCopyItDraws) {
  const QString wide = jpeg("display-wide.jpg", 1, QSize(2400, 1600));
  const QString turned = jpeg("display-turned.jpg", 6, QSize(2400, 1600));  // stored portrait
  const QString small = jpeg("display-small.jpg", 1);
  const struct {
    const char* what;
    QString path;
    PreviewDecoder::Display display;
    QSize copy;  // as stored; empty: none is worth making
  } cases[] = {
      {"upright", wide, {QSize(600, 300), 1.0, 0}, QSize(450, 300)},
      {"turned by its EXIF", turned, {QSize(600, 300), 1.0, 0}, QSize(300, 450)},
      {"on a screen of twice the pixels", wide, {QSize(300, 150), 2.0, 0}, QSize(450, 300)},
      {"turned by the pane", wide, {QSize(600, 300), 1.0, 90}, QSize(300, 200)},
      {"as large as the picture", small, {QSize(600, 400), 1.0, 0}, QSize()},
      {"no pane", wide, {}, QSize()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<PreviewDecoder::Result> result;
    PreviewDecoder::load({folder(), c.path.section('/', -1), std::nullopt, QString(), nullptr}, 1200,
                         [&](const PreviewDecoder::Result& r) { result = r; }, false, CancelToken(), c.display);
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    ASSERT_FALSE(result->image.isNull());
    if (c.copy.isEmpty()) {
      EXPECT_TRUE(result->displayCopy.isNull());
      continue;
    }
    EXPECT_EQ(result->displayCopy.size(), c.copy);
    // The very size the pane asks for when it draws the picture.
    EXPECT_EQ(result->displayFor, PreviewDecoder::displaySize(result->image.size(), result->orientation, c.display));
    EXPECT_EQ(result->displayFor, c.copy);
  }
}

TEST(Previews, PreviewsOverThePixelBudgetAreRefusedWithTheirSize) {
  const QString path = jpeg("budget.jpg", 1, QSize(800, 600));
  ImageSource::setPixelBudget(100 * 1000);
  std::optional<PreviewDecoder::Result> result;
  PreviewDecoder::load({folder(), "budget.jpg", std::nullopt, QString(), nullptr}, 400,
                       [&](const PreviewDecoder::Result& r) { result = r; });
  const bool answered = waitUntil([&] { return result.has_value(); });
  const auto direct = PreviewDecoder::decode(path, 0);
  ImageSource::setPixelBudget(0);
  ASSERT_TRUE(answered);
  EXPECT_TRUE(result->image.isNull());
  EXPECT_TRUE(result->exceedsPixelBudget);
  EXPECT_EQ(result->pixelSize, QSize(800, 600));
  EXPECT_TRUE(direct.exceedsPixelBudget);  // the full-size way too
  EXPECT_FALSE(PreviewDecoder::decode(path, 400).exceedsPixelBudget);
}

TEST(Thumbnails, AServiceGoneAnswersNothing) {
  const QString path = jpeg("released.jpg", 1);
  bool answered = false;
  {
    SuspendedWorkers suspended;
    auto service = std::make_unique<ThumbnailService>();
    const CancelToken handle;
    ask(*service, path, [&](const QImage&) { answered = true; }, false, Priority::visible, handle);
    service.reset();
    handle.cancel();  // harmless once the service is gone
  }
  TestSupport::spin(300);
  EXPECT_FALSE(answered);
}

TEST(Thumbnails, SummaryAfterEveryHundredSuccessfulGenerations) {
  ThumbnailService service;
  const QString path = folder() + "/small.png";
  ASSERT_TRUE(Fixtures::writeQt(path, Fixtures::scene(QSize(40, 30)), "png"));
  LogCapture log;
  thumbnailOf(service, folder() + "/absent.png");  // failures are not counted
  // Forced, one after the other: each a generation of its own.
  for (int i = 0; i < 99; ++i) ASSERT_FALSE(thumbnailOf(service, path, true).isNull());
  EXPECT_TRUE(log.lines().filter("PERF-SUMMARY-ITHUMB").isEmpty());
  thumbnailOf(service, path, true);
  const QStringList lines = log.lines().filter("PERF-SUMMARY-ITHUMB");
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(QRegularExpression(R"(^PERF-SUMMARY-ITHUMB: N=100 avgTotal=\d+\.\d ms, avgProps=\d+\.\d ms, )"
                                 R"(avgMake=\d+\.\d ms, avgNS=\d+\.\d ms$)")
                  .match(lines.first())
                  .hasMatch())
      << lines.first().toStdString();
}
