/*
 * Drives the status bar's counting functions, its tag chip row and the whole bar by writing to a
 * QELModeState and reading text, colours and visibility back. The counting functions take the
 * state and answer at once. The widgets are built on the state and follow later changes, so a test
 * usually sets a field, spins the event loop and then reads. The state is declared before the
 * widget in the tests and so outlives it. Two tests go further: one copies real files from a
 * chip's popover, the other taps a chip in a shown window.
 */
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <QWindow>

#include "AllowBlocking.h"
#include "BrowseFixtures.h"
#include "TestSupport.h"
#include "state/QELModeState.h"
#include "browse/common/StatusBarComponents.h"
#include "browse/mode1/StatusBarView1.h"
#include "core/LabelColors.h"
#include "core/TagColor.h"
#include "platform/FileTags.h"

namespace {
using Color = ImageAnnotation::Color;

// Gives one entry per chip in row order, with nullopt for the chip that has no colour. A whole
// row, untagged chip included, can then be compared with a single list.
QList<std::optional<Color>> chipColors(const StatusBarTagCountRow& row) {
  QList<std::optional<Color>> out;
  for (TagCountChip* chip : row.chips()) out << chip->color();
  return out;
}
}  // namespace

TEST(StatusBarComponents, SignatureSortsFilesAndTags) {
  QELModeState state;
  state.fileTags = QMap<QString, QStringList>{{"b.jpg", {"Work", "Red"}}, {"a.jpg", {}}};
  // Tags are sorted within their file, so {"Work", "Red"} becomes "Red,Work", and a file with no
  // tags still leaves its "a.jpg:" part. The order in which tags were added therefore makes no
  // difference to the signature.
  EXPECT_EQ(StatusBarComponents::tagSignature(state), QStringLiteral("a.jpg:|b.jpg:Red,Work"));
  state.fileTags = {};
  EXPECT_EQ(StatusBarComponents::tagSignature(state), QString());
}

// The chips read a tag's colour as the frames' and cells' marks do.
TEST(StatusBarComponents, CountsEachColourHoweverItsNameIsSpelled) {
  QELModeState state;
  state.imageFiles = QStringList{"1.jpg", "2.jpg", "3.jpg", "4.jpg", "5.jpg"};
  state.fileTags = QMap<QString, QStringList>{
      {"1.jpg", {"红色", "绿色"}},  // counts for both colours
      {"2.jpg", {"Red"}},           // another system's name: red, as its mark is drawn
      {"3.jpg", {}},                // empty entry: untagged
      {"4.jpg", {"Grey", "Work"}},  // no colour label: neither counted nor untagged
      {"gone.jpg", {"红色"}},       // not in the list: not counted
  };
  // Red is 2 from 1.jpg and 2.jpg, though each spells it differently. gone.jpg would make it 3 if
  // the map were counted instead of the image list.
  EXPECT_EQ(StatusBarComponents::tagCount(Color::red, state), 2);
  EXPECT_EQ(StatusBarComponents::tagCount(Color::green, state), 1);
  EXPECT_EQ(StatusBarComponents::tagCount(Color::yellow, state), 0);
  // 5.jpg has no entry in the map at all and counts the same as 3.jpg with its empty list.
  EXPECT_EQ(StatusBarComponents::untaggedCount(state), 2);  // 3, 5
  // Two readers are checked for each spelling, the one that counts and the one that paints. If
  // they disagreed, a chip's count would not match the marks on the pictures.
  for (const char* tag : {"红色", "Red", "RED", "red"}) {
    SCOPED_TRACE(tag);
    EXPECT_EQ(ImageAnnotation::colorOfTag(QString::fromUtf8(tag)), Color::red);
    EXPECT_EQ(tagColor(QString::fromUtf8(tag)), LabelColors::red());
  }
  EXPECT_EQ(ImageAnnotation::colorOfTag("灰色"), std::nullopt);
  // The whole tag has to match: a name that merely begins with "Red" is no colour.
  EXPECT_EQ(ImageAnnotation::colorOfTag("Reddish"), std::nullopt);
}

