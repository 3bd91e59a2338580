// Work of ours never waits inside Qt's shared pool. Qt splits a smooth
// QImage::scaled (and large raster fills) onto that pool and waits for the
// pieces, so work of ours queued or blocking there can starve Qt, and Qt can
// starve it. Every run names its own lane: the long jobs end on one core
// beside a smooth scale, and the operations that used to fall back to the
// shared pool answer while that pool is entirely taken.
#include <gtest/gtest.h>
#include <sched.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSemaphore>
#include <QThreadPool>
#include <atomic>
#include <thread>

#include "TestThread.h"
#include "ReportFixtures.h"
#include "TestSupport.h"
#include "analysis/vision/NameWork.h"
#include "analysis/vision/VisionIndexService.h"
#include "analysis/vision/VisionSummaryService.h"
#include "cards/CardImportService.h"
#include "flow/FlowFolderLoader.h"
#include "platform/Background.h"
#include "repertoire/RepertoireDisk.h"
#include "report/AssistantReportData.h"
#include "services/files/FileSystemService.h"
#include "services/files/RollDate.h"
#include "services/navigation/FolderLoad.h"
#include "state/QELModeState.h"
#include "services/images/PreviewDecoder.h"
#include "tools/FolderDrop.h"
#include "tools/MergeFolders.h"

QEL_TESTS_DRIVE_THE_ENGINE_OFF_THE_GUI_THREAD;

namespace {

// The guard of every wait: far beyond what a job needs, only there so a
// starved job fails instead of hanging the run.
constexpr int kBudgetMs = 240000;

std::vector<pid_t> threadsOfThisProcess() {
  std::vector<pid_t> ids;
  for (const QString& name : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
    ids.push_back(pid_t(name.toInt()));
  return ids;
}

// Every thread of the process, and every thread they start, on one core
// while it lives; the process's own set again afterwards.
class OneCore {
 public:
  OneCore() {
    CPU_ZERO(&m_before);
    sched_getaffinity(0, sizeof m_before, &m_before);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &m_before)) {
        CPU_SET(cpu, &one);
        break;
      }
    for (pid_t id : threadsOfThisProcess()) sched_setaffinity(id, sizeof one, &one);
  }
  ~OneCore() {
    for (pid_t id : threadsOfThisProcess()) sched_setaffinity(id, sizeof m_before, &m_before);
  }
  static int allowedCpus() {
    cpu_set_t now;
    CPU_ZERO(&now);
    sched_getaffinity(0, sizeof now, &now);
    return CPU_COUNT(&now);
  }

 private:
  cpu_set_t m_before;
};

// A thread that smoothly scales a large picture again and again: each scale
// splits onto Qt's shared pool and waits for its pieces.
class SmoothScaleInFlight {
 public:
  SmoothScaleInFlight()
      : m_thread([this] {
          QImage big(6000, 4000, QImage::Format_ARGB32_Premultiplied);
          big.fill(QColor(120, 80, 40));
          while (!m_stop) {
            const QImage small = big.scaled(1500, 1000, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            if (!small.isNull()) ++m_scaled;
          }
        }) {}
  ~SmoothScaleInFlight() {
    m_stop = true;
    m_thread.join();
  }
  int scaled() const { return m_scaled; }

 private:
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_scaled{0};
  std::thread m_thread;
};

// Every thread of Qt's shared pool taken by a task that waits until released.
class SharedPoolTaken {
 public:
  SharedPoolTaken() : m_threads(QThreadPool::globalInstance()->maxThreadCount()) {
    for (int i = 0; i < m_threads; ++i)
      QThreadPool::globalInstance()->start([this] {
        m_started.release();
        m_release.acquire();
      });
    m_started.acquire(m_threads);
  }
  ~SharedPoolTaken() {
    m_release.release(m_threads);
    QThreadPool::globalInstance()->waitForDone();
  }

 private:
  int m_threads;
  QSemaphore m_started;
  QSemaphore m_release;
};

void writeJpeg(const QString& path, int seed) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QImage image(320, 240, QImage::Format_RGB32);
  image.fill(QColor(seed * 7 % 256, seed * 13 % 256, seed * 29 % 256));
  ASSERT_TRUE(image.save(path, "JPEG"));
}

QStringList jpegNames(int count) {
  QStringList names;
  for (int i = 0; i < count; ++i) names << QStringLiteral("IMG_%1.JPG").arg(i + 1, 4, 10, QLatin1Char('0'));
  return names;
}

}  // namespace

