// The qel binary as a black box: start-up line, defaults, bundles on the command line.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>

#include "AllowBlocking.h"
#include "TestSupport.h"
#include "platform/UserDefaults.h"
#include "repertoire/KelvraBundleManager.h"

namespace {

// Runs the built qel binary in a throwaway home and checks what it prints and what it stores. A
// test makes a QelProcess on a temporary folder, may seed the defaults file first, and gives run()
// a predicate that tells when enough lines have come. run() stops the process before it returns,
// so settings written at quit can then be read through defaultsPath().
struct RunResult {
  QStringList lines;
  QList<qint64> at;  // ms after start, per line
};

class QelProcess {
 public:
  explicit QelProcess(const QString& root) : m_root(root) {
    for (const char* sub : {"home", "config", "data", "cache"}) QDir().mkpath(root + '/' + sub);
  }
  // Must stay under the folder run() exports as XDG_CONFIG_HOME, or the tests would seed and read
  // another file than the child's.
  QString defaultsPath() const { return m_root + "/config/QEL/defaults.plist"; }

  // Runs qel until `until` holds for the lines so far, or qel ends. A busy
  // machine makes the start as slow as it likes: the run waits for the lines
  // it checks, and `hangGuardMs` only keeps a qel that never gets there from
  // holding the test for ever.
  RunResult run(const QStringList& args, const std::function<bool(const QStringList&)>& until,
                int hangGuardMs = 180000) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", m_root + "/home");
    env.insert("XDG_CONFIG_HOME", m_root + "/config");
    env.insert("XDG_DATA_HOME", m_root + "/data");
    env.insert("XDG_CACHE_HOME", m_root + "/cache");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::SeparateChannels);
    RunResult r;
    QByteArray buffer;
    QElapsedTimer clock;
    clock.start();
    p.start(QEL_BINARY, args);
    EXPECT_TRUE(p.waitForStarted(hangGuardMs)) << p.errorString().toStdString();
    // Only whole lines are taken; a tail without its newline waits in `buffer` for the next read.
    // Cutting at the newline byte before decoding keeps a multi-byte character split between two
    // reads intact. The time is when the line was taken here, which may be later than when qel
    // wrote it.
    const auto take = [&] {
      buffer += p.readAllStandardOutput();
      int nl;
      while ((nl = int(buffer.indexOf('\n'))) >= 0) {
        r.lines << QString::fromUtf8(buffer.left(nl));
        r.at << clock.elapsed();
        buffer.remove(0, nl + 1);
      }
    };
    while (!until(r.lines)) {
      // An early end is no failure here: the caller's own checks find the lines that are missing.
      if (p.state() == QProcess::NotRunning) {
        take();  // what it wrote before it ended
        break;
      }
      if (clock.elapsed() > hangGuardMs) {
        ADD_FAILURE() << "qel did not get there in " << hangGuardMs << " ms";
        break;
      }
      // The short wait lets the loop look at the process state and the guard again even while qel
      // prints nothing.
      p.waitForReadyRead(100);
      take();
    }
    // Ended as a desktop ends it: the settings are written at quit, however
    // long a busy machine takes for that.
    p.terminate();
    if (!p.waitForFinished(hangGuardMs)) {
      ADD_FAILURE() << "qel did not quit in " << hangGuardMs << " ms";
      p.kill();
      p.waitForFinished(3000);
    }
    // Output written during the quit is not read, so the result stops at the last take().
    return r;
  }

 private:
  QString m_root;
};

bool hasLineStarting(const QStringList& lines, const QString& prefix) {
  return std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.startsWith(prefix); });
}

}  // namespace

TEST(Startup, WritesStartupLineAndLaunchDefaults) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  QelProcess qel(TestSupport::makeTempDir("qel"));
  const RunResult r = qel.run({}, [](const QStringList& l) { return hasLineStarting(l, "ℹ️ [LoginManager]"); });
  ASSERT_FALSE(r.lines.isEmpty());
  static const QRegularExpression line(R"(^\[APP-STARTUP\] 🚀 应用启动，登录状态检测中\.\.\. \[TIMESTAMP-\d{8}-\d{6}\]$)");
  EXPECT_TRUE(line.match(r.lines.first()).hasMatch()) << r.lines.first().toStdString();

  UserDefaults d(qel.defaultsPath());
  EXPECT_EQ(d.object("FlowView_IsAppLaunch"), QVariant(true));
  EXPECT_EQ(d.object("FeatureLog_flow-repertoire"), QVariant(false));
}

TEST(Startup, KeepsStoredSwitches) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  QelProcess qel(TestSupport::makeTempDir("qel"));
  {
    UserDefaults d(qel.defaultsPath());
    d.set("FeatureLog_flow-repertoire", true);
    d.set("FeatureLog_APP-STARTUP", false);
  }
  // The first test shows the start-up line comes before all others, so once the LoginManager line
  // is there, its absence means the stored switch silenced it.
  const RunResult r = qel.run({}, [](const QStringList& l) { return hasLineStarting(l, "ℹ️ [LoginManager]"); });
  EXPECT_FALSE(hasLineStarting(r.lines, "[APP-STARTUP]"));
  EXPECT_EQ(UserDefaults(qel.defaultsPath()).object("FeatureLog_flow-repertoire"), QVariant(true));
}

TEST(Startup, OpensCommandLineBundlesInOrderAfterHalfASecond) {
  const QString dir = TestSupport::makeTempDir("bundles");
  QelProcess qel(TestSupport::makeTempDir("qel"));
  ASSERT_TRUE(AllowBlocking::call([&] { return KelvraBundleManager::shared().createBundle(dir + "/first.kelvra"); }));
  ASSERT_TRUE(AllowBlocking::call([&] { return KelvraBundleManager::shared().createBundle(dir + "/second.kelvra"); }));
  ASSERT_TRUE(AllowBlocking::call([&] { return KelvraBundleManager::shared().createBundle(dir + "/upper.KELVRA"); }));
  const QStringList args = {dir + "/first.kelvra", dir + "/upper.KELVRA", dir + "/missing.kelvra",
                            dir + "/second.kelvra"};
  // Four paths go in but three lines are expected: upper.KELVRA gives neither an opening nor a
  // complaint. Waiting for the second opening also brings in the complaint about missing.kelvra,
  // which is printed before it.
  const RunResult r = qel.run(args, [](const QStringList& l) {
    return std::count_if(l.begin(), l.end(), [](const QString& s) { return s.startsWith("[BUNDLE-OPEN]"); }) == 2;
  });
  QStringList opened;
  qint64 firstAt = -1;
  for (int i = 0; i < r.lines.size(); ++i) {
    if (r.lines[i].startsWith("[BUNDLE-OPEN]") || r.lines[i].startsWith("QELApp -")) {
      opened << r.lines[i];
      if (firstAt < 0) firstAt = r.at[i];
    }
  }
  EXPECT_EQ(opened, (QStringList{"[BUNDLE-OPEN] 打开 .kelvra bundle: first.kelvra, 版本: 1.0",
                                 "QELApp - 无效的 .kelvra bundle: " + dir + "/missing.kelvra",
                                 "[BUNDLE-OPEN] 打开 .kelvra bundle: second.kelvra, 版本: 1.0"}));
  // The clock starts before the process does, so a slow launch or a late read can only raise this
  // value; 450 leaves 50 ms of slack under the half second.
  EXPECT_GE(firstAt, 450);
}
