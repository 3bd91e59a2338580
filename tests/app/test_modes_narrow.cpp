// Every browse mode in the main window at the narrowest the window allows,
// with the sidebar shown: the preview and the grid do not overlap, and the
// bars' buttons lie wholly inside their bars and the page.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QFile>
#include <QGraphicsEffect>
#include <QImage>
#include <QLayout>
#include <QTest>

#include "AllowBlocking.h"
#include "MarkedPicture.h"
#include "PaintRecorder.h"
#include "SmallJpegs.h"
#include "TestSupport.h"
#include "account/LoginManager.h"
#include "app/ContentView.h"
#include "app/UnifiedQELModeView.h"
#include "browse/common/BrowseModeRoot.h"
#include "browse/common/PreviewImage.h"
#include "browse/mode3/BrowseAreaView3.h"
#include "browse/common/StatusBarComponents.h"
#include "browse/mode11/QELMode11View.h"
#include "browse/mode11/StatusBarView11.h"
#include "browse/mode11/ToolbarView11.h"
#include "platform/FileTags.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "state/QELModeState.h"
#include "ui/ChromeWidgets.h"

namespace {

void modesNarrowResetDefaults() {
  auto& d = UserDefaults::standard();
  for (const QString& k : d.keys()) d.remove(k);
}

QString modesNarrowShoot(int images) { return TestSupport::colouredJpegShoot(TestSupport::makeTempDir("narrow"), images); }

QRect modesNarrowIn(const QWidget* w, const QWidget* page) { return QRect(w->mapTo(page, QPoint(0, 0)), w->size()); }

// What is wrong with the page's layout: panes that overlap, parts that leave
// the page, buttons cut by their bar.
QStringList modesNarrowFaults(BrowseModeRoot* page) {
  QStringList faults;
  const QRect pageRect = page->rect();
  QWidget* preview = page->previewPane();
  QWidget* browse = page->browsePane();
  if (preview && browse && preview->isVisible() && browse->isVisible()) {
    const QRect p = modesNarrowIn(preview, page), b = modesNarrowIn(browse, page);
    if (p.intersects(b))
      faults << QStringLiteral("preview %1..%2 overlaps the grid %3..%4").arg(p.left()).arg(p.right()).arg(b.left()).arg(b.right());
    if (b.width() < 200) faults << QStringLiteral("the grid is only %1 wide").arg(b.width());
  }
  for (QWidget* pane : {preview, browse, page->topBar()}) {
    if (!pane || !pane->isVisible()) continue;
    if (!pageRect.contains(modesNarrowIn(pane, page)))
      faults << QStringLiteral("%1 leaves the page").arg(pane->metaObject()->className());
  }
  // The collapsed mode switcher in the corner covers none of the bar's buttons.
  if (QWidget* switcher = page->findChild<QWidget*>(QStringLiteral("modeSwitcher")); switcher && page->topBar()) {
    const QRect badge = modesNarrowIn(switcher, page);
    for (QAbstractButton* button : page->topBar()->findChildren<QAbstractButton*>())
      if (button->isVisibleTo(page) && badge.intersects(modesNarrowIn(button, page)))
        faults << QStringLiteral("button %1 lies under the mode switcher").arg(button->objectName());
  }
  // Every visible button wholly inside its parent and the page.
  for (QAbstractButton* button : page->findChildren<QAbstractButton*>()) {
    if (!button->isVisibleTo(page) || button->width() <= 0) continue;
    const QWidget* parent = button->parentWidget();
    const QRect inParent = button->geometry();
    if (!parent->rect().contains(inParent))
      faults << QStringLiteral("button %1 \"%2\" is cut by %3 (%4,%5 %6x%7 in %8x%9)")
                    .arg(button->objectName(), button->text(), parent->metaObject()->className())
                    .arg(inParent.x()).arg(inParent.y()).arg(inParent.width()).arg(inParent.height())
                    .arg(parent->width()).arg(parent->height());
    else if (!pageRect.contains(modesNarrowIn(button, page)))
      faults << QStringLiteral("button %1 \"%2\" leaves the page").arg(button->objectName(), button->text());
    else if (button->width() < button->minimumSizeHint().width())
      faults << QStringLiteral("button %1 \"%2\" is narrower (%3) than it needs (%4)")
                    .arg(button->objectName(), button->text())
                    .arg(button->width())
                    .arg(button->minimumSizeHint().width());
  }
  return faults;
}


// The main window at 900 x 700 beside the side bar, on fresh settings.
struct NarrowWindow {
  ContentView view{LoginManager::shared()};
  NarrowWindow() {
    modesNarrowResetDefaults();
    UserDefaults::standard().set("QEL_HasRequestedPermissions", true);
    view.resize(900, 700);
    view.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
  }
  ~NarrowWindow() { modesNarrowResetDefaults(); }
  void keepSideBar() {
    if (!view.sidebarShown()) view.toggleSidebar();
    view.resize(900, 700);
  }
  // Browse mode `mode` over `shoot`; null when it did not open.
  BrowseModeRoot* open(AppMode mode, const QString& shoot, int images) {
    NotificationCenter::defaultCenter().post("NavigateToProfessorWithFolderAndMode", QUrl::fromLocalFile(shoot),
                                             {{"mode", QVariant::fromValue(mode)}});
    if (!TestSupport::waitUntil([&] {
          return view.currentAppMode() == mode && view.sharedQELState().imageFiles->size() == images;
        }))
      return nullptr;
    if (view.window()->isFullScreen()) {
      QWidget* keys = QApplication::focusWidget() ? QApplication::focusWidget() : view.modeHost()->modeView();
      QTest::keyClick(keys, Qt::Key_Escape);
      TestSupport::waitUntil([&] { return !view.window()->isFullScreen(); }, 2000);
    }
    keepSideBar();
    return qobject_cast<BrowseModeRoot*>(view.modeHost()->modeView());
  }
  QELMode11View* creative(const QString& shoot, int images) {
    return qobject_cast<QELMode11View*>(open(AppMode::creative, shoot, images));
  }
};

// A shoot whose first picture has its corners marked (MarkedPicture), stored
// with `orientation`; eleven plain ones follow.
QString markedShoot(int orientation) {
  const QString dir = TestSupport::makeTempDir("marked");
  EXPECT_TRUE(MarkedPicture::save(dir + "/IMG_0001.jpg", QSize(1200, 800), orientation));
  const QString rest = TestSupport::colouredJpegShoot(TestSupport::makeTempDir("rest"), 12);
  for (int i = 2; i <= 12; ++i) {
    const QString name = QStringLiteral("IMG_%1.jpg").arg(i, 4, 10, QChar('0'));
    EXPECT_TRUE(QFile::copy(rest + "/" + name, dir + "/" + name));
  }
  return dir;
}

// Why the selected marked picture is not seen whole in the page's preview:
// the pane hidden, the picture not loaded, corners missing from the frame
// grabbed of the window.
QStringList markedPictureFaults(BrowseModeRoot* page) {
  QWidget* pane = page->previewPane();
  if (!pane || !pane->isVisible()) return {QStringLiteral("no preview pane")};
  auto* picture = pane->findChild<PreviewImage*>();
  if (!picture || picture->display() != PreviewImage::Display::image) return {QStringLiteral("no picture shown")};
  QWidget* window = page->window();
  const QRect area = QRect(pane->mapTo(window, QPoint()), pane->size()).intersected(window->rect());
  QStringList out;
  for (const QString& corner : MarkedPicture::missing(window->grab().toImage(), area))
    out << QStringLiteral("corner %1 not seen in the %2 px wide pane").arg(corner).arg(area.width());
  const QRect drawn = picture->imageRect().toAlignedRect().translated(picture->mapTo(pane, QPoint()));
  if (!pane->rect().adjusted(-1, -1, 1, 1).contains(drawn))
    out << QStringLiteral("picture at %1,%2 %3x%4 leaves the %5x%6 pane")
               .arg(drawn.x()).arg(drawn.y()).arg(drawn.width()).arg(drawn.height())
               .arg(pane->width()).arg(pane->height());
  return out;
}

}  // namespace