TEST(OneCore, LongJobsEndBesideASmoothScale) {
  const TestThread::KnownGuiThreadBlock known(
      "VisionIndexService reads the free memory as a run starts and lets its pool go on the GUI thread");
  const QString root = TestSupport::makeTempDir(QStringLiteral("onecore"));
  const QStringList names = jpegNames(40);
  const QString shoot = root + QStringLiteral("/shoot");
  for (int i = 0; i < names.size(); ++i) {
    ReportFixtures::Exif exif;
    exif.dateTimeOriginal = QStringLiteral("2025:03:05 14:%1:00").arg(i % 60, 2, 10, QLatin1Char('0'));
    QDir().mkpath(shoot);
    ASSERT_TRUE(ReportFixtures::writeJpeg(shoot + QLatin1Char('/') + names[i], exif));
  }
  const QString tree = root + QStringLiteral("/tree");
  for (int i = 0; i < names.size(); ++i)
    writeJpeg(tree + QStringLiteral("/%1/").arg(i % 4) + names[i], i);
  const QString card = root + QStringLiteral("/card");
  for (int i = 0; i < 12; ++i) writeJpeg(card + QStringLiteral("/DCIM/100CANON/") + names[i], i);
  const QString visionFolder = root + QStringLiteral("/vision");
  writeJpeg(visionFolder + QStringLiteral("/a.jpg"), 1);
  writeJpeg(visionFolder + QStringLiteral("/b.jpg"), 2);

  const OneCore oneCore;
  ASSERT_EQ(OneCore::allowedCpus(), 1);
  const SmoothScaleInFlight scaling;
  ASSERT_TRUE(TestSupport::waitUntil([&] { return scaling.scaled() > 0; }, kBudgetMs));
  QObject context;

  // The report.
  std::optional<AssistantReportData> report;
  AssistantReport::buildAsync(shoot, names, &context, {}, [&](const AssistantReportData& r) { report = r; });
  ASSERT_TRUE(TestSupport::waitUntil([&] { return report.has_value(); }, kBudgetMs)) << "the report";

  // The vision index.
  std::optional<VisionIndexService::Outcome> index;
  const auto run = VisionIndexService::shared().generateIndex(
      {QStringLiteral("a.jpg"), QStringLiteral("b.jpg")}, visionFolder,
      [&](const VisionIndexService::Outcome& o) { index = o; }, {});
  ASSERT_TRUE(TestSupport::waitUntil([&] { return index.has_value(); }, kBudgetMs)) << "the vision index";

  // The flow's folder load, header reads side by side on their own lane.
  std::optional<FlowFolderLoader::Result> flow;
  const Background::Delivery deliver(&context);
  Background::post(FlowFolderLoader::loadWorker(), [deliver, &flow, folder = tree + QStringLiteral("/0")] {
    FlowFolderLoader::load(folder, {}, [deliver, &flow](std::optional<FlowFolderLoader::Result> r) {
      deliver([&flow, r] { flow = r; });
    });
  });
  ASSERT_TRUE(TestSupport::waitUntil([&] { return flow.has_value(); }, kBudgetMs)) << "the flow's header reads";
  EXPECT_TRUE(flow->ok);
  EXPECT_EQ(flow->imageItems.size(), 10);

  // The merge.
  std::optional<MergeFolders::Result> merged;
  MergeFolders::runAsync(tree, root + QStringLiteral("/merged"), MergeFolders::defaultNamingFormat(), &context, {},
                         [&](const MergeFolders::Result& r) { merged = r; });
  ASSERT_TRUE(TestSupport::waitUntil([&] { return merged.has_value(); }, kBudgetMs)) << "the merge";
  EXPECT_EQ(merged->copied, int(names.size()));

  // The card import: the scan, then the copies.
  CardImportService service;
  const QString work = root + QStringLiteral("/work");
  std::optional<CardImportService::NewFileInfo> scanned;
  service.scanNewFilesAsync(card, work, &context, [&](const CardImportService::NewFileInfo& info) { scanned = info; });
  ASSERT_TRUE(TestSupport::waitUntil([&] { return scanned.has_value(); }, kBudgetMs)) << "the card scan";
  ASSERT_EQ(scanned->jpgFiles.size(), 12);
  std::optional<bool> imported;
  service.importFiles(work, 1, CardImportService::RollChoice::newRoll, scanned->jpgFiles, {}, {}, {}, {},
                      [&](bool ok, const QString&) { imported = ok; });
  ASSERT_TRUE(TestSupport::waitUntil([&] { return imported.has_value(); }, kBudgetMs)) << "the card import";
  EXPECT_TRUE(*imported);
}

