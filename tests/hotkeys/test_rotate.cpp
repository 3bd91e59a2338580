#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QMutex>
#include <QThread>
#include <atomic>
#include <cerrno>
#include <unistd.h>

#include "AllowBlocking.h"
#include "HotkeyTestSupport.h"
#include "Immutable.h"
#include "OrdinaryUser.h"
#include "platform/FileAccess.h"
#include "platform/ImageSource.h"
#include "services/files/PermissionManager.h"
#include "services/images/ImageRotateService.h"
#include "services/images/RotationQueue.h"
#include "services/images/ThumbnailCache.h"

using namespace HotkeyTest;
using TestSupport::LogCapture;

namespace {

QString openWith(QELModeState& s, const QStringList& files, int selected, bool realJpeg = false) {
  const QString dir = TestSupport::makeTempDir("rot");
  for (const QString& name : files) {
    const QString path = QDir(dir).filePath(name);
    if (realJpeg && name.toLower().endsWith(".jpg")) {
      QImage img(40, 20, QImage::Format_RGB32);
      img.fill(Qt::red);
      EXPECT_TRUE(img.save(path, "JPEG"));
    } else {
      QFile f(path);
      f.open(QIODevice::WriteOnly);
      f.write(contentOf(name));
    }
  }
  s.setImageFiles(files);
  s.originalFolderPath = dir;
  s.selectedImageIndex = selected;
  return dir;
}

}  // namespace

TEST(RotateLeft, RawFilesTurnForDisplayOnlyUnderTheirFullPath) {
  Fixture f;
  QELModeState s;
  const QString dir = openWith(s, {"a.png", "DSC_1.NEF"}, 1);
  const QString path = QDir(dir).filePath("DSC_1.NEF");
  LogCapture log;
  QList<double> seen;
  // Every write of the selection, to see it taken away and given back.
  QList<std::optional<int>> selections;
  QObject::connect(&s, &Observable::changed, [&](int field) {
    if (field == QELModeState::f(QELModeState::Field::selectedImageIndex)) selections << s.selectedImageIndex.get();
  });
  for (int i = 0; i < 4; ++i) {
    selections.clear();
    f.dispatcher.dispatch(HotkeyAction::rotateLeft, s);
    seen << s.rotationOverrides->value(path, 99);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return selections.size() == 2; }));
    EXPECT_EQ(selections, (QList<std::optional<int>>{std::nullopt, 1}));
    EXPECT_EQ(s.selectedImageIndex.get(), 1);
  }
  EXPECT_EQ(seen, (QList<double>{-90, -180, -270, 0}));
  EXPECT_FALSE(s.rotationOverrides->contains("DSC_1.NEF"));
  EXPECT_EQ(read(path), contentOf("DSC_1.NEF"));
  EXPECT_EQ(log.count("HotkeyDispatcher - 已对RAW文件应用显示旋转覆盖: DSC_1.NEF"), 4);
  EXPECT_TRUE(s.isRotateIndicatorVisible.get());
}

TEST(RotateLeft, UnsupportedAndMissingSelection) {
  Fixture f;
  QELModeState s;
  const QString dir = openWith(s, {"a.png", "b.HEIC"}, 0);
  LogCapture log;
  f.dispatcher.dispatch(HotkeyAction::rotateLeft, s);
  s.selectedImageIndex = 1;
  f.dispatcher.dispatch(HotkeyAction::rotateLeft, s);
  EXPECT_TRUE(log.contains("HotkeyDispatcher - 不支持的图像格式: a.png"));
  EXPECT_TRUE(log.contains("HotkeyDispatcher - 不支持的图像格式: b.HEIC"));
  EXPECT_TRUE(s.rotationOverrides->isEmpty());
  EXPECT_EQ(read(QDir(dir).filePath("a.png")), contentOf("a.png"));
  s.selectedImageIndex = std::nullopt;
  f.dispatcher.dispatch(HotkeyAction::rotateLeft, s);
  EXPECT_TRUE(log.contains("HotkeyDispatcher - 没有选中的图像索引"));
}