TEST(ModesNarrow, EveryModeIsWholeAtTheNarrowestWindow) {
  const QString shoot = modesNarrowShoot(12);
  const QString out = qEnvironmentVariable("QEL_SCREENSHOT_DIR");
  for (AppMode mode : {AppMode::classic, AppMode::corvant, AppMode::corvantRoll, AppMode::waterfallTamblor,
                       AppMode::creative}) {
    SCOPED_TRACE(AppModes::title(mode).toStdString());
    modesNarrowResetDefaults();
    UserDefaults::standard().set("QEL_HasRequestedPermissions", true);
    ContentView view(LoginManager::shared());
    view.resize(1400, 900);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    NotificationCenter::defaultCenter().post("NavigateToProfessorWithFolderAndMode", QUrl::fromLocalFile(shoot),
                                             {{"mode", QVariant::fromValue(mode)}});
    ASSERT_TRUE(TestSupport::waitUntil([&] { return view.sharedQELState().imageFiles->size() == 12; }));
    if (view.window()->isFullScreen()) {
      QWidget* keys = QApplication::focusWidget() ? QApplication::focusWidget() : view.modeHost()->modeView();
      QTest::keyClick(keys, Qt::Key_Escape);
      ASSERT_TRUE(TestSupport::waitUntil([&] { return !view.window()->isFullScreen() && !view.isFullScreen(); }, 2000));
    }
    if (!view.sidebarShown()) view.toggleSidebar();
    ASSERT_TRUE(view.sidebarShown());
    for (const bool narrowest : {false, true}) {
      SCOPED_TRACE(narrowest ? "narrowest" : "full size");
      view.layout()->activate();
      const QSize smallest = view.minimumSize().expandedTo(view.minimumSizeHint());
      const QSize size = narrowest ? QSize(smallest.width(), 900) : QSize(1400, 900);
      view.resize(size);
      auto* page = qobject_cast<BrowseModeRoot*>(view.modeHost()->modeView());
      ASSERT_NE(page, nullptr);
      // Under load the last relayout can come after the first look.
      TestSupport::spin(200);
      TestSupport::waitUntil([&] { return modesNarrowFaults(page).isEmpty(); }, 3000);
      const QStringList faults = modesNarrowFaults(page);
      EXPECT_TRUE(faults.isEmpty()) << faults.join('\n').toStdString();
      if (!out.isEmpty())
        view.grab().save(QStringLiteral("%1/mode%2-%3.png").arg(out).arg(int(mode)).arg(narrowest ? "narrowest" : "full"));
    }
  }
  modesNarrowResetDefaults();
}

