// Test entry: a private HOME and XDG folders, the offscreen platform, then gtest.
// Built twice: for the engine's programs and, with QEL_TEST_VIEWS, the screens'.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "AllowBlocking.h"
#include "Sandboxes.h"
#include "TestShard.h"
#include "TestSupport.h"
#include "TestThread.h"
#include "platform/UserDefaults.h"

#ifdef QEL_TEST_VIEWS
#include <QApplication>

#include "lifecycle/AppStartup.h"
#include "ui/WidgetPrompter.h"
using TestApplication = QApplication;
#else
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#endif

namespace TestSupport {
void setSandboxRoot(const QString& path);
}

int main(int argc, char** argv) {
  // A program a test starts (a child run, a death test's re-run) makes its
  // sandbox inside its parent's: one that dies leaves nothing behind either.
  const QString parent = qEnvironmentVariable("QEL_TEST_SANDBOX");
  const QString base = !parent.isEmpty() && QFileInfo(parent).isDir() ? parent : QDir::tempPath();
  // A program killed at its time-out cannot remove its sandbox: the next one does.
  if (parent.isEmpty()) TestSupport::removeSandboxesOfGonePrograms(base, QStringLiteral("qel-test-*"));
  QTemporaryDir sandbox(base + QStringLiteral("/qel-test-XXXXXX"));
  if (!sandbox.isValid()) return 2;
  const QString root = sandbox.path();
  TestSupport::markSandboxOwner(root);
  qputenv("QEL_TEST_SANDBOX", QFile::encodeName(root));
  for (const char* sub : {"home", "config", "data", "cache", "runtime", "work"}) QDir().mkpath(root + '/' + sub);
  qputenv("HOME", (root + "/home").toUtf8());
  qputenv("XDG_CONFIG_HOME", (root + "/config").toUtf8());
  qputenv("XDG_DATA_HOME", (root + "/data").toUtf8());
  qputenv("XDG_CACHE_HOME", (root + "/cache").toUtf8());
  qputenv("XDG_RUNTIME_DIR", (root + "/runtime").toUtf8());
  QFile::setPermissions(root + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Strict threads however the program is started (ctest, by hand, a child
  // run): a blocking call on the GUI thread stops it, naming the call.
  if (qEnvironmentVariableIsEmpty("QEL_STRICT_THREADS")) qputenv("QEL_STRICT_THREADS", "1");
  TestSupport::setSandboxRoot(root);

  int failed = 0;
  {
    TestApplication app(argc, argv);
#ifdef QEL_TEST_VIEWS
    // The engine's warnings and questions as the application shows them.
    WidgetPrompter::installShared();
    // Screens live on the GUI thread, and so do their tests.
    if (TestThread::declared()) {
      std::fprintf(stderr, "a program that drives screens runs its tests on the GUI thread, blocking nowhere: use "
                           "ScopedAllowBlockingForTesting in the tests that need it\n");
      return 2;
    }
    // What the application reads at start-up, before its first window (the
    // engine's programs leave the database to their tests).
    AppStartup::openSettings();
    AppStartup::openFavourites();
#else
    {
      ScopedAllowBlockingForTesting startup;
      UserDefaults::standard();
    }
#endif
    ::testing::InitGoogleMock(&argc, argv);
    if (!TestShard::narrow()) failed = 2;
    else failed = TestThread::declared() ? TestThread::run([] { return RUN_ALL_TESTS(); }) : RUN_ALL_TESTS();
  }
  // Settings still pending are otherwise written at exit, into a sandbox
  // already removed, making its folders again: written now, none are left.
  UserDefaults::standard().flush();
  TestSupport::removeTree(root);
  return failed;
}
