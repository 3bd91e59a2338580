// Quitting while background work runs: the pools are drained before the
// application object goes, so no decode outlives it and a worker waiting for
// the main thread still finishes. Each run starts this program again as a
// child that starts the work and lets main() return.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QThread>
#include <QThreadPool>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "TestSupport.h"
#include "flow/dirmap/FlowMapState.h"
#include "platform/WorkerPools.h"
#include "services/images/PreviewDecoder.h"
#include "services/images/ThumbnailService.h"

namespace {

const char* const kFixtureVariable = "QEL_QUIT_FIXTURE";

void say(const char* line) {
  std::fputs(line, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Runs after main() has returned and the application object is gone.
void checkNothingDecodes() {
  if (PreviewDecoder::decodesRunning() == 0) return;
  std::fputs("a preview decode outlived the application\n", stderr);
  std::fflush(stderr);
  ::_exit(3);
}

// A 20 MP picture (slow to decode whole, as PNG has no scaled decoding) and a
// folder tree for the map to scan.
QString makeFixture() {
  const QString dir = TestSupport::makeTempDir("quit");
  QImage image(5000, 4000, QImage::Format_RGB32);
  QPainter painter(&image);
  painter.fillRect(image.rect(), Qt::darkGreen);
  for (int y = 0; y < image.height(); y += 40) painter.fillRect(0, y, image.width(), 13, QColor(y % 256, 90, 160));
  painter.end();
  if (!image.save(dir + "/big.png", "PNG")) return {};
  for (int i = 0; i < 400; ++i) QDir().mkpath(dir + QStringLiteral("/tree/%1/%2").arg(i / 20).arg(i % 20));
  return dir;
}

}  // namespace

// The child: never run on its own (disabled), only by the test below.
TEST(QuitChild, DISABLED_StartsWorkAndReturns) {
  const QString fixture = qEnvironmentVariable(kFixtureVariable);
  ASSERT_FALSE(fixture.isEmpty());
  std::atexit(checkNothingDecodes);
  const QString picture = fixture + "/big.png";

  for (int i = 0; i < 24; ++i)
    PreviewDecoder::load({fixture, "big.png", std::nullopt, QString(), nullptr}, 1200 + i, [](const auto&) {});
  ThumbnailService::Request thumbnail;
  thumbnail.path = picture;
  thumbnail.force = true;
  ThumbnailService::shared().request(thumbnail, [](const ThumbnailService::Result&) {});
  // Left for the process to end with, held where a leak check sees it.
  static FlowMapState* map = new FlowMapState(fixture + "/tree");
  map->generate();

  // A job of a registered pool that needs the main thread while the
  // application quits.
  static QThreadPool* pool = [] {
    auto* p = new QThreadPool;
    WorkerPools::adopt(p, WorkerPools::Queued::finish);
    return p;
  }();
  pool->start([] {
    for (int i = 0; i < 1000 && !WorkerPools::isShuttingDown(); ++i) QThread::msleep(5);
    QMetaObject::invokeMethod(
        qApp, [] { say("main-thread block ran"); }, Qt::BlockingQueuedConnection);
  });

  ASSERT_TRUE(TestSupport::waitUntil([] { return PreviewDecoder::decodesRunning() > 0; }));
  say("work started");
}

TEST(Quit, WorkStillRunningEndsCleanlyWhenTheApplicationGoes) {
  const QString fixture = makeFixture();
  ASSERT_FALSE(fixture.isEmpty());
  const QString program = QCoreApplication::applicationFilePath();
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kFixtureVariable, fixture);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    child.setProcessEnvironment(env);
    child.start(program, {"--gtest_also_run_disabled_tests", "--gtest_filter=QuitChild.DISABLED_StartsWorkAndReturns"});
    ASSERT_TRUE(child.waitForStarted(5000));
    ASSERT_TRUE(child.waitForFinished(60000)) << "the child hung at quit";
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    const QString err = QString::fromUtf8(child.readAllStandardError());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << err.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString() << err.toStdString();
    EXPECT_TRUE(out.contains("work started")) << out.toStdString();
    EXPECT_TRUE(out.contains("main-thread block ran")) << out.toStdString();
    // The work still running logs beside gtest's own lines, even inside one of
    // them: the verdict is read without counting on a whole line.
    EXPECT_TRUE(out.contains("[  PASSED  ]")) << out.toStdString();
    EXPECT_FALSE(out.contains("[  FAILED  ]")) << out.toStdString();
  }
}
