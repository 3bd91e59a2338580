// Quitting while a board run or a watermark reading is half done: the pools'
// drain returns whatever order the lanes go in, and what is on disk
// afterwards is whole (no temporaries, no cut-off JPEG, no strips left).
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QThread>
#include <cstdio>

#include "IndexToolsFixtures.h"
#include "TestSupport.h"
#include "analysis/vision/BoardComposer.h"
#include "analysis/vision/BoardIndexService.h"
#include "analysis/vision/WatermarkAppIDReader.h"
#include "platform/WorkerPools.h"

using namespace IndexToolsFixtures;

namespace {
// Copies of one large picture: every cell and strip takes a real decode, so
// the quit comes while most files are still queued.
QStringList quitTestPictures(const QString& folder, int count) {
  QDir().mkpath(folder);
  const QString first = writeJpeg(folder, QStringLiteral("IMG_0000.jpg"), {1600, 1200});
  QStringList names{QFileInfo(first).fileName()};
  for (int i = 1; i < count; ++i) {
    names << QString::asprintf("IMG_%04d.jpg", i);
    QFile::copy(first, QDir(folder).filePath(names.last()));
  }
  return names;
}

// Files that are not whole: hidden temporaries, JPEGs that do not decode.
QStringList notWhole(const QString& folder) {
  QStringList bad;
  for (const QFileInfo& f : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden)) {
    if (f.fileName().startsWith(QLatin1Char('.')))
      bad << f.fileName();
    else if (f.suffix() == QLatin1String("jpg") && QImageReader(f.filePath()).read().isNull())
      bad << f.fileName();
  }
  return bad;
}

using QuitStart = std::function<void(const QString& folder, const QStringList& names, std::function<void()> progressed)>;

// In the death test's own process: start, wait for the first file done,
// quit. Exit 0 only when the drain returned and nothing half written is left.
[[noreturn]] void quitMidRun(const QuitStart& start, int files) {
  alarm(60);  // a drain that hangs ends the process, failing the test
  const QString root = TestSupport::makeTempDir(QStringLiteral("quit"));
  const QString temp = root + QStringLiteral("/tmp");
  QDir().mkpath(temp);
  qputenv("TMPDIR", QFile::encodeName(temp));  // where a reading puts its strips
  const QString folder = root + QStringLiteral("/shoot");
  const QStringList names = quitTestPictures(folder, files);
  bool progressed = false;
  start(folder, names, [&progressed] { progressed = true; });
  if (!TestSupport::waitUntil([&] { return progressed; }, 60000)) std::_Exit(3);
  WorkerPools::shutdown();
  QStringList bad = notWhole(root + QStringLiteral("/_index"));
  bad << QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
  for (const QString& name : bad) std::fprintf(stderr, "left behind: %s\n", qPrintable(name));
  std::_Exit(bad.isEmpty() ? 0 : 1);
}
}  // namespace

TEST(QuitMidRunDeathTest, TheDrainReturnsAndLeavesNothingHalfWritten) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* what;
    int files;
    QuitStart start;
  };
  const std::vector<Case> cases = {
      {"a board run", 240,
       [](const QString& folder, const QStringList& names, std::function<void()> progressed) {
         // A board filled first makes the cell lane before the runs' lane,
         // so the drain reaches the cells first: a run waiting for them
         // would wait for cells already thrown away.
         bool warmed = false;
         BoardComposer::fillBoard({QDir(folder).filePath(names[0])}, 1, 1, {}, {},
                                  [&warmed](std::shared_ptr<BoardComposer::BoardCanvas>) { warmed = true; });
         if (!TestSupport::waitUntil([&] { return warmed; })) std::_Exit(4);
         static BoardIndexService service;
         service.generateAsync(folder, names, [progressed](int, int) { progressed(); }, [](const QStringList&, const QString&) {});
       }},
      {"a watermark reading", 120,
       [](const QString& folder, const QStringList& names, std::function<void()> progressed) {
         WatermarkAppIDReaderService::shared().setTextRecognizer([](const QImage&) {
           QThread::msleep(10);
           return QStringList{QStringLiteral("ID: abc12345")};
         });
         WatermarkAppIDReaderService::shared().readWatermarks(
             std::make_shared<WatermarkAppIDReaderTask>(), [](const QStringList&) {}, QStringLiteral("XHS"), folder,
             names, [progressed](int, int) { progressed(); });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(quitMidRun(c.start, c.files), testing::ExitedWithCode(0), "");
  }
}
