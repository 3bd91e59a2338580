// Sibling folders synced at once on a machine with as few cores as syncs.
// Smooth scaling hands its rows to Qt's shared pool and waits for them, and
// that pool has one thread per core: work of ours parked there while it waits
// for the index pictures would stall every sync and the GUI thread's own
// scaling. Each case runs in a child process started under a CPU affinity
// of 1 or 2 cores (as taskset would), so the shared pool is as small as there.
#include <gtest/gtest.h>
#include <sched.h>

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <vector>

#include "AccountFixture.h"
#include "AllowBlocking.h"
#include "EnvOverride.h"
#include "TestSupport.h"
#include "roll/session/RollSyncState.h"

using Outcome = RollSyncState::Outcome;

namespace {

const char* const kSiblingsVariable = "QEL_TEST_ROLL_SIBLINGS";
constexpr int kPictures = 4;

// Pictures large enough that their index images are scaled smoothly in rows.
bool makeLargePictures(const QString& folder, int seed) {
  if (!QDir().mkpath(folder)) return false;
  for (int i = 0; i < kPictures; ++i) {
    QImage image(2400, 1600, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((seed * 70 + i * 25) % 360, 180, 210));
    QPainter(&image).drawText(40, 80, QStringLiteral("%1-%2").arg(seed).arg(i));
    if (!image.save(folder + QStringLiteral("/IMG_%1.JPG").arg(i + 1, 4, 10, QLatin1Char('0')), "JPG", 70))
      return false;
  }
  return true;
}

}  // namespace

TEST(RollSyncCores, SiblingSyncsEndUnderOneAndTwoCores) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  if (qEnvironmentVariableIsSet(kSiblingsVariable)) GTEST_SKIP() << "the child's own run";
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &allowed)) cpus.push_back(c);
  for (const int cores : {1, 2}) {
    if (int(cpus.size()) < cores) continue;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int i = 0; i < cores; ++i) CPU_SET(cpus[size_t(i)], &set);
    for (const int siblings : {1, 2, 3}) {
      QProcess child;
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert(QString::fromLatin1(kSiblingsVariable), QString::number(siblings));
      child.setProcessEnvironment(env);
      child.setProcessChannelMode(QProcess::MergedChannels);
      child.setChildProcessModifier([set] { sched_setaffinity(0, sizeof(set), &set); });
      child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=RollSyncCoresChild.*")});
      ASSERT_TRUE(child.waitForStarted(20000));
      // A generous guard: the runs take seconds; a stalled one never ends.
      const bool ended = child.waitForFinished(240000);
      if (!ended) {
        child.kill();
        child.waitForFinished(20000);
      }
      const QString output = QString::fromUtf8(child.readAll());
      EXPECT_TRUE(ended) << siblings << " syncs on " << cores << " cores never ended";
      EXPECT_TRUE(ended && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 &&
                  output.contains(QStringLiteral("[  PASSED  ] 1 test")))
          << siblings << " syncs on " << cores << " cores:\n"
          << output.right(4000).toStdString();
    }
  }
}

// The child: `QEL_TEST_ROLL_SIBLINGS` sibling folders synced together into
// the roll of their parent, while the GUI thread scales a picture smoothly
// again and again (as a window repainting does).
TEST(RollSyncCoresChild, SiblingSyncsEndWithEveryPicture) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  const int siblings = qEnvironmentVariableIntValue(kSiblingsVariable);
  if (siblings <= 0) GTEST_SKIP() << "started by RollSyncCores";
  std::printf("cores %d, shared pool %d\n", QThread::idealThreadCount(), QThreadPool::globalInstance()->maxThreadCount());
  AccountFixture::reset();
  ASSERT_FALSE(AccountFixture::signIn(QStringLiteral("13955507788")).isEmpty());
  const QString root = AccountFixture::rollServer().rootUrl();
  EnvOverride rollUrl("QEL_ROLL_SERVICE_URL", root);
  EnvOverride storeUrl("QEL_OBJECT_STORE_URL", root);

  const QString shoot = TestSupport::makeTempDir(QStringLiteral("cores")) + QStringLiteral("/shoot");
  std::vector<std::unique_ptr<RollSyncState>> states;
  for (int i = 0; i < siblings; ++i) {
    const QString folder = shoot + QStringLiteral("/s%1").arg(i + 1);
    ASSERT_TRUE(makeLargePictures(folder, i));
    states.push_back(std::make_unique<RollSyncState>());
  }

  QImage big(2000, 2000, QImage::Format_RGB32);
  big.fill(Qt::darkCyan);
  QTimer repaint;
  int scaled = 0;
  QObject::connect(&repaint, &QTimer::timeout, [&] {
    scaled += !big.scaled(900, 700, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).isNull();
  });
  repaint.start(15);

  for (int i = 0; i < siblings; ++i) ASSERT_TRUE(states[size_t(i)]->start(shoot + QStringLiteral("/s%1").arg(i + 1)));
  const auto allEnded = [&] {
    for (const auto& s : states)
      if (s->isSyncing.get() || s->outcome.get() == Outcome::none) return false;
    return true;
  };
  ASSERT_TRUE(TestSupport::waitUntil(allEnded, 180000));
  repaint.stop();
  EXPECT_GT(scaled, 0);
  for (const auto& s : states) {
    EXPECT_EQ(s->outcome.get(), Outcome::completed) << s->statusMessage.get().toStdString();
    EXPECT_EQ(s->uploadedCount.get(), kPictures);
  }
  AccountFixture::reset();
}
