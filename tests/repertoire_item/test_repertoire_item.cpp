// A repertoire's item page on real bundles: tabs and counts, the waterfall's list, keys, and moving favourites by drop.
#include <gtest/gtest.h>

#include <QDir>
#include <QApplication>
#include <QWheelEvent>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include "AllowBlocking.h"
#include "TestSupport.h"
#include "platform/NotificationCenter.h"
#include "repertoire/KelvraBundleManager.h"
#include "repertoire/views/CategoryDropTarget.h"
#include "repertoire/views/FavPNGWaterfallView.h"
#include "repertoire/views/RepertoireItemView.h"
#include "repertoire/views/RepertoireView.h"
#include "ui/ChromeWidgets.h"
#include "ui/ModalAlert.h"

namespace {

// The date is set in a second open, once close() has flushed the bytes, because a later write
// would renew the modification time. ASSERT_TRUE returns only from this helper, so after a failure
// the calling test carries on.
void write(const QString& path, const QDateTime& modified, const QByteArray& bytes = "x") {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
  f.close();
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  ASSERT_TRUE(f.setFileTime(modified, QFileDevice::FileModificationTime));
}

// Portrait with three favourites (each a fav PNG and its file), Street
// without any, Travel only in the manifest.
struct Fixture {
  QString bundle;
  QString data;
  QDateTime made{QDate(2025, 3, 4), QTime(10, 20, 30)};
  // The seconds in the name follow the index: i = 1 gives 30 + 1, so fav-20250304-102031-000.png,
  // the same moment as made.addSecs(1). Indexes from 0 to 29 give a valid time.
  QString png(int i) const { return data + QStringLiteral("/fav-Portrait/fav-20250304-1020%1-000.png").arg(30 + i); }
  Fixture() {
    bundle = TestSupport::makeTempDir(QStringLiteral("item")) + QStringLiteral("/Shoot.kelvra");
    EXPECT_TRUE(AllowBlocking::call([&] { return KelvraBundleManager::shared().createBundle(bundle); }).has_value());
    data = bundle + QStringLiteral("/Contents/Data");
    QDir().mkpath(data + "/Street");
    for (int i = 0; i < 3; ++i) {
      write(png(i), made.addSecs(i));
      // Picture i carries the very date that png(i) has in its name, and its neighbours are one
      // second off, so each PNG has one exact partner.
      write(data + QStringLiteral("/Portrait/IMG_%1.JPG").arg(i), made.addSecs(i));
    }
    KelvraBundleManager::BundleManifest manifest;
    manifest.folders.append({"Portrait", "Portrait", made.toUTC()});
    // Travel gets no folder and Street no manifest entry, so a page that shows both must merge the
    // manifest with the folders on disk.
    manifest.folders.append({"Travel", "Travel", made.toUTC()});
    EXPECT_TRUE(AllowBlocking::call([&] { return KelvraBundleManager::shared().updateManifest(manifest, bundle); }));
  }
};

// The tab for everything comes first, then the categories in the page's order, so comparing the
// list checks order as well as names and counts.
QStringList tabTexts(const RepertoireItemView& page) {
  QStringList out{page.allTab()->text()};
  for (const CategoryDropTarget* tab : page.tabs()) out.append(tab->text());
  return out;
}

// `loads` is the page's running total, not a number of further loads: each step that reloads must
// ask for one more than the step before. A load that finished before the call counts too, and
// false means five seconds passed without it.
bool waitForLoads(const RepertoireItemView& page, int loads) {
  return QTest::qWaitFor([&] { return page.favLoadsDone() >= loads; }, 5000);
}

class ItemPage : public ::testing::Test {
 protected:
  // The answerer is static state, not part of a page. It gives 0 as the answer to alerts raised
  // during a test, and TearDown clears it so that it does not leak into later tests.
  void SetUp() override { ModalAlert::setAnswerer([](const ModalAlert&) { return 0; }); }
  void TearDown() override { ModalAlert::setAnswerer({}); }
};

}  // namespace

