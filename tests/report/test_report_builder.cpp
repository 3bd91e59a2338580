/*
 * Writes JPEGs with chosen Exif values and labels into temporary folders, runs the report builder
 * over them and compares the results with figures worked out by hand. The first tests check the
 * figures and the single-file readers; the later ones check the metadata cache, builds running at
 * once, delivery to the GUI thread and shutdown during a build. The cache and the read counter are
 * shared by all builds, so tests that count reads clear the cache first and compare differences of
 * fileReadCount(), not its absolute value. Asynchronous results arrive through the event loop, so
 * those tests wait with waitUntil instead of blocking.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSemaphore>
#include <QThread>
#include <algorithm>
#include <QThreadPool>
#include <QTimeZone>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "TestThread.h"
#include "ReportFixtures.h"
#include "TestSupport.h"
#include "platform/Background.h"
#include "platform/FileTags.h"
#include "platform/WorkerPools.h"
#include "report/AssistantReportData.h"

QEL_TESTS_DRIVE_THE_ENGINE_OFF_THE_GUI_THREAD;

using namespace AssistantReport;
using ReportFixtures::Exif;

namespace {

// Local time, because the Exif stamps written here carry no time zone.
QDateTime local(int y, int mo, int d, int h, int mi, int s = 0) { return QDateTime(QDate(y, mo, d), QTime(h, mi, s)); }

// The worked example: a/b/JPG with three files, the third one without a focal length.
struct ShootFolder {
  // The members are initialised in this order: folder is built from root, and the constructor body
  // then uses folder and names through path(). The numbers skip 3 and 4 on purpose, so that
  // estimated shots differ from files present.
  QString root = TestSupport::makeTempDir(QStringLiteral("shoot"));
  QString folder = root + QStringLiteral("/a/b/JPG");
  QStringList names{QStringLiteral("IMG_0001.JPG"), QStringLiteral("IMG_0002.JPG"), QStringLiteral("IMG_0005.JPG")};

  ShootFolder() {
    QDir().mkpath(folder);
    // Upright, so its 6000 x 4000 pixels count as horizontal. It has both a real and a 35 mm
    // equivalent focal length, to show which one is used.
    Exif one;
    one.orientation = 1;
    one.focalLength = 35;
    one.focalLength35 = 28;
    one.dateTimeOriginal = QStringLiteral("2025:03:05 14:00:00");
    Exif two;
    // Orientation 6 means a quarter turn, so a picture stored wider than high counts as vertical.
    two.orientation = 6;
    two.focalLength = 85;
    two.dateTimeOriginal = QStringLiteral("2025:03:05 14:30:00");
    Exif five;
    // A square picture, which is counted as vertical. With no focal length it ends up among the
    // unknown ones, listed under its camera.
    five.claimedSize = QSize(4000, 4000);
    five.make = QStringLiteral("Canon");
    five.model = QStringLiteral("Canon EOS R5");
    five.dateTimeOriginal = QStringLiteral("2025:03:05 15:10:00");
    // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return from the function and
    // cannot be used in a constructor.
    EXPECT_TRUE(ReportFixtures::writeJpeg(path(0), one));
    EXPECT_TRUE(ReportFixtures::writeJpeg(path(1), two));
    EXPECT_TRUE(ReportFixtures::writeJpeg(path(2), five));
  }
  QString path(int i) const { return folder + QLatin1Char('/') + names[i]; }
};

}  // namespace

TEST(AssistantReportBuilder, WorkedExampleFromFiles) {
  ShootFolder shoot;
  // Red goes to the 85 mm picture; blue and green both go to the one without a focal length, so
  // one file has to be counted in two label groups.
  ASSERT_TRUE(FileTags::writeTags(shoot.path(1), {QStringLiteral("红色")}));
  ASSERT_TRUE(FileTags::writeTags(shoot.path(2), {QStringLiteral("蓝色"), QStringLiteral("绿色")}));

  const AssistantReportData r = ReportFixtures::built(shoot.folder, shoot.names);
  EXPECT_EQ(r.validShutters, 3);
  // Numbers 0001 to 0005 span 5 - 1 + 1 = 5 shots although only three files exist. The captures
  // run from 14:00 to 15:10, which is 70 minutes.
  EXPECT_EQ(r.estimatedShots, 5);
  EXPECT_EQ(r.durationMinutes, 70);
  EXPECT_EQ(r.scheduleDurationMinutes, 70);
  EXPECT_DOUBLE_EQ(r.shotDensity, 0.0);
  // Matches 5 estimated shots over 3 files, 1.67, kept to one decimal.
  EXPECT_DOUBLE_EQ(r.density, 1.7);
  EXPECT_EQ(r.horizontalCount, 1);
  EXPECT_EQ(r.verticalCount, 2);

  // The 35 mm equivalent 28 wins over the real 35 and snaps to 24.
  EXPECT_EQ(r.lensAll.wide.entries, (QList<LensEntry>{{24, 1}}));
  EXPECT_TRUE(r.lensAll.standard.entries.isEmpty());
  EXPECT_EQ(r.lensAll.portrait.entries, (QList<LensEntry>{{85, 1}}));
  EXPECT_TRUE(r.lensAll.tele.entries.isEmpty());
  // Covered and unknown add up to the total: one wide and one portrait picture, plus one without a
  // focal length.
  EXPECT_EQ(r.lensAll.coveredCount, 2);
  EXPECT_EQ(r.lensAll.unknownCount, 1);
  EXPECT_EQ(r.lensAll.totalCount, 3);
  // The key is make, space, model. The model already begins with the make, and the repetition is
  // kept.
  EXPECT_EQ(r.lensAll.unknownByCamera, (QMap<QString, qint64>{{QStringLiteral("Canon Canon EOS R5"), 1}}));

  EXPECT_EQ(r.lensRed.totalCount, 1);
  EXPECT_EQ(r.lensRed.portrait.entries, (QList<LensEntry>{{85, 1}}));
  EXPECT_EQ(r.lensBlue.totalCount, 1);
  EXPECT_EQ(r.lensBlue.unknownByCamera.value(QStringLiteral("Canon Canon EOS R5")), 1);
  ASSERT_TRUE(r.lensGreen.has_value());  // 1 of 3 is above 5 %
  EXPECT_EQ(r.lensGreen->unknownCount, 1);

  const ShootDates dates = shootDates(shoot.folder, shoot.names);
  EXPECT_EQ(dates.start, local(2025, 3, 5, 14, 0));
  EXPECT_EQ(dates.end, local(2025, 3, 5, 15, 10));
  // The clock spans the earliest to the latest capture, whatever the names' order.
  QStringList byNameAfterAReimport = shoot.names;
  std::reverse(byNameAfterAReimport.begin(), byNameAfterAReimport.end());
  const ShootDates reordered = shootDates(shoot.folder, byNameAfterAReimport);
  EXPECT_EQ(reordered.start, local(2025, 3, 5, 14, 0));
  EXPECT_EQ(reordered.end, local(2025, 3, 5, 15, 10));
  // Without a folder, or without names, there are no dates at all, rather than some default time.
  EXPECT_FALSE(shootDates(std::nullopt, shoot.names).start.has_value());
  EXPECT_FALSE(shootDates(shoot.folder, {}).end.has_value());
}

TEST(AssistantReportBuilder, FileReadersFollowTheExifRules) {
  const QString dir = TestSupport::makeTempDir(QStringLiteral("readers"));
  struct Case {
    const char* name;
    Exif exif;
    std::optional<double> focal;
    std::optional<QString> camera;
    std::optional<QDateTime> exifDate;
  };
  Exif zero35;
  zero35.focalLength = 50;
  zero35.focalLength35 = 0;  // stated 0 still wins: the file is unknown
  Exif digitized;
  // With no original capture time, the digitised time is used as the Exif date. Where both are
  // set, as in `both` below, the original time wins.
  digitized.dateTimeDigitized = QStringLiteral("2024:12:31 23:59:58");
  Exif makeOnly;
  makeOnly.make = QStringLiteral("SONY");
  Exif modelOnly;
  modelOnly.model = QStringLiteral("ILCE-7M4");
  Exif both;
  both.dateTimeOriginal = QStringLiteral("2025:01:02 03:04:05");
  both.dateTimeDigitized = QStringLiteral("2025:01:02 09:00:00");
  both.focalLength = 23.6;
  const Case cases[] = {
      {"zero35.jpg", zero35, 0.0, std::nullopt, std::nullopt},
      {"digitized.jpg", digitized, std::nullopt, std::nullopt, local(2024, 12, 31, 23, 59, 58)},
      {"make.jpg", makeOnly, std::nullopt, QStringLiteral("SONY"), std::nullopt},
      {"model.jpg", modelOnly, std::nullopt, QStringLiteral("ILCE-7M4"), std::nullopt},
      {"both.jpg", both, 23.6, std::nullopt, local(2025, 1, 2, 3, 4, 5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = dir + QLatin1Char('/') + QLatin1String(c.name);
    ASSERT_TRUE(ReportFixtures::writeJpeg(path, c.exif));
    const FileFacts f = readFileFacts(path);
    EXPECT_TRUE(f.readable);
    // The size written when a case sets no claimedSize.
    EXPECT_EQ(f.pixelWidth, 6000);
    EXPECT_EQ(f.pixelHeight, 4000);
    // ASSERT, so that the next line never dereferences an empty optional.
    ASSERT_EQ(f.focalLength.has_value(), c.focal.has_value());
    // Exif stores the focal length as a fraction, so 23.6 is compared with a small tolerance.
    if (c.focal) { EXPECT_NEAR(*f.focalLength, *c.focal, 1e-9); }
    EXPECT_EQ(f.cameraName, c.camera);
    EXPECT_EQ(f.exifDate, c.exifDate);
    // The lookup by folder and name must agree with the full read of the same file, including when
    // there is no date.
    EXPECT_EQ(exifCaptureDate(dir, QLatin1String(c.name)), c.exifDate);
  }
  EXPECT_FALSE(exifCaptureDate(std::nullopt, QStringLiteral("both.jpg")).has_value());

  // Not an image: nothing but (maybe) its file date.
  const QString text = dir + QStringLiteral("/notes.jpg");
  // The name ends in .jpg but the content is text, so readability has to be decided by the
  // content. The file is closed before it is read, so the bytes are on disk by then.
  QFile f(text);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("not a picture");
  f.close();
  const FileFacts junk = readFileFacts(text);
  EXPECT_FALSE(junk.readable);
  EXPECT_FALSE(junk.focalLength.has_value());
  EXPECT_FALSE(junk.exifDate.has_value());
}

TEST(AssistantReportBuilder, FilesWithoutExifDatesUseTheirFileDateForDurationsOnly) {
  const QString dir = TestSupport::makeTempDir(QStringLiteral("filedate"));
  Exif none;
  ASSERT_TRUE(ReportFixtures::writeJpeg(dir + QStringLiteral("/IMG_0001.JPG"), none));
  const FileFacts facts = readFileFacts(dir + QStringLiteral("/IMG_0001.JPG"));
  // The file date is optional: without a creation time from the file system there is no fallback
  // to test.
  if (!facts.fileDate) GTEST_SKIP() << "this file system keeps no creation time";
  EXPECT_FALSE(facts.exifDate.has_value());
  // captureDate() falls back to the file date, while shootDates() below uses Exif dates alone and
  // stays empty for the same file.
  EXPECT_EQ(facts.captureDate(), facts.fileDate);
  EXPECT_FALSE(shootDates(dir, {QStringLiteral("IMG_0001.JPG")}).start.has_value());
}

TEST(AssistantReportBuilder, CacheReadsEachFileOnceUntilItChanges) {
  ShootFolder shoot;
  // Starts from an empty cache; every count below is relative to `before`: 3 for the first build,
  // 4 after the rewrite, 5 after the new time stamp.
  clearCache();
  const qint64 before = fileReadCount();
  const AssistantReportData first = ReportFixtures::built(shoot.folder, shoot.names);
  EXPECT_EQ(fileReadCount() - before, 3);

  const AssistantReportData second = ReportFixtures::built(shoot.folder, shoot.names);
  EXPECT_EQ(fileReadCount() - before, 3) << "a second build reads no file";
  EXPECT_EQ(second, first);
  // The returned date is ignored; the call matters only for the counter.
  exifCaptureDate(shoot.folder, shoot.names[0]);
  EXPECT_EQ(fileReadCount() - before, 3) << "the clock's dates come from the cache";

  // Rewritten with another focal length (new size and time): read again, and seen.
  Exif changed;
  changed.focalLength = 200;
  changed.make = QStringLiteral("Nikon");
  changed.dateTimeOriginal = QStringLiteral("2025:03:05 15:10:00");
  // Replaces the one picture without a focal length. Only this file is read again, 3 + 1 = 4; its
  // 200 mm goes to the tele group and the unknown list becomes empty.
  ASSERT_TRUE(ReportFixtures::writeJpeg(shoot.path(2), changed));
  const AssistantReportData third = ReportFixtures::built(shoot.folder, shoot.names);
  EXPECT_EQ(fileReadCount() - before, 4);
  EXPECT_EQ(third.lensAll.tele.entries, (QList<LensEntry>{{200, 1}}));
  EXPECT_TRUE(third.lensAll.unknownByCamera.isEmpty());

  // Same size, only the modification time moves: read again.
  const QByteArray native = QFile::encodeName(shoot.path(0));
  // utimes takes the access time first and the modification time second. The content is untouched,
  // so only the time stamp can cause the fifth read.
  struct timeval times[2] = {{1700000000, 0}, {1700000000, 0}};
  ASSERT_EQ(::utimes(native.constData(), times), 0);
  ReportFixtures::built(shoot.folder, shoot.names);
  EXPECT_EQ(fileReadCount() - before, 5);

  // A label changes no metadata stamp but shows at the next build all the same.
  ASSERT_TRUE(FileTags::writeTags(shoot.path(0), {QStringLiteral("红色")}));
  // Labels are read at each build and not with the cached metadata: the count stays at 5, yet the
  // picture now appears in the red group.
  const AssistantReportData labelled = ReportFixtures::built(shoot.folder, shoot.names);
  EXPECT_EQ(fileReadCount() - before, 5);
  EXPECT_EQ(labelled.lensRed.wide.entries, (QList<LensEntry>{{24, 1}}));

  // A removed file is not served from the cache.
  ASSERT_TRUE(QFile::remove(shoot.path(1)));
  // The removed file was the only 85 mm one, so the portrait group is empty, and the orientation
  // counts cover the two files left.
  const AssistantReportData removed = ReportFixtures::built(shoot.folder, shoot.names);
  EXPECT_EQ(removed.lensAll.portrait.entries, QList<LensEntry>{});
  EXPECT_EQ(removed.horizontalCount + removed.verticalCount, 2);
}

TEST(AssistantReportBuilder, ParallelBuildsShareTheCacheSafely) {
  ShootFolder shoot;
  QStringList many;
  for (int i = 0; i < 40; ++i) many << shoot.names;  // the same files, many times over
  clearCache();
  // The expected report comes from the short list. The cache is then cleared again, so that the
  // parallel builds start without any entries.
  const AssistantReportData expected = ReportFixtures::built(shoot.folder, shoot.names);
  clearCache();
  const qint64 before = fileReadCount();
  // Four builds asked at once: each shares its reads out to the read lane,
  // so readers of several builds meet in the cache.
  QList<std::optional<AssistantReportData>> results(4);
  for (int t = 0; t < 4; ++t)
    buildAsync(shoot.folder, many, nullptr, {}, [&results, t](const AssistantReportData& r) { results[t] = r; });
  ASSERT_TRUE(TestSupport::waitUntil(
      [&] { return std::all_of(results.begin(), results.end(), [](const auto& r) { return r.has_value(); }); },
      60000));
  for (const auto& r : results) {
    // 40 x 3 names = 120. Repeated names count each time, so every group is 40 times that of the
    // three files.
    EXPECT_EQ(r->validShutters, 120);
    EXPECT_EQ(r->lensAll.wide.entries, (QList<LensEntry>{{24, 40}}));
    EXPECT_EQ(r->lensAll.unknownByCamera.value(QStringLiteral("Canon Canon EOS R5")), 40);
    EXPECT_EQ(r->horizontalCount, 40);
  }
  // At least 3 and not exactly 3, since readers that miss the same file at the same moment may
  // each read it.
  EXPECT_GE(fileReadCount() - before, 3);
  const qint64 settled = fileReadCount();
  // After the race the cache must be complete and undamaged: the same report as before, without
  // one more read.
  EXPECT_EQ(ReportFixtures::built(shoot.folder, shoot.names), expected);
  EXPECT_EQ(fileReadCount(), settled);
}

TEST(AssistantReportBuilder, AsyncBuildReportsProgressOnTheGuiThread) {
  ShootFolder shoot;
  clearCache();
  QObject context;
  QList<int> progress;
  bool progressOnGui = true;
  std::optional<AssistantReportData> report;
  buildAsync(shoot.folder, shoot.names, &context,
             [&](int done, int total) {
               // Combined with its old value, so a single call on another thread keeps the flag
               // false to the end.
               progressOnGui = progressOnGui && QThread::currentThread() == qApp->thread();
               EXPECT_EQ(total, 3);
               progress << done;
             },
             [&](const AssistantReportData& r) {
               EXPECT_EQ(QThread::currentThread(), qApp->thread());
               report = r;
             });
  ASSERT_TRUE(TestSupport::waitUntil([&] { return report.has_value(); }));
  EXPECT_TRUE(progressOnGui);
  // Stops here if no progress came, because last() needs a list that is not empty. Progress may
  // skip values but must not go back, and it must end at the total.
  ASSERT_FALSE(progress.isEmpty());
  EXPECT_EQ(progress.last(), 3);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(report->estimatedShots, 5);

  std::optional<ShootDates> dates;
  shootDatesAsync(shoot.folder, shoot.names, &context, [&](const ShootDates& d) { dates = d; });
  ASSERT_TRUE(TestSupport::waitUntil([&] { return dates.has_value(); }));
  EXPECT_EQ(dates->end, local(2025, 3, 5, 15, 10));

  // A context gone before the answer: nothing is delivered.
  bool called = false;
  // Deleted before the event loop runs again, so no answer can have been delivered yet. The spin
  // afterwards gives the build time to finish and a stray callback time to show itself.
  auto* gone = new QObject;
  buildAsync(shoot.folder, shoot.names, gone, [&](int, int) { called = true; },
             [&](const AssistantReportData&) { called = true; });
  delete gone;
  TestSupport::spin(300);
  EXPECT_FALSE(called);
}

namespace {
// Every reader of the read lane held until the test ends.
struct HeldReadLane {
  static constexpr int kWorkers = 4;  // the lane never has more
  std::shared_ptr<QSemaphore> gate = std::make_shared<QSemaphore>();
  HeldReadLane() {
    // Each job takes one permit and so occupies one worker. The gate is captured as a shared copy,
    // so a job that is still running keeps it alive after this object is gone.
    for (int i = 0; i < kWorkers; ++i) Background::post(readLane(), [gate = gate] { gate->acquire(); });
  }
  // One permit per job; a job that had not started yet passes straight through.
  ~HeldReadLane() { gate->release(kWorkers); }
};
}  // namespace

TEST(AssistantReportBuilder, AsyncBuildEndsWhileTheHelperReadersAreBusyElsewhere) {
  ShootFolder shoot;
  QStringList names;
  for (int i = 0; i < 6; ++i) names << shoot.names;  // enough files to share out
  // Built before the lane is held. The cache is cleared afterwards, otherwise the build under test
  // would find every file there and need no readers.
  const AssistantReportData expected = ReportFixtures::built(shoot.folder, names);
  clearCache();
  HeldReadLane held;
  QObject context;
  QList<int> progress;
  std::optional<AssistantReportData> report;
  buildAsync(shoot.folder, names, &context, [&](int done, int) { progress << done; },
             [&](const AssistantReportData& r) { report = r; });
  // The gate is still closed while this waits, so the build has to finish without help from the
  // lane; a build waiting for its helpers would time out. All 6 x 3 = 18 files must still be
  // reported.
  ASSERT_TRUE(TestSupport::waitUntil([&] { return report.has_value(); }, 30000));
  EXPECT_EQ(*report, expected);
  ASSERT_FALSE(progress.isEmpty());
  EXPECT_EQ(progress.last(), 18);
}

// Quitting while a build reads: the pools' drain returns.
TEST(AssistantReportBuilderDeathTest, AQuitMidBuildDoesNotHang) {
  // The threadsafe style runs the test binary again for the child process instead of continuing
  // from a plain fork, which matters because this process already has worker threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child waits for the first progress call, so that shutdown begins after reading has
  // started. It exits with 3 if no progress comes and with 0 once shutdown has returned; the alarm
  // ends a hanging child by signal, which does not match the expected exit code. _Exit skips
  // destructors and exit handlers, so only the drain itself is tested.
  EXPECT_EXIT(
      {
        alarm(60);  // a drain that hangs ends the process, failing the test
        ShootFolder shoot;
        QStringList names;
        for (int i = 0; i < 400; ++i) names << shoot.names;
        clearCache();
        QObject context;
        bool progressed = false;
        buildAsync(shoot.folder, names, &context, [&](int, int) { progressed = true; }, {});
        if (!TestSupport::waitUntil([&] { return progressed; }, 60000)) std::_Exit(3);
        WorkerPools::shutdown();
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
}