// Creative mode at 900 x 700 beside the side bar keeps its preview and its
// tag caption: the column beside the preview gives its width up first (the
// file name shortened, the image count gone).
TEST(ModesNarrow, CreativeModeKeepsItsPreviewAndTagCaptionBesideTheSideBar) {
  NarrowWindow window;
  ContentView& view = window.view;
  const QString shoot = modesNarrowShoot(12);
  // Two colours and the untagged chip.
  ASSERT_TRUE(AllowBlocking::call([&] { return FileTags::writeTags(shoot + "/IMG_0001.jpg", {"红色"}); }));
  ASSERT_TRUE(AllowBlocking::call([&] { return FileTags::writeTags(shoot + "/IMG_0002.jpg", {"蓝色"}); }));
  QELMode11View* page = window.creative(shoot, 12);
  ASSERT_NE(page, nullptr);
  const auto whole = [&] {
    return page->previewPane()->isVisible() && page->previewPane()->width() >= BrowseModeRoot::kLeastPreviewWidth &&
           page->statusBar()->tagCountRow()->showsCaption() && page->statusBar()->tagCountRow()->chips().size() == 3;
  };
  TestSupport::waitUntil(whole, 3000);
  EXPECT_TRUE(page->previewPane()->isVisible());
  EXPECT_GE(page->previewPane()->width(), BrowseModeRoot::kLeastPreviewWidth);
  EXPECT_TRUE(page->statusBar()->tagCountRow()->showsCaption());
  EXPECT_EQ(page->statusBar()->tagCountRow()->chips().size(), 3);
  EXPECT_TRUE(modesNarrowFaults(page).isEmpty()) << modesNarrowFaults(page).join('\n').toStdString();

  // Every colour labelled: the caption and the selected file may go, the
  // preview stays and no chip is cut.
  const QStringList colours{"红色", "黄色", "橙色", "绿色", "蓝色", "紫色"};
  QMap<QString, QStringList> tags;
  for (int i = 0; i < colours.size(); ++i) tags.insert(QStringLiteral("IMG_%1.jpg").arg(i + 1, 4, 10, QChar('0')), {colours[i]});
  view.sharedQELState().fileTags = tags;
  const auto chipsWhole = [&] {
    for (QWidget* chip : page->statusBar()->tagCountRow()->chips())
      if (chip->width() < chip->sizeHint().width()) return false;
    return page->statusBar()->tagCountRow()->chips().size() == 7;
  };
  const auto kept = [&] {
    return page->previewPane()->isVisible() && page->previewPane()->width() >= BrowseModeRoot::kLeastPreviewWidth &&
           chipsWhole() && modesNarrowFaults(page).isEmpty();
  };
  TestSupport::waitUntil(kept, 3000);
  EXPECT_TRUE(page->previewPane()->isVisible());
  EXPECT_GE(page->previewPane()->width(), BrowseModeRoot::kLeastPreviewWidth);
  for (QWidget* chip : page->statusBar()->tagCountRow()->chips()) EXPECT_GE(chip->width(), chip->sizeHint().width());
  EXPECT_TRUE(modesNarrowFaults(page).isEmpty()) << modesNarrowFaults(page).join('\n').toStdString();
}

