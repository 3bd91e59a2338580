/*
 * Drives the mode 3 view through a host that opens a temporary folder of small JPEGs, then checks
 * that selection, film frames and labels agree. Each test asserts the file count on opening, since
 * the indices used later depend on it. Input goes in as keys, clicks or a direct selection call;
 * results are read back from the shared state, the roll and the tags on disk.
 */
#include <gtest/gtest.h>

#include <QDir>

#include "../browse/BrowseFixtures.h"
#include "ModeHost.h"
#include "browse/common/ProfessionalStatusBar.h"
#include "browse/common/ProfessionalToolbar.h"
#include "browse/mode3/BrowseAreaView3.h"
#include "browse/mode3/QELMode3View.h"

TEST(Mode3Keys, RowsAreSixFramesAndNothingWraps) {
  const QString dir = BrowseFixtures::makeJpegFolder(10, QStringLiteral("roll"), QSize(64, 48));
  ModeHost<QELMode3View> host;
  ASSERT_TRUE(host.open(dir, 10));
  EXPECT_EQ(UserDefaults::standard().integer(QStringLiteral("QEL_SelectedImageIndex")), 0);

  // With ten files the indices run 0 to 9: 3 down gives 3 + 6 = 9, while 7 down would be 13 and 5
  // up would be -1, so both stay put.
  const struct {
    int from;
    Qt::Key key;
    int to;
  } rows[] = {{7, Qt::Key_Down, 7}, {3, Qt::Key_Down, 9}, {5, Qt::Key_Up, 5},
              {6, Qt::Key_Up, 0},   {0, Qt::Key_Left, 0}, {9, Qt::Key_Right, 9}};
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.from << " key " << row.key);
    host.state.selectedImageIndex = row.from;
    host.press(row.key);
    EXPECT_EQ(host.selection(), row.to);
  }

  // "1" twice: the tag and the label come and go together.
  host.state.selectedImageIndex = 0;
  // The key loop ends on index 9; without the reset the label would not land on the first file.
  host.type('1');
  EXPECT_EQ(tagsOf(QDir(dir).filePath("IMG_0001.JPG")), QStringList{QStringLiteral("红色")});
  EXPECT_TRUE(host.state.imageAnnotations->contains("IMG_0001.JPG"));
  host.type('1');
  EXPECT_TRUE(tagsOf(QDir(dir).filePath("IMG_0001.JPG")).isEmpty());
  EXPECT_FALSE(host.state.imageAnnotations->contains("IMG_0001.JPG"));
}

TEST(Mode3Roll, FramesFollowNumbersAndTheBarCountsTheRest) {
  const QString dir = BrowseFixtures::makeJpegFolder(45, QStringLiteral("long"), QSize(64, 48));
  ModeHost<QELMode3View> host;
  ASSERT_TRUE(host.open(dir, 45));
  BrowseAreaView3* roll = host.view->browseArea();
  EXPECT_EQ(roll->countText(), QStringLiteral("45 张"));
  // Seven rows of six make 42 frames, which leaves 45 - 42 = 3 files without one.
  EXPECT_EQ(roll->rowCount(), 7);
  EXPECT_EQ(host.view->statusBar()->hiddenNote(), QStringLiteral("3 张未在胶片中显示"));
  EXPECT_TRUE(host.view->toolbar()->showsPathButtons());

  // A file past the roll is selectable but has no frame: nothing scrolls.
  TestSupport::spin(200);  // the scroll that follows the load
  // The load's own scroll has to end before the record is cleared, or it could pass for one caused
  // by the selection.
  TestSupport::waitUntil([&] { return !roll->isScrollAnimating(); });
  roll->clearScrollRequests();
  host.view->handleImageSelection(43);
  host.settle();
  EXPECT_EQ(host.selection(), 43);
  EXPECT_TRUE(roll->scrollRequests().isEmpty());
}

TEST(Mode3Roll, ClickReportsTheFileIndexOfTheFrame) {
  const QString dir = TestSupport::makeTempDir(QStringLiteral("cover"));
  // Listed in this order (code point order): an unnumbered cover, the base
  // number, a number below the base.
  for (const auto& [name, n] : {std::pair{"0cover.jpg", 1}, {"IMG_0100.jpg", 2}, {"JMG_0050.jpg", 3}})
    ASSERT_TRUE(BrowseFixtures::writeJpeg(QDir(dir).filePath(name), n, QSize(64, 48)));
  ModeHost<QELMode3View> host;
  ASSERT_TRUE(host.open(dir, 3));
  BrowseAreaView3* roll = host.view->browseArea();
  ASSERT_EQ(host.state.imageFiles.get(), (QStringList{"0cover.jpg", "IMG_0100.jpg", "JMG_0050.jpg"}));
  const int indexOf100 = 1;
  // Frames start at number 100, so file index 1 fills frame 0; the other two files get no frame
  // but still count in the total.
  EXPECT_EQ(roll->rollSlots()[0].fileIndex, indexOf100);
  EXPECT_EQ(roll->countText(), QStringLiteral("3 张"));
  EXPECT_EQ(roll->hiddenCount(), 2);

  const QPoint centre = roll->frameRectInViewport(0).center();
  QTest::mouseClick(roll->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
  host.settle();
  EXPECT_EQ(host.selection(), indexOf100);
  // An empty frame takes no click.
  QTest::mouseClick(roll->viewport(), Qt::LeftButton, Qt::NoModifier, roll->frameRectInViewport(1).center());
  host.settle();
  EXPECT_EQ(host.selection(), indexOf100);
}
