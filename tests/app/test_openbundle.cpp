// Opening bundles inside the process: the notification, its payload and the failure paths.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>

#include "AllowBlocking.h"
#include "TestSupport.h"
#include "app/QELApp.h"
#include "platform/NotificationCenter.h"
#include "repertoire/KelvraBundleManager.h"

namespace {
// Registers on construction and unregisters on destruction, so each test sees just the
// notifications posted during its own scope. The callback writes through `this`, so an instance
// must stay where it was built: a copy would share the token, and its destructor would remove the
// observer early.
struct Received {
  QList<Notification> all;
  NotificationCenter::Token token;
  Received() {
    token = NotificationCenter::defaultCenter().addObserver(
        "OpenKelvraBundle", nullptr, [this](const Notification& n) { all << n; });
  }
  ~Received() { NotificationCenter::defaultCenter().removeObserver(token); }
};

// An application of each test's own: one left alive would take the notices
// other tests post for their window.
struct App {
  QELApp app;
  QELApp& operator()() { return app; }
};

// Answers every message box that comes up, keeping "title|text|details".
struct AlertsAnswered {
  QStringList texts;
  QTimer closer;
  AlertsAnswered() {
    // Polls for the active modal widget. accept() hides the box, so the next tick finds the
    // following box or none, and one box is not recorded twice.
    QObject::connect(&closer, &QTimer::timeout, [this] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        texts << box->windowTitle() + "|" + box->text() + "|" + box->informativeText();
        box->accept();
      }
    });
    // The timer fires only while an event loop runs, so texts fills during waitUntil or inside a
    // nested loop, not during plain calls.
    closer.start(20);
  }
};
}  // namespace

TEST(OpenBundle, PostsMetadataAndCounts) {
  // Declared first and so destroyed last: the observer below is removed while the application
  // still exists.
  App app;
  const QString dir = TestSupport::makeTempDir();
  ASSERT_TRUE(AllowBlocking::call([&] { return KelvraBundleManager::shared().createBundle(dir + "/a.kelvra", QString("说明")); }));
  ASSERT_TRUE(AllowBlocking::call([&] { return KelvraBundleManager::shared().createBundle(dir + "/b.kelvra"); }));
  Received got;
  app().openBundle(QUrl::fromLocalFile(dir + "/a.kelvra"));
  app().openBundle(QUrl::fromLocalFile(dir + "/b.kelvra"));
  // Read on a worker: the answers come through the event loop, in the order asked.
  EXPECT_TRUE(got.all.isEmpty());
  ASSERT_TRUE(TestSupport::waitUntil([&] { return got.all.size() == 2; }));
  const Notification& a = got.all[0];
  EXPECT_EQ(a.object.toUrl(), QUrl::fromLocalFile(dir + "/a.kelvra"));
  EXPECT_EQ(a.userInfo.value("version").toString(), "1.0");
  EXPECT_EQ(a.userInfo.value("bundleType").toString(), "kelvra");
  EXPECT_EQ(a.userInfo.value("description").toString(), "说明");
  // Compares the stored QVariant type, since a date passed as a string would still convert with
  // toDateTime().
  EXPECT_EQ(a.userInfo.value("createdDate").typeId(), QMetaType::QDateTime);
  EXPECT_EQ(a.userInfo.value("modifiedDate").typeId(), QMetaType::QDateTime);
  EXPECT_TRUE(a.userInfo.contains("fileCount"));
  EXPECT_TRUE(a.userInfo.contains("folderCount"));
  // The second bundle was created without a description, so the key must be absent, not present
  // with an empty value.
  EXPECT_FALSE(got.all[1].userInfo.contains("description"));
}

