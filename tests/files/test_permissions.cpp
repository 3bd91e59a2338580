/*
 * Checks the permission broker and its dialog against real temporary files whose mode bits are set
 * by hand. A request fills the broker's single slot and shows the sheet, the user grants or
 * cancels, and the waiting completion gets its answer; the repair calls work on the file system
 * directly. PermissionManager::shared() outlives each test, so tests that raise requests start
 * with resetBroker(), and the probe and picker fakes remove themselves in their destructors. Tests
 * that call blocking engine functions on this thread hold a ScopedAllowBlockingForTesting, while
 * the grant test leaves it out on purpose.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QPushButton>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include "AllowBlocking.h"
#include "TestSupport.h"
#include "platform/Bookmark.h"
#include "platform/FileAccess.h"
#include "platform/PendingNotices.h"
#include "ui/PermissionDialogView.h"
#include "ui/WrappedLabel.h"
#include "services/files/PermissionManager.h"
#include "services/images/ImageRotateService.h"

namespace {

using Status = PermissionManager::PermissionStatus;

// A failed ASSERT leaves just this helper, not the calling test; the failure is recorded and the
// test goes on without the file.
void permissionsTouch(const QString& path) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("x");
}

// Uses lstat, so a symlink reports its own mode and not that of its target. The mask drops the
// file type bits, and a path that cannot be read gives 0 because st starts zeroed.
mode_t modeOf(const QString& path) {
  struct stat st {};
  ::lstat(QFile::encodeName(path).constData(), &st);
  return st.st_mode & 07777;
}

// chmod ignores the umask, so the file has exactly the given bits afterwards. It follows symlinks,
// unlike modeOf().
void setMode(const QString& path, mode_t mode) { ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0); }

// Tests may run as root, for whom access(2) allows everything: judge by the
// owner's permission bits instead, as for an ordinary user.
class OwnerBitsProbe {
 public:
  // The probe answers in errno style: 0 means allowed. Mode 0300 asked for R_OK gives EACCES,
  // since the owner's read bit is missing, whatever the group and other bits say.
  OwnerBitsProbe() {
    FileAccess::setAccessProbe([](const QByteArray& path, int mode) {
      struct stat st {};
      // A missing path hands back ENOENT here, which keeps "not there" apart from "not allowed".
      if (::stat(path.constData(), &st) != 0) return errno;
      if ((mode & R_OK) && !(st.st_mode & S_IRUSR)) return EACCES;
      if ((mode & W_OK) && !(st.st_mode & S_IWUSR)) return EACCES;
      return 0;
    });
  }
  ~OwnerBitsProbe() {
    FileAccess::setAccessProbe({});
    FileAccess::setEffectiveUser(std::nullopt);
  }
};

// A scripted folder chooser.
struct FakePicker {
  int shown = 0;
  QString initialFolder;
  // Held until the test calls it, so a test decides when, and whether, the user answers the
  // chooser.
  std::function<void(std::optional<QString>)> answer;
  // The broker keeps a lambda that points at this object, so the destructor has to take it out
  // again.
  FakePicker() {
    PermissionManager::shared().setFolderPicker(
        [this](const QString& initial, const QString&, const QString&, std::function<void(std::optional<QString>)> a) {
          ++shown;
          initialFolder = initial;
          answer = std::move(a);
        });
  }
  ~FakePicker() { PermissionManager::shared().setFolderPicker({}); }
};

// Cancelling runs the pending completion with false. Those completions often capture a test's
// locals by reference, so a test that leaves a request open calls this before its locals go out of
// scope.
void resetBroker() {
  auto& m = PermissionManager::shared();
  while (m.currentPermissionRequest.get()) m.cancelPermissionRequest();
  m.isShowingPermissionDialog = false;
}

}  // namespace

TEST(PermissionManager, AccessChecks) {
  // The access checks touch the disk directly on the test's thread, which is refused without this
  // scope.
  const ScopedAllowBlockingForTesting callsTheEngine;
  OwnerBitsProbe probe;
  auto& m = PermissionManager::shared();
  const QString dir = TestSupport::makeTempDir("chk");
  EXPECT_EQ(m.checkAccess(dir + "/missing"), Status::notFound);
  EXPECT_EQ(m.checkAccess(dir), Status::granted);

  QDir(dir).mkdir("ro");
  // 0555 can be read and entered but lacks the owner's write bit 0200.
  setMode(dir + "/ro", 0555);
  EXPECT_EQ(m.checkAccess(dir + "/ro"), Status::noWritePermission);
  QDir(dir).mkdir("locked");
  // 0300 has write and search but no read, so the result can come from the read check alone.
  setMode(dir + "/locked", 0300);
  EXPECT_EQ(m.checkAccess(dir + "/locked"), Status::noReadPermission);

  permissionsTouch(dir + "/a.jpg");
  setMode(dir + "/a.jpg", 0444);
  EXPECT_EQ(m.checkFileAccess(dir + "/a.jpg"), Status::noWritePermission);
  // The file check must not leave an access to the folder counted as open.
  EXPECT_EQ(Bookmark::accessCount(dir), 0);
  setMode(dir + "/a.jpg", 0644);
  EXPECT_EQ(m.checkFileAccess(dir + "/a.jpg"), Status::granted);

  EXPECT_EQ(PermissionManager::displayText(Status::granted), "权限正常");
  EXPECT_EQ(PermissionManager::displayText(Status::noReadPermission), "无读取权限");
  EXPECT_EQ(PermissionManager::displayText(Status::noWritePermission), "无写入权限");
  EXPECT_EQ(PermissionManager::displayText(Status::notFound), "文件不存在");
  // Gives the owner read back, without which an ordinary user could not list the folder to delete
  // it.
  setMode(dir + "/locked", 0700);
}

TEST(PermissionManager, MessageText) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  // Covers two edge cases at once: the trailing slash still yields the folder name 100CANON, and
  // an empty file name keeps its line with nothing after the colon.
  const QString text = PermissionManager::permissionMessage("/Volumes/CARD/DCIM/100CANON/", "", "旋转图片");
  EXPECT_EQ(text.split('\n'),
            (QStringList{"需要文件夹写入权限", "", "操作：旋转图片", "文件：", "文件夹：100CANON", "",
                         "注意：需要授权整个文件夹的写入权限才能修改文件。", "请点击\"授权访问\"选择文件夹进行授权。"}));
  EXPECT_TRUE(PermissionManager::permissionMessage("/a/b", "x.jpg", "op").contains("\n文件：x.jpg\n文件夹：b\n"));
}

// The broker holds one request at a time. Replacing or cancelling it answers its caller with
// false, once.
TEST(PermissionManager, RequestCancelAndReplace) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  resetBroker();
  auto& m = PermissionManager::shared();
  QList<int> first, second;
  m.requestPermission("/p/one", "a.jpg", "旋转", [&](bool ok) { first << ok; });
  EXPECT_TRUE(m.isShowingPermissionDialog.get());
  ASSERT_TRUE(m.currentPermissionRequest.get());
  EXPECT_EQ(m.currentPermissionRequest.get()->folderPath, "/p/one");
  EXPECT_EQ(m.permissionDialogMessage.get(), PermissionManager::permissionMessage("/p/one", "a.jpg", "旋转"));

  // A new request takes the slot; the waiting caller still gets an answer.
  m.requestPermission("/p/two", "", "导航", [&](bool ok) { second << ok; });
  // Checked without waiting: the replaced caller is answered before the second requestPermission()
  // returns.
  EXPECT_EQ(first, QList<int>{false});
  EXPECT_EQ(m.currentPermissionRequest.get()->folderPath, "/p/two");

  TestSupport::LogCapture log;
  m.cancelPermissionRequest();
  EXPECT_EQ(second, QList<int>{false});
  EXPECT_FALSE(m.isShowingPermissionDialog.get());
  EXPECT_FALSE(m.currentPermissionRequest.get().has_value());
  EXPECT_FALSE(m.permissionDialogMessage.get().isEmpty()) << "the text stays until the next request";
  // The capture began after the replacement, so this covers the cancel alone, which writes no log
  // line.
  EXPECT_TRUE(log.lines().isEmpty());
  m.cancelPermissionRequest();  // nothing pending: harmless
  // One answer for each of the two callers; the extra cancel added none.
  EXPECT_EQ(first.size() + second.size(), 2);

  // Raised from a worker thread, it lands on the main thread.
  std::thread([&] { m.requestPermission("/p/three", "", "op", [](bool) {}); }).join();
  // join() shows just that the worker's call returned. The main thread was blocked in it, so the
  // request can need a further turn of the event loop to arrive.
  EXPECT_TRUE(TestSupport::waitUntil([&] { return m.isShowingPermissionDialog.get(); }));
  resetBroker();
}

// The chosen folder is resolved and opened off the GUI thread: this test
// grants with blocking refused there (strict, as every test runs).
TEST(PermissionManager, GrantAcceptsOnlyTheRequestedFolderOrAParent) {
  resetBroker();
  FakePicker picker;
  auto& m = PermissionManager::shared();
  const QString root = TestSupport::makeTempDir("grant");
  QDir(root).mkpath("card/DCIM/100");
  QDir(root).mkpath("other");
  const QString target = root + "/card/DCIM/100";

  // An empty chosen stands for closing the chooser without picking a folder.
  struct Case {
    std::optional<QString> chosen;
    bool granted;
    QString line;
  };
  // "card/DCIM/10" is a text prefix of "card/DCIM/100" but not its parent, so a comparison of bare
  // strings would wrongly accept it. Parents have to match on whole path components.
  const QList<Case> cases{
      {target, true, "PermissionManager - 成功获取安全范围访问权限: " + target},
      {root + "/card", true, "PermissionManager - 成功获取安全范围访问权限: " + root + "/card"},
      {root + "/other", false, "PermissionManager - 所选文件夹不包含需要授权的文件夹: " + root + "/other"},
      {root + "/card/DCIM/10", false, "PermissionManager - 所选文件夹不包含需要授权的文件夹: " + root + "/card/DCIM/10"},
      {std::nullopt, false, "PermissionManager - 用户取消了权限授权"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.toStdString());
    QList<int> answers;
    // Read inside the completion, to pin down that the caller is answered while the sheet is still
    // up and that the flag is cleared afterwards.
    bool sheetShownDuringCompletion = false;
    m.requestPermission(target, "", "导航", [&](bool ok) {
      answers << ok;
      sheetShownDuringCompletion = m.isShowingPermissionDialog.get();
    });
    // The picker lives through all the cases and its counter keeps growing, so each case compares
    // with its own starting value.
    const int shownBefore = picker.shown;
    m.grantAccess(*m.currentPermissionRequest.get());
    m.grantAccess(*m.currentPermissionRequest.get());  // a second click opens no second chooser
    ASSERT_EQ(picker.shown, shownBefore + 1);
    EXPECT_EQ(picker.initialFolder, target);
    EXPECT_TRUE(m.isShowingPermissionDialog.get()) << "the sheet stays behind the chooser";

    TestSupport::LogCapture log;
    // Empties the queue, so that the notices taken further down come from this answer.
    PendingNotices::shared().take();
    picker.answer(c.chosen);
    // The answer has to be polled for, as the chosen folder is examined away from the GUI thread.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !answers.isEmpty(); }));
    EXPECT_EQ(answers, QList<int>{c.granted});
    // A folder that does not hold the requested one is told, not only logged.
    const auto notices = PendingNotices::shared().take();
    // Both a wrong folder and a cancel are refused, but a cancel was the user's own choice and
    // raises no notice. For "other" this is true and one notice is due; for nullopt it is false
    // and none is.
    const bool wrongFolder = c.chosen && !c.granted;
    ASSERT_EQ(notices.size(), wrongFolder ? 1 : 0);
    if (wrongFolder) {
      EXPECT_EQ(notices[0].title, "未获得写权限");
      EXPECT_TRUE(notices[0].text.contains(*c.chosen) && notices[0].text.contains(target) &&
                  notices[0].text.contains("只读"))
          << notices[0].text.toStdString();
    }
    EXPECT_TRUE(sheetShownDuringCompletion);
    EXPECT_TRUE(log.contains(c.line)) << log.lines().join('\n').toStdString();
    EXPECT_FALSE(m.isShowingPermissionDialog.get());
    EXPECT_FALSE(m.currentPermissionRequest.get().has_value());
  }
}

// Both requests name the same folder, so a late answer cannot be told apart by its path; it has to
// be tied to the request that opened the chooser.
TEST(PermissionManager, ChooserAnswerAfterTheRequestWasReplacedIsNotDeliveredTwice) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  resetBroker();
  FakePicker picker;
  auto& m = PermissionManager::shared();
  const QString dir = TestSupport::makeTempDir("late");
  QList<int> first, second;
  m.requestPermission(dir, "", "op", [&](bool ok) { first << ok; });
  m.grantAccess(*m.currentPermissionRequest.get());
  m.requestPermission(dir, "", "op2", [&](bool ok) { second << ok; });
  // Still the callback of the first request, because grantAccess() was not called for the second.
  picker.answer(dir);
  // The absence of an answer cannot be polled for, so the event loop gets a fixed 50 ms in which a
  // wrong delivery would show up.
  TestSupport::spin(50);
  EXPECT_EQ(first, QList<int>{false});
  EXPECT_TRUE(second.isEmpty());
  EXPECT_TRUE(m.isShowingPermissionDialog.get()) << "the newer request still waits";
  resetBroker();
  EXPECT_EQ(second, QList<int>{false});
}

// Repair adds the owner's write bit 0200 and keeps the rest: 0550 becomes 0750 for the folder and
// 0440 becomes 0640 for the file. The folder is handled first, as the log order shows.
TEST(PermissionManager, SingleFileRepairOnlyAddsOwnerWrite) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  OwnerBitsProbe probe;
  auto& m = PermissionManager::shared();
  const QString dir = TestSupport::makeTempDir("fix");
  permissionsTouch(dir + "/a.jpg");
  setMode(dir + "/a.jpg", 0440);
  // Set after the file exists, as creating it needs a writable folder.
  setMode(dir, 0550);

  TestSupport::LogCapture log;
  EXPECT_TRUE(m.repairPermissions(dir + "/a.jpg"));
  EXPECT_EQ(modeOf(dir), mode_t(0750));
  EXPECT_EQ(modeOf(dir + "/a.jpg"), mode_t(0640)) << "group/other bits stay as they were";
  EXPECT_EQ(log.lines(), (QStringList{"PermissionManager - 成功修复文件夹权限: " + dir,
                                      "PermissionManager - 成功修复文件权限: " + dir + "/a.jpg"}));

  // A folder owned by someone else fails first and the file is left alone.
  setMode(dir, 0550);
  setMode(dir + "/a.jpg", 0440);
  // Pretends to be a different user from the one who owns the files, so the ownership check
  // refuses without a real second account.
  FileAccess::setEffectiveUser(::geteuid() + 4242);
  log.clear();
  EXPECT_FALSE(m.repairPermissions(dir + "/a.jpg"));
  // A single line: the repair ended at the folder and did not try the file.
  EXPECT_EQ(log.lines(), QStringList{"PermissionManager - 修复权限失败: 没有权限"});
  EXPECT_EQ(modeOf(dir + "/a.jpg"), mode_t(0440));
  setMode(dir, 0755);
}

TEST(PermissionManager, RecursiveRepair) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  OwnerBitsProbe probe;
  auto& m = PermissionManager::shared();
  const QString dir = TestSupport::makeTempDir("tree");
  QDir(dir).mkpath("sub/deeper");
  QDir(dir).mkpath(".hiddendir");
  // Mixes upper and mixed case extensions, a file that is not media, a hidden file, nested folders
  // and a hidden folder, to show which of them the walk picks up.
  for (const char* f : {"A.JPG", "b.Heic", "notes.txt", ".x.jpg", "sub/c.mov", "sub/deeper/d.png", ".hiddendir/e.jpg"}) {
    permissionsTouch(dir + '/' + f);
    setMode(dir + '/' + f, 0444);
  }
  // The link has a media extension but its target does not. Changing through it would show up as a
  // new mode on notes.txt.
  QFile::link(dir + "/notes.txt", dir + "/link.jpg");
  setMode(dir + "/sub/deeper", 0555);
  setMode(dir + "/sub", 0555);
  setMode(dir + "/.hiddendir", 0555);
  setMode(dir, 0555);

  TestSupport::LogCapture log;
  m.repairPermissionsRecursively(dir, PermissionManager::mediaFileExtensions());
  // The three folders are the root, sub and sub/deeper. The four files are A.JPG, b.Heic, c.mov
  // and d.png; hidden entries, notes.txt and the link count neither as done nor as errors.
  EXPECT_EQ(log.lines(), QStringList{"PermissionManager - 递归权限设置完成: 目录=3, 文件=4, 错误=0"});
  for (const char* d : {"", "/sub", "/sub/deeper"}) EXPECT_EQ(modeOf(dir + d), mode_t(0755)) << d;
  for (const char* f : {"/A.JPG", "/b.Heic", "/sub/c.mov", "/sub/deeper/d.png"}) EXPECT_EQ(modeOf(dir + f), mode_t(0644)) << f;
  for (const char* f : {"/notes.txt", "/.x.jpg", "/.hiddendir/e.jpg"}) EXPECT_EQ(modeOf(dir + f), mode_t(0444)) << f;
  EXPECT_EQ(modeOf(dir + "/.hiddendir"), mode_t(0555));

  // Root not ours: counted as an error, the walk goes on.
  setMode(dir + "/A.JPG", 0444);
  setMode(dir, 0555);
  FileAccess::setEffectiveUser(::geteuid() + 4242);
  log.clear();
  m.repairPermissionsRecursively(dir, PermissionManager::mediaFileExtensions());
  EXPECT_EQ(log.lines().first(), "PermissionManager - 设置根目录权限失败: " + dir + " - 没有权限");
  EXPECT_TRUE(log.contains("PermissionManager - 设置权限失败: " + dir + "/A.JPG - 没有权限"));
  EXPECT_TRUE(log.lines().last().startsWith("PermissionManager - 递归权限设置完成: 目录=2, 文件=3, 错误=2"));

  log.clear();
  m.repairPermissionsRecursively(dir + "/none", PermissionManager::mediaFileExtensions());
  // For a root that does not exist this is the last line, so no summary with counts follows it.
  EXPECT_EQ(log.lines().last(), "PermissionManager - 创建目录枚举器失败: " + dir + "/none");
  setMode(dir, 0755);
}

// The walk must not leave its root through symlinks. One link points to a media file and one to a
// folder holding another; neither target may change.
TEST(PermissionManager, RecursiveRepairStaysInsideAndReportsWhatItCouldNotChange) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  OwnerBitsProbe probe;
  auto& m = PermissionManager::shared();
  const QString outside = TestSupport::makeTempDir("outside");
  QDir(outside).mkpath("folder");
  permissionsTouch(outside + "/out.jpg");
  permissionsTouch(outside + "/folder/in.jpg");
  setMode(outside + "/out.jpg", 0444);
  setMode(outside + "/folder/in.jpg", 0444);
  setMode(outside + "/folder", 0555);

  const QString dir = TestSupport::makeTempDir("inside");
  permissionsTouch(dir + "/own.jpg");
  // An unusual mode on purpose: 0405 plus 0200 gives 0605, whereas setting a fixed mode such as
  // 0644 would be caught.
  setMode(dir + "/own.jpg", 0405);
  ASSERT_TRUE(QFile::link(outside + "/out.jpg", dir + "/linked.jpg"));
  ASSERT_TRUE(QFile::link(outside + "/folder", dir + "/linked"));
  // Comes after the links, because adding entries needs a writable folder.
  setMode(dir, 0555);

  const PermissionManager::RepairReport report = m.repairPermissionsRecursively(dir, PermissionManager::mediaFileExtensions());
  // Just the root and own.jpg are counted. Skipped links are not failures either, or the list
  // below would not be empty.
  EXPECT_EQ(report.directories, 1);
  EXPECT_EQ(report.files, 1);
  EXPECT_EQ(report.failures, QStringList());
  EXPECT_EQ(modeOf(dir), mode_t(0755));
  EXPECT_EQ(modeOf(dir + "/own.jpg"), mode_t(0605));  // u+w only: group and others as they were
  EXPECT_EQ(modeOf(outside + "/out.jpg"), mode_t(0444));
  EXPECT_EQ(modeOf(outside + "/folder"), mode_t(0555));
  EXPECT_EQ(modeOf(outside + "/folder/in.jpg"), mode_t(0444));

  // A file of another owner cannot be changed: it is named with the reason.
  // The owner is stood in for, so this holds when the tests run as root too.
  setMode(dir + "/own.jpg", 0444);
  FileAccess::setEffectiveUser(::geteuid() + 4242);
  const auto refused = m.repairPermissionsRecursively(dir, PermissionManager::mediaFileExtensions());
  // The folder kept 0755 from the first pass and needs no change, so the file is the one failure.
  EXPECT_EQ(refused.failures, QStringList{dir + "/own.jpg: 没有权限"});
  EXPECT_EQ(refused.files, 0);
  EXPECT_EQ(modeOf(dir + "/own.jpg"), mode_t(0444));
  const auto missing = m.repairPermissionsRecursively(dir + "/none", PermissionManager::mediaFileExtensions());
  // A missing root is reported through the same list, with its path in front. The reason's wording
  // is left open.
  ASSERT_EQ(missing.failures.size(), 1);
  EXPECT_TRUE(missing.failures[0].startsWith(dir + "/none: ")) << missing.failures[0].toStdString();
  setMode(outside + "/folder", 0755);
}

TEST(PermissionDialogView, ShowsOnlyWhilePendingAndSwallowsClicks) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  resetBroker();
  FakePicker picker;
  auto& m = PermissionManager::shared();
  QWidget host;
  host.resize(900, 600);
  int contentClicks = 0;
  auto* content = new QPushButton("content", &host);
  // Fills the whole host, so a click that got past the sheet would raise contentClicks.
  content->setGeometry(0, 0, 900, 600);
  QObject::connect(content, &QPushButton::clicked, [&] { ++contentClicks; });
  auto* sheet = PermissionDialogView::mount(&host);
  host.show();

  EXPECT_FALSE(sheet->isVisible());
  QTest::mouseClick(content, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(contentClicks, 1);
  sheet->grantButton()->click();  // nothing pending: no chooser
  EXPECT_EQ(picker.shown, 0);

  QList<int> answers;
  m.requestPermission("/Volumes/CARD/DCIM/100CANON", "IMG_1.CR2",
                      QString(400, QChar(0x65CB)),  // long text wraps inside the card
                      [&](bool ok) { answers << ok; });
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(sheet->geometry(), host.rect());
  EXPECT_TRUE(sheet->isAnimating());
  EXPECT_TRUE(sheet->grantButton()->isPulsing());
  EXPECT_LE(sheet->card()->width(), 500);
  EXPECT_EQ(sheet->messageLabel()->message(), m.permissionDialogMessage.get());

  // The same spot reached the button before the sheet was up. Now the click must neither count
  // there nor dismiss the request.
  QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(5, 5));  // the dimmed area
  EXPECT_EQ(contentClicks, 1);
  EXPECT_TRUE(m.isShowingPermissionDialog.get());

  sheet->grantButton()->click();
  EXPECT_EQ(picker.shown, 1);
  EXPECT_TRUE(sheet->isVisible());
  // Cancels while the chooser is still open; its callback is never run in this test.
  sheet->cancelButton()->click();
  EXPECT_EQ(answers, QList<int>{false});
  // The caller has its answer at once, but the sheet may take a while to disappear, so its
  // visibility is polled for up to 2000 ms.
  EXPECT_TRUE(TestSupport::waitUntil([&] { return !sheet->isVisible(); }, 2000));
  EXPECT_FALSE(sheet->isAnimating());
}

// A read-only file in a folder that may be written: the sheet says the file
// is read-only and offers to change the file, not to choose a folder; the
// offer makes the file writable for its owner and the turn can go on.
TEST(PermissionDialogView, AReadOnlyFileIsOfferedItsOwnChange) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  resetBroker();
  OwnerBitsProbe probe;
  FakePicker picker;
  auto& m = PermissionManager::shared();
  const QString dir = TestSupport::makeTempDir("ro-file");
  permissionsTouch(dir + "/IMG_1.jpg");
  setMode(dir + "/IMG_1.jpg", 0444);
  QWidget host;
  host.resize(900, 600);
  auto* sheet = PermissionDialogView::mount(&host);
  host.show();

  QList<bool> answers;
  ImageRotateService::Failure why = ImageRotateService::Failure::none;
  // False means that the picture has not been turned. The reason tells a turn that waits for the
  // user from one that failed.
  EXPECT_FALSE(ImageRotateService::shared().rotateLeft(
      dir, "IMG_1.jpg", std::nullopt,
      [&](bool granted, const QString&, const QString&, ImageRotateService::Continuation) { answers << granted; },
      &why));
  EXPECT_EQ(why, ImageRotateService::Failure::awaitingGrant);
  // The request does not have to be there when rotateLeft() returns, so it is waited for.
  ASSERT_TRUE(TestSupport::waitUntil([&] { return m.currentPermissionRequest.get().has_value(); }));
  EXPECT_EQ(m.currentPermissionRequest.get()->need, PermissionManager::Need::readOnlyFile);
  const QString message = m.permissionDialogMessage.get();
  EXPECT_TRUE(message.startsWith("文件是只读的\n")) << message.toStdString();
  EXPECT_FALSE(message.contains("需要文件夹写入权限")) << message.toStdString();
  EXPECT_TRUE(message.contains("文件：IMG_1.jpg")) << message.toStdString();
  EXPECT_EQ(sheet->grantButton()->text(), "允许修改此文件");

  sheet->grantButton()->click();
  ASSERT_TRUE(TestSupport::waitUntil([&] { return !answers.isEmpty(); }));
  EXPECT_EQ(answers, QList<bool>{true});
  // The same button skips the chooser for this kind of need; the grant changes the file itself,
  // from 0444 to 0644.
  EXPECT_EQ(picker.shown, 0);
  EXPECT_EQ(modeOf(dir + "/IMG_1.jpg"), mode_t(0644));
  EXPECT_FALSE(m.isShowingPermissionDialog.get());

  // A folder that cannot be written still asks for the folder.
  setMode(dir, 0555);
  // The file is writable by now, so the folder's 0555 is what stands in the way and the need
  // becomes folder.
  EXPECT_FALSE(ImageRotateService::shared().rotateLeft(dir, "IMG_1.jpg", std::nullopt,
                                                       [](bool, const QString&, const QString&,
                                                          ImageRotateService::Continuation) {}));
  ASSERT_TRUE(TestSupport::waitUntil([&] { return m.currentPermissionRequest.get().has_value(); }));
  EXPECT_EQ(m.currentPermissionRequest.get()->need, PermissionManager::Need::folder);
  EXPECT_TRUE(m.permissionDialogMessage.get().startsWith("需要文件夹写入权限"));
  EXPECT_EQ(sheet->grantButton()->text(), "授权访问");
  setMode(dir, 0755);
  resetBroker();
}
