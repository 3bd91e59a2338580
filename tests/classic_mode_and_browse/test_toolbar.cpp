#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "TestSupport.h"
#include "state/QELModeState.h"
#include "browse/common/ToolbarComponents.h"
#include "browse/mode1/ToolbarView1.h"
#include "platform/UserDefaults.h"
#include "ui/ChromeWidgets.h"

// Each row sets four fields and gives the text expected. A navigation path that is not empty is
// shown as it is, with the caption; an empty one counts as unset. An empty path reference reads as
// the root folder. Otherwise the folder is shown relative to the base directory, with or without
// its trailing slash: /a/b/c/d under /a/b gives c/d. Without a base the full path appears, and
// with nothing set, the prompt to choose a folder.
TEST(ToolbarComponents, FolderButtonText) {
  struct Case {
    std::optional<QString> original, pathRef, navigation;
    QString base;
    QString text;
    bool caption;
  };
  const QList<Case> cases{
      {"/a/b/c", std::nullopt, std::nullopt, "/a/b", "c", false},
      {"/a/b/c", std::nullopt, std::nullopt, "/a/b/", "c", false},
      {"/a/b/c/d", std::nullopt, std::nullopt, "/a/b", "c/d", false},
      {"/a/b/c", QString(""), std::nullopt, "/x", "根目录", false},
      {"/a/b/c", std::nullopt, std::nullopt, "", "/a/b/c", false},
      {std::nullopt, std::nullopt, std::nullopt, "", "选择图像文件夹", false},
      {std::nullopt, QString("shoot"), std::nullopt, "", "shoot", false},
      {"/a/b/c", std::nullopt, QString("b/c"), "/a/b", "b/c", true},
      {"/a/b/c", std::nullopt, QString(""), "/a/b", "c", false},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "row " << row++);
    // A new state per row keeps a field set by one case from leaking into the next.
    QELModeState state;
    state.originalFolderPath = c.original;
    state.pathRefOfImage = c.pathRef;
    state.navigationPath = c.navigation;
    state.baseDirectory = c.base;
    const auto t = ToolbarComponents::folderButtonText(state);
    EXPECT_EQ(t.text, c.text) << c.original.value_or("nil").toStdString();
    EXPECT_EQ(t.caption, c.caption) << c.text.toStdString();
  }
}

// A result holds an optional error and a list of URLs. An error is logged with its reason, an
// empty list without an error is logged as nothing chosen, and of several URLs the first alone is
// handed on.
TEST(ToolbarComponents, FolderImportResults) {
  TestSupport::LogCapture log;
  QList<QUrl> chosen;
  auto pick = [&](const QUrl& u) { chosen << u; };
  ToolbarComponents::handleFolderImport({QStringLiteral("没有权限"), {}}, pick);
  ToolbarComponents::handleFolderImport({std::nullopt, {}}, pick);
  ToolbarComponents::handleFolderImport({std::nullopt, {QUrl::fromLocalFile("/a"), QUrl::fromLocalFile("/b")}}, pick);
  EXPECT_TRUE(log.contains(QStringLiteral("ToolbarComponents - 文件夹选择失败: 没有权限")));
  EXPECT_TRUE(log.contains(QStringLiteral("ToolbarComponents - 没有选择到文件夹")));
  // The single entry also shows that neither the failed nor the empty result called pick.
  EXPECT_EQ(chosen, QList<QUrl>{QUrl::fromLocalFile("/a")});
}