TEST(RotateLeft, CapitalJpgIsTurnedOnDiskAndItsThumbnailRenewed) {
  Fixture f;
  QELModeState s;
  const QString dir = openWith(s, {"IMG_1.JPG"}, 0, true);
  const QString path = QDir(dir).filePath("IMG_1.JPG");
  setTags(dir, "IMG_1.JPG", {"红色"});
  ThumbnailCache::shared().setImage(QImage(4, 4, QImage::Format_RGB32), path);
  LogCapture log;
  f.dispatcher.dispatch(HotkeyAction::rotateLeft, s);
  ASSERT_TRUE(AllowBlocking::call([&] { return RotationQueue::shared().waitForPending(5000); }));
  ASSERT_TRUE(TestSupport::waitUntil([&] { return log.contains("HotkeyDispatcher - 旋转操作完成"); }));
  EXPECT_TRUE(log.contains("HotkeyDispatcher - 图像旋转成功: IMG_1.JPG"));
  EXPECT_TRUE(log.contains("HotkeyDispatcher - 已清除文件缓存: " + path));
  EXPECT_FALSE(ThumbnailCache::shared().image(path));
  EXPECT_EQ(AllowBlocking::call([&] { return ImageSource(path).properties().orientation; }), 8);
  EXPECT_EQ(tagsOf(path), QStringList{"红色"});
  // The selection drops and comes back; then the reload is asked for.
  TestSupport::spin(20);
  EXPECT_FALSE(s.selectedImageIndex.get());
  ASSERT_TRUE(TestSupport::waitUntil([&] { return log.contains("HotkeyDispatcher - 已请求缩略图重载(去重): IMG_1.JPG"); }));
  EXPECT_EQ(s.selectedImageIndex.get(), 0);
  EXPECT_TRUE(s.rotationOverrides->isEmpty());
}

// A file removed behind the list's back is told gone; no permission sheet
// asks for a folder grant that could not bring it back.
TEST(RotateLeft, AFileGoneMeanwhileIsToldGoneWithoutAskingForAccess) {
  Fixture f;
  QELModeState s;
  const QString dir = openWith(s, {"IMG_1.JPG"}, 0, true);
  ASSERT_TRUE(QFile::remove(QDir(dir).filePath("IMG_1.JPG")));
  PermissionManager::shared().cancelPermissionRequest();
  f.dispatcher.dispatch(HotkeyAction::rotateLeft, s);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return s.isRotateErrorVisible.get(); }));
  EXPECT_TRUE(s.rotateErrorMessage.get().contains(QStringLiteral("文件已不存在")));
  // The sheet is raised (if at all) before the worker's result comes back.
  EXPECT_FALSE(PermissionManager::shared().currentPermissionRequest.get());
  EXPECT_FALSE(PermissionManager::shared().isShowingPermissionDialog.get());
}

