/*
 * Drives a complete mode 1 window through its host: folders are opened, keys and clicks are sent,
 * and the outcome is read from the shared state, the log, the files' tags and the child views.
 * Loading runs in the background, so a test waits for a condition before it looks at the result.
 * Fixture pictures are numbered from 1 while the selection index counts from 0, so index 4 is
 * IMG_0005.JPG and shows as "5 / 14". Two screenshot steps also look at pixels of the grabbed
 * window.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <QVBoxLayout>

#include "AllowBlocking.h"
#include "BrowseFixtures.h"
#include "ModeHost.h"
#include "TestSupport.h"
#include "services/culling/CullingOperations.h"
#include "state/QELModeState.h"
#include "ui/LabelErrorAlert.h"
#include "browse/common/ModeSwitcherView.h"
#include "browse/common/StatusBarComponents.h"
#include "browse/mode1/BrowseAreaView1.h"
#include "browse/mode1/ImageThumbnailView1.h"
#include "browse/mode1/PreviewAreaView1.h"
#include "browse/mode1/QELMode1View.h"
#include "browse/mode1/StatusBarView1.h"
#include "platform/FileAccess.h"
#include "platform/FileTags.h"
#include "platform/UserDefaults.h"

using TestSupport::LogCapture;
using Color = ImageAnnotation::Color;

namespace {

// Mode 1's host also waits for the opened folder's tags.
struct Mode1Host : ModeHost<QELMode1View> {
  using ModeHost<QELMode1View>::ModeHost;
  // Succeeds once the base host reports the listing and a fileTags change has been seen for this
  // folder with loading finished. The watch is connected before the base open runs, because tags
  // that came in during that call would otherwise be missed and the wait would time out. The path
  // comparison keeps a late change for an earlier folder from counting. The lambda refers to the
  // local tagsIn, so the connection is cut before returning.
  bool open(const QString& dir, int expected) {
    bool tagsIn = false;
    const auto watch = QObject::connect(&state, &Observable::changed, [&](int field) {
      if (field == QELModeState::f(QELModeState::Field::fileTags) && !state.isLoadingImages &&
          state.originalFolderPath.get() == dir)
        tagsIn = true;
    });
    const bool listed = ModeHost<QELMode1View>::open(dir, expected);
    const bool ok = listed && TestSupport::waitUntil([&] { return tagsIn; });
    QObject::disconnect(watch);
    return ok;
  }
};

}  // namespace

TEST(Mode1View, OpensAFolderWithItsTagsAndRemembersIt) {
  const QString dir = BrowseFixtures::makeJpegFolder(12, QStringLiteral("open"));
  // The tag is written before the folder is opened, so finding it in fileTags later shows that it
  // was read from disk and not set through the view.
  ASSERT_TRUE(AllowBlocking::call([&] { return FileTags::writeTags(QDir(dir).filePath("IMG_0003.JPG"), {"绿色"}); }));
  Mode1Host host;
  LogCapture log;
  ASSERT_TRUE(host.open(dir, 12));
  EXPECT_EQ(host.state.imageFiles->first(), QStringLiteral("IMG_0001.JPG"));
  EXPECT_TRUE(log.contains(QStringLiteral("QELMode1View - 成功加载 12 张图像")));
  ASSERT_TRUE(TestSupport::waitUntil([&] { return host.state.fileTags->contains("IMG_0003.JPG"); }));
  EXPECT_EQ(host.state.fileTags->value("IMG_0003.JPG"), QStringList{"绿色"});

  UserDefaults& d = UserDefaults::standard();
  EXPECT_EQ(d.string("QEL_OriginalFolderPath"), dir);
  EXPECT_EQ(d.integer("QEL_ImagesPerRow"), 12);
  EXPECT_TRUE(d.contains("QEL_FolderBookmarkData"));
  EXPECT_EQ(host.view->previewArea()->counterText(), QStringLiteral("1 / 12"));
  EXPECT_TRUE(host.view->statusBar()->showsPathGroup());

  // A second folder replaces the first one's files and tags.
  const QString empty = TestSupport::makeTempDir(QStringLiteral("empty"));
  LogCapture log2;
  ASSERT_TRUE(host.open(empty, 0));
  EXPECT_FALSE(host.selection().has_value());
  EXPECT_TRUE(log2.contains(QStringLiteral("QELMode1View - 成功加载 0 张图像")));
  ASSERT_TRUE(TestSupport::waitUntil(
      [&] { return log2.contains(QStringLiteral("QELMode1View - 文件标签读取完成，共 0 个文件有标签")); }));
  EXPECT_TRUE(host.state.fileTags->isEmpty());
  EXPECT_EQ(host.view->browseArea()->content(), BrowseAreaView1::Content::empty);
}

// Follows two records of a label side by side: the tag list on the file, which can hold several
// colours, and the annotation in the state, which holds a single colour. Fixture file 1 is
// selected by opening the folder, so the first key needs no click.
TEST(Mode1View, ColourKeysToggleOneTagEach) {
  const QString dir = BrowseFixtures::makeJpegFolder(3, QStringLiteral("label"));
  const QString first = QDir(dir).filePath("IMG_0001.JPG");
  Mode1Host host;
  ASSERT_TRUE(host.open(dir, 3));

  LogCapture log;
  host.type('1');
  EXPECT_EQ(tagsOf(first), QStringList{"红色"});
  ASSERT_TRUE(host.state.imageAnnotations->contains("IMG_0001.JPG"));
  EXPECT_EQ(host.state.imageAnnotations->value("IMG_0001.JPG").color, Color::red);
  EXPECT_EQ(host.state.fileTags->value("IMG_0001.JPG"), QStringList{"红色"});
  EXPECT_TRUE(log.contains(QStringLiteral("🔄 为文件 IMG_0001.JPG 添加系统标签: 红色")));
  EXPECT_TRUE(log.contains(QStringLiteral("QELMode1View - 标注图像: IMG_0001.JPG - 红")));
  EXPECT_EQ(StatusBarComponents::tagCount(Color::red, host.state), 1);

  host.type('1');  // second press takes it off again
  EXPECT_TRUE(tagsOf(first).isEmpty());
  EXPECT_FALSE(host.state.imageAnnotations->contains("IMG_0001.JPG"));
  EXPECT_FALSE(host.state.fileTags->contains("IMG_0001.JPG"));

  host.type('1');
  // With red and yellow both on the file, the annotation takes the colour pressed last, yellow.
  // Pressing 1 again then removes red from the file and clears the annotation as a whole.
  host.type('2');
  EXPECT_EQ(tagsOf(first), (QStringList{"红色", "黄色"}));
  EXPECT_EQ(host.state.imageAnnotations->value("IMG_0001.JPG").color, Color::yellow);
  host.type('1');
  EXPECT_EQ(tagsOf(first), QStringList{"黄色"});
  EXPECT_FALSE(host.state.imageAnnotations->contains("IMG_0001.JPG"));  // gone although yellow stays

  // Each key labels the selected picture, keys 3 to 6 included.
  const QList<std::pair<char, QString>> keys{{'3', "橙色"}, {'4', "绿色"}, {'5', "蓝色"}, {'6', "紫色"}};
  host.press(Qt::Key_Right);
  // None of these four keys is pressed twice, so the picks add up, and the expected list is in the
  // order of the presses.
  for (const auto& [key, tag] : keys) host.type(key);
  EXPECT_EQ(tagsOf(QDir(dir).filePath("IMG_0002.JPG")), (QStringList{"橙色", "绿色", "蓝色", "紫色"}));
}

TEST(Mode1View, ALabelTheFileRefusesIsShownToTheUser) {
  const QString dir = BrowseFixtures::makeJpegFolder(2, QStringLiteral("refuse"));
  Mode1Host host;
  ASSERT_TRUE(host.open(dir, 2));
  // An immutable file: reading works, writing is refused.
  struct Immutable : FileTags::XattrBackend {
    // ENODATA is the answer for an attribute that does not exist, so the file reads as having no
    // tags and the key press goes on to the write, which is the step meant to fail.
    int get(const QByteArray&, const char*, QByteArray&) override { return ENODATA; }
    int set(const QByteArray&, const char*, const QByteArray&) override { return EPERM; }
    int remove(const QByteArray&, const char*) override { return EPERM; }
  } immutable;
  FileTags::setBackend(&immutable);
  host.type('1');
  // The backend is a local object installed by pointer through a static call. It is taken out
  // before the first assertion, because a failing ASSERT returns from the test at once and would
  // leave a pointer to a dead object behind.
  FileTags::setBackend(nullptr);
  // The alert is looked up by object name among the window's descendants, so it has to be parented
  // somewhere below the window to be found.
  auto* alert = host.window.findChild<QMessageBox*>(QLatin1String(LabelErrorAlert::kObjectName));
  ASSERT_NE(alert, nullptr);
  EXPECT_TRUE(alert->isVisible());
  EXPECT_TRUE(alert->informativeText().contains("IMG_0001.JPG")) << alert->informativeText().toStdString();
  EXPECT_TRUE(alert->informativeText().contains(FileAccess::userReason(EPERM)));
  EXPECT_FALSE(QFile::exists(QDir(dir).filePath(FileTags::kSidecarName)));  // no stray sidecar
  alert->close();
}

TEST(Mode1View, ListsTheFolderOnAWorkerAndDropsAStaleList) {
  const QString first = BrowseFixtures::makeJpegFolder(3, QStringLiteral("first"));
  const QString second = BrowseFixtures::makeJpegFolder(5, QStringLiteral("second"));
  Mode1Host host;
  LogCapture log;
  // Sets the path and calls loadFolder() directly, since host.open() would wait for the listing
  // and hide the state in between.
  host.state.originalFolderPath = first;
  host.view->loadFolder();
  // Returns at once: the window keeps painting while the card is read.
  EXPECT_TRUE(host.state.isLoadingImages);
  EXPECT_TRUE(host.state.imageFiles->isEmpty());
  // Another folder chosen before the first list is back: that list is dropped.
  host.state.originalFolderPath = second;
  host.view->loadFolder();
  ASSERT_TRUE(TestSupport::waitUntil([&] { return host.state.imageFiles->size() == 5 && !host.state.isLoadingImages; }));
  // Gives a late first list time to arrive. If it were applied after all, the size would fall from
  // 5 to 3 and the next check would catch it.
  TestSupport::spin(100);
  EXPECT_EQ(host.state.imageFiles->size(), 5);
  EXPECT_TRUE(log.contains(QStringLiteral("QELMode1View - 文件夹路径已改变，取消加载")));
}

TEST(Mode1View, ArrowKeysStopAtTheEdges) {
  const QString dir = BrowseFixtures::makeJpegFolder(14, QStringLiteral("arrows"), QSize(120, 80));
  Mode1Host host;  // 1400 wide: browse width 900, 6 per row
  ASSERT_TRUE(host.open(dir, 14));
  // The steps below depend on rows of 6: Down goes from 0 to 6, two steps right reach 8, Down
  // would need 14 while the last index is 13, and Up goes from 8 to 2. A different row length
  // stops the test here instead of failing each step.
  ASSERT_EQ(host.state.effectiveImagesPerRow(), 6);

  host.press(Qt::Key_Left);
  EXPECT_EQ(host.selection(), 0);
  host.press(Qt::Key_Up);
  EXPECT_EQ(host.selection(), 0);
  host.press(Qt::Key_Down);
  EXPECT_EQ(host.selection(), 6);
  EXPECT_EQ(host.state.lastNavigationDirection.get(), NavigationDirection::next);
  host.press(Qt::Key_Right);
  host.press(Qt::Key_Right);
  EXPECT_EQ(host.selection(), 8);
  host.press(Qt::Key_Down);  // 14 would be past the end
  EXPECT_EQ(host.selection(), 8);
  host.press(Qt::Key_Up);
  EXPECT_EQ(host.selection(), 2);
  EXPECT_EQ(host.state.lastNavigationDirection.get(), NavigationDirection::previous);

  // 13 is the last of 14 pictures. It is set directly, and the Right key must neither pass the end
  // nor wrap to 0.
  host.state.selectedImageIndex = 13;
  host.press(Qt::Key_Right);
  EXPECT_EQ(host.selection(), 13);

  // A click picks without a direction.
  const QPoint cell = host.view->browseArea()->thumbnailRectInViewport(4).center();
  QTest::mouseClick(host.view->browseArea()->viewport(), Qt::LeftButton, {}, cell);
  host.settle();
  EXPECT_EQ(host.selection(), 4);
  EXPECT_FALSE(host.state.lastNavigationDirection->has_value());
  EXPECT_EQ(host.view->previewArea()->counterText(), QStringLiteral("5 / 14"));
}

TEST(Mode1View, KeysWithoutAFolderAreHandledButDoNothing) {
  Mode1Host host;
  LogCapture log;
  QKeyEvent press(QEvent::KeyPress, Qt::Key_1, Qt::NoModifier, QStringLiteral("1"));
  // sendEvent delivers before it returns and leaves the event with the caller, so the accepted
  // flag can be read straight afterwards. That flag tells a key the view consumed from one it
  // passed on.
  QCoreApplication::sendEvent(host.view, &press);
  EXPECT_TRUE(press.isAccepted());
  host.settle();
  EXPECT_TRUE(log.contains(QStringLiteral("❌ 没有选中的图像索引")));
  EXPECT_TRUE(log.contains(QStringLiteral("=== 标签操作结束 ===")));
  host.press(Qt::Key_Right);
  EXPECT_FALSE(host.selection().has_value());
  // Other keys are left to the window.
  QKeyEvent other(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
  QCoreApplication::sendEvent(host.view, &other);
  EXPECT_FALSE(other.isAccepted());
}

// Both sibling folders hold two pictures, so the file count cannot tell them apart and the folder
// path is what shows that a step took place. N goes from a to b, and b goes back; one key is sent
// in upper case and the other in lower case.
TEST(Mode1View, FolderKeysStepToTheSiblingFolder) {
  const QString parent = TestSupport::makeTempDir(QStringLiteral("roll"));
  for (const char* name : {"a", "b"}) {
    QDir(parent).mkdir(name);
    for (int i = 1; i <= 2; ++i)
      BrowseFixtures::writeJpeg(QDir(parent).filePath(QStringLiteral("%1/IMG_%2.JPG").arg(name).arg(i)), i, QSize(64, 48));
  }
  Mode1Host host;
  ASSERT_TRUE(host.open(QDir(parent).filePath("a"), 2));
  // host.open() waits for files and tags but not for the sibling list, so that list is awaited
  // separately before a key relies on it.
  ASSERT_TRUE(TestSupport::waitUntil([&] { return host.state.directoryBaseList->size() == 2; }));
  LogCapture log;
  host.type('N');
  ASSERT_TRUE(TestSupport::waitUntil([&] { return host.state.originalFolderPath.get() == QDir(parent).filePath("b"); }));
  EXPECT_TRUE(TestSupport::waitUntil([&] { return host.state.imageFiles->size() == 2 && !host.state.isLoadingImages; }));
  host.type('b');
  EXPECT_TRUE(TestSupport::waitUntil([&] { return host.state.originalFolderPath.get() == QDir(parent).filePath("a"); }));
}

// The colour chip's popover: the colour keys go on to the grid as if it were
// not there (the new label replaces the row, which closes it), and a chip at
// the screen's edge opens its popover whole on the screen.
TEST(Mode1View, TheTagPopoverLetsTheColourKeysThroughAndStaysOnTheScreen) {
  const QString dir = BrowseFixtures::makeJpegFolder(3, QStringLiteral("popover"));
  const QString first = QDir(dir).filePath("IMG_0001.JPG");
  Mode1Host host(QSize(800, 500));
  ASSERT_TRUE(host.open(dir, 3));
  host.type('1');
  ASSERT_EQ(tagsOf(first), QStringList{"红色"});
  // Finds the chip by colour rather than by position in the row, and gives null when no red chip
  // is there.
  const auto redChip = [&]() -> TagCountChip* {
    for (TagCountChip* chip : host.view->statusBar()->tagCountRow()->chips())
      if (chip->color() == Color::red) return chip;
    return nullptr;
  };
  // The window's right edge at the screen's: the chips sit near it.
  const QRect screen = host.window.screen()->availableGeometry();
  // QRect::right() is the last column inside the rectangle, hence the + 1: on a screen from 0 to
  // 1919 with a frame 800 wide, the window goes to x = 1120 and its last column is 1919.
  host.window.move(screen.right() + 1 - host.window.frameGeometry().width(), screen.top());
  host.settle();
  TagCountChip* red = redChip();
  ASSERT_NE(red, nullptr);
  red->togglePopover();
  ASSERT_TRUE(TestSupport::waitUntil([&] { return red->popover() && red->popover()->isVisible(); }));
  const QRect popover = red->popover()->frameGeometry();
  EXPECT_TRUE(screen.contains(popover)) << "popover at " << popover.x() << "," << popover.y() << " " << popover.width()
                                        << "x" << popover.height() << " on a screen of " << screen.width() << "x"
                                        << screen.height();

  // As a user types: to the popup that holds the keys.
  QWidget* popup = QApplication::activePopupWidget();
  ASSERT_NE(popup, nullptr);
  QTest::keyClick(popup->focusWidget() ? popup->focusWidget() : popup, '2');
  host.settle();
  // Yellow is added beside red, so the key reached the grid's toggle and did not replace the
  // label.
  EXPECT_TRUE(TestSupport::waitUntil([&] { return tagsOf(first) == QStringList({"红色", "黄色"}); }))
      << tagsOf(first).join(',').toStdString();
  EXPECT_TRUE(TestSupport::waitUntil([&] { return !QApplication::activePopupWidget(); }));
}

// Produces pictures for viewing and checks a few facts that hold whatever the exact rendering: the
// thumbnails finish loading, the selected one has colour, and the opened switcher stays inside the
// window.
TEST(Mode1View, Screenshot) {
  const QString dir = BrowseFixtures::makeJpegFolder(80, QStringLiteral("shot"), QSize(600, 400));
  for (const auto& labelled : {std::pair{"IMG_0002.JPG", QStringList{"红色"}}, {"IMG_0005.JPG", {"绿色", "蓝色"}},
                                {"IMG_0009.JPG", {"紫色"}}})
    AllowBlocking::call([&] { return FileTags::writeTags(QDir(dir).filePath(labelled.first), labelled.second); });
  Mode1Host host(QSize(1400, 900));
  const QString out = qEnvironmentVariable("QEL_SCREENSHOT_DIR", TestSupport::makeTempDir(QStringLiteral("png")));
  EXPECT_TRUE(host.window.grab().save(QDir(out).filePath(QStringLiteral("mode1-empty.png"))));
  ASSERT_TRUE(host.open(dir, 80));
  // Right moves from 0 to 1 and Down adds a row of 6, which selects index 7, the cell sampled
  // below.
  host.press(Qt::Key_Right);
  host.press(Qt::Key_Down);
  const QStringList names = BrowseFixtures::names(80);
  BrowseAreaView1* grid = host.view->browseArea();
  ASSERT_TRUE(TestSupport::waitUntil(
      [&] {
        // The range includes its last index, hence i <= last. Thumbnails outside it are not waited
        // for, as they do not appear in the shot.
        const auto [first, last] = grid->visibleRange();
        for (int i = first; i <= last; ++i)
          if (grid->loader().phase(names[i]) != ImageThumbnailView1::Phase::loaded) return false;
        return !host.view->previewArea()->imageView()->isLoading();
      },
      15000));
  TestSupport::spin(300);
  const QImage shot = host.window.grab().toImage();
  EXPECT_TRUE(shot.save(QDir(out).filePath(QStringLiteral("mode1.png"))));
  // The selected thumbnail is drawn (its colour field, not a grey placeholder).
  const QRect cell = grid->thumbnailRectInViewport(7).translated(grid->viewport()->mapTo(&host.window, QPoint()));
  // Sampled 8 pixels in from the right edge at mid-height. A grey has saturation 0, so a value
  // above 60 tells a drawn picture from a placeholder.
  const QColor field = shot.pixelColor(cell.right() - 8, cell.center().y());
  EXPECT_GT(field.saturation(), 60);

  // The mode switcher floats over the top-right corner, as the window puts it.
  AppMode mode = AppMode::classic;
  auto* switcher = new ModeSwitcherView(host.state, Binding<AppMode>::to(mode), Binding<bool>::to(host.full), {},
                                        &host.window);
  switcher->show();
  // The size has to be settled before the move, which uses the width to leave 8 pixels at the
  // right.
  switcher->adjustSize();
  switcher->move(host.window.width() - switcher->width() - 8, 8);
  switcher->expandFromButton();
  TestSupport::spin(600);
  // In a window 1400 wide the limit is 1392. The move put the collapsed view's last column at
  // 1391, so the extra width of the open bar has to go to the left.
  EXPECT_LE(switcher->geometry().right(), host.window.width() - 8);
  EXPECT_TRUE(host.window.grab().save(QDir(out).filePath(QStringLiteral("mode1-switcher.png"))));
}
