// Small faults of the window's chrome seen by a user: the side bar's
// dividers and HOME affordances as drawn, names holding "&" in menus and
// bars, the voucher sheet's Escape, and the folder panel the engine asks
// for (its message shown as written, its keys its own).
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>

#include "TestSupport.h"
#include "account/LoginManager.h"
#include "account/views/UserProfileView.h"
#include "app/ContentView.h"
#include "core/Prompter.h"
#include "flow/channels/views/ChannelItemView.h"
#include "platform/UserDefaults.h"
#include "ui/ChromeWidgets.h"
#include "ui/Icons.h"
#include "ui/SystemColors.h"
#include "ui/WidgetPrompter.h"

namespace {

void slipsResetDefaults() {
  auto& d = UserDefaults::standard();
  for (const QString& k : d.keys()) d.remove(k);
}

struct SlipsWindow {
  ContentView view{LoginManager::shared()};
  SlipsWindow() {
    slipsResetDefaults();
    view.resize(1400, 900);
    view.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.activateWindow();
    (void)QTest::qWaitForWindowActive(&view);
  }
  ~SlipsWindow() { slipsResetDefaults(); }
};

// The columns of row `y` of `img` whose colour is not the row's own at its
// middle-left (the side bar's background).
std::pair<int, int> inkColumns(const QImage& img, int y) {
  const QRgb paper = img.pixel(2, y);
  int left = -1, right = -1;
  for (int x = 0; x < img.width() - 1; ++x) {  // the last column is the side bar's own edge
    const QRgb c = img.pixel(x, y);
    if (std::abs(qGray(c) - qGray(paper)) < 8) continue;
    if (left < 0) left = x;
    right = x;
  }
  return {left, right};
}

}  // namespace

// The dividers between the side bar's rows are drawn 16 in from both sides;
// HOME's rename and folder buttons show their own symbols.
TEST(WindowSlips, SideBarDividersAndHomeAffordancesAsDrawn) {
  SlipsWindow w;
  auto* sidebar = w.view.findChild<QFrame*>(QStringLiteral("sidebar"));
  ASSERT_NE(sidebar, nullptr);
  const QImage shot = sidebar->grab().toImage();
  int dividers = 0;
  for (QFrame* f : sidebar->findChildren<QFrame*>()) {
    if (f->frameShape() != QFrame::HLine || !f->isVisible()) continue;
    ++dividers;
    const QRect at(f->mapTo(sidebar, QPoint()), f->size());
    std::pair<int, int> ink{-1, -1};
    for (int y = at.top(); y <= at.bottom() && ink.first < 0; ++y) ink = inkColumns(shot, y);
    SCOPED_TRACE(testing::Message() << "divider at y " << at.y());
    EXPECT_NEAR(ink.first, 16, 1);
    EXPECT_NEAR(ink.second, sidebar->width() - 1 - 16, 2);
  }
  EXPECT_EQ(dividers, 5);

  const struct {
    const char* button;
    const char* symbol;
  } affordances[] = {{"editHomeTitle", "square.and.pencil"}, {"setHomeDirectory", "folder.badge.plus"}};
  for (const auto& a : affordances) {
    SCOPED_TRACE(a.button);
    auto* button = sidebar->findChild<QToolButton*>(QString::fromLatin1(a.button));
    ASSERT_NE(button, nullptr);
    const QImage drawn = button->icon().pixmap(13, 13).toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage symbol = Icons::pixmap(QString::fromLatin1(a.symbol), 13, SystemColors::secondaryLabel())
                              .toImage()
                              .convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(drawn, symbol);
  }
}

// A folder named "Tom & Jerry" keeps its "&" in the channel's menu: no
// letter of it becomes a keyboard mnemonic.
TEST(WindowSlips, AnAmpersandInANameIsShownNotAMnemonic) {
  ChannelItem channel;
  channel.id = QUuid::createUuid();
  channel.title = QStringLiteral("Tom & Jerry");
  channel.path = QStringLiteral("/photos/Tom & Jerry");
  ChannelItemView item(channel, false, {});
  std::unique_ptr<QMenu> menu(item.createContextMenu(nullptr));
  QAction* path = nullptr;
  for (QAction* a : menu->actions())
    if (a->text().startsWith(QStringLiteral("路径: "))) path = a;
  ASSERT_NE(path, nullptr);
  EXPECT_TRUE(QKeySequence::mnemonic(path->text()).isEmpty()) << path->text().toStdString();
  EXPECT_EQ(path->text().replace(QStringLiteral("&&"), QStringLiteral("&")), "路径: /photos/Tom & Jerry");
  EXPECT_TRUE(QKeySequence::mnemonic(mnemonicFree(QStringLiteral("A&B && C&"))).isEmpty());
}

// Escape in the voucher sheet closes the sheet alone; the next one closes
// the profile.
TEST(WindowSlips, EscapeClosesTheTopSheetOnly) {
  SlipsWindow w;
  w.view.setShowUserProfile(true);
  auto* profile = w.view.findChild<UserProfileView*>();
  ASSERT_NE(profile, nullptr);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return profile->isVisible(); }));
  profile->setShowVoucherView(true);
  const auto escape = [&] {
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &w.view;
    QTest::keyClick(target, Qt::Key_Escape);
  };
  escape();
  EXPECT_TRUE(TestSupport::waitUntil([&] { return !profile->showVoucherView(); }, 2000));
  EXPECT_TRUE(w.view.showUserProfile());
  escape();
  EXPECT_TRUE(TestSupport::waitUntil([&] { return !w.view.showUserProfile(); }, 2000));
}

// The folder panel the engine asks for: its message whole and as written in
// the panel (a roll's title is no markup), over the window that asked, and
// an Escape there answers it.
TEST(WindowSlips, TheAskedFolderPanelShowsItsMessageAndTakesItsKeys) {
  SlipsWindow w;
  WidgetPrompter prompter;
  const QString message = QStringLiteral("请选择 Roll「<b>春</b> & 雨」对应的本地文件夹");
  int answers = 0;
  std::optional<QString> answer = QStringLiteral("unset");
  prompter.chooseFolder(TestSupport::makeTempDir("panel"), QStringLiteral("选择文件夹"), message,
                        [&](std::optional<QString> folder) {
                          ++answers;
                          answer = folder;
                        });
  QFileDialog* panel = nullptr;
  ASSERT_TRUE(TestSupport::waitUntil([&] {
    panel = qApp->findChild<QFileDialog*>(QStringLiteral("promptedFolderPanel"));
    if (!panel)
      for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == QLatin1String("promptedFolderPanel")) panel = qobject_cast<QFileDialog*>(top);
    return panel && panel->isVisible();
  }));
  QLabel* shown = nullptr;
  for (QLabel* label : panel->findChildren<QLabel*>())
    if (label->text() == message && label->isVisible()) shown = label;
  ASSERT_NE(shown, nullptr) << "the message is not in the panel";
  EXPECT_EQ(shown->textFormat(), Qt::PlainText);
  QTextDocument tip;
  tip.setHtml(panel->toolTip());
  EXPECT_TRUE(panel->toolTip().isEmpty() || tip.toPlainText() == message) << panel->toolTip().toStdString();
  EXPECT_EQ(panel->windowModality(), Qt::WindowModal);

  panel->activateWindow();
  (void)QTest::qWaitForWindowActive(panel);
  QTest::keyClick(panel->focusWidget() ? panel->focusWidget() : panel, Qt::Key_Escape);
  EXPECT_TRUE(TestSupport::waitUntil([&] { return answers == 1; }, 3000));
  EXPECT_EQ(answer, std::nullopt);
}