// A file of another user, a file on a read-only disk: no grant of ours
// changes either, so no sheet offers one; the window says why, and what would
// help, and the file is as it was.
TEST(RotateLeft, AFileNoGrantCanOpenIsToldWithoutTheSheet) {
  const struct {
    const char* what;
    int refusal;
    bool otherUser;
    const char* told;
  } cases[] = {
      {"another user's file", EACCES, true, "文件或其文件夹属于其他用户，需要其所有者或管理员为你加上写入权限"},
      {"a read-only file system", EROFS, false, "文件所在的文件系统是只读的，需要以可写方式重新挂载或关闭写保护"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    QELModeState s;
    const QString dir = openWith(s, {"IMG_1.JPG"}, 0, true);
    const QByteArray file = QFile::encodeName(QDir(dir).filePath("IMG_1.JPG"));
    const int refusal = c.refusal;
    FileAccess::setAccessProbe([file, refusal](const QByteArray& p, int mode) {
      if (p == file && (mode & W_OK)) return refusal;
      return ::access(p.constData(), mode) == 0 ? 0 : errno;
    });
    if (c.otherUser) FileAccess::setEffectiveUser(::getuid() + 1);
    PermissionManager& broker = PermissionManager::shared();
    broker.cancelPermissionRequest();
    LogCapture log;
    f.dispatcher.dispatch(HotkeyAction::rotateLeft, s);
    const bool told = TestSupport::waitUntil([&] { return s.isRotateErrorVisible.get(); });
    FileAccess::setAccessProbe({});
    FileAccess::setEffectiveUser(std::nullopt);
    ASSERT_TRUE(told);
    EXPECT_EQ(s.rotateErrorMessage.get(), QStringLiteral("无法旋转 IMG_1.JPG：%1，文件未改动").arg(c.told));
    EXPECT_FALSE(broker.currentPermissionRequest.get());
    EXPECT_FALSE(broker.isShowingPermissionDialog.get());
    EXPECT_EQ(log.lines().filter("修复权限失败").size(), 0);
    EXPECT_EQ(AllowBlocking::call([&] { return ImageSource(QString::fromLocal8Bit(file)).properties().orientation; }), 1);
  }
}

// The person's own read-only file: the sheet asks first, and the window tells
// no failure while it is open. Declined, the failure is told; granted, the
// file turns and no failure was ever shown.
TEST(RotateLeft, AFailureIsToldOnlyOnceThePersonDeclines) {
  TestSupport::runAsOrdinaryUser([] {
    Fixture f;
    QELModeState s;
    const QString dir = openWith(s, {"IMG_1.JPG"}, 0, true);
    const QString path = QDir(dir).filePath("IMG_1.JPG");
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    PermissionManager& broker = PermissionManager::shared();
    broker.cancelPermissionRequest();
    QList<bool> errorShown;  // every change of the red line
    QObject::connect(&s, &Observable::changed, [&](int field) {
      if (field == QELModeState::f(QELModeState::Field::isRotateErrorVisible)) errorShown << s.isRotateErrorVisible.get();
    });

    for (const bool grant : {false, true}) {
      SCOPED_TRACE(grant ? "granted" : "declined");
      LogCapture log;
      errorShown.clear();
      f.dispatcher.dispatch(HotkeyAction::rotateLeft, s);
      // The worker's answer is back and the sheet is up.
      ASSERT_TRUE(TestSupport::waitUntil([&] {
        return broker.isShowingPermissionDialog.get() && (log.contains("HotkeyDispatcher - 等待文件权限授权: IMG_1.JPG") ||
                                                          log.contains("HotkeyDispatcher - 图像旋转失败: IMG_1.JPG"));
      }));
      EXPECT_EQ(broker.currentPermissionRequest.get()->need, PermissionManager::Need::readOnlyFile);
      EXPECT_FALSE(s.isRotateErrorVisible.get()) << s.rotateErrorMessage.get().toStdString();
      if (!grant) {
        broker.cancelPermissionRequest();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return s.isRotateErrorVisible.get(); }));
        EXPECT_EQ(s.rotateErrorMessage.get(), "无法旋转 IMG_1.JPG：没有写入该文件的权限，文件未改动");
        EXPECT_TRUE(log.contains("ImageRotateService - 用户拒绝授权"));
        EXPECT_EQ(errorShown.count(true), 1);
        s.isRotateErrorVisible = false;
        continue;
      }
      broker.grantAccess(*broker.currentPermissionRequest.get());
      ASSERT_TRUE(TestSupport::waitUntil([&] { return log.contains("HotkeyDispatcher - 权限授权成功，执行旋转: IMG_1.JPG"); }));
      EXPECT_EQ(AllowBlocking::call([&] { return ImageSource(path).properties().orientation; }), 8);
      EXPECT_FALSE(errorShown.contains(true));
      EXPECT_FALSE(log.contains("用户拒绝授权"));
    }
  });
}

// The person's own file made immutable: the owner's write bit a grant adds
// would not open it, so no sheet offers one; the window says why at once.
TEST(RotateLeft, AnImmutableFileIsToldWithoutTheSheet) {
  std::optional<TestSupport::Immutable> locked;
  TestSupport::runAsOrdinaryUser(
      [&](const QString& folder) {
        const QString mine = folder + "/mine";
        QDir().mkpath(mine);
        QImage img(40, 20, QImage::Format_RGB32);
        img.fill(Qt::red);
        ASSERT_TRUE(img.save(mine + "/IMG_1.JPG", "JPEG"));
        if (::geteuid() != 0) return;
        for (const QString& path : {mine, mine + "/IMG_1.JPG"}) {
          ASSERT_EQ(::chown(QFile::encodeName(path).constData(), TestSupport::ordinaryUid(), TestSupport::ordinaryGid()), 0);
        }
        locked.emplace(mine + "/IMG_1.JPG");
      },
      [&](const QString& folder) {
        if (!TestSupport::othersFiles()) GTEST_SKIP() << "making a file immutable needs the test run as root";
        const QString mine = folder + "/mine";
        Fixture f;
        QELModeState s;
        s.setImageFiles({"IMG_1.JPG"});
        s.originalFolderPath = mine;
        s.selectedImageIndex = 0;
        PermissionManager& broker = PermissionManager::shared();
        broker.cancelPermissionRequest();
        LogCapture log;
        f.dispatcher.dispatch(HotkeyAction::rotateLeft, s);
        ASSERT_TRUE(TestSupport::waitUntil([&] { return s.isRotateErrorVisible.get(); }));
        EXPECT_EQ(s.rotateErrorMessage.get(),
                  "无法旋转 IMG_1.JPG：文件或其文件夹被设为不可修改，需要先解除，文件未改动");
        EXPECT_FALSE(broker.currentPermissionRequest.get());
        EXPECT_FALSE(broker.isShowingPermissionDialog.get());
        EXPECT_FALSE(log.contains("修复权限失败"));
        EXPECT_FALSE(log.contains("用户拒绝授权"));
        // Where a folder is opened, the same is said instead of the sheet.
        const auto why = AllowBlocking::call([&] { return PermissionManager::whyNoGrantHelps(mine, "IMG_1.JPG"); });
        ASSERT_TRUE(why);
        EXPECT_TRUE(why->startsWith("文件“" + mine + "/IMG_1.JPG”被设为不可修改")) << why->toStdString();
      });
}