// A rotation's refusal beside the side bar at 900 x 700 and in the lowest
// window, 900 x 460: the message is whole inside its bubble, the bubble inside
// the bar and the window, and the picture it is about stays in the preview,
// whole (once the bubble's width hid the preview).
TEST(ModesNarrow, CreativeModesRotationErrorIsWholeBesideTheSideBar) {
  for (const QSize size : {QSize(900, 700), QSize(900, 460)}) {
    SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
    NarrowWindow window;
    ContentView& view = window.view;
    auto* page = qobject_cast<QELMode11View*>(window.open(AppMode::creative, markedShoot(1), 12));
    ASSERT_NE(page, nullptr);
    view.resize(size);
    ASSERT_EQ(view.size(), size);
    page->handleImageSelection(0);
    TestSupport::waitUntil([&] { return markedPictureFaults(page).isEmpty(); }, 5000);
    ASSERT_TRUE(markedPictureFaults(page).isEmpty()) << markedPictureFaults(page).join('\n').toStdString();

    StatusBarView11* bar = page->statusBar();
    const QString message = QStringLiteral("无法旋转 IMG_0001.jpg：文件或其文件夹被设为不可修改，需要先解除，文件未改动");
    QELModeState& state = view.sharedQELState();
    state.rotateErrorMessage = message;  // held: no 3 s timer under a busy machine
    state.isRotateErrorVisible = true;
    const QFontMetrics fm(ChromeFonts::system(12, QFont::Medium));
    const auto whole = [&] {
      const QStringList lines = bar->errorShownText().split('\n');
      const QRect bubble = bar->errorGeometry();
      bool fits = !bar->errorShownText().isEmpty() &&
                  fm.height() + (lines.size() - 1) * fm.lineSpacing() <= bubble.height() && bar->rect().contains(bubble);
      for (const QString& line : lines) fits &= fm.horizontalAdvance(line) <= bubble.width() - 16;
      return fits && view.rect().contains(QRect(bar->mapTo(&view, QPoint()), bar->size()));
    };
    TestSupport::waitUntil(
        [&] { return whole() && markedPictureFaults(page).isEmpty() && modesNarrowFaults(page).isEmpty(); }, 3000);
    EXPECT_TRUE(whole()) << bar->errorShownText().toStdString() << " in " << bar->errorGeometry().width() << "x"
                         << bar->errorGeometry().height() << ", bar " << bar->width() << "x" << bar->height();
    EXPECT_EQ(bar->errorShownText().remove('\n').remove(' '), QString(message).remove(' '));
    EXPECT_TRUE(markedPictureFaults(page).isEmpty()) << markedPictureFaults(page).join('\n').toStdString();
    EXPECT_TRUE(modesNarrowFaults(page).isEmpty()) << modesNarrowFaults(page).join('\n').toStdString();
    if (const QString out = qEnvironmentVariable("QEL_SCREENSHOT_DIR"); !out.isEmpty()) {
      TestSupport::spin(400);  // the bubble's fade in
      view.grab().save(QStringLiteral("%1/refusal-%2x%3.png").arg(out).arg(size.width()).arg(size.height()));
    }
    state.isRotateErrorVisible = false;
  }
}

