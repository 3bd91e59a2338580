/*
 * Runs the real channel bar in a small window on the recording host. Clicks, keys, context menus
 * and dialogs go in through the widgets, and the outcome is read from the host, the chips and the
 * log. After an add, a rename or a delete the tests spin the event loop before they read the chips
 * again. Dialogs that leave the test running are found with waitForDialog; the add button's folder
 * panel is handled by an action set up before the click.
 */
#include <gtest/gtest.h>

#include <QScrollArea>
#include <QScrollBar>

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "ChannelFixtures.h"
#include "flow/channels/views/ChannelBar.h"
#include "flow/channels/views/ChannelBarWidgets.h"
#include "flow/channels/views/ChannelItemView.h"
#include "flow/channels/views/FavCopyTargetSelector.h"
#include "ui/LabelledSwitch.h"
#include "ui/ModalAlert.h"
#include "ui/SystemColors.h"
#include "flow/channels/ChannelStore.h"

namespace {

// Records the keys that the bar leaves alone.
class KeySink : public QWidget {
 public:
  QList<int> keys;

 protected:
  // Qt hands an ignored key event on to the parent widget. The bar is a child of this window, so a
  // key pressed in the bar arrives here only if the bar did not accept it.
  void keyPressEvent(QKeyEvent* e) override { keys << e->key(); }
};

// Looks through the top-level widgets for one of this type and object name. Hidden ones are
// skipped, since a closed dialog may still exist. The result is null if none appears in time, so
// callers assert it before use.
template <typename T>
T* waitForDialog(const QString& name) {
  T* found = nullptr;
  TestSupport::waitUntil([&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<T*>(w); d && d->objectName() == name && d->isVisible()) found = d;
    return found != nullptr;
  });
  return found;
}

// For modal dialogs: acts on the dialog from inside its own event loop.
template <typename T>
void whenDialogShows(const QString& name, std::function<void(T*)> action) {
  // The timer lives on the heap because this function returns before the dialog is there. It polls
  // until a match shows up, then removes itself.
  auto* poll = new QTimer;
  poll->setInterval(20);
  // The name and action are copied, but what the action itself captures by reference must still
  // exist when the dialog shows.
  QObject::connect(poll, &QTimer::timeout, [poll, name, action] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<T*>(w); d && d->objectName() == name && d->isVisible()) {
        // Stopped before the action runs, so that an event loop inside the action cannot fire it a
        // second time. deleteLater is needed because this code is running from the timer's own
        // signal.
        poll->stop();
        poll->deleteLater();
        action(d);
        return;
      }
  });
  poll->start();
}

class ChannelBarViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UserDefaults::standard().remove("QEL_CustomChannels");
    host.addChannels({"旅行", "街拍"});
    // One emoji and one symbol name, so both kinds of glyph are drawn.
    host.channels[0].icon = QStringLiteral("📚");
    // The second channel is selected, so a bar that simply marked the first chip would fail.
    host.selected = host.channels.at(1);
  }
  void TearDown() override {
    UserDefaults::standard().remove("QEL_CustomChannels");
    UserDefaults::standard().remove("QEL_FlowFavCopyTargetPosition");
  }
  void build() {
    // Building again destroys the previous window together with its bar, so chip pointers taken
    // before are no longer valid.
    window = std::make_unique<KeySink>();
    window->resize(300, 640);
    bar = new ChannelBar(host.selectedBinding(), host.channelsBinding(), host.callbacks(), window.get());
    bar->setGeometry(10, 10, ChannelBar::kWidth, 620);
  }
  // Declared before the window, so it is destroyed after it. The bar works on the host's fields
  // until its end.
  ChannelHost host;
  std::unique_ptr<KeySink> window;
  ChannelBar* bar = nullptr;
};

}  // namespace

TEST_F(ChannelBarViewTest, ShowsOneChipPerChannelWithTheSelectionTinted) {
  build();
  ASSERT_EQ(bar->chips().size(), 2);
  ChannelItemView* books = bar->chips().at(0);
  ChannelItemView* street = bar->chips().at(1);
  EXPECT_TRUE(books->glyphIsEmoji());
  EXPECT_EQ(books->glyphPixelSize(), 23);
  EXPECT_FALSE(street->glyphIsEmoji());
  EXPECT_EQ(street->glyph(), "folder.fill");
  EXPECT_EQ(street->glyphPixelSize(), 18);
  EXPECT_FALSE(books->isSelected());
  EXPECT_TRUE(street->isSelected());
  EXPECT_EQ(street->foreground(), SystemColors::accent());
  // An unselected chip has a fully transparent fill.
  EXPECT_EQ(books->fill().alpha(), 0);
  EXPECT_EQ(bar->width(), 88);

  // "设置图标" before the chip was ever shown reports (0, 0).
  std::unique_ptr<QMenu> menu(books->createContextMenu(nullptr));
  QStringList texts;
  for (QAction* a : menu->actions()) texts << (a->isSeparator() ? "-" : a->text());
  EXPECT_EQ(texts, (QStringList{"设置图标", "-", "路径: " + *host.channels.at(0).path, "选择文件夹", "修改名称", "删除频道"}));
  menu->actions().at(0)->trigger();
  ASSERT_EQ(host.emojiRequests.size(), 1);
  EXPECT_EQ(host.emojiRequests.last().second, QPointF(0, 0));

  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  menu.reset(books->createContextMenu(nullptr));
  menu->actions().at(0)->trigger();
  // The expected point is the chip's centre in window coordinates, so the bar's own offset of 10
  // is part of it.
  const QRectF frame(QPointF(books->mapTo(window.get(), QPoint())), QSizeF(books->size()));
  EXPECT_EQ(host.emojiRequests.last().second, frame.center());
  EXPECT_GT(frame.center().y(), 10);

  // Clicking a chip selects it and tells the flow browser.
  QTest::mouseClick(books, Qt::LeftButton);
  ASSERT_EQ(host.selections.size(), 1);
  EXPECT_EQ(host.selected->id, host.channels.at(0).id);
  EXPECT_TRUE(bar->chips().at(0)->isSelected());
  EXPECT_FALSE(bar->chips().at(1)->isSelected());

  QTest::mouseClick(bar->favouritesButton(), Qt::LeftButton);
  EXPECT_EQ(host.favourites, 1);
  QTest::mouseClick(bar->collapseControl(), Qt::LeftButton);
  EXPECT_EQ(host.collapses, 1);
}

