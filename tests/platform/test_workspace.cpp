// The file manager is asked over the bus on a lane of its own: the caller
// returns at once, and the answer (or the folder opened with its default
// application when no file manager answers) comes back on the GUI thread.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QThread>
#include <optional>

#include "TestSupport.h"
#include "UrlOpenings.h"
#include "platform/Workspace.h"

TEST(Workspace, AsksTheFileManagerOffTheGuiThreadAndAnswersOnIt) {
  // A bus nobody listens on: no file manager answers, so the folder goes to
  // its default application, which the handler takes instead.
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(TestSupport::makeTempDir() + "/no-bus"));
  UrlOpenings openings;
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &openings, "open");

  QObject context;
  std::optional<bool> shown;
  QThread* answeredOn = nullptr;
  Workspace::showFolder("/shoots/day1", &context, [&](bool s) {
    shown = s;
    answeredOn = QThread::currentThread();
  });
  EXPECT_FALSE(shown.has_value());  // nothing waited for the bus here
  ASSERT_TRUE(TestSupport::waitUntil([&] { return shown.has_value(); }));
  EXPECT_TRUE(*shown);
  EXPECT_EQ(answeredOn, QCoreApplication::instance()->thread());
  EXPECT_EQ(openings.urls, QList<QUrl>{QUrl::fromLocalFile("/shoots/day1")});

  // A requester gone before the answer hears nothing; the items' folder still opens.
  bool heard = false;
  {
    QObject gone;
    Workspace::revealInFileManager({"/shoots/day2/IMG_0001.jpg"}, &gone, [&](bool) { heard = true; });
  }
  ASSERT_TRUE(TestSupport::waitUntil([&] { return openings.urls.size() == 2; }));
  EXPECT_EQ(openings.urls.last(), QUrl::fromLocalFile("/shoots/day2"));
  EXPECT_FALSE(heard);
  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}
