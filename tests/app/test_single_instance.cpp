// A second start of the qel binary while one runs for the same stores: it
// hands its bundle to the running one and ends, and a socket left by a killed
// run never blocks the next start.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "AllowBlocking.h"
#include "TestSupport.h"
#include "platform/FileLock.h"
#include "repertoire/KelvraBundleManager.h"

namespace {

// One qel started on the stores under `root`, its output gathered as it comes.
class RunningQel {
 public:
  RunningQel(const QString& root, const QStringList& args, const QString& workingFolder = QString(),
             const QList<QPair<QString, QString>>& extraEnv = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : extraEnv) env.insert(name, value);
    for (const char* sub : {"home", "config", "data", "cache", "runtime"}) QDir().mkpath(root + '/' + sub);
    QFile::setPermissions(root + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert("HOME", root + "/home");
    env.insert("XDG_CONFIG_HOME", root + "/config");
    env.insert("XDG_DATA_HOME", root + "/data");
    env.insert("XDG_CACHE_HOME", root + "/cache");
    env.insert("XDG_RUNTIME_DIR", root + "/runtime");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    if (!workingFolder.isEmpty()) m_process.setWorkingDirectory(workingFolder);
    m_process.start(QEL_BINARY, args);
  }
  ~RunningQel() {
    if (m_process.state() == QProcess::NotRunning) return;
    m_process.terminate();
    if (!m_process.waitForFinished(60000)) m_process.kill();
    m_process.waitForFinished(5000);
  }
  // Waits (a busy machine makes a start as slow as it likes) for a line
  // starting with `prefix`; false when qel ended first or never got there.
  bool sawLine(const QString& prefix, int hangGuardMs = 180000) { return firstOf({prefix}, hangGuardMs) == prefix; }
  // The first of `prefixes` a line started with (the earliest line); empty
  // when qel ended first or never got there.
  QString firstOf(const QStringList& prefixes, int hangGuardMs = 180000) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
      m_output += m_process.readAll();
      for (const QByteArray& line : m_output.split('\n'))
        for (const QString& prefix : prefixes)
          if (QString::fromUtf8(line).startsWith(prefix)) return prefix;
      if (m_process.state() == QProcess::NotRunning || clock.elapsed() > hangGuardMs) return {};
      m_process.waitForReadyRead(100);
    }
  }
  qsizetype linesStartingWith(const QString& prefix) {
    m_output += m_process.readAll();
    qsizetype n = 0;
    for (const QByteArray& line : m_output.split('\n')) n += QString::fromUtf8(line).startsWith(prefix) ? 1 : 0;
    return n;
  }
  bool running() const { return m_process.state() == QProcess::Running; }
  void signal(int number) { ::kill(pid_t(m_process.processId()), number); }
  bool endedWith(int code, int hangGuardMs = 180000) {
    const bool ended = m_process.waitForFinished(hangGuardMs);
    m_output += m_process.readAll();
    return ended && m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == code;
  }
  // Asks it to quit as the system would (SIGTERM); true when it ended on its own, cleanly.
  bool quit(int hangGuardMs = 180000) {
    m_process.terminate();
    return endedWith(0, hangGuardMs);
  }
  void killHard() {
    ::kill(pid_t(m_process.processId()), SIGKILL);
    m_process.waitForFinished(60000);
  }
  std::string output() const { return m_output.toStdString(); }

 private:
  QProcess m_process;
  QByteArray m_output;
};

}  // namespace

TEST(SingleInstance, ASecondStartHandsItsBundleToTheRunningOneAndEnds) {
  const QString root = TestSupport::makeTempDir("qel");
  const QString bundles = TestSupport::makeTempDir("bundles");
  ASSERT_TRUE(AllowBlocking::call([&] { return KelvraBundleManager::shared().createBundle(bundles + "/second.kelvra"); }));

  RunningQel first(root, {});
  ASSERT_TRUE(first.sawLine("ℹ️ [LoginManager]")) << first.output();
  // Given by a relative path, where the second start runs.
  RunningQel second(root, {"second.kelvra"}, bundles);
  EXPECT_TRUE(second.endedWith(0, 60000)) << second.output();
  EXPECT_FALSE(QString::fromStdString(second.output()).contains("[APP-STARTUP]")) << second.output();
  EXPECT_TRUE(first.sawLine("QELApp - 再次启动：显示正在运行的窗口")) << first.output();
  EXPECT_TRUE(first.sawLine("[BUNDLE-OPEN] 打开 .kelvra bundle: second.kelvra")) << first.output();

  // Other stores (another user's settings) are another copy's business.
  RunningQel elsewhere(TestSupport::makeTempDir("qel"), {});
  EXPECT_TRUE(elsewhere.sawLine("[APP-STARTUP]")) << elsewhere.output();
}

TEST(SingleInstance, ASocketLeftByAKilledRunDoesNotBlockTheNextStart) {
  const QString root = TestSupport::makeTempDir("qel");
  {
    RunningQel killed(root, {});
    ASSERT_TRUE(killed.sawLine("ℹ️ [LoginManager]")) << killed.output();
    killed.killHard();
  }
  ASSERT_FALSE(QDir(root + "/runtime").entryList({"qel-*.sock"}, QDir::System).isEmpty());  // left behind
  RunningQel next(root, {});
  EXPECT_TRUE(next.sawLine("[APP-STARTUP]")) << next.output();
  EXPECT_TRUE(next.sawLine("ℹ️ [LoginManager]")) << next.output();
}