// With no folder the grid beside the preview is narrow at 900 x 700: its
// message is broken into lines that fit, not cut at both sides.
TEST(ModesNarrow, TheEmptyGridsMessageFitsTheNarrowGrid) {
  NarrowWindow window;
  ContentView& view = window.view;
  view.setSelectedTab(NavigationItem::qelMode);
  window.keepSideBar();
  auto* page = qobject_cast<BrowseModeRoot*>(view.modeHost()->modeView());
  ASSERT_NE(page, nullptr);
  auto* grid = page->findChild<QAbstractScrollArea*>();
  ASSERT_TRUE(grid);
  TestSupport::spin(50);
  ASSERT_LT(grid->viewport()->width(), 300);
  // The text's ink spans about its own width (or the grid's, wrapped), and
  // none lies in the viewport's outer columns: no line is cut at its sides.
  const QImage shot = grid->viewport()->grab().toImage();
  const QRgb paper = shot.pixel(shot.width() / 2, 4);
  int inkAtEdges = 0, left = shot.width(), right = -1;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) {
      if (std::abs(qGray(shot.pixel(x, y)) - qGray(paper)) <= 60) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      inkAtEdges += x < 3 || x >= shot.width() - 3;
    }
  const int text = QFontMetrics(ChromeFonts::headline()).horizontalAdvance(QStringLiteral("请选择包含图像的文件夹"));
  EXPECT_GE(right - left + 1, std::min(text, shot.width() - 16) * 9 / 10);
  EXPECT_EQ(inkAtEdges, 0);
}

// The selected picture at 900 x 700 beside the side bar, in creative mode and
// in the film roll: the preview keeps its room (the roll holds fewer frames a
// row) and the picture fits it, wide or turned upright.
TEST(ModesNarrow, TheSelectedPictureIsSeenWholeBesideTheSideBar) {
  for (const AppMode mode : {AppMode::creative, AppMode::corvantRoll}) {
    for (const int orientation : {1, 6}) {
      SCOPED_TRACE(testing::Message() << AppModes::title(mode).toStdString() << ", orientation " << orientation);
      NarrowWindow window;
      BrowseModeRoot* page = window.open(mode, markedShoot(orientation), 12);
      ASSERT_NE(page, nullptr);
      page->handleImageSelection(0);
      TestSupport::waitUntil([&] { return markedPictureFaults(page).isEmpty(); }, 5000);
      const QStringList faults = markedPictureFaults(page);
      EXPECT_TRUE(faults.isEmpty()) << faults.join('\n').toStdString() << " page " << page->width() << " sidebar "
                                    << window.view.sidebarShown();
      EXPECT_TRUE(modesNarrowFaults(page).isEmpty()) << modesNarrowFaults(page).join('\n').toStdString();
      if (auto* roll = page->findChild<BrowseAreaView3*>()) {
        // The roll's row as drawn is the up and down keys' step, and no
        // frame of it runs past the roll.
        TestSupport::spin(200);
        const int step = roll->framesPerRow();
        EXPECT_LE(roll->frameRectInViewport(step - 1).right(), roll->viewport()->width());
        QTest::keyClick(page, Qt::Key_Down);
        const auto& selected = window.view.sharedQELState().selectedImageIndex;
        EXPECT_TRUE(TestSupport::waitUntil([&] { return selected.get().value_or(0) > 0; }, 3000));
        // The row as drawn when the key was pressed (a late relayout may
        // have changed it since).
        EXPECT_TRUE(selected.get() == step || selected.get() == roll->framesPerRow())
            << "page " << page->width() << ", roll " << roll->width() << ", " << step << " a row, selected "
            << selected.get().value_or(-1);
      }
    }
  }
}