TEST(ToolbarView1, FirstPressChecksAccessSecondOpensThePanel) {
  // The flag is kept in the saved settings. Left over from an earlier run or test, it would make
  // the first press below behave as the second.
  UserDefaults::standard().remove(QStringLiteral("QEL_HasRequestedPermissions"));
  QList<QString> panelStarts;
  ToolbarComponents::setFolderPanelForTesting([&](const QString& start, auto answer) {
    panelStarts << start;
    answer(QUrl::fromLocalFile(QStringLiteral("/photos/next")));
  });
  QELModeState state;
  state.originalFolderPath = QStringLiteral("/photos/shoot");
  bool full = false;
  QList<QUrl> chosen;
  // The binding points at the local `full`, which has to be declared before the bar to outlive it.
  ToolbarView1 bar(state, Binding<bool>::to(full), [&](const QUrl& u) { chosen << u; });

  bar.folderButton()->click();
  EXPECT_TRUE(panelStarts.isEmpty());
  // The first press marks the request in the state and in the saved settings, and opens no panel.
  EXPECT_TRUE(state.hasRequestedPermissions);
  EXPECT_TRUE(UserDefaults::standard().boolValue(QStringLiteral("QEL_HasRequestedPermissions")));

  bar.folderButton()->click();
  EXPECT_EQ(panelStarts, QList<QString>{QStringLiteral("/photos/shoot")});
  EXPECT_TRUE(chosen.isEmpty());  // handed over from the main queue
  TestSupport::spin(10);
  EXPECT_EQ(chosen, QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/photos/next"))});
  ToolbarComponents::setFolderPanelForTesting({});
}

TEST(ToolbarView1, PermissionAlertHasOnlyTheCancelButton) {
  QELModeState state;
  bool full = false;
  ToolbarView1 bar(state, Binding<bool>::to(full), {});
  bar.show();
  // The alert follows this flag: setting it opens the box, and pressing the button at the end has
  // to set it back to false.
  state.showingPermissionAlert = true;
  ASSERT_TRUE(TestSupport::waitUntil([&] { return bar.permissionAlert() && bar.permissionAlert()->isVisible(); }));
  auto* box = qobject_cast<QMessageBox*>(bar.permissionAlert());
  ASSERT_TRUE(box);
  EXPECT_EQ(box->windowTitle(), QStringLiteral("QEL"));
  EXPECT_EQ(box->windowModality(), Qt::WindowModal);
  EXPECT_EQ(box->text(), QStringLiteral("需要文件访问权限"));
  // It says what to do on this system: the folder's permissions, not a
  // settings pane that does not exist here.
  const QString home = QDir::homePath();
  // The home folder appears twice, in the sentence and inside the quotes of the chmod command, so
  // that the command can be copied as it stands.
  EXPECT_EQ(box->informativeText(),
            QStringLiteral("QEL 无法读取您的主文件夹 ") + home +
                QStringLiteral("。请在文件管理器中右键点击该文件夹，选择“属性”→“权限”，为您的用户授予读写权限；"
                               "或在终端中运行 chmod u+rwx \"") +
                home + QStringLiteral("\"。您选择的图像文件夹同样需要读写权限。"));
  EXPECT_FALSE(box->informativeText().contains(QStringLiteral("系统偏好设置")));
  // Saves a picture of the alert only when QEL_SHOT_DIR is set; an ordinary run writes nothing.
  if (const QString dir = qEnvironmentVariable("QEL_SHOT_DIR"); !dir.isEmpty())
    box->grab().save(dir + QStringLiteral("/toolbar1-access-alert.png"));
  ASSERT_EQ(box->buttons().size(), 1);
  EXPECT_EQ(box->buttons()[0]->text(), QStringLiteral("取消"));
  box->buttons()[0]->click();
  EXPECT_TRUE(TestSupport::waitUntil([&] { return !state.showingPermissionAlert; }));
}

TEST(ToolbarView1, FullScreenLabelAndImagesPerRow) {
  QELModeState state;
  bool full = false;
  ToolbarView1 bar(state, Binding<bool>::to(full), {});
  EXPECT_EQ(bar.fullScreenButton()->text(), QStringLiteral("全屏模式"));
  EXPECT_EQ(bar.fullScreenButton()->symbol(), QStringLiteral("arrow.up.left.and.arrow.down.right"));
  full = true;
  // `full` is a plain bool and tells nobody when it changes, so the bar has to be told to read it
  // again.
  bar.refreshFullScreen();
  EXPECT_EQ(bar.fullScreenButton()->text(), QStringLiteral("退出全屏"));
  EXPECT_EQ(bar.fullScreenButton()->symbol(), QStringLiteral("arrow.down.right.and.arrow.up.left"));

  QComboBox* picker = bar.findChild<QComboBox*>(QStringLiteral("imagesPerRowPicker"));
  ASSERT_TRUE(picker);
  QStringList items;
  for (int i = 0; i < picker->count(); ++i) items << picker->itemText(i);
  EXPECT_EQ(items, (QStringList{"8", "12", "18", "20"}));
  EXPECT_EQ(picker->currentText(), QStringLiteral("12"));
  picker->setCurrentIndex(2);
  // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so the test
  // emits it. Index 2 is the entry "18".
  emit picker->activated(2);
  EXPECT_EQ(state.imagesPerRow.get(), 18);

  // The picker shows the choice, also where the window draws fewer columns.
  const struct {
    int choice;
    // The columns drawn are the smaller of the choice and what the width has room for. 32 + 4 *
    // 128 + 10 is 554: four columns fit and the 10 left over make no fifth, so a choice of 12
    // draws 4. At 32 + 20 * 128 there is room for 20 and the choice of 12 or 8 decides.
    double browseWidth;
    int drawn;
  } rows[] = {
      {12, 32 + 4 * 128 + 10, 4},  // a window with room for four
      {12, 32 + 20 * 128, 12},
      {8, 32 + 20 * 128, 8},
      {8, 32 + 6 * 128, 6},
  };
  for (const auto& row : rows) {
    state.imagesPerRow = row.choice;
    state.availableBrowseWidth = row.browseWidth;
    TestSupport::spin(10);
    EXPECT_EQ(state.effectiveImagesPerRow(), row.drawn);
    // The picker keeps the number chosen even when fewer are drawn; otherwise a narrow window
    // would seem to change the setting.
    EXPECT_EQ(bar.imagesPerRowMenu()->displayedText(), QString::number(row.choice)) << row.choice << " in " << row.browseWidth;
    EXPECT_EQ(picker->currentText(), QString::number(row.choice));
  }

  state.originalFolderPath = QStringLiteral("/photos/shoot");
  state.imageFiles = QStringList{"a.jpg", "b.jpg"};
  TestSupport::spin(10);
  EXPECT_EQ(bar.folderInfo()->pathText(), QStringLiteral("已选择: /photos/shoot"));
  EXPECT_EQ(bar.folderInfo()->countText(), QStringLiteral("(2 张图像)"));
  // The open-path label is 4 points taller than the copy-path one.
  auto* copy = ToolbarComponents::copyPathButton(ToolbarComponents::darkButtonColors(), &bar);
  auto* open = ToolbarComponents::openPathButton(ToolbarComponents::darkButtonColors(), &bar);
  // The difference is compared rather than the two heights, which depend on the font in use. Both
  // buttons have the bar as their parent and are deleted with it.
  EXPECT_EQ(open->sizeHint().height() - copy->sizeHint().height(), 4);
}

// A saved value that is none of the choices (a settings file says 5) is
// shown in its place by size, and leaves once another value is chosen.
TEST(ToolbarView1, ImagesPerRowShowsASavedValueOffTheList) {
  QELModeState state;
  bool full = false;
  ToolbarView1 bar(state, Binding<bool>::to(full), {});
  QComboBox* picker = bar.imagesPerRowMenu()->picker();
  // Reads the picker afresh on each call, since its entries change from row to row.
  const auto entries = [&] {
    QStringList items;
    for (int i = 0; i < picker->count(); ++i) items << picker->itemText(i);
    return items;
  };
  // 5 goes before the choices, 30 after them and 14 between 12 and 18. Each row also checks that
  // the extra entry of the row before has gone: after 5 comes 30, with no 5 left. 18 is one of the
  // choices and adds nothing, and 5 then comes back from a plain list.
  const struct {
    int value;
    QStringList entries;
  } rows[] = {
      {5, {"5", "8", "12", "18", "20"}},
      {30, {"8", "12", "18", "20", "30"}},
      {14, {"8", "12", "14", "18", "20"}},
      {18, {"8", "12", "18", "20"}},
      {5, {"5", "8", "12", "18", "20"}},
  };
  for (const auto& row : rows) {
    state.imagesPerRow = row.value;
    ASSERT_TRUE(TestSupport::waitUntil([&] { return picker->currentText() == QString::number(row.value); }))
        << row.value << " shows \"" << picker->currentText().toStdString() << "\"";
    EXPECT_EQ(entries(), row.entries) << row.value;
    EXPECT_EQ(bar.imagesPerRowMenu()->displayedText(), QString::number(row.value));
    if (const QString dir = qEnvironmentVariable("QEL_SHOT_DIR"); !dir.isEmpty())
      bar.grab().save(QStringLiteral("%1/toolbar1-per-row-%2.png").arg(dir).arg(row.value));
  }
  // Choosing an entry of the list takes the extra one away.
  const int twelve = picker->findText(QStringLiteral("12"));
  // The index is looked up by text because an extra entry shifts it: with 5 in front, 12 is at
  // index 2 instead of 1.
  picker->setCurrentIndex(twelve);
  emit picker->activated(twelve);
  EXPECT_EQ(state.imagesPerRow.get(), 12);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return picker->count() == 4; }));
  EXPECT_EQ(entries(), (QStringList{"8", "12", "18", "20"}));
  EXPECT_EQ(picker->currentText(), QStringLiteral("12"));
}