TEST(OpenBundle, UnreadableManifestLogsAndPostsNothing) {
  App app;
  const QString dir = TestSupport::makeTempDir();
  ASSERT_TRUE(AllowBlocking::call([&] { return KelvraBundleManager::shared().createBundle(dir + "/m.kelvra"); }));
  // Only the manifest is damaged. Info.plist stays as created, which is why the version 1.0 line
  // is still logged before the failure.
  QFile manifest(dir + "/m.kelvra/Contents/Manifest.json");
  ASSERT_TRUE(manifest.open(QIODevice::WriteOnly | QIODevice::Truncate));
  manifest.write("{ not json");
  manifest.close();
  Received got;
  TestSupport::LogCapture log;
  app().openBundle(QUrl::fromLocalFile(dir + "/m.kelvra"));
  // No notification or alert marks the end of this path, so the log line is the signal to wait
  // for.
  ASSERT_TRUE(TestSupport::waitUntil([&] { return log.contains("QELApp - 无法读取 bundle 清单"); }));
  TestSupport::spin(50);  // no alert may be queued
  EXPECT_TRUE(got.all.isEmpty());
  EXPECT_TRUE(log.contains("[BUNDLE-OPEN] 打开 .kelvra bundle: m.kelvra, 版本: 1.0"));
  EXPECT_TRUE(log.contains("QELApp - 无法读取 bundle 清单"));
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(OpenBundle, InvalidBundlesQueueOneAlertEach) {
  App app;
  const QString dir = TestSupport::makeTempDir();
  ASSERT_TRUE(AllowBlocking::call([&] { return KelvraBundleManager::shared().createBundle(dir + "/broken.kelvra"); }));
  // Damaging Info.plist, unlike the manifest, makes the open end in an alert.
  QFile info(dir + "/broken.kelvra/Contents/Info.plist");
  ASSERT_TRUE(info.open(QIODevice::WriteOnly | QIODevice::Truncate));
  info.write("garbage");
  info.close();

  TestSupport::LogCapture log;
  Received got;
  AlertsAnswered alerts;
  const QStringList& texts = alerts.texts;
  app().openBundle(QUrl::fromLocalFile(dir + "/nothing-here.kelvra"));
  app().openBundle(QUrl::fromLocalFile(dir + "/broken.kelvra"));
  // A box run with exec() inside openBundle would spin a nested loop, letting the 20 ms timer
  // record its text by now.
  EXPECT_TRUE(texts.isEmpty());  // never shown from inside the open call
  ASSERT_TRUE(TestSupport::waitUntil([&] { return texts.size() == 2; }));
  EXPECT_EQ(texts[0], "QEL|无法打开文件|该文件不是有效的 .kelvra bundle 文件。");
  EXPECT_TRUE(log.contains("QELApp - 无效的 .kelvra bundle: " + dir + "/nothing-here.kelvra"));
  EXPECT_TRUE(log.contains("QELApp - 无法读取 bundle 元数据"));
  EXPECT_TRUE(got.all.isEmpty());
}

// A bundle named on the command line by bytes that are not UTF-8: Qt's
// decoded arguments would name nothing there, so it is told as that, never
// called invalid; the other bundles open.
TEST(OpenBundle, ACommandLinePathThatIsNotUtf8IsToldAsSuch) {
  App app;
  const QString dir = TestSupport::makeTempDir();
  ASSERT_TRUE(AllowBlocking::call([&] { return KelvraBundleManager::shared().createBundle(dir + "/made.kelvra"); }));
  ASSERT_TRUE(AllowBlocking::call([&] { return KelvraBundleManager::shared().createBundle(dir + "/ok.kelvra"); }));
  // In UTF-8 the byte 0xE9 starts a three-byte sequence, but a dot follows instead of a
  // continuation byte, so the name cannot be decoded.
  const QByteArray raw = QFile::encodeName(dir) + "/caf\xe9.kelvra";
  // createBundle is given a QString path, so the bundle is made under a plain name and then
  // renamed by its raw bytes.
  ASSERT_EQ(::rename(QFile::encodeName(dir + "/made.kelvra").constData(), raw.constData()), 0);

  TestSupport::LogCapture log;
  Received got;
  AlertsAnswered alerts;
  const QStringList& texts = alerts.texts;
  app().openBundlesFromCommandLine({raw, QFile::encodeName(dir + "/ok.kelvra")});
  // Waits for one alert and one notification together, without assuming which arrives first.
  ASSERT_TRUE(TestSupport::waitUntil([&] { return texts.size() == 1 && got.all.size() == 1; }));
  EXPECT_TRUE(texts[0].contains("路径不是有效的 UTF-8")) << texts[0].toStdString();
  EXPECT_EQ(got.all[0].object.toUrl(), QUrl::fromLocalFile(dir + "/ok.kelvra"));
  EXPECT_TRUE(log.lines().filter("无效的 .kelvra bundle").isEmpty());
}
