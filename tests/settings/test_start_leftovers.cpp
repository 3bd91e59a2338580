// The qel binary at launch: what a killed write left in the settings and data
// folders goes, unless its writer still runs and wrote to it lately.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include "Leftovers.h"
#include "TestSupport.h"

namespace {

// The id of a process that has ended and been reaped: it names none now.
qint64 goneProcess() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  if (child < 0 || ::waitpid(child, nullptr, 0) != child) return -1;
  return child;
}

// Runs qel in `root`'s private folders until `until` holds for its output (or
// the budget, a guard, runs out), then ends it as a desktop does.
QStringList runQel(const QString& root, const std::function<bool(const QStringList&)>& until) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", root + "/home");
  env.insert("XDG_CONFIG_HOME", root + "/config");
  env.insert("XDG_DATA_HOME", root + "/data");
  env.insert("XDG_CACHE_HOME", root + "/cache");
  env.insert("QT_QPA_PLATFORM", "offscreen");
  p.setProcessEnvironment(env);
  p.start(QEL_BINARY, {});
  EXPECT_TRUE(p.waitForStarted(5000));
  QStringList lines;
  QByteArray buffer;
  QElapsedTimer clock;
  clock.start();
  while (!until(lines) && clock.elapsed() < 60000 && p.state() == QProcess::Running) {
    p.waitForReadyRead(50);
    buffer += p.readAllStandardOutput();
    for (int nl; (nl = int(buffer.indexOf('\n'))) >= 0; buffer.remove(0, nl + 1))
      lines << QString::fromUtf8(buffer.left(nl));
  }
  p.terminate();
  if (!p.waitForFinished(10000)) {
    p.kill();
    p.waitForFinished(3000);
  }
  return lines;
}

}  // namespace

TEST(StartLeftovers, AKilledWritesTemporariesGoAtLaunchAndALiveWritersStay) {
  const QString root = TestSupport::makeTempDir("launch");
  const QString config = root + "/config/QEL";
  const QString data = root + "/data/QEL";
  for (const QString& dir : {config, data, root + "/home", root + "/cache"}) ASSERT_TRUE(QDir().mkpath(dir));
  const qint64 gone = goneProcess();
  ASSERT_GT(gone, 0);
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  auto temporary = [](const QString& folder, const char* file, qint64 pid) {
    return QStringLiteral("%1/.%2.qeltmp-%3-k3j2h1").arg(folder, QLatin1String(file)).arg(pid);
  };
  // Just written by a writer that was killed: it goes at once.
  const QStringList stale = {temporary(config, "defaults.plist", gone), temporary(data, "account-tokens.json", gone)};
  // This test is alive and wrote them now: they stay.
  const QStringList kept = {temporary(config, "defaults.plist", ::getpid()),
                            temporary(data, "account-tokens.json", ::getpid())};
  for (const QString& path : stale + kept) ASSERT_TRUE(TestSupport::plantFile(path, now));

  const QStringList lines = runQel(root, [&](const QStringList& out) {
    return std::all_of(stale.begin(), stale.end(), [&](const QString& path) {
      return out.contains(QStringLiteral("🧹 删除中断留下的临时文件: ") + path);
    });
  });
  for (const QString& path : stale) {
    EXPECT_TRUE(lines.contains(QStringLiteral("🧹 删除中断留下的临时文件: ") + path)) << lines.join('\n').toStdString();
    EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
  }
  for (const QString& path : kept) EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
}