// The operations that once fell back to Qt's shared pool: each answers from
// a lane of its own while every thread of that pool is taken.
TEST(OneCore, OperationsAnswerWhileQtsSharedPoolIsTaken) {
  const QString root = TestSupport::makeTempDir(QStringLiteral("taken"));
  writeJpeg(root + QStringLiteral("/sub/IMG_0001.JPG"), 3);
  const QString picture = root + QStringLiteral("/sub/IMG_0001.JPG");
  const SharedPoolTaken taken;
  QObject context;
  QELModeState browsed;

  struct Case {
    const char* what;
    std::function<void(std::function<void()> answered)> start;
  };
  const std::vector<Case> cases = {
      {"a folder check", [&](auto answered) { RepertoireDisk::isFolder(root, &context, [=](bool) { answered(); }); }},
      {"a subfolder listing",
       [&](auto answered) { FileSystemService().listSubfoldersAsync(root, &context, [=](const QStringList&) { answered(); }); }},
      {"a folder load",
       [&](auto answered) {
         browsed.originalFolderPath = root + QStringLiteral("/sub");
         FolderLoad::Request request;
         request.logName = QStringLiteral("OneCore");
         request.done = [=](const FolderLoad::Report&) { answered(); };
         FolderLoad::of(browsed).load(std::move(request));
       }},
      {"a roll date", [&](auto answered) { RollDate::ofAsync(picture, &context, [=](const QString&) { answered(); }); }},
      {"a merge analysis",
       [&](auto answered) { MergeFolders::analyzeAsync(root, &context, [=](const MergeFolders::Analysis&) { answered(); }); }},
      {"a dropped folder", [&](auto answered) { FolderDrop::whenFolder(root, &context, [=](const QString&) { answered(); }); }},
      {"a vision summary",
       [&](auto answered) {
         VisionSummaryService::shared().findLatestSummaryAsync(root, &context,
                                                               [=](std::optional<VisionSummaryFileData>) { answered(); });
       }},
      {"a grouping clean-up",
       [&](auto answered) {
         EDIT1_NAMEWORK::cleanGroupPrefixesAsync(
             root + QStringLiteral("/sub"), std::nullopt, [=](const EDIT1_NAMEWORK::RenameOutcome&) { answered(); },
             &context);
       }},
      {"a card scan",
       [&](auto answered) {
         CardImportService::shared().scanNewFilesAsync(root, root + QStringLiteral("/work"), &context,
                                                       [=](const CardImportService::NewFileInfo&) { answered(); });
       }},
      {"a display scale",
       [&](auto answered) {
         PreviewDecoder::scaleForDisplay(&context, QImage(64, 64, QImage::Format_RGB32), QSize(32, 32),
                                             [=](const QImage&) { answered(); });
       }},
  };
  for (const Case& c : cases) {
    auto answered = std::make_shared<bool>(false);
    c.start([answered] { *answered = true; });
    EXPECT_TRUE(TestSupport::waitUntil([&] { return *answered; }, 20000)) << c.what;
  }
}

// A call that names no lane does not compile; a null one at run time stops
// the process instead of falling back to Qt's pool.
template <typename Pool>
constexpr bool runs = requires(Pool pool) { Background::run(pool, nullptr, [] { return 1; }, [](int) {}); };
template <typename Pool>
constexpr bool posts = requires(Pool pool) { Background::post(pool, [] {}); };
template <typename Pool>
constexpr bool runsJobs = requires(Pool pool) {
  Background::runJob(pool, nullptr, CancelToken(), {}, [](const Background::Job&) { return 1; }, [](int) {});
};
static_assert(runs<QThreadPool*> && posts<QThreadPool*> && runsJobs<QThreadPool*>);
static_assert(!runs<std::nullptr_t> && !posts<std::nullptr_t> && !runsJobs<std::nullptr_t>);

TEST(OneCoreDeathTest, ANullPoolAtRunTimeStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  QThreadPool* none = nullptr;
  EXPECT_DEATH(Background::post(none, [] {}), "without a pool");
}