// Creative mode's Vision class chip reads whole beside the side bar of a 900
// x 700 and a 1100 x 760 window, a two-word class on two lines where it must:
// once it was cut in its middle ("O…R").
TEST(ModesNarrow, CreativeModesClassChipReadsWhole) {
  NarrowWindow window;
  QELMode11View* page = window.creative(modesNarrowShoot(12), 12);
  ASSERT_NE(page, nullptr);
  QELModeState& state = window.view.sharedQELState();
  // The selection's own class comes first (the model reads the picture: as
  // long as a busy machine needs); ours is set after it.
  ASSERT_TRUE(TestSupport::waitUntil([&] { return page->toolbar()->showsVisionChip(); }, 60000));
  for (const QSize size : {QSize(900, 700), QSize(1100, 760)}) {
    window.view.resize(size);
    for (const QString& mark : {QStringLiteral("MARK_OUTDOOR"), QStringLiteral("MARK_PEOPLE_SCREENSHOT"),
                                QStringLiteral("MARK_ILLUSTRATION")}) {
      SCOPED_TRACE((mark + QStringLiteral(" at %1x%2").arg(size.width()).arg(size.height())).toStdString());
      ChromeButton* chip = page->toolbar()->visionChip();
      // Its fade would hand the recorder a picture of it: the text as drawn without.
      if (chip->graphicsEffect()) chip->graphicsEffect()->setEnabled(false);
      const QString label = mark.mid(5).replace('_', ' ');
      // Its words in order, on one line or two.
      const auto painted = [&] {
        QStringList words;
        for (const PaintRecorder::Mark& m : PaintRecorder::record(chip))
          if (m.kind == PaintRecorder::Mark::text) words << m.words;
        return words.join(' ');
      };
      // Beside the grid the preview keeps its place.
      const auto previewKept = [&] {
        return page->previewPane()->isVisible() && page->previewPane()->width() >= BrowseModeRoot::kLeastPreviewWidth;
      };
      // The preview's analysis of the selection may answer late: ours again.
      const auto ours = [&] {
        if (state.visionClassificationLabel() != label) state.setCurrentVisionClassification(mark);
        return state.visionClassificationLabel() == label;
      };
      // Only where the page is that narrow, the folder's name gives way to it.
      ChromeButton* folder = page->toolbar()->folderButton();
      const auto folderKept = [&] { return size.width() <= 1000 || folder->width() >= folder->leastWidthWithText(); };
      // The toolbar lays out again after the chip's text changes: waited for.
      TestSupport::waitUntil([&] {
        return ours() && chip->isVisible() && painted() == label && previewKept() && folderKept() &&
               modesNarrowFaults(page).isEmpty();
      });
      ASSERT_TRUE(ours());
      EXPECT_TRUE(chip->isVisible());
      EXPECT_EQ(painted(), label) << "in a chip " << chip->width() << " wide";
      EXPECT_TRUE(previewKept());
      EXPECT_TRUE(page->toolbar()->rect().contains(chip->geometry()));
      if (size.width() > 1000) {
        EXPECT_GE(folder->width(), folder->leastWidthWithText());
      }
      EXPECT_TRUE(modesNarrowFaults(page).isEmpty()) << modesNarrowFaults(page).join('\n').toStdString();
      if (const QString out = qEnvironmentVariable("QEL_SCREENSHOT_DIR"); !out.isEmpty())
        window.view.grab().save(QStringLiteral("%1/chip-%2-%3.png").arg(out, label).arg(size.width()));
    }
  }
}
