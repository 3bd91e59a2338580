// What the person must hear of before or after the window exists (settings
// that cannot be saved, damaged files set aside) reaches the window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QWindow>
#include <QMessageBox>
#include <QTest>

#include "AllowBlocking.h"
#include "TestSupport.h"
#include "app/QELApp.h"
#include "platform/PendingNotices.h"
#include "platform/UserDefaults.h"
#include "services/files/PermissionManager.h"
#include "ui/NoticeBox.h"
#include "ui/PermissionDialogView.h"

namespace {
QMessageBox* box(const QString& kind) {
  for (QWidget* w : QApplication::allWidgets())
    if (auto* b = qobject_cast<QMessageBox*>(w); b && b->objectName() == kind && b->isVisible()) return b;
  return nullptr;
}
}  // namespace

TEST(Notices, SettingsLostBeforeAndAfterTheWindowIsBuiltAreShownInIt) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  const QString dir = TestSupport::makeTempDir();
  {
    QFile blocker(dir + "/config");  // the configuration folder cannot be made
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  }
  const QString path = dir + "/config/QEL/defaults.plist";
  PendingNotices notices;
  UserDefaults settings(path, nullptr, &notices);
  settings.set("signedIn", true);  // the sign-in, before any window
  ASSERT_FALSE(settings.flush());
  TestSupport::spin(20);

  QWidget window;
  window.show();
  NoticeBox::followPending(notices, &window);
  ASSERT_TRUE(TestSupport::waitUntil([] { return box("settingsSaveFailed") != nullptr; }));
  QMessageBox* shown = box("settingsSaveFailed");
  EXPECT_EQ(shown->parentWidget(), &window);
  EXPECT_EQ(shown->text(), "设置未能保存");
  EXPECT_TRUE(shown->informativeText().contains(path));
  settings.set("more", 1);  // the same streak: told once
  settings.flush();
  TestSupport::spin(50);
  EXPECT_EQ(window.findChildren<QMessageBox*>().size(), 1);
  shown->close();
  ASSERT_TRUE(TestSupport::waitUntil([] { return box("settingsSaveFailed") == nullptr; }));

  // Saved again, then failing again: a new streak is told while the window shows.
  ASSERT_TRUE(QFile::remove(dir + "/config"));
  settings.set("saved", 1);
  ASSERT_TRUE(settings.flush());
  QDir(dir + "/config").removeRecursively();
  {
    QFile blocker(dir + "/config");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  }
  settings.set("lost", 1);
  EXPECT_FALSE(settings.flush());
  ASSERT_TRUE(TestSupport::waitUntil([] { return box("settingsSaveFailed") != nullptr; }));
  EXPECT_EQ(box("settingsSaveFailed")->parentWidget(), &window);
}

// The application's window follows the application's notices from its start.
TEST(Notices, TheApplicationWindowShowsWhatWasPostedBeforeIt) {
  // A kind of its own each run: a box a repeat left behind is not this one.
  static int runs = 0;
  const QString kind = QStringLiteral("testNotice-%1").arg(++runs);
  PendingNotices::shared().post({kind, "收藏数据库已损坏", "/kept/aside/fav.db.damaged-1"});
  QELApp app;
  app.rootWindow()->show();
  ASSERT_TRUE(TestSupport::waitUntil([&] { return box(kind) != nullptr; }));
  QMessageBox* shown = box(kind);
  EXPECT_EQ(shown->parentWidget(), app.rootWindow());
  EXPECT_TRUE(shown->informativeText().contains("/kept/aside/fav.db.damaged-1"));
  EXPECT_TRUE(PendingNotices::shared().isEmpty());
  shown->close();
  EXPECT_TRUE(TestSupport::waitUntil([&] { return box(kind) == nullptr; }));
}