// The quit removes the socket and its lock after the windows are gone: under
// the GUI thread's rule held below our primitives (the test builds' library
// preloaded) that is the quit's own wait, not a refusal.
TEST(SingleInstance, AQuitUnderTheGuiThreadRuleRemovesItsSocketAndLock) {
  const QString root = TestSupport::makeTempDir("qel");
  // Under AddressSanitizer its runtime would have to come first in the list.
  const QString asan = qEnvironmentVariable("ASAN_OPTIONS");
  RunningQel app(root, {}, QString(),
                 {{"LD_PRELOAD", QEL_STRICT_LIBRARY},
                  {"QEL_STRICT_THREADS", "1"},
                  {"ASAN_OPTIONS", (asan.isEmpty() ? asan : asan + ":") + "verify_asan_link_order=0"}});
  ASSERT_TRUE(app.sawLine("ℹ️ [LoginManager]")) << app.output();
  EXPECT_TRUE(app.quit()) << app.output();
  EXPECT_FALSE(QString::fromStdString(app.output()).contains("Blocking:")) << app.output();
  EXPECT_EQ(QDir(root + "/runtime").entryList({"qel-*", ".qel-*.lock"}, QDir::System | QDir::Hidden | QDir::Files),
            QStringList());
}

// A quit that lingers (its last settings write waits for their lock, held
// here) keeps its stores: a start meanwhile says it waits, never that QEL
// does not answer, and starts once the first copy has ended.
TEST(SingleInstance, AStartDuringALingeringQuitWaitsForItAndThenStarts) {
  const QString root = TestSupport::makeTempDir("qel");
  const QString settings = root + "/config/QEL/defaults.plist";
  ASSERT_TRUE(QDir().mkpath(QFileInfo(settings).path()));
  // A first start writes its settings at once: that write waits from here on.
  struct Held {
    FileLock lock;
    void release() { AllowBlocking::call([&] { lock.release(); }); }
    ~Held() { release(); }
  } held{AllowBlocking::call([&] { return FileLock(settings); })};
  ASSERT_TRUE(held.lock.held());
  RunningQel first(root, {});
  ASSERT_TRUE(first.sawLine("ℹ️ [LoginManager]")) << first.output();
  first.signal(SIGTERM);
  ASSERT_TRUE(first.sawLine("SingleInstance - 窗口已关闭，正在完成退出")) << first.output();

  ASSERT_TRUE(first.running()) << "the quit did not linger: " << first.output();
  RunningQel second(root, {});
  EXPECT_EQ(second.firstOf({"SingleInstance - QEL 正在退出，完成后将自动启动", "SingleInstance - QEL 已在运行",
                            "[APP-STARTUP]"}),
            "SingleInstance - QEL 正在退出，完成后将自动启动")
      << second.output();
  EXPECT_TRUE(first.running()) << first.output();

  held.release();
  EXPECT_TRUE(first.endedWith(0)) << first.output();
  EXPECT_TRUE(second.sawLine("ℹ️ [LoginManager]")) << second.output();
  EXPECT_EQ(second.linesStartingWith("[APP-STARTUP]"), 1) << second.output();
  EXPECT_FALSE(QString::fromStdString(second.output()).contains("没有应答")) << second.output();
  // Its window stayed: the wait's own loop did not end the one that followed.
  EXPECT_TRUE(second.quit()) << second.output();
  EXPECT_TRUE(second.sawLine("QEL - 收到结束信号，正在退出")) << second.output();
}

// A running copy stopped while a start waited for it, and resumed after that
// start was told it failed, never opens what that start was given; a later
// start's hand-over still goes through.
TEST(SingleInstance, ACopyResumedLateDropsWhatAStartThatGaveUpHandedIt) {
  const QString root = TestSupport::makeTempDir("qel");
  const QString bundles = TestSupport::makeTempDir("bundles");
  for (const char* name : {"late.kelvra", "next.kelvra"})
    ASSERT_TRUE(AllowBlocking::call([&] { return KelvraBundleManager::shared().createBundle(bundles + "/" + name); }));

  RunningQel first(root, {});
  ASSERT_TRUE(first.sawLine("ℹ️ [LoginManager]")) << first.output();
  first.signal(SIGSTOP);
  {
    RunningQel refused(root, {"late.kelvra"}, bundles);
    const bool told = refused.sawLine("SingleInstance - QEL 已在运行，但没有应答");
    first.signal(SIGCONT);
    ASSERT_TRUE(told) << refused.output();
  }
  RunningQel next(root, {"next.kelvra"}, bundles);
  EXPECT_TRUE(next.endedWith(0, 60000)) << next.output();
  EXPECT_TRUE(first.sawLine("[BUNDLE-OPEN] 打开 .kelvra bundle: next.kelvra")) << first.output();
  EXPECT_EQ(first.linesStartingWith("QELApp - 再次启动"), 1) << first.output();
  EXPECT_FALSE(QString::fromStdString(first.output()).contains("late.kelvra")) << first.output();
}

// The stores are named as the disk resolves them: a home reached through a
// link is the same user's stores, and its start hands over.
TEST(SingleInstance, StoresReachedThroughALinkAreHandedOverToo) {
  const QString root = TestSupport::makeTempDir("qel");
  const QString link = TestSupport::makeTempDir("link") + "/qel";
  ASSERT_TRUE(QFile::link(root, link));
  RunningQel first(root, {});
  ASSERT_TRUE(first.sawLine("ℹ️ [LoginManager]")) << first.output();
  RunningQel second(link, {});
  EXPECT_TRUE(second.endedWith(0, 60000)) << second.output();
  EXPECT_FALSE(QString::fromStdString(second.output()).contains("[APP-STARTUP]")) << second.output();
  EXPECT_TRUE(first.sawLine("QELApp - 再次启动：显示正在运行的窗口")) << first.output();
}
