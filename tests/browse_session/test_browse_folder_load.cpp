// The browse modes' folder load without their screens: a real folder listed
// and installed with its tags, a folder that cannot be read or names that
// cannot be shown told to the user whoever loaded it (a page, the window's
// resume, a folder step), and a newer load winning over one still on its way.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QSignalSpy>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "AllowBlocking.h"
#include "OrdinaryUser.h"
#include "TestSupport.h"
#include "state/QELModeState.h"
#include "platform/Background.h"
#include "platform/Bookmark.h"
#include "platform/FileAccess.h"
#include "platform/FileTags.h"
#include "platform/UserDefaults.h"
#include "services/files/FileSystemService.h"
#include "services/files/PermissionManager.h"
#include "services/images/PreviewPreloadService.h"
#include "services/images/ThumbnailService.h"
#include "services/navigation/BrowseFolderLoad.h"
#include "services/navigation/BrowseSession.h"
#include "services/navigation/FolderNavigationUtils.h"
#include "services/navigation/WindowSession.h"

namespace {

using TestSupport::LogCapture;

void touch(const QString& dir, const QString& name) {
  QFile f(QDir(dir).filePath(name));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("x");
}

// One mode's folder: the state, its session and the load under test.
struct Folder {
  QELModeState state;
  BrowseSession session{state, sessionRules()};
  BrowseFolderLoad load{session, {QStringLiteral("QELMode3View"), true, {}}};

