// What a browse page shows of its folder's load: a folder that is gone by
// the time it is listed is told in a notice over the page.
#include <gtest/gtest.h>

#include <QDir>
#include <QMessageBox>

#include "ModeHost.h"
#include "TestSupport.h"
#include "browse/mode1/QELMode1View.h"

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
