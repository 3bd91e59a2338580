// What a browse page shows of its folder's load: a folder that is gone by
// the time it is listed, or is no folder, is told in a notice over the page
// in every browse mode, and so are pictures whose names cannot be shown.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QMessageBox>
#include <QPointer>

#include "ModeHost.h"
#include "TestSupport.h"
#include "browse/mode1/QELMode1View.h"
#include "browse/mode11/QELMode11View.h"
#include "browse/mode2/QELMode2View.h"
#include "browse/mode3/QELMode3View.h"
#include "browse/mode4/QELMode4View.h"
#include "services/files/PermissionManager.h"

namespace {

// The notice of `kind` over the host's window once it shows. Mode 11 offers a
// folder it may not write to for a grant first: refused here, and it loads.
template <typename Root>
QMessageBox* noticeOver(ModeHost<Root>& host, const QString& kind) {
  QMessageBox* notice = nullptr;
  TestSupport::waitUntil([&] {
    if (PermissionManager::shared().isShowingPermissionDialog.get()) PermissionManager::shared().cancelPermissionRequest();
    notice = host.window.template findChild<QMessageBox*>(kind);
    return notice && notice->isVisible();
  });
  return notice && notice->isVisible() ? notice : nullptr;
}

template <typename Root>
void tellsWhatItCannotRead(const char* mode) {
  const QString root = TestSupport::makeTempDir(QStringLiteral("unread"));
  const struct {
    const char* name;
    std::function<void(const QString&)> make;
    QString message;
  } cases[] = {
      {"gone", [](const QString& p) { QDir().mkdir(p); QDir().rmdir(p); }, QStringLiteral("文件夹“gone”不存在。")},
      {"file", [](const QString& p) { TestSupport::writeBytes(p, "x"); },
       "无法读取文件夹“" + root + "/file”（路径中有无效的文件夹或链接）。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("mode ") + mode + ": " + c.name);
    const QString path = QDir(root).filePath(QLatin1String(c.name));
    c.make(path);
    ModeHost<Root> host;
    host.view->handleFolderSelection(QUrl::fromLocalFile(path));
    QMessageBox* notice = noticeOver(host, QStringLiteral("folderUnreadable"));
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text(), QStringLiteral("读取目录失败"));
    EXPECT_EQ(notice->informativeText(), c.message);
    EXPECT_TRUE(host.state.imageFiles->isEmpty());
    EXPECT_FALSE(host.state.isLoadingImages);
    notice->close();
  }
}

}  // namespace

TEST(BrowseRootFolder, AFolderGoneBeforeItsListingIsToldInANotice) {
  const QString gone = QDir(TestSupport::makeTempDir(QStringLiteral("gone"))).filePath(QStringLiteral("卡1"));
  ModeHost<QELMode1View> host;
  host.view->handleFolderSelection(QUrl::fromLocalFile(gone));
  QMessageBox* notice = nullptr;
  ASSERT_TRUE(TestSupport::waitUntil([&] {
    notice = host.window.findChild<QMessageBox*>(QStringLiteral("folderUnreadable"));
    return notice && notice->isVisible();
  }));
  EXPECT_EQ(notice->text(), QStringLiteral("读取目录失败"));
  EXPECT_TRUE(notice->informativeText().contains(QStringLiteral("文件夹“卡1”不存在。")))
      << notice->informativeText().toStdString();
  EXPECT_TRUE(host.state.imageFiles->isEmpty());
  EXPECT_FALSE(host.state.isLoadingImages);
  notice->close();
}

TEST(BrowseRootFolder, EveryModeTellsAFolderItCannotRead) {
  tellsWhatItCannotRead<QELMode1View>("1");
  tellsWhatItCannotRead<QELMode2View>("2");
  tellsWhatItCannotRead<QELMode3View>("3");
  tellsWhatItCannotRead<QELMode4View>("4");
  tellsWhatItCannotRead<QELMode11View>("11");
}