  static BrowseSession::Rules sessionRules() {
    BrowseSession::Rules rules;
    rules.savesEachSelection = true;
    return rules;
  }
  bool waitLoaded(int files) {
    return TestSupport::waitUntil([&] { return !state.isLoadingImages && state.imageFiles->size() == files; });
  }
};

// Holds every thread of the listing lane until released, so loads queue
// behind it.
struct BlockedListingLane {
  std::shared_ptr<std::atomic<bool>> released = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<int>> holding = std::make_shared<std::atomic<int>>(0);
  BlockedListingLane() {
    for (int i = 0; i < 2; ++i)
      Background::post(FileSystemService::listingLane(), [released = released, holding = holding] {
        ++*holding;
        while (!*released) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      });
    while (*holding < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~BlockedListingLane() { *released = true; }
};

// Who loads the state's folder: a page (every browse mode's own load, mode
// 11's reload after its tools too), the window's resume, a folder step.
enum class Caller { page, resume, folderStep };
const Caller kCallers[] = {Caller::page, Caller::resume, Caller::folderStep};

const char* nameOf(Caller c) {
  switch (c) {
    case Caller::page: return "page";
    case Caller::resume: return "resume";
    case Caller::folderStep: return "folder step";
  }
  return "";
}

struct NoMemory : WindowSession::Memory {
  AppMode restoreAppMode() override { return AppMode::classic; }
  NavigationItem restoreSelectedTab() override { return NavigationItem::qelMode; }
  void saveAppMode(AppMode) override {}
  void saveSelectedTab(NavigationItem) override {}
  void flowEntered() override {}
};

// The window's state with a page on it: the page hears of every load.
struct Window {
  NoMemory memory;
  WindowSession window{memory};
  BrowseSession session{window.state(), Folder::sessionRules()};
  BrowseFolderLoad page{session, {QStringLiteral("QELMode3View"), true, {}}};

  QELModeState& state() { return window.state(); }
  void load(Caller caller, const QString& path) {
    switch (caller) {
      case Caller::page:
        state().originalFolderPath = path;
        page.load();
        break;
      case Caller::resume:
        state().originalFolderPath = path;
        window.loadFolder();
        break;
      case Caller::folderStep:
        FolderNavigationUtils::navigateToDirectory(path, state());
        break;
    }
  }
  // A folder step offers a folder it may not write to for a grant first: refused here.
  bool waitUntil(const std::function<bool()>& done) {
    return TestSupport::waitUntil([&] {
      if (PermissionManager::shared().isShowingPermissionDialog.get()) PermissionManager::shared().cancelPermissionRequest();
      return done();
    });
  }
};

// Makes a file whose name is `name`'s bytes, UTF-8 or not.
void touchRaw(const QString& dir, const QByteArray& name) {
  const int fd = ::open((QFile::encodeName(dir + QLatin1Char('/')) + name).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ::close(fd);
}

const QByteArray kNotUtf8("IMG_\377\376_bad.jpg");

}  // namespace

TEST(BrowseFolderLoad, ListsRealFilesInNameOrderWithTheirTags) {
  const QString dir = TestSupport::makeTempDir(QStringLiteral("load"));
  for (const char* name : {"c.png", "b.jpg", "A.JPG", ".hidden.jpg", "notes.txt"}) touch(dir, name);
  QDir(dir).mkdir(QStringLiteral("d.jpg"));  // a folder with an image's name is no image
  const QByteArray tags = "红色,Work";
  const bool xattrs = ::setxattr(QFile::encodeName(QDir(dir).filePath("b.jpg")).constData(), FileTags::kAttributeName,
                                 tags.constData(), size_t(tags.size()), 0) == 0;

  Folder f;
  LogCapture log;
  QSignalSpy started(&f.load, &BrowseFolderLoad::started);
  QSignalSpy loaded(&f.load, &BrowseFolderLoad::loaded);
  QSignalSpy unreadable(&f.load, &BrowseFolderLoad::unreadable);
  f.state.originalFolderPath = dir;
  f.load.load();
  // Returns at once: the listing runs on a worker.
  EXPECT_TRUE(f.state.isLoadingImages);
  ASSERT_EQ(started.count(), 1);
  ASSERT_TRUE(f.waitLoaded(3));
  EXPECT_EQ(f.state.imageFiles.get(), (QStringList{"A.JPG", "b.jpg", "c.png"}));
  EXPECT_EQ(f.state.selectedImageIndex.get(), 0);
  ASSERT_EQ(loaded.count(), 1);
  EXPECT_EQ(loaded.at(0).at(1).toInt(), 3);
  EXPECT_EQ(unreadable.count(), 0);
  EXPECT_TRUE(log.contains(QStringLiteral("QELMode3View - 成功加载 3 张图像")));
  EXPECT_EQ(UserDefaults::standard().integer(QStringLiteral("QEL_SelectedImageIndex")), 0);

  if (!xattrs) GTEST_SKIP() << "no user xattrs on the test's file system";
  ASSERT_TRUE(TestSupport::waitUntil([&] { return f.state.fileTags->contains("b.jpg"); }));
  EXPECT_EQ(f.state.fileTags->value("b.jpg"), (QStringList{"红色", "Work"}));
  EXPECT_EQ(f.state.fileTags->size(), 1);
}

// Whoever loads a folder that is gone, is no folder, cannot be read or holds
// names that cannot be shown, the page hears it and can say so.
TEST(BrowseFolderLoad, AFolderThatCannotBeReadIsToldToTheUser) {
  // Root reads every folder: run as an ordinary user, beside a folder of root's own.
  TestSupport::runAsOrdinaryUser([](const QString& folder) {
    QDir().mkdir(folder + "/theirs");
    touch(folder + "/theirs", "a.jpg");
    QFile::setPermissions(folder + "/theirs", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }, [](const QString& prepared) {
    const QString root = TestSupport::makeTempDir(QStringLiteral("unreadable"));
    const auto folderWith = [](const QList<QByteArray>& names) {
      return [names](const QString& p) {
        QDir().mkdir(p);
        for (const QByteArray& n : names) touchRaw(p, n);
      };
    };
    const auto cannotRead = [&root](const char* name, const QString& why) {
      return "无法读取文件夹“" + QDir(root).filePath(QLatin1String(name)) + "”（" + why + "）。";
    };
    struct Case {
      const char* name;
      std::function<void(const QString&)> make;
      QString message;  // empty: nothing to tell
      QStringList listed;
      QString leftOut;  // empty: nothing left out
      QString path = {};  // where it is, when not in `root`
    };
    std::vector<Case> cases = {
        {"gone", [](const QString& p) { QDir().mkdir(p); QDir().rmdir(p); }, QStringLiteral("文件夹“gone”不存在。"), {}, {}},
        {"file", [](const QString& p) { TestSupport::writeBytes(p, "x"); },
         cannotRead("file", QStringLiteral("路径中有无效的文件夹或链接")), {}, {}},
        {"linked-file",
         [&root](const QString& p) {
           TestSupport::writeBytes(root + "/target.jpg", "x");
           QFile::link(root + "/target.jpg", p);
         },
         cannotRead("linked-file", QStringLiteral("路径中有无效的文件夹或链接")), {}, {}},
        {"dangling", [&root](const QString& p) { QFile::link(root + "/nowhere", p); }, QStringLiteral("文件夹“dangling”不存在。"),
         {}, {}},
        {"unreadable",
         [](const QString& p) {
           QDir().mkdir(p);
           touch(p, "a.jpg");
           QFile::setPermissions(p, QFileDevice::Permissions());
         },
         cannotRead("unreadable", QStringLiteral("没有权限")), {}, {}},
        {"empty", [](const QString& p) { QDir().mkdir(p); }, QString(), {}, {}},
        {"not-utf8", folderWith({"IMG_0001.jpg", "IMG_0002.jpg", kNotUtf8, "notes\377.txt"}), QString(),
         {"IMG_0001.jpg", "IMG_0002.jpg"}, QStringLiteral("1 张图像未显示：文件名不是有效的 UTF-8")},
        {"only-not-utf8", folderWith({kNotUtf8}), QString(), {}, QStringLiteral("1 张图像未显示：文件名不是有效的 UTF-8")},
    };
    // Another user's folder names its owner; it has no write to grant either.
    if (TestSupport::othersFiles())
      cases.push_back({"theirs", [](const QString&) {},
                       "无法读取文件夹“" + prepared + "/theirs”（它属于用户 root，当前用户没有读取权限）。", {}, {},
                       prepared + "/theirs"});
    for (const auto& c : cases) {
      const QString path = c.path.isEmpty() ? QDir(root).filePath(QLatin1String(c.name)) : c.path;
      c.make(path);
      for (const Caller caller : kCallers) {
        SCOPED_TRACE(std::string(c.name) + " / " + nameOf(caller));
        Window w;
        w.state().imageFiles = QStringList{"stale.jpg"};
        QSignalSpy loaded(&w.page, &BrowseFolderLoad::loaded);
        QSignalSpy unreadable(&w.page, &BrowseFolderLoad::unreadable);
        QSignalSpy leftOut(&w.page, &BrowseFolderLoad::leftOut);
        QSignalSpy writeRefused(&w.state(), &QELModeState::folderWriteRefused);
        w.load(caller, path);
        ASSERT_TRUE(w.waitUntil([&] { return loaded.count() == 1 && !w.state().isLoadingImages; }));
        EXPECT_EQ(w.state().imageFiles.get(), c.listed);
        EXPECT_EQ(loaded.at(0).at(1).toInt(), c.listed.size());
        if (c.message.isEmpty()) {
          EXPECT_EQ(unreadable.count(), 0);
        } else {
          ASSERT_EQ(unreadable.count(), 1);
          EXPECT_EQ(unreadable.at(0).at(0).toString(), path);
          EXPECT_EQ(unreadable.at(0).at(1).toString(), c.message);
        }
        if (c.leftOut.isEmpty()) {
          EXPECT_EQ(leftOut.count(), 0);
        } else {
          ASSERT_EQ(leftOut.count(), 1);
          EXPECT_TRUE(leftOut.at(0).at(1).toString().startsWith(c.leftOut)) << leftOut.at(0).at(1).toString().toStdString();
        }
        EXPECT_EQ(writeRefused.count(), 0) << writeRefused.value(0).value(1).toString().toStdString();
      }
      // A chosen folder's load that asks for write access first (mode 11's).
      SCOPED_TRACE(std::string(c.name) + " / after write access");
      Window w;
      QSignalSpy loaded(&w.page, &BrowseFolderLoad::loaded);
      QSignalSpy unreadable(&w.page, &BrowseFolderLoad::unreadable);
      QSignalSpy writeRefused(&w.state(), &QELModeState::folderWriteRefused);
      w.state().originalFolderPath = path;
      w.page.loadAfterWriteAccess();
      ASSERT_TRUE(w.waitUntil([&] { return loaded.count() == 1 && !w.state().isLoadingImages; }));
      EXPECT_EQ(unreadable.count(), c.message.isEmpty() ? 0 : 1);
      EXPECT_EQ(writeRefused.count(), 0) << writeRefused.value(0).value(1).toString().toStdString();
    }
    QFile::setPermissions(QDir(root).filePath("unreadable"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  });
}

// Another program moves the folder shown away: the first worker to find it
// gone (a cell's thumbnail, the preview, a label key) has the folder read
// again, so the grid is emptied and the page says the folder went.
TEST(BrowseFolderLoad, AFolderMovedAwayWhileShownIsToldAndEmptied) {
  const struct {
    const char* name;
    std::function<void(Folder&, const QString& folder)> find;
  } finders[] = {
      {"thumbnail",
       [](Folder&, const QString& folder) {
         ThumbnailService::Request r;
         r.path = folder + "/1.jpg";
         r.folder = folder;
         ThumbnailService::shared().request(r, [](const ThumbnailService::Result&) {});
       }},
      {"preview",
       [](Folder& f, const QString& folder) {
         static PreviewPreloadService previews;
         PreviewPreloadService::Request r;
         r.folderPath = folder;
         r.index = 0;
         r.fileName = QStringLiteral("0.jpg");
         r.bookmarkData = f.state.folderBookmarkData.get();
         previews.load(r, [](const PreviewDecoder::Result&, int) {});
       }},
      {"label key", [](Folder& f, const QString&) { f.session.toggleLabel(ImageAnnotation::Color::red); }},
  };
  for (const auto& finder : finders) {
    SCOPED_TRACE(finder.name);
    const QString root = TestSupport::makeTempDir(QStringLiteral("movedAway"));
    const QString folder = root + "/shoot";
    QDir().mkpath(folder);
    QDir().mkpath(root + "/elsewhere");
    for (const char* name : {"0.jpg", "1.jpg", "2.jpg"}) touch(folder, name);
    Folder f;
    f.state.originalFolderPath = folder;
    f.state.folderBookmarkData = AllowBlocking::call([&] { return Bookmark::create(folder); });
    f.load.load();
    ASSERT_TRUE(f.waitLoaded(3));
    QSignalSpy loaded(&f.load, &BrowseFolderLoad::loaded);
    QSignalSpy unreadable(&f.load, &BrowseFolderLoad::unreadable);

    ASSERT_TRUE(QDir().rename(folder, root + "/elsewhere/shoot"));
    finder.find(f, folder);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return unreadable.count() == 1 && !f.state.isLoadingImages; }));
    EXPECT_EQ(unreadable.at(0).at(0).toString(), folder);
    EXPECT_EQ(unreadable.at(0).at(1).toString(), QStringLiteral("文件夹“shoot”不存在。"));
    EXPECT_TRUE(f.state.imageFiles->isEmpty());
    EXPECT_FALSE(f.state.selectedImageIndex->has_value());
    EXPECT_EQ(loaded.count(), 1);
  }
}

// Files left out are told each time their folder is arrived at, not again by
// a reload of the folder shown (a mode change, a tool's reload, the resume).
TEST(BrowseFolderLoad, FilesLeftOutAreToldOncePerArrival) {
  const QString shoot = TestSupport::makeTempDir(QStringLiteral("leftout"));
  for (const QByteArray& n : {QByteArray("IMG_0001.jpg"), kNotUtf8}) touchRaw(shoot, n);
  const QString other = TestSupport::makeTempDir(QStringLiteral("clean"));
  touch(other, "a.jpg");
  Window w;
  QSignalSpy loaded(&w.page, &BrowseFolderLoad::loaded);
  QSignalSpy leftOut(&w.page, &BrowseFolderLoad::leftOut);
  const struct {
    Caller caller;
    QString folder;
    int told;  // leftOut signals so far
  } steps[] = {
      {Caller::page, shoot, 1}, {Caller::page, shoot, 1},      {Caller::resume, shoot, 1},
      {Caller::page, other, 1}, {Caller::folderStep, shoot, 2},
  };
  int loads = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(nameOf(step.caller)) + " " + step.folder.toStdString());
    w.load(step.caller, step.folder);
    ++loads;
    ASSERT_TRUE(w.waitUntil([&] { return loaded.count() == loads && !w.state().isLoadingImages; }));
    EXPECT_EQ(leftOut.count(), step.told);
  }
}

// The first load's listing is done and its answer waits on the main queue
// when the second starts: only the second lands, whoever asked for either.
TEST(BrowseFolderLoad, ANewerLoadOfTheSameFolderWins) {
  for (const Caller first : kCallers) {
    for (const Caller second : {Caller::page, Caller::resume}) {
      SCOPED_TRACE(std::string(nameOf(first)) + " then " + nameOf(second));
      const QString dir = TestSupport::makeTempDir(QStringLiteral("newer"));
      for (const char* name : {"1.jpg", "2.jpg", "3.jpg"}) touch(dir, name);
      Window w;
      if (first != Caller::folderStep) w.state().originalFolderPath = dir;
      QList<qsizetype> installed;
      QObject::connect(&w.state(), &Observable::changed, &w.state(), [&](int field) {
        if (field == QELModeState::f(QELModeState::Field::imageFiles) && !w.state().imageFiles->isEmpty())
          installed << w.state().imageFiles->size();
      });
      QSignalSpy loaded(&w.page, &BrowseFolderLoad::loaded);
      {
        LogCapture log;
        {
          // Held until the first load has asked for its listing (a folder
          // step asks from the main queue).
          BlockedListingLane busy;
          w.load(first, dir);
          ASSERT_TRUE(TestSupport::waitUntil(
              [&] { return !log.lines().filter(QStringLiteral(" - 开始加载文件夹: ") + dir).isEmpty(); }));
        }
        // Waits without running the main queue, so the first answer stays queued.
        while (!log.contains(QStringLiteral("FileSystemService - 成功加载 3 张图像")))
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      for (const char* name : {"4.jpg", "5.jpg"}) touch(dir, name);
      w.load(second, dir);
      ASSERT_TRUE(w.waitUntil([&] { return !w.state().isLoadingImages && w.state().imageFiles->size() == 5; }));
      ASSERT_TRUE(TestSupport::waitUntil([&] { return loaded.count() >= 1; }));
      TestSupport::spin(50);
      EXPECT_EQ(loaded.count(), 1);
      EXPECT_EQ(installed, QList<qsizetype>{5});
    }
  }
}

// Both loads wait behind a busy lane: the older one is never listed.
TEST(BrowseFolderLoad, ANewerLoadSkipsAnOlderOneNotYetStarted) {
  const QString first = TestSupport::makeTempDir(QStringLiteral("older"));
  const QString second = TestSupport::makeTempDir(QStringLiteral("newest"));
  touch(first, "a.jpg");
  touch(second, "b.jpg");
  Folder f;
  LogCapture log;
  {
    BlockedListingLane busy;
    f.state.originalFolderPath = first;
    f.load.load();
    f.state.originalFolderPath = second;
    f.load.load();
  }
  ASSERT_TRUE(f.waitLoaded(1));
  EXPECT_EQ(f.state.imageFiles.get(), QStringList{"b.jpg"});
  TestSupport::spin(50);
  EXPECT_FALSE(log.contains(QStringLiteral("FileSystemService - 开始加载文件夹: ") + first));
  EXPECT_EQ(f.state.imageFiles.get(), QStringList{"b.jpg"});
}

TEST(BrowseFolderLoad, WithoutAFolderTheImageDataGo) {
  Folder f;
  LogCapture log;
  f.state.imageFiles = QStringList{"old.jpg"};
  f.state.isLoadingImages = true;
  QSignalSpy started(&f.load, &BrowseFolderLoad::started);
  f.load.load();
  EXPECT_TRUE(log.contains(QStringLiteral("QELMode3View - 没有选择文件夹路径")));
  ASSERT_TRUE(TestSupport::waitUntil([&] { return f.state.imageFiles->isEmpty(); }));
  EXPECT_FALSE(f.state.isLoadingImages);
  EXPECT_EQ(started.count(), 0);
}

// A chosen folder is in the state and saved before `chosen` asks for its load.
TEST(BrowseFolderLoad, AChosenFolderIsSavedBeforeItLoads) {
  const QString dir = TestSupport::makeTempDir(QStringLiteral("chosen"));
  touch(dir, "a.jpg");
  Folder f;
  std::optional<QString> savedWhenChosen;
  QObject::connect(&f.load, &BrowseFolderLoad::chosen, &f.load, [&] {
    savedWhenChosen = UserDefaults::standard().string(QStringLiteral("QEL_OriginalFolderPath"));
    f.load.load();
  });
  f.load.choose(QUrl::fromLocalFile(dir));
  EXPECT_TRUE(f.state.isLoadingImages);
  ASSERT_TRUE(f.waitLoaded(1));
  EXPECT_EQ(savedWhenChosen, dir);
  EXPECT_EQ(f.state.originalFolderPath.get(), dir);
}

// The folder's path goes to the clipboard, said once in the log; without a
// folder nothing is copied.
TEST(BrowseFolderLoad, CopiesTheFolderPathToTheClipboard) {
  Folder f;
  LogCapture log;
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  f.load.copyFolderPath();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
  f.state.originalFolderPath = QStringLiteral("/shoots/day 1");
  f.load.copyFolderPath();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("/shoots/day 1"));
  EXPECT_EQ(log.lines().filter(QStringLiteral("已复制路径到剪贴板")),
            QStringList{QStringLiteral("PathUtils - 已复制路径到剪贴板: /shoots/day 1")});
}

// The first showing checks access once; later pages take the saved answer.
TEST(BrowseFolderLoad, AccessIsCheckedOnceAndRemembered) {
  auto& defaults = UserDefaults::standard();
  defaults.remove(QStringLiteral("QEL_HasRequestedPermissions"));
  {
    Folder f;
    LogCapture log;
    f.load.restorePermissionState();
    EXPECT_TRUE(log.contains(QStringLiteral("QELMode3View - 检查文件访问权限...")));
    EXPECT_TRUE(f.state.hasRequestedPermissions);
    EXPECT_TRUE(defaults.boolValue(QStringLiteral("QEL_HasRequestedPermissions")));
    // The sandbox's home is readable: no alert.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return log.contains(QStringLiteral("PathUtils - 已有文件访问权限")); }));
    TestSupport::spin(20);
    EXPECT_FALSE(f.state.showingPermissionAlert);
    EXPECT_TRUE(log.contains(QStringLiteral("QELMode3View - 初始化完成，使用共享状态")));
  }
  Folder again;
  LogCapture log;
  again.load.restorePermissionState();
  EXPECT_TRUE(again.state.hasRequestedPermissions);
  EXPECT_TRUE(log.contains(QStringLiteral("QELMode3View - 从 UserDefaults 恢复权限状态: 已请求")));
  EXPECT_FALSE(log.contains(QStringLiteral("QELMode3View - 检查文件访问权限...")));
}

// A folder that may be written loads at once; one that may not is offered
// for a grant first, and a refusal still loads it as it is.
TEST(BrowseFolderLoad, WriteAccessIsAskedForBeforeTheLoad) {
  auto& permissions = PermissionManager::shared();
  const QString writable = TestSupport::makeTempDir(QStringLiteral("writable"));
  touch(writable, "a.jpg");
  {
    Folder f;
    f.state.originalFolderPath = writable;
    f.load.loadAfterWriteAccess();
    ASSERT_TRUE(f.waitLoaded(1));
    EXPECT_FALSE(permissions.isShowingPermissionDialog.get());
  }
  const QString gone = QDir(TestSupport::makeTempDir(QStringLiteral("refused"))).filePath(QStringLiteral("gone"));
  Folder f;
  LogCapture log;
  QSignalSpy loaded(&f.load, &BrowseFolderLoad::loaded);
  f.state.originalFolderPath = gone;
  f.load.loadAfterWriteAccess();
  ASSERT_TRUE(TestSupport::waitUntil([&] { return permissions.isShowingPermissionDialog.get(); }));
  ASSERT_TRUE(permissions.currentPermissionRequest.get().has_value());
  EXPECT_EQ(permissions.currentPermissionRequest.get()->folderPath, gone);
  EXPECT_EQ(loaded.count(), 0);  // the load waits for the answer
  EXPECT_TRUE(log.contains(QStringLiteral("QELMode3View - 目标文件夹无写权限，启动授权流程: ") + gone));
  permissions.cancelPermissionRequest();
  ASSERT_TRUE(TestSupport::waitUntil([&] { return loaded.count() == 1; }));
  EXPECT_TRUE(log.contains(QStringLiteral("QELMode3View - 用户未授权，继续以当前权限加载")));

  // A grant: the repair's line says what it does (the owner's write bit only).
  permissions.setFolderPicker([](const QString& initial, const QString&, const QString&,
                                 std::function<void(std::optional<QString>)> answer) {
    answer(QFileInfo(initial).path());
  });
  f.load.loadAfterWriteAccess();
  ASSERT_TRUE(TestSupport::waitUntil([&] { return permissions.isShowingPermissionDialog.get(); }));
  permissions.grantAccess(*permissions.currentPermissionRequest.get());
  ASSERT_TRUE(TestSupport::waitUntil([&] { return loaded.count() == 2; }));
  permissions.setFolderPicker({});
  EXPECT_TRUE(log.contains(QStringLiteral("QELMode3View - 授权成功，开始递归修复权限(文件夹和媒体文件加上所有者的写权限)")))
      << log.lines().join('\n').toStdString();
}

// No grant opens another user's folder or a read-only disk: the page is told
// why and what would help instead of the sheet, and the folder opens to be read.
TEST(BrowseFolderLoad, AFolderNoGrantCanOpenIsToldInsteadOfTheSheet) {
  TestSupport::runAsOrdinaryUser([](const QString& folder) { touch(folder, "a.jpg"); },
                                 [](const QString& prepared) {
    const QString own = TestSupport::makeTempDir(QStringLiteral("readonly-disk"));
    touch(own, "a.jpg");
    const struct {
      const char* what;
      QString folder;
      QString told;
    } cases[] = {
        {"another user's folder", prepared, "文件夹“" + prepared + "”属于用户 root，"},
        {"a read-only disk", own, "文件夹“" + own + "”所在的文件系统是只读的，授权也无法写入。"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      if (c.folder == prepared && !TestSupport::othersFiles()) continue;  // another user's needs root
      const QByteArray readOnly = QFile::encodeName(own);
      FileAccess::setAccessProbe([readOnly](const QByteArray& p, int mode) {
        if (p == readOnly && (mode & W_OK)) return EROFS;
        return ::access(p.constData(), mode) == 0 ? 0 : errno;
      });
      auto& permissions = PermissionManager::shared();
      Folder f;
      LogCapture log;
      QSignalSpy loaded(&f.load, &BrowseFolderLoad::loaded);
      QSignalSpy refused(&f.load, &BrowseFolderLoad::writeRefused);
      f.state.originalFolderPath = c.folder;
      f.load.loadAfterWriteAccess();
      const bool done = TestSupport::waitUntil([&] { return loaded.count() == 1; });
      FileAccess::setAccessProbe({});
      ASSERT_TRUE(done);
      EXPECT_FALSE(permissions.isShowingPermissionDialog.get());
      EXPECT_FALSE(permissions.currentPermissionRequest.get().has_value());
      ASSERT_EQ(refused.count(), 1);
      EXPECT_EQ(refused.at(0).at(0).toString(), c.folder);
      EXPECT_TRUE(refused.at(0).at(1).toString().startsWith(c.told)) << refused.at(0).at(1).toString().toStdString();
      EXPECT_EQ(f.state.imageFiles.get(), QStringList{"a.jpg"});
      EXPECT_TRUE(log.contains("QELMode3View - 目标文件夹只能读取，授权无法改变: " + c.folder));
    }
  });
}