// Paths in the bars ("已选择: …/anna_26_1214"): the underscore is drawn at
// every small size, even where the font puts it just below the line's box.
TEST(ElidedLabel, DrawsAnUnderscoreAtTheFootOfTheLine) {
  for (int size = 9; size <= 14; ++size) {
    const QFont font = ChromeFonts::system(size);
    ElidedLabel label;
    label.setFont(font);
    label.setColor(Qt::black);
    label.setText(QStringLiteral("a_a"));
    // The label gets exactly the size it asks for, so an underscore that falls outside its own box
    // would be cut off here.
    label.resize(label.sizeHint());
    QImage image(label.size(), QImage::Format_ARGB32);
    // A new QImage has undefined pixels, so it is filled with white before anything is counted as
    // ink.
    image.fill(Qt::white);
    label.render(&image);
    // Ink in the underscore's own columns (its neighbours' edges left out).
    const QFontMetrics fm(font);
    int ink = 0;
    // Only columns inside the underscore are scanned, one pixel short on each side. If "a" were 5
    // wide and "a_" 10, x would run from 6 to 8. The comparison gives 1 for a dark pixel and 0 for
    // a light one, and the sum is the ink.
    for (int x = fm.horizontalAdvance("a") + 1; x < fm.horizontalAdvance("a_") - 1; ++x)
      for (int y = 0; y < image.height(); ++y) ink += qGray(image.pixel(x, y)) < 128;
    EXPECT_GT(ink, 0) << size << " px";
  }
}