// A picture whose name is not valid UTF-8 cannot be opened by this
// application: the page lists the others and says how many it left out, and
// why, where the count of images alone would hide it.
TEST(BrowseRootFolder, PicturesWhoseNamesCannotBeShownAreCountedInANotice) {
  const QString dir = TestSupport::makeTempDir(QStringLiteral("notutf8"));
  for (const QByteArray& name : {QByteArray("IMG_0001.jpg"), QByteArray("IMG_0002.jpg"), QByteArray("IMG_\377\376_bad.jpg")}) {
    const int fd = ::open((QFile::encodeName(dir + "/") + name).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  ModeHost<QELMode4View> host;
  host.view->handleFolderSelection(QUrl::fromLocalFile(dir));
  QMessageBox* notice = noticeOver(host, QStringLiteral("folderNamesLeftOut"));
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->text(), QStringLiteral("部分图像未显示"));
  EXPECT_TRUE(notice->informativeText().startsWith(QStringLiteral("1 张图像未显示：文件名不是有效的 UTF-8")))
      << notice->informativeText().toStdString();
  EXPECT_EQ(host.state.imageFiles.get(), (QStringList{"IMG_0001.jpg", "IMG_0002.jpg"}));
  notice->close();
}

// A notice about a folder names it and goes when the page leaves that folder
// (another folder; another tab or mode hides the page): closing the newest
// notice brings back no older one about a folder left.
TEST(BrowseRootFolder, FolderNoticesNameTheirFolderAndGoWhenThePageLeavesIt) {
  const QString root = TestSupport::makeTempDir(QStringLiteral("notices"));
  const QString bad = root + "/bad names", good = root + "/good", gone = root + "/gone";
  QDir().mkpath(good);
  QDir().mkpath(bad);
  for (const QByteArray& name : {QByteArray("IMG_0001.jpg"), QByteArray("IMG_\377\376_bad.jpg")}) {
    const int fd = ::open((QFile::encodeName(bad + "/") + name).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  const auto shown = [](const QPointer<QMessageBox>& box) { return box && box->isVisible(); };
  const auto visibleBoxes = [](QWidget& window) {
    int n = 0;
    for (QMessageBox* box : window.findChildren<QMessageBox*>()) n += box->isVisible();
    return n;
  };
  ModeHost<QELMode1View> host;
  host.view->handleFolderSelection(QUrl::fromLocalFile(gone));
  QPointer<QMessageBox> unreadable = noticeOver(host, QStringLiteral("folderUnreadable"));
  ASSERT_TRUE(unreadable);
  EXPECT_TRUE(unreadable->informativeText().contains(QStringLiteral("“gone”")));

  // Another folder: the notice about the one left goes; the new one names its own.
  host.view->handleFolderSelection(QUrl::fromLocalFile(bad));
  QPointer<QMessageBox> leftOut = noticeOver(host, QStringLiteral("folderNamesLeftOut"));
  ASSERT_TRUE(leftOut);
  EXPECT_TRUE(leftOut->informativeText().contains(bad)) << leftOut->informativeText().toStdString();
  EXPECT_TRUE(TestSupport::waitUntil([&] { return !shown(unreadable); }));
  // Closing it shows nothing older underneath.
  leftOut->close();
  EXPECT_TRUE(TestSupport::waitUntil([&] { return visibleBoxes(host.window) == 0; }));

  // Into a folder and away to one that reads fine: the notice goes with it.
  host.view->handleFolderSelection(QUrl::fromLocalFile(gone));
  unreadable = noticeOver(host, QStringLiteral("folderUnreadable"));
  ASSERT_TRUE(unreadable);
  ASSERT_TRUE(host.open(good, 0));
  EXPECT_TRUE(TestSupport::waitUntil([&] { return !shown(unreadable); }));

  // Another tab or mode hides the page: its notices go.
  host.view->handleFolderSelection(QUrl::fromLocalFile(gone));
  unreadable = noticeOver(host, QStringLiteral("folderUnreadable"));
  ASSERT_TRUE(unreadable);
  host.view->hide();
  EXPECT_TRUE(TestSupport::waitUntil([&] { return !shown(unreadable); }));
  EXPECT_EQ(visibleBoxes(host.window), 0);
}