// With more channels than the height holds the bar scrolls, and its items
// keep their 68 points: the copy target's "fav-cp" is whole, not "av-cp".
TEST_F(ChannelBarViewTest, ManyChannelsScrollWithoutNarrowingTheItems) {
  host.addChannels({"一", "二", "三", "四", "五", "六", "七", "八", "九", "十"});
  build();
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  // Twelve channels, two from SetUp and ten added, have to fit into a height of 400, which forces
  // the scroll bar to appear.
  bar->setGeometry(10, 10, ChannelBar::kWidth, 400);
  const auto scroll = bar->findChild<QScrollArea*>();
  ASSERT_TRUE(scroll);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return scroll->verticalScrollBar()->isVisible(); }));
  TestSupport::spin(20);
  auto* fav = bar->favCopySelector()->enabledSwitch();
  // A switch narrower than its size hint would have to cut its text, so width and shown text are
  // checked together.
  EXPECT_GE(fav->width(), fav->sizeHint().width());
  EXPECT_EQ(fav->shownText(), "fav-cp");
  for (ChannelItemView* chip : bar->chips()) EXPECT_EQ(chip->width(), 68);
  EXPECT_EQ(bar->addButton()->width(), 68);
  // Everything can be scrolled to.
  EXPECT_GE(scroll->verticalScrollBar()->maximum(), scroll->widget()->height() - scroll->viewport()->height());
}

TEST_F(ChannelBarViewTest, TheHiddenTopBarConcealsTheCollapseControlInPlace) {
  build();
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  // Noted before hiding, to show that the concealed control keeps its space and the chips do not
  // move up.
  const int chipTop = bar->chips().first()->y();
  bar->setTopBarHidden(true);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return bar->collapseControl()->opacity() == 0.0; }));
  // At opacity 0 the control is still there but must ignore the click.
  QTest::mouseClick(bar->collapseControl(), Qt::LeftButton);
  EXPECT_EQ(host.collapses, 0);
  EXPECT_EQ(bar->chips().first()->y(), chipTop);
  bar->setTopBarHidden(false);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return bar->collapseControl()->opacity() == 1.0; }));
  QTest::mouseClick(bar->collapseControl(), Qt::LeftButton);
  EXPECT_EQ(host.collapses, 1);
}

