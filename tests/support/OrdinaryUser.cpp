/*
 * Runs a test's body without root's rights. When the process is root, it starts its own executable
 * again with a filter for the current test, drops to the unprivileged account before exec, and
 * collects the output through a pipe. The new process reaches the same `runAsOrdinaryUser` call,
 * recognises itself by its environment and runs only the body. The parent then turns exit status
 * and output into a pass, skip or failure of its own test.
 */
#include "OrdinaryUser.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "TestSupport.h"

extern char** environ;

namespace TestSupport {

namespace {

// Which test the child program is to run as the ordinary user, and the
// folder its parent prepared: a program the test starts in turn (a child's
// own child) runs other tests, and they are not the child's.
constexpr const char* kAsUserTest = "QEL_TEST_AS_USER";
constexpr const char* kAsUserFolder = "QEL_TEST_AS_USER_FOLDER";
// The child could not become the user or start: said on its output.
constexpr int kCannotDrop = 77;
// Under ctest's own limit for one test, so the parent still reports.
constexpr int kChildDeadlineMs = 270 * 1000;

struct Account {
  uid_t uid = 65534;
  gid_t gid = 65534;
  QString name = QStringLiteral("uid 65534");
};

// Looked up once and kept; `runChild` asks before it forks, so the forked process only reads the
// numbers.
const Account& account() {
  static const Account a = [] {
    Account found;
    if (const passwd* pw = ::getpwnam("nobody")) {
      found.uid = pw->pw_uid;
      found.gid = pw->pw_gid;
      found.name = QStringLiteral("nobody (uid %1)").arg(pw->pw_uid);
    }
    return found;
  }();
  return a;
}

// Empty when no test is running, which `inChild` takes as not being the child.
QString currentTestName() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (!info) return QString();
  return QString::fromUtf8(info->test_suite_name()) + QLatin1Char('.') + QString::fromUtf8(info->name());
}

// The variable alone is not enough: a root process, or a different test that inherited it, does
// not count as the child.
bool inChild() {
  return ::geteuid() != 0 && !currentTestName().isEmpty() && qEnvironmentVariable(kAsUserTest) == currentTestName();
}

// Only async-signal-safe calls between fork and exec: the parent may have threads.
[[noreturn]] void cannot(const char* step) {
  // Saved before `write` can change it. The text stops at 80 characters, so the space, up to ten
  // digits and the newline still fit in 96.
  const int err = errno;
  char text[96];
  int n = 0;
  for (const char* p = "cannot "; *p && n < 80; ++p) text[n++] = *p;
  for (const char* p = step; *p && n < 80; ++p) text[n++] = *p;
  text[n++] = ' ';
  char digits[12];
  int d = 0;
  // Digits come out last first and are copied back in reverse; `d == 0` makes an errno of 0 still
  // print one digit.
  for (int v = err; d == 0 || v > 0; v /= 10) digits[d++] = char('0' + v % 10);
  while (d > 0) text[n++] = digits[--d];
  text[n++] = '\n';
  (void)!::write(2, text, size_t(n));
  ::_exit(kCannotDrop);
}

// `status` is the raw value from `waitpid` and means something only when `started` is true.
struct ChildRun {
  bool started = false;
  int status = 0;
  bool timedOut = false;
  QByteArray output;
};

ChildRun runChild(const QString& test, const QString& folder) {
  ChildRun run;
  const Account& user = account();
  // The sandbox (made owner-only) is entered on the way to the child's
  // folders; its home is its own.
  ::chmod(QFile::encodeName(sandboxRoot()).constData(), 0711);
  const QString home = makeTempDir(QStringLiteral("ordinary-user-home"));
  if (::chown(QFile::encodeName(home).constData(), user.uid, user.gid) != 0) return run;

  char exe[PATH_MAX] = {};
  // `readlink` adds no terminator; the zeroed buffer and the byte held back provide it.
  const ssize_t length = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (length <= 0) return run;

  const std::vector<std::string> args = {exe, "--gtest_filter=" + test.toStdString(), "--gtest_color=no"};
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    // Dropped so that the values pushed below are the only ones; the QEL_TEST_AS_USER prefix
    // matches the folder variable as well.
    const std::string entry(*e);
    // Sharding, repeats and report files are the parent run's.
    if (entry.rfind("GTEST_", 0) == 0 || entry.rfind("QEL_TEST_SANDBOX=", 0) == 0 ||
        entry.rfind("QEL_TEST_AS_USER", 0) == 0 || entry.rfind("TMPDIR=", 0) == 0)
      continue;
    env.push_back(entry);
  }
  env.push_back(std::string(kAsUserTest) + '=' + test.toStdString());
  env.push_back(std::string(kAsUserFolder) + '=' + QFile::encodeName(folder).toStdString());
  env.push_back("QEL_TEST_SANDBOX=" + QFile::encodeName(home).toStdString());
  env.push_back("TMPDIR=" + QFile::encodeName(home).toStdString());
  // These arrays point into `args` and `env`, which must stay unchanged until the exec. They are
  // built before the fork because allocating is not async-signal-safe.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  int pipeFds[2];
  // The copies `dup2` makes on 1 and 2 lose the close-on-exec flag and survive the exec, while the
  // original ends close.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return run;
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    return run;
  }
  if (pid == 0) {
    ::dup2(pipeFds[1], 1);
    ::dup2(pipeFds[1], 2);
    // Groups go first and the uid last: once the uid is dropped, the process may no longer change
    // its groups.
    if (::setgroups(0, nullptr) != 0) cannot("setgroups");
    if (::setresgid(user.gid, user.gid, user.gid) != 0) cannot("setresgid");
    if (::setresuid(user.uid, user.uid, user.uid) != 0) cannot("setresuid");
    ::execve(argv[0], argv.data(), envp.data());
    // Reached only when `execve` failed, since on success it does not return.
    cannot("exec");
  }
  run.started = true;
  ::close(pipeFds[1]);
  QElapsedTimer clock;
  clock.start();
  char buffer[4096];
  for (;;) {
    // Worked out afresh each round, so output that keeps coming cannot extend the deadline; a poll
    // that times out ends up here too.
    const qint64 left = kChildDeadlineMs - clock.elapsed();
    if (left <= 0) {
      run.timedOut = true;
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd p{pipeFds[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, int(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // Zero is the end of the output: every holder of the pipe's write end has closed it.
    if (n <= 0) break;
    run.output.append(buffer, n);
  }
  ::close(pipeFds[0]);
  // Also reaps a child that was just killed; a signal that interrupts the wait only repeats it.
  while (::waitpid(pid, &run.status, 0) < 0 && errno == EINTR) {
  }
  return run;
}

// The lines the child's skip gave as its reason.
QString skipReason(const QString& output) {
  // Collects the lines between the one ending in ": Skipped" and the "[  SKIPPED ]" line, joined
  // with spaces.
  QStringList reason;
  bool inside = false;
  for (const QString& line : output.split(QLatin1Char('\n'))) {
    if (line.startsWith(QLatin1String("[  SKIPPED ]"))) break;
    if (line.endsWith(QLatin1String(": Skipped"))) {
      inside = true;
      continue;
    }
    if (inside && !line.isEmpty()) reason << line;
  }
  return reason.join(QLatin1Char(' '));
}

}  // namespace

uid_t ordinaryUid() { return account().uid; }
gid_t ordinaryGid() { return account().gid; }

bool othersFiles() { return inChild(); }

void runAsOrdinaryUser(const std::function<void(const QString& folder)>& prepare,
                       const std::function<void(const QString& folder)>& body) {
  // Comes before the folder is made and `prepare` runs, so the child uses what root left there.
  if (inChild()) return body(qEnvironmentVariable(kAsUserFolder));
  const QString folder = makeTempDir(QStringLiteral("ordinary-user"));
  if (prepare) prepare(folder);
  if (::geteuid() != 0) return body(folder);

  const QString test = currentTestName();
  const ChildRun run = runChild(test, folder);
  const QString output = QString::fromUtf8(run.output);
  const QString who = account().name;
  if (!run.started) GTEST_SKIP() << "run as root, and no child as " << who.toStdString() << " could be started";
  // Both the status and the text must match, as a test body could itself exit with 77.
  if (WIFEXITED(run.status) && WEXITSTATUS(run.status) == kCannotDrop && output.startsWith(QLatin1String("cannot ")))
    GTEST_SKIP() << "run as root, and the child could not become " << who.toStdString() << ": "
                 << output.trimmed().toStdString();
  if (run.timedOut) {
    ADD_FAILURE() << "as " << who.toStdString() << " the test did not end in time:\n" << output.toStdString();
    return;
  }
  // A zero status is not proof of a pass: a skipped test, or a filter that matched nothing, also
  // gives 0. So the test's own result line is looked for, and without one the run counts as
  // failed.
  const bool exited = WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0;
  if (exited && output.contains(QLatin1String("[  SKIPPED ] ") + test))
    GTEST_SKIP() << "as " << who.toStdString() << ": " << skipReason(output).toStdString();
  if (exited && output.contains(QLatin1String("[       OK ] ") + test)) {
    std::printf("ran as %s in a child program\n", who.toUtf8().constData());
    return;
  }
  ADD_FAILURE() << "as " << who.toStdString() << " the test failed:\n" << output.toStdString();
}

void runAsOrdinaryUser(const std::function<void()>& body) {
  runAsOrdinaryUser({}, [&body](const QString&) { body(); });
}

}  // namespace TestSupport