// A notice that must be answered first (the sign-in told lost, over the
// sign-in form) holds the window's keys until it is: a phone number typed
// meanwhile reaches no field of the form; answered, the form has them back.
TEST(Notices, ANoticeThatHoldsTheKeysKeepsThemFromTheFormUnderIt) {
  static int runs = 0;
  const QString kind = QStringLiteral("holdsKeys-%1").arg(++runs);
  PendingNotices notices;
  QWidget window;
  auto* phone = new QLineEdit(&window);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  phone->setFocus();
  notices.post({kind, "需要重新登录", "上次的登录令牌没有保存下来（或无法读取），请重新登录。", true});
  NoticeBox::followPending(notices, &window);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return box(kind) != nullptr; }));
  QMessageBox* shown = box(kind);
  EXPECT_EQ(shown->windowModality(), Qt::WindowModal);
  EXPECT_TRUE(TestSupport::waitUntil([&] { return QApplication::activeModalWidget() == shown; }));
  // The form's window asks for the keys again, as the sign-in page does when
  // it is put in place after the notice came.
  window.activateWindow();
  phone->setFocus();
  TestSupport::spin(50);
  // As typed: through the window system, to the window it gives the keys.
  QWindow* typedTo = QGuiApplication::focusWindow();
  ASSERT_NE(typedTo, nullptr);
  for (const char digit : std::string("13800000000")) QTest::keyClick(typedTo, digit);
  EXPECT_TRUE(phone->text().isEmpty()) << phone->text().toStdString();
  shown->close();
  ASSERT_TRUE(TestSupport::waitUntil([&] { return box(kind) == nullptr; }));
}

// A notice takes the keyboard: Return closes it. While the window's modal
// sheet (the folder-access sheet) is up, notices wait hidden instead of
// covering its text, and come back as it goes.
TEST(Notices, ReturnClosesANoticeAndNoneCoversTheAccessSheet) {
  QWidget window;
  window.resize(800, 600);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  window.activateWindow();
  NoticeBox::show(&window, "returnCloses", "部分图像未显示", "1 张图像未显示");
  ASSERT_TRUE(box("returnCloses"));
  ASSERT_TRUE(TestSupport::waitUntil([] { return QApplication::activeWindow() == box("returnCloses"); }));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  ASSERT_TRUE(TestSupport::waitUntil([] { return box("returnCloses") == nullptr; }));

  PermissionManager& manager = PermissionManager::shared();
  PermissionDialogView* sheet = PermissionDialogView::mount(&window, manager);
  NoticeBox::show(&window, "shownBefore", "标签未写入", "磁盘已满");
  ASSERT_TRUE(box("shownBefore"));
  manager.requestPermission("/shoot", "", "导航", [](bool) {});
  ASSERT_TRUE(TestSupport::waitUntil([&] { return sheet->isVisible(); }));
  EXPECT_EQ(box("shownBefore"), nullptr);  // waits behind the sheet
  NoticeBox::show(&window, "whileSheet", "部分图像未显示", "1 张图像未显示");
  TestSupport::spin(20);
  EXPECT_EQ(box("whileSheet"), nullptr);
  manager.cancelPermissionRequest();
  ASSERT_TRUE(TestSupport::waitUntil([&] { return !sheet->isVisible(); }, 5000));
  ASSERT_TRUE(TestSupport::waitUntil([] { return box("shownBefore") && box("whileSheet"); }));
  EXPECT_EQ(box("whileSheet")->informativeText(), "1 张图像未显示");
  box("shownBefore")->close();
  box("whileSheet")->close();
}

// A folder notice the person closed is not shown again by a re-read of the
// same folder; arriving at the folder again tells it again.
TEST(Notices, AClosedFolderNoticeStaysClosedWhileThePageStaysAtTheFolder) {
  QWidget window;
  window.show();
  auto* page = new QWidget(&window);
  page->show();
  const auto tell = [&] {
    return NoticeBox::showForFolder(page, "/shoot/a", "folderNamesLeftOut", "部分图像未显示", "1 张图像未显示");
  };
  ASSERT_TRUE(tell());
  box("folderNamesLeftOut")->reject();  // the person closes it
  ASSERT_TRUE(TestSupport::waitUntil([] { return box("folderNamesLeftOut") == nullptr; }));
  EXPECT_EQ(tell(), nullptr);  // the folder read again
  TestSupport::spin(20);
  EXPECT_EQ(box("folderNamesLeftOut"), nullptr);
  // Another text about the same folder is news.
  ASSERT_TRUE(NoticeBox::showForFolder(page, "/shoot/a", "folderNamesLeftOut", "部分图像未显示", "2 张图像未显示"));
  box("folderNamesLeftOut")->reject();
  ASSERT_TRUE(TestSupport::waitUntil([] { return box("folderNamesLeftOut") == nullptr; }));
  NoticeBox::folderShown(page, "/shoot/b");
  NoticeBox::folderShown(page, "/shoot/a");
  ASSERT_TRUE(tell());
  box("folderNamesLeftOut")->close();
}