TEST_F(ItemPage, TabsCountsAndTheWaterfallFollowTheSelection) {
  Fixture f;
  RepertoireItemView page(QStringLiteral("Shoot"), f.bundle, false);
  page.resize(1000, 700);
  page.show();
  ASSERT_TRUE(waitForLoads(page, 1));
  EXPECT_EQ(tabTexts(page), (QStringList{"全部 (3)", "Portrait (3)", "Street (0)", "Travel (0)"}));
  EXPECT_TRUE(page.tabStrip()->isVisible());
  EXPECT_TRUE(page.foldToggle()->isVisible());
  // Newest first, shown in the waterfall.
  EXPECT_EQ(page.favPNGFiles(), (QStringList{f.png(2), f.png(1), f.png(0)}));
  EXPECT_EQ(page.waterfall()->pngFiles(), page.favPNGFiles());
  EXPECT_TRUE(page.waterfall()->isVisible());

  // tabs() leaves out the tab for everything, so Portrait is 0 and Street is 1.
  page.tabs().at(1)->click();  // Street
  // Selecting reloads, so the list read below is Street's only after the second load has finished.
  ASSERT_TRUE(waitForLoads(page, 2));
  EXPECT_EQ(page.selectedCategory(), QString("Street"));
  EXPECT_TRUE(page.favPNGFiles().isEmpty());
  EXPECT_TRUE(page.emptyLabel()->isVisible());
  EXPECT_TRUE(page.tabs().at(1)->isSelected());

  page.allTab()->click();
  ASSERT_TRUE(waitForLoads(page, 3));
  EXPECT_EQ(page.favPNGFiles().size(), 3);

  bool folded = false;
  page.onHeaderFoldedChanged = [&](bool v) { folded = v; };
  page.foldToggle()->click();
  EXPECT_TRUE(folded);
  EXPECT_FALSE(page.tabStrip()->isVisible());
  EXPECT_TRUE(page.foldToggle()->isVisible());
  EXPECT_EQ(page.foldToggle()->toolTip(), "展开分类标签");
}