TEST_F(ChannelBarViewTest, DigitKeysAreTakenOnlyWithTheCallback) {
  build();
  window->show();
  bar->setFocus();
  // Qt's digit key codes are consecutive, so Key_0 + 7 is Key_7.
  for (int d = 0; d <= 9; ++d) QTest::keyClick(bar, Qt::Key(Qt::Key_0 + d));
  QTest::keyClick(bar, Qt::Key_A);
  EXPECT_EQ(host.digits, (QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(window->keys, QList<int>{Qt::Key_A});

  host.takeDigits = false;
  // The callbacks are passed when the bar is built, so the changed flag needs a new one. The new
  // window also starts with an empty key record.
  build();
  window->show();
  bar->setFocus();
  QTest::keyClick(bar, Qt::Key_5);
  EXPECT_EQ(window->keys, QList<int>{Qt::Key_5});
}

TEST_F(ChannelBarViewTest, TheAddButtonRunsTheFolderPanel) {
  build();
  window->show();
  const QString folder = TestSupport::makeTempDir("picked");
  TestSupport::LogCapture log;

  // Cancelled: nothing saved.
  QString title;
  QFileDialog::FileMode mode = QFileDialog::AnyFile;
  // Set up before the click, because a modal panel would keep the click from returning until it is
  // closed.
  whenDialogShows<QFileDialog>("ChannelAddFolderPanel", [&](QFileDialog* panel) {
    title = panel->windowTitle();
    mode = panel->fileMode();
    panel->reject();
  });
  QTest::mouseClick(bar->addButton(), Qt::LeftButton);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return log.contains("🔍 用户取消了选择"); }));
  EXPECT_EQ(title, "选择文件夹");
  EXPECT_EQ(mode, QFileDialog::Directory);
  // The number is the dialog's result: QDialog uses 0 for rejected and 1 for accepted.
  EXPECT_TRUE(log.contains("🔍 文件夹选择器响应: 0"));
  EXPECT_FALSE(UserDefaults::standard().contains("QEL_CustomChannels"));

  // Chosen: a new chip at the end, titled by the count before.
  whenDialogShows<QFileDialog>("ChannelAddFolderPanel", [&](QFileDialog* panel) {
    panel->setDirectory(folder);  // the folder shown is the one chosen
    // accept is protected in QFileDialog, so it is called by name through the meta-object.
    QMetaObject::invokeMethod(panel, "accept");
  });
  QTest::mouseClick(bar->addButton(), Qt::LeftButton);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return host.channels.size() == 3; }));
  // The log was not cleared after the cancelled round, so these first two lines come from the
  // first click.
  EXPECT_EQ(log.lines().mid(0, 2), (QStringList{"🔍 CHANNEL ADD 按钮被点击", "🔍 打开文件夹选择器"}));
  EXPECT_TRUE(log.contains("🔍 文件夹选择器响应: 1"));
  EXPECT_TRUE(log.contains("🔍 选择的文件夹: " + folder));
  // Two channels were there before, hence CH-2.
  EXPECT_EQ(host.channels.last().title, "CH-2");
  EXPECT_EQ(host.channels.last().path, folder);
  TestSupport::spin(50);
  ASSERT_EQ(bar->chips().size(), 3);
  EXPECT_EQ(bar->chips().last()->text(), "CH-2");
  EXPECT_EQ(ChannelStore::loadCustomChannels(), host.channels);
}

TEST_F(ChannelBarViewTest, RenameDeleteAndRepointThroughTheirDialogs) {
  build();
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));

  bar->model().beginRename(host.channels.at(1));
  auto* rename = waitForDialog<QInputDialog>("ChannelRenameAlert");
  ASSERT_TRUE(rename);
  EXPECT_EQ(rename->windowTitle(), "重命名频道");
  EXPECT_EQ(rename->labelText(), "请输入新的频道名称");
  EXPECT_EQ(rename->textValue(), "街拍");
  EXPECT_EQ(rename->findChild<QLineEdit*>()->placeholderText(), "频道名称");
  rename->setTextValue("夜景");
  rename->accept();
  TestSupport::spin(50);
  EXPECT_EQ(host.titles(), (QStringList{"旅行", "夜景"}));
  EXPECT_EQ(bar->chips().at(1)->text(), "夜景");
  EXPECT_TRUE(bar->chips().at(1)->isSelected());

  // "取消" in the delete alert removes nothing; "删除" does.
  for (const QString& choice : {QStringLiteral("取消"), QStringLiteral("删除")}) {
    std::unique_ptr<QMenu> menu(bar->chips().at(1)->createContextMenu(nullptr));
    // Deleting is the last menu entry. Cancelling comes first in the loop, and the second round
    // can open the same alert only because the channel is still there.
    menu->actions().last()->trigger();
    auto* alert = waitForDialog<QMessageBox>("ChannelDeleteAlert");
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->windowTitle(), ModalAlert::windowTitle());
    EXPECT_EQ(alert->text(), "删除频道");
    EXPECT_EQ(alert->informativeText(), "确定要删除频道 \"夜景\" 吗？");
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    ASSERT_NE(alert->defaultButton(), nullptr);
    // With cancel as the default button, pressing Enter by habit deletes nothing.
    EXPECT_EQ(alert->defaultButton()->text(), "取消");
    for (QAbstractButton* b : alert->buttons())
      if (b->text() == choice) b->click();
    TestSupport::spin(50);
  }
  EXPECT_EQ(host.titles(), QStringList{"旅行"});
  EXPECT_EQ(host.selected->title, "旅行");  // the first remaining channel
  // The one report comes from deleting the selected channel; the rename and the cancelled alert
  // caused none.
  EXPECT_EQ(host.selections.size(), 1);
  ASSERT_EQ(bar->chips().size(), 1);
  EXPECT_TRUE(bar->chips().first()->isSelected());

  const QString moved = TestSupport::makeTempDir("moved");
  std::unique_ptr<QMenu> menu(bar->chips().first()->createContextMenu(nullptr));
  // The separator counts as an action: icon 0, separator 1, path 2, folder choice 3.
  menu->actions().at(3)->trigger();  // 选择文件夹
  auto* picker = waitForDialog<QFileDialog>("ChannelPathChangePicker");
  ASSERT_TRUE(picker);
  picker->setDirectory(moved);
  QMetaObject::invokeMethod(picker, "accept");
  ASSERT_TRUE(TestSupport::waitUntil([&] { return host.channels.first().path == moved; }));
  // Repointing the selected channel reports it again, so the count goes from 1 to 2.
  EXPECT_EQ(host.selections.size(), 2);
  EXPECT_FALSE(bar->model().showingPathChangePicker);
}