TEST(StatusBarTagCountRow, ChipOrderAndRebuildOnSignatureChange) {
  QELModeState state;
  StatusBarTagCountRow row(state, StatusBarTagStyle::light());
  EXPECT_FALSE(row.hasContent());  // no images: not even the caption

  state.imageFiles = QStringList{"a.jpg", "b.jpg", "c.jpg", "d.jpg"};
  TestSupport::spin(10);
  EXPECT_TRUE(row.hasContent());
  ASSERT_EQ(row.chips().size(), 1);
  EXPECT_TRUE(row.chips()[0]->isUntaggedChip());
  EXPECT_EQ(row.chips()[0]->count(), 4);

  state.fileTags = QMap<QString, QStringList>{{"a.jpg", {"紫色"}}, {"b.jpg", {"红色", "蓝色"}}, {"c.jpg", {"黄色"}}};
  // The order is fixed by colour, not by file: purple belongs to a.jpg, the first file, yet comes
  // fourth. The untagged chip closes the row.
  const QList<std::optional<Color>> expected{Color::red, Color::yellow, Color::blue, Color::purple, std::nullopt};
  // There is no spin after the change above, so chips() has to answer for the state as it is now,
  // even before the event loop has run.
  EXPECT_EQ(chipColors(row), expected);
  EXPECT_EQ(row.chips().last()->count(), 1);

  // An open popover closes when the tags change (the row is made anew).
  TagCountChip* red = row.chips()[0];
  red->togglePopover();
  EXPECT_TRUE(red->showPopover());
  // The change below may delete this chip. The QPointer turns null if it does, whereas `red` would
  // dangle, so only `old` is used from here on.
  QPointer<TagCountChip> old(red);
  state.fileTags.modify([](auto& m) { m.insert("d.jpg", {"绿色"}); });
  TestSupport::spin(10);
  EXPECT_TRUE(old.isNull() || !old->isVisible());
  EXPECT_FALSE(row.chips()[0]->showPopover());
  EXPECT_EQ(row.chips().size(), 5);  // green in, grey out (every image has a tag now)
  EXPECT_FALSE(row.chips().last()->isUntaggedChip());

  state.imageFiles = QStringList{};
  // fileTags still holds four entries here; without images they do not count as content.
  EXPECT_FALSE(row.hasContent());
}

TEST(StatusBarTagCountRow, ChipCopiesTaggedImagesToASiblingFolder) {
  const QString dir = BrowseFixtures::makeJpegFolder(3, QStringLiteral("copy"));
  ASSERT_TRUE(AllowBlocking::call([&] { return FileTags::writeTags(QDir(dir).filePath("IMG_0002.JPG"), {"红色"}); }));
  QELModeState state;
  state.originalFolderPath = dir;
  state.imageFiles = BrowseFixtures::names(3);
  // The chip comes from this entry in the state; the label written to the file above does not
  // reach the state by itself in this test.
  state.fileTags = QMap<QString, QStringList>{{"IMG_0002.JPG", {"红色"}}};
  StatusBarTagCountRow row(state, StatusBarTagStyle::light());
  // value(0) gives null for an empty row, which the next check catches, where an index would go
  // out of bounds.
  TagCountChip* red = row.chips().value(0);
  ASSERT_TRUE(red && red->color() == Color::red);
  red->togglePopover();
  ASSERT_TRUE(red->copyButton());
  red->copyButton()->click();
  ASSERT_TRUE(TestSupport::waitUntil([&] { return red->progressText().startsWith(QStringLiteral("完成：")); }));
  // The prefix "完成：" is three characters, its full-width colon counting as one, so the rest is the
  // folder copied to.
  const QString target = red->progressText().mid(3);
  EXPECT_TRUE(QFileInfo::exists(QDir(target).filePath("IMG_0002.JPG"))) << target.toStdString();
  EXPECT_FALSE(QFileInfo::exists(QDir(target).filePath("IMG_0001.JPG")));
  // The popover closes 3 s after the result.
  EXPECT_TRUE(TestSupport::waitUntil([&] { return !red->showPopover(); }, 5000));
}