TEST_F(ItemPage, AWheelBringsTheTabsBeyondTheRightEdgeIntoView) {
  Fixture f;
  // The number is padded to two digits, 00 to 11; with the fixture's three categories that makes
  // 15 tabs.
  for (int i = 0; i < 12; ++i) QDir().mkpath(f.data + QStringLiteral("/Category number %1").arg(i, 2, 10, QChar('0')));
  RepertoireItemView page(QStringLiteral("Shoot"), f.bundle, false);
  page.resize(500, 600);
  page.show();
  ASSERT_TRUE(waitForLoads(page, 1));
  ASSERT_EQ(page.tabs().size(), 15);
  QWidget* last = page.tabs().last();
  // A tab sits in the scroll area's content widget, and that in the viewport, hence two parents
  // up.
  const QWidget* viewport = last->parentWidget()->parentWidget();
  auto shownWhole = [&] {
    const QRect r(last->mapTo(viewport, QPoint(0, 0)), last->size());
    return viewport->rect().contains(r);
  };
  ASSERT_FALSE(shownWhole());
  // A plain (vertical) wheel over the strip; sent events reach only their
  // receiver, so straight to the strip's viewport.
  QWidget* strip = const_cast<QWidget*>(viewport);
  // Each round is one notch down, -120 on the vertical axis, which the strip has to turn into a
  // move to the right. The limit of 60 makes a strip that does not scroll fail below instead of
  // looping for ever.
  for (int i = 0; i < 60 && !shownWhole(); ++i) {
    const QPointF at = strip->rect().center();
    QWheelEvent wheel(at, strip->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(strip, &wheel);
  }
  EXPECT_TRUE(shownWhole());
}

// Cut by a narrow window, the strip shows arrows at its ends that bring
// the last tab and the first back into view; a strip that fits has none.
TEST_F(ItemPage, ACutTabStripShowsArrowsThatReachEveryTab) {
  Fixture f;
  {
    // This page lives in its own block, so it is gone before the extra folders are made; at 600
    // pixels its four tabs fit.
    RepertoireItemView page(QStringLiteral("Shoot"), f.bundle, false);
    page.resize(600, 500);
    page.show();
    ASSERT_TRUE(waitForLoads(page, 1));
    TestSupport::spin(20);
    EXPECT_FALSE(page.tabsBackArrow()->isVisible());
    EXPECT_FALSE(page.tabsForwardArrow()->isVisible());
  }
  for (int i = 0; i < 18; ++i) QDir().mkpath(f.data + QStringLiteral("/Category %1").arg(i, 2, 10, QChar('0')));
  RepertoireItemView page(QStringLiteral("Shoot"), f.bundle, false);
  page.resize(350, 500);
  page.show();
  ASSERT_TRUE(waitForLoads(page, 1));
  ASSERT_EQ(page.tabs().size(), 21);  // Portrait, Street, Travel and the 18
  TestSupport::spin(20);
  const QWidget* viewport = page.tabScroll()->viewport();
  const auto shownWhole = [&](const QWidget* tab) {
    return viewport->rect().contains(QRect(tab->mapTo(viewport, QPoint(0, 0)), tab->size()));
  };
  ChromeButton* back = page.tabsBackArrow();
  ChromeButton* forward = page.tabsForwardArrow();
  ASSERT_TRUE(forward->isVisible());
  ASSERT_TRUE(back->isVisible());
  // Both arrows show as soon as the strip is cut; at an end the one that leads nowhere is
  // disabled, not hidden.
  EXPECT_FALSE(back->isEnabled());
  EXPECT_TRUE(forward->isEnabled());
  EXPECT_TRUE(shownWhole(page.allTab()));
  EXPECT_FALSE(shownWhole(page.tabs().last()));
  // The arrows sit inside the strip, beside the tabs, not over them.
  const QRect strip = page.tabStrip()->rect();
  for (const QWidget* arrow : {static_cast<QWidget*>(back), static_cast<QWidget*>(forward)})
    EXPECT_TRUE(strip.contains(arrow->geometry()));
  // QRect::right() is left + width - 1: an arrow 24 pixels wide at 0 ends at 23, and tabs that
  // start at 24 pass.
  EXPECT_LE(back->geometry().right(), page.tabScroll()->geometry().left());
  EXPECT_GE(forward->geometry().left(), page.tabScroll()->geometry().right());

  // The arrow disabling itself marks the end of the strip; 40 clicks is a limit, so that a stuck
  // arrow fails the next check rather than hanging the test.
  for (int i = 0; i < 40 && forward->isEnabled(); ++i) QTest::mouseClick(forward, Qt::LeftButton);
  EXPECT_FALSE(forward->isEnabled());
  EXPECT_TRUE(back->isEnabled());
  EXPECT_TRUE(shownWhole(page.tabs().last()));
  if (const QString dir = qEnvironmentVariable("QEL_SHOT_DIR"); !dir.isEmpty())
    page.grab().save(dir + "/repertoire-tabs-cut.png");
  for (int i = 0; i < 40 && back->isEnabled(); ++i) QTest::mouseClick(back, Qt::LeftButton);
  EXPECT_TRUE(shownWhole(page.allTab()));
  EXPECT_FALSE(back->isEnabled());
}

TEST_F(ItemPage, ABundleWithoutCategoriesShowsNoStripAndNothingToShow) {
  const QString bundle = TestSupport::makeTempDir(QStringLiteral("empty")) + QStringLiteral("/Empty.zelmar");
  ASSERT_TRUE(AllowBlocking::call([&] { return KelvraBundleManager::shared().createBundle(bundle); }).has_value());
  RepertoireItemView page(QStringLiteral("Empty"), bundle, false);
  page.show();
  ASSERT_TRUE(waitForLoads(page, 1));
  EXPECT_FALSE(page.foldToggle()->isVisible());
  EXPECT_FALSE(page.tabStrip()->isVisible());
  EXPECT_TRUE(page.emptyLabel()->isVisible());
  EXPECT_EQ(page.emptyLabel()->text(), "暂无内容");
}

TEST_F(ItemPage, HomeAndSpacePostTheirNotifications) {
  Fixture f;
  RepertoireItemView page(QStringLiteral("Shoot"), f.bundle, false);
  page.show();
  ASSERT_TRUE(waitForLoads(page, 1));
  QStringList posted;
  auto& center = NotificationCenter::defaultCenter();
  // One object stands for both registrations, so a single removeObservers takes them off before
  // `posted`, which the handlers hold by reference, goes out of scope.
  QObject observer;
  for (const char* name : {"QEL_RepertoireItemGoBack", "NavigateBackToFlow"})
    center.addObserver(QString::fromLatin1(name), &observer,
                       [&posted, name](const Notification&) { posted.append(QString::fromLatin1(name)); });
  page.homeButton()->click();
  // sendEvent delivers at once and the list is compared without waiting, so both notifications
  // have to arrive within the click and the key press themselves.
  QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
  QCoreApplication::sendEvent(&page, &space);
  // A key event starts out accepted and QWidget's default handler ignores it, so this shows that
  // the page took the key.
  EXPECT_TRUE(space.isAccepted());
  center.removeObservers(&observer);
  EXPECT_EQ(posted, (QStringList{"QEL_RepertoireItemGoBack", "NavigateBackToFlow"}));
}

TEST_F(ItemPage, DroppingAFavPngOnATabMovesItWithItsFavouriteAndReloads) {
  Fixture f;
  RepertoireItemView page(QStringLiteral("Shoot"), f.bundle, false);
  page.show();
  ASSERT_TRUE(waitForLoads(page, 1));
  auto tabNamed = [&page](const QString& name) -> CategoryDropTarget* {
    for (CategoryDropTarget* tab : page.tabs())
      if (tab->category() == name) return tab;
    return nullptr;
  };

  // Its own category: refused, nothing moves.
  int finished = 0;
  CategoryDropTarget* portrait = tabNamed("Portrait");
  portrait->onMoveFinished = [&](const FavouriteMove::Result&) { ++finished; };
  // performDrop returns true although the move is refused: it only says that the drop was taken,
  // and the outcome arrives later through onMoveFinished.
  EXPECT_TRUE(portrait->performDrop({QUrl::fromLocalFile(f.png(1))}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return finished == 1; }, 5000));
  EXPECT_TRUE(QFileInfo::exists(f.png(1)));

  // No item: refused at once.
  EXPECT_FALSE(tabNamed("Street")->performDrop({}));

  // Read just before the drop, so the wait is for the reload that follows the move, whatever was
  // loaded earlier.
  const int loads = page.favLoadsDone();
  EXPECT_TRUE(tabNamed("Street")->performDrop({QUrl::fromLocalFile(f.png(1)), QUrl::fromLocalFile(f.png(2))}));
  ASSERT_TRUE(waitForLoads(page, loads + 1));
  // Only the first one moved, with the favourite made at the same moment.
  EXPECT_FALSE(QFileInfo::exists(f.png(1)));
  EXPECT_TRUE(QFileInfo::exists(f.data + "/fav-Street/" + QFileInfo(f.png(1)).fileName()));
  // IMG_1 is dated 10:20:31, exactly the stamp of png(1); IMG_0 and IMG_2 are a second away and
  // stay.
  EXPECT_TRUE(QFileInfo::exists(f.data + "/Street/IMG_1.JPG"));
  EXPECT_TRUE(QFileInfo::exists(f.png(2)));
  EXPECT_TRUE(QFileInfo::exists(f.data + "/Portrait/IMG_2.JPG"));
  EXPECT_EQ(tabTexts(page), (QStringList{"全部 (3)", "Portrait (2)", "Street (1)", "Travel (0)"}));
}