// After a grant the rotation is retried on the worker; its result decides
// what the state shows.
TEST(RotateLeft, AfterAGrantTheRetriedRotationDecides) {
  QELModeState s;
  const QString dir = openWith(s, {"IMG_1.JPG"}, 0, true);
  const QString path = QDir(dir).filePath("IMG_1.JPG");
  const QString prefix = QStringLiteral("HotkeyDispatcher - ");
  LogCapture log;
  RotationQueue::shared().finishAfterGrant(s, prefix, "IMG_1.JPG", dir, false);
  TestSupport::spin(20);
  EXPECT_TRUE(s.isRotateErrorVisible.get());
  EXPECT_FALSE(s.isRotateIndicatorVisible.get());
  EXPECT_EQ(s.selectedImageIndex.get(), 0);
  EXPECT_FALSE(log.contains("HotkeyDispatcher - 权限授权成功，执行旋转: IMG_1.JPG"));

  ThumbnailCache::shared().setImage(QImage(4, 4, QImage::Format_RGB32), path);
  RotationQueue::shared().finishAfterGrant(s, prefix, "IMG_1.JPG", dir, true);
  EXPECT_TRUE(log.contains("HotkeyDispatcher - 权限授权成功，执行旋转: IMG_1.JPG"));
  EXPECT_TRUE(log.contains("HotkeyDispatcher - 权限授权后已清除文件缓存: " + path));
  EXPECT_FALSE(ThumbnailCache::shared().image(path));
  EXPECT_TRUE(s.isRotateIndicatorVisible.get());
  EXPECT_FALSE(s.selectedImageIndex.get());
  ASSERT_TRUE(TestSupport::waitUntil(
      [&] { return log.contains("HotkeyDispatcher - 权限授权后已请求缩略图重载(去重): IMG_1.JPG"); }));
  EXPECT_EQ(s.selectedImageIndex.get(), 0);
}

// The key never turns the file on the GUI thread, and presses that come
// quicker than the rewrite queue behind it: each turn starts from the last.
TEST(RotateLeft, TheFileIsTurnedOnOneWorkerOffTheGuiThread) {
  Fixture f;
  QELModeState s;
  const QString dir = openWith(s, {"IMG_1.JPG"}, 0, true);
  const QString path = QDir(dir).filePath("IMG_1.JPG");
  QMutex mutex;
  QList<QThread*> threads;
  std::atomic<int> running{0}, most{0};
  ImageRotateService::shared().setTurnProbe([&](const QString&) {
    const int now = ++running;
    most = std::max(most.load(), now);
    QThread::msleep(50);  // a slow disk: the next press arrives meanwhile
    {
      QMutexLocker lock(&mutex);
      threads << QThread::currentThread();
    }
    --running;
  });
  f.dispatcher.dispatch(HotkeyAction::rotateLeft, s);
  f.dispatcher.dispatch(HotkeyAction::rotateLeft, s);
  ASSERT_TRUE(AllowBlocking::call([&] { return RotationQueue::shared().waitForPending(5000); }));
  ImageRotateService::shared().setTurnProbe({});

  ASSERT_EQ(threads.size(), 2);
  for (QThread* t : threads) EXPECT_NE(t, QCoreApplication::instance()->thread());
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(AllowBlocking::call([&] { return ImageSource(path).properties().orientation; }), 3);
  // The second answer finds the selection taken away by the first one's
  // refresh; both give the turned file's place back.
  EXPECT_TRUE(TestSupport::waitUntil([&] { return s.selectedImageIndex.get() == std::optional<int>(0); }));
  TestSupport::spin(250);
  EXPECT_EQ(s.selectedImageIndex.get(), std::optional<int>(0));
}