TEST(StatusBarView1, GroupsFollowTheState) {
  QELModeState state;
  int copies = 0;
  StatusBarView1 bar(state, [&] { ++copies; }, [] {});
  EXPECT_FALSE(bar.showsPathGroup());
  EXPECT_FALSE(bar.showsSelectedFileGroup());
  EXPECT_FALSE(bar.showsImageCountGroup());

  state.originalFolderPath = QStringLiteral("/photos/shoot");
  TestSupport::spin(10);
  EXPECT_TRUE(bar.showsPathGroup());
  EXPECT_EQ(bar.pathText(), QStringLiteral("/photos/shoot"));
  EXPECT_FALSE(bar.showsImageCountGroup());

  state.imageFiles = BrowseFixtures::names(120);
  state.selectedImageIndex = 0;
  TestSupport::spin(10);
  EXPECT_TRUE(bar.showsSelectedFileGroup());
  EXPECT_EQ(bar.selectedFileLabel()->fileNameText(), QStringLiteral("IMG_0001.JPG"));
  // The index counts from 0 and the text from 1, so index 0 of 120 images reads (1/120).
  EXPECT_EQ(bar.selectedFileLabel()->positionText(), QStringLiteral("(1/120)"));
  EXPECT_EQ(bar.imageCountLabel()->text(), QStringLiteral("120 张图像"));

  // The last valid index is 119. An index past the end hides the group instead of reading beyond
  // the list.
  state.selectedImageIndex = 120;  // outside the list
  TestSupport::spin(10);
  EXPECT_FALSE(bar.showsSelectedFileGroup());

  auto* copy = bar.findChild<QAbstractButton*>(QStringLiteral("copyPathButton"));
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->toolTip(), QStringLiteral("复制路径"));
  copy->click();
  EXPECT_EQ(copies, 1);
}

TEST(StatusBarTagCountRow, TwoTapsOnAChipOpenAndCloseItsPopover) {
  QELModeState state;
  state.imageFiles = QStringList{"a.jpg", "b.jpg"};
  state.fileTags = QMap<QString, QStringList>{{"a.jpg", {"红色"}}};
  QWidget window;
  // The window owns the row and deletes it, so there is no delete here.
  auto* row = new StatusBarTagCountRow(state, StatusBarTagStyle::light(), &window);
  window.resize(400, 60);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  TagCountChip* red = row->chips().value(0);
  ASSERT_TRUE(red && red->color() == Color::red);
  // Presses through the window system: with the popover open, the press goes
  // to the popover first (which closes), and the release then reaches the
  // chip under the pointer, as on a desktop.
  QWindow* handle = window.windowHandle();
  ASSERT_NE(handle, nullptr);
  // The press is sent to the window and needs window coordinates; the release is sent to the chip
  // itself and uses the chip's own.
  const QPoint at = red->mapTo(&window, red->rect().center());
  auto tap = [&] {
    QTest::mousePress(handle, Qt::LeftButton, {}, at);
    TestSupport::spin(20);
    QTest::mouseRelease(red, Qt::LeftButton, {}, red->rect().center());
    TestSupport::spin(50);
  };
  tap();
  ASSERT_TRUE(TestSupport::waitUntil([&] { return red->popover() && red->popover()->isVisible(); }, 1000));
  EXPECT_TRUE(red->showPopover());
  tap();
  // The extra wait catches a popover that the press closed and the release then opened again.
  TestSupport::spin(100);
  EXPECT_FALSE(red->showPopover());
  EXPECT_FALSE(red->popover() && red->popover()->isVisible());
  // And a third tap opens it again.
  tap();
  EXPECT_TRUE(TestSupport::waitUntil([&] { return red->showPopover(); }, 1000));
}