TEST_F(ItemPage, APngFromAnotherBundleIsRefusedAndBothBundlesStayWhole) {
  // Both bundles hold the same file names and dates, so other.png(0) would match a picture in
  // `mine` too; only its path tells that it is foreign.
  Fixture mine, other;
  RepertoireItemView page(QStringLiteral("Shoot"), mine.bundle, false);
  page.show();
  ASSERT_TRUE(waitForLoads(page, 1));
  CategoryDropTarget* street = nullptr;
  for (CategoryDropTarget* tab : page.tabs())
    if (tab->category() == "Street") street = tab;
  ASSERT_TRUE(street);
  std::optional<FavouriteMove::Result> result;
  street->onMoveFinished = [&](const FavouriteMove::Result& r) { result = r; };
  EXPECT_TRUE(street->performDrop({QUrl::fromLocalFile(other.png(0))}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 5000));
  EXPECT_EQ(result->outcome, FavouriteMove::Outcome::refused);
  EXPECT_TRUE(QFileInfo::exists(other.png(0)));
  EXPECT_TRUE(QFileInfo::exists(mine.data + "/Portrait/IMG_0.JPG"));
  EXPECT_FALSE(QDir(mine.data + "/fav-Street").exists());
}

TEST_F(ItemPage, TheRepertoireScreenKeepsOnePageAndItsSelectionAcrossOpenings) {
  Fixture a, b;
  RepertoireView screen;
  screen.resize(1100, 700);
  screen.show();
  screen.openItem(a.bundle, QStringLiteral("A"));
  auto* page = qobject_cast<RepertoireItemView*>(screen.itemPage());
  ASSERT_TRUE(page);
  ASSERT_TRUE(waitForLoads(*page, 1));
  page->setSelectedCategory(QString("Street"));
  ASSERT_TRUE(waitForLoads(*page, 2));
  page->foldToggle()->click();
  EXPECT_TRUE(screen.isItemHeaderFolded());

  // No load is awaited here, as path, selection and fold state must be right as soon as openItem
  // returns.
  screen.openItem(b.bundle, QStringLiteral("B"));
  EXPECT_EQ(screen.itemPage(), page);
  EXPECT_EQ(page->filePath(), b.bundle);
  EXPECT_EQ(page->selectedCategory(), QString("Street"));
  EXPECT_TRUE(page->isHeaderFolded());

  // Hiding the toolbar folds the header of the page on screen.
  page->foldToggle()->click();
  ASSERT_FALSE(page->isHeaderFolded());
  // Shows the toolbar first if it is hidden, so that the next toggle is certain to hide it.
  if (!screen.isToolViewVisible()) screen.toggleToolView();
  screen.toggleToolView();
  EXPECT_TRUE(page->isHeaderFolded());
  EXPECT_TRUE(screen.isItemHeaderFolded());
}
