#include "FuzzSupport.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

#include "../support/AllowBlocking.h"
#include "../support/Sandboxes.h"

namespace fuzz {

namespace {
QTemporaryDir* sandbox = nullptr;
// Never ends: held here, it is no leak at exit.
ScopedAllowBlockingForTesting* allowance = nullptr;
}  // namespace

void setUpOnce() {
  if (sandbox) return;
  // A run stopped by a finding or a kill leaves its sandbox: the next one removes it.
  TestSupport::removeSandboxesOfGonePrograms(QDir::tempPath(), QStringLiteral("qel-fuzz-*"));
  sandbox = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/qel-fuzz-XXXXXX"));
  TestSupport::markSandboxOwner(sandbox->path());
  // libFuzzer leaves by exit(), never through main: the sandbox goes at exit,
  // after the settings' own exit flush (registered later, so run earlier).
  std::atexit([] {
    delete sandbox;
    sandbox = nullptr;
  });
  const QString root = sandbox->path();
  for (const char* sub : {"home", "config", "data", "cache", "runtime"}) QDir().mkpath(root + '/' + sub);
  qputenv("HOME", QFile::encodeName(root + "/home"));
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + "/config"));
  qputenv("XDG_DATA_HOME", QFile::encodeName(root + "/data"));
  qputenv("XDG_CACHE_HOME", QFile::encodeName(root + "/cache"));
  // Else Qt makes its own runtime folder beside the sandbox and leaves it.
  QFile::setPermissions(root + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root + "/runtime"));
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "qel-fuzz";
  static char* argv[] = {name, nullptr};
  new QGuiApplication(argc, argv);
  // The readers are fed one input after another on this thread, the one the
  // application object made its GUI thread: blocking is what they are here for.
  allowance = new ScopedAllowBlockingForTesting;
  // The readers log every refusal on stdout; thousands of runs a second would drown the report.
  if (!qEnvironmentVariableIsSet("QEL_FUZZ_LOG")) std::freopen("/dev/null", "w", stdout);
}

QString writeTemp(const QByteArray& bytes, const QString& suffix) {
  setUpOnce();
  const QString path = sandbox->path() + QStringLiteral("/input.") + suffix;
  QFile::remove(path);
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) check(false, "cannot write the input file");
  return path;
}

QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
  std::abort();
}

}  // namespace fuzz
