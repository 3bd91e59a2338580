#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QScrollBar>

#include "../classic_mode_and_browse/BrowseFixtures.h"
#include "AllowBlocking.h"
#include "GridWalk.h"
#include "ModeHost.h"
#include "browse/common/ProfessionalStatusBar.h"
#include "browse/common/ProfessionalToolbar.h"
#include "browse/mode3/BrowseAreaView3.h"
#include "browse/mode3/FilmFrameView3.h"
#include "browse/mode3/QELMode3View.h"
#include "services/files/RollDate.h"
#include "platform/NotificationCenter.h"
#include "services/images/ThumbnailCache.h"

namespace {

// A JPEG whose EXIF block is written out byte by byte: DateTimeOriginal and,
// when given, OffsetTimeOriginal, as a camera records them.
bool writeShotJpeg(const QString& path, const QByteArray& shot, const QByteArray& offset = {}) {
  QByteArray tiff("II*\0", 4);
  auto u16 = [&](quint16 v) { tiff.append(char(v & 0xff)).append(char(v >> 8)); };
  auto u32 = [&](quint32 v) { u16(quint16(v & 0xffff)); u16(quint16(v >> 16)); };
  const QByteArray date = shot + QByteArray(1, '\0');
  const QByteArray zone = offset.isEmpty() ? QByteArray() : offset + QByteArray(1, '\0');
  const quint16 exifEntries = zone.isEmpty() ? 1 : 2;
  const quint32 exifIfd = 8 + 2 + 12 + 4;
  const quint32 dateAt = exifIfd + 2 + 12 * exifEntries + 4;
  auto entry = [&](quint16 tag, quint16 type, quint32 count, quint32 value) {
    u16(tag);
    u16(type);
    u32(count);
    u32(value);
  };
  u32(8);
  u16(1);  // IFD0: the pointer to the EXIF IFD
  entry(0x8769, 4, 1, exifIfd);
  u32(0);
  u16(exifEntries);
  entry(0x9003, 2, quint32(date.size()), dateAt);
  if (!zone.isEmpty()) entry(0x9011, 2, quint32(zone.size()), dateAt + quint32(date.size()));
  u32(0);
  tiff += date + zone;
  const QByteArray body = QByteArray("Exif\0\0", 6) + tiff;
  QByteArray app1("\xFF\xE1", 2);
  app1.append(char((body.size() + 2) >> 8)).append(char((body.size() + 2) & 0xff));
  app1 += body;

  QImage img(64, 48, QImage::Format_RGB32);
  img.fill(Qt::darkCyan);
  QBuffer jpeg;
  jpeg.open(QIODevice::WriteOnly);
  if (!img.save(&jpeg, "JPG")) return false;
  QByteArray bytes = jpeg.data();
  bytes.insert(2, app1);  // right after the start-of-image marker
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

}  // namespace

TEST(Mode3Keys, RowsAreSixFramesAndNothingWraps) {
  const QString dir = BrowseFixtures::makeJpegFolder(10, QStringLiteral("roll"), QSize(64, 48));
  ModeHost<QELMode3View> host;
  ASSERT_TRUE(host.open(dir, 10));
  EXPECT_EQ(UserDefaults::standard().integer(QStringLiteral("QEL_SelectedImageIndex")), 0);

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
  EXPECT_EQ(roll->rowCount(), 7);
  EXPECT_EQ(host.view->statusBar()->hiddenNote(), QStringLiteral("3 张未在胶片中显示"));
  EXPECT_TRUE(host.view->toolbar()->showsPathButtons());

  // A file past the roll is selectable but has no frame: nothing scrolls.
  TestSupport::spin(200);  // the scroll that follows the load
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

// Past the 42 frames, and onto a second file of the same frame number, the
// arrows do not go: the selection would vanish from the roll. A click or a
// request may still select such a file.
TEST(Mode3Keys, ArrowsStayOnTheRoll) {
  {
    SCOPED_TRACE("45 numbered files: 43 to 45 have no frame");
    const QString dir = BrowseFixtures::makeJpegFolder(45, QStringLiteral("past"), QSize(64, 48));
    ModeHost<QELMode3View> host;
    ASSERT_TRUE(host.open(dir, 45));
    const struct {
      int from;
      Qt::Key key;
      int to;
    } rows[] = {{40, Qt::Key_Right, 41}, {41, Qt::Key_Right, 41}, {38, Qt::Key_Down, 38},
                {35, Qt::Key_Down, 41},  {43, Qt::Key_Left, 41},  {43, Qt::Key_Right, 43},
                {44, Qt::Key_Up, 38}};
    for (const auto& row : rows) {
      SCOPED_TRACE(testing::Message() << row.from << " key " << row.key);
      host.state.selectedImageIndex = row.from;
      host.press(row.key);
      EXPECT_EQ(host.selection(), row.to);
    }
    host.view->handleImageSelection(44);
    host.settle();
    EXPECT_EQ(host.selection(), 44);
  }
  {
    SCOPED_TRACE("two files numbered 2: the second has no frame");
    const QString dir = TestSupport::makeTempDir(QStringLiteral("twice"));
    int n = 0;
    for (const char* name : {"IMG_0001.jpg", "IMG_0002.jpg", "JMG_0002.jpg", "JMG_0003.jpg"})
      ASSERT_TRUE(BrowseFixtures::writeJpeg(QDir(dir).filePath(name), ++n, QSize(64, 48)));
    ModeHost<QELMode3View> host;
    ASSERT_TRUE(host.open(dir, 4));
    ASSERT_EQ(host.state.imageFiles->at(2), "JMG_0002.jpg");
    host.state.selectedImageIndex = 1;
    host.press(Qt::Key_Right);
    EXPECT_EQ(host.selectedName(), "JMG_0003.jpg");
    host.press(Qt::Key_Left);
    EXPECT_EQ(host.selectedName(), "IMG_0002.jpg");
    host.view->handleImageSelection(2);
    host.settle();
    EXPECT_EQ(host.selectedName(), "JMG_0002.jpg");
  }
}

// The header shows the day the first picture was taken, as the camera
// counted it, not the day the card was copied in.
TEST(Mode3Roll, HeaderDateIsTheCaptureDay) {
  const QString dir = BrowseFixtures::makeJpegFolder(3, QStringLiteral("dated"), QSize(64, 48));
  // Half past midnight in Tokyo: still the 8th in UTC and west of it.
  ASSERT_TRUE(writeShotJpeg(QDir(dir).filePath("IMG_0001.JPG"), "2024:03:09 00:30:00", "+09:00"));
  const QString other = BrowseFixtures::makeJpegFolder(2, QStringLiteral("dated-2"), QSize(64, 48));
  ASSERT_TRUE(writeShotJpeg(QDir(other).filePath("IMG_0001.JPG"), "2023:12:31 23:59:59"));

  ModeHost<QELMode3View> host;
  ASSERT_TRUE(host.open(dir, 3));
  BrowseAreaView3* roll = host.view->browseArea();
  EXPECT_TRUE(TestSupport::waitUntil([&] { return roll->rollDateText() == "2024-03-09"; }))
      << roll->rollDateText().toStdString();
  ASSERT_TRUE(host.open(other, 2));
  EXPECT_TRUE(TestSupport::waitUntil([&] { return roll->rollDateText() == "2023-12-31"; }))
      << roll->rollDateText().toStdString();

  // Without a capture time: the file's creation day where the disk keeps one.
  const QString plain = QDir(other).filePath("IMG_0002.JPG");
  const QDateTime born = QFileInfo(plain).birthTime();
  EXPECT_EQ(AllowBlocking::call([&] { return RollDate::of(plain); }), born.isValid() ? born.toLocalTime().toString("yyyy-MM-dd") : QString());
  EXPECT_EQ(AllowBlocking::call([&] { return RollDate::of(QDir(other).filePath("gone.JPG")); }), QString());
}

TEST(Mode3Roll, TheSelectedFrameStaysOnScreenInEveryWindow) {
  const QString dir = BrowseFixtures::makeJpegFolder(42, QStringLiteral("walk3"), QSize(64, 48));
  ModeHost<QELMode3View> host(QSize(1400, 900));
  ASSERT_TRUE(host.open(dir, 42));
  BrowseAreaView3* roll = host.view->browseArea();
  for (const QSize size : {QSize(1400, 900), QSize(1400, 420), QSize(900, 330), QSize(1000, 700)}) {
    SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
    host.window.resize(size);
    host.settle();
    // Frames are placed by the numbers in their names: walk the slots' files.
    QList<int> bySlot;
    for (const auto& slot : roll->rollSlots())
      if (slot.isFilled()) bySlot << slot.fileIndex;
    const auto frame = [&](int fileIndex) {
      const int slot = FilmRollLayout::slotOf(roll->rollSlots(), fileIndex);
      const QRect square = roll->frameRectInViewport(slot).translated(0, roll->verticalScrollBar()->value());
      // The frame with the dots under it.
      const double height = FilmFrameView3::Metrics{double(roll->frameSize())}.totalHeight();
      return QRect(square.left(), square.top(), square.width(), int(std::ceil(height)));
    };
    GridWalk::Grid g{[&](int i) {
                       host.view->handleImageSelection(bySlot[i]);
                       host.settle();
                     },
                     [&](int i) { return frame(bySlot[i]); }, [&] { return roll->scrollTargetY(); },
                     [&] { return roll->viewport()->height(); }, [&] { return int(roll->scrollRequests().size()); },
                     BrowseAreaView3::kRowGap / 2};
    GridWalk::walk(g, GridWalk::steps(int(bySlot.size()), FilmRollLayout::kPerRow, 2));
  }
}

// A frame low in the roll selected: another tab, leaving full screen (the
// frames shrink) or the page built anew leave it on screen.
TEST(Mode3Roll, ReLayoutsKeepTheSelectedFrameOnScreen) {
  const QString dir = BrowseFixtures::makeJpegFolder(42, QStringLiteral("relayout3"), QSize(64, 48));
  ModeHost<QELMode3View> host(QSize(1400, 500));
  ASSERT_TRUE(host.open(dir, 42));
  const auto roll = [&] { return host.view->browseArea(); };
  QList<int> bySlot;
  for (const auto& slot : roll()->rollSlots())
    if (slot.isFilled()) bySlot << slot.fileIndex;
  const auto frame = [&](int fileIndex) {
    const int slot = FilmRollLayout::slotOf(roll()->rollSlots(), fileIndex);
    const QRect square = roll()->frameRectInViewport(slot).translated(0, roll()->verticalScrollBar()->value());
    const double height = FilmFrameView3::Metrics{double(roll()->frameSize())}.totalHeight();
    return QRect(square.left(), square.top(), square.width(), int(std::ceil(height)));
  };
  GridWalk::Grid g{[&](int i) {
                     host.view->handleImageSelection(bySlot[i]);
                     host.settle();
                   },
                   [&](int i) { return frame(bySlot[i]); }, [&] { return roll()->scrollTargetY(); },
                   [&] { return roll()->viewport()->height(); }, [&] { return int(roll()->scrollRequests().size()); },
                   BrowseAreaView3::kRowGap / 2};
  const int last = int(bySlot.size()) - 1;
  GridWalk::relayoutWalk(g, {last, last - FilmRollLayout::kPerRow, 0}, GridWalk::pageChanges(host));
}

// The roll keeps each painted frame until what it shows changes: the ring
// follows the selection, a label's dot comes and goes, and a thumbnail made
// anew replaces the old picture.
TEST(Mode3Roll, PaintedFramesFollowSelectionLabelsAndThumbnails) {
  const QString dir = BrowseFixtures::makeJpegFolder(6, QStringLiteral("frames"), QSize(64, 48));
  ModeHost<QELMode3View> host;
  ASSERT_TRUE(host.open(dir, 6));
  BrowseAreaView3* roll = host.view->browseArea();
  const QStringList names = BrowseFixtures::names(6);
  ASSERT_TRUE(TestSupport::waitUntil([&] {
    for (const QString& n : names)
      if (roll->loader().phase(n) != GridThumbnailLoader::Phase::loaded) return false;
    return true;
  }));
  const FilmFrameView3::Metrics m{double(roll->frameSize())};
  auto shot = [&] {
    roll->viewport()->repaint();
    return roll->viewport()->grab().toImage();
  };
  auto colourAt = [&](const QImage& img, int slot, double dx, double dy) {
    const QRectF r(roll->frameRectInViewport(slot));
    return img.pixelColor(QPointF(r.center().x() + dx, r.center().y() + dy).toPoint());
  };
  // The selection's rings are coloured; an unselected frame's edge is grey.
  auto ringed = [&](const QImage& img, int slot) {
    const QRect r = roll->frameRectInViewport(slot);
    const QColor c = img.pixelColor(r.left(), r.center().y());
    return c.saturation() > 150 && c.value() > 150;
  };
  // The tag's and the label's dots, one or two, centred along the bottom.
  auto redDot = [&](const QImage& img, int slot) {
    const double d = m.markDot();
    for (double dx : {0.0, -(d / 2 + 1.5), d / 2 + 1.5}) {
      const QColor c = colourAt(img, slot, dx, m.cellSize / 2 - 1.5 * d);
      if (c.red() > 150 && c.green() < 120 && c.blue() < 120) return true;
    }
    return false;
  };
  // Clear of the number drawn in the middle of each picture.
  auto picture = [&](const QImage& img, int slot) { return colourAt(img, slot, -m.thumbnailSide() * 0.3, m.thumbnailSide() * 0.3); };

  QImage img = shot();
  EXPECT_TRUE(ringed(img, 0));
  EXPECT_FALSE(ringed(img, 1));
  host.press(Qt::Key_Right);
  img = shot();
  EXPECT_FALSE(ringed(img, 0));
  EXPECT_TRUE(ringed(img, 1));

  EXPECT_FALSE(redDot(img, 1));
  host.type('1');
  EXPECT_TRUE(redDot(shot(), 1));
  host.type('1');
  EXPECT_FALSE(redDot(shot(), 1));

  const QColor before = picture(shot(), 2);
  const QString path = QDir(dir).filePath(names[2]);
  ASSERT_TRUE(BrowseFixtures::writeJpeg(path, 7, QSize(64, 48)));  // another hue
  ThumbnailCache::shared().removeImage(path);
  NotificationCenter::defaultCenter().post(QStringLiteral("ThumbnailNeedsReload"), {}, {{QStringLiteral("filePath"), path}});
  ASSERT_TRUE(TestSupport::waitUntil([&] {
    return roll->loader().phase(names[2]) == GridThumbnailLoader::Phase::loaded && picture(shot(), 2) != before;
  }));
  const QColor hue7 = QColor::fromHsv((7 * 37) % 360, 140, 210);
  const QColor after = picture(shot(), 2);
  EXPECT_NEAR(after.hue(), hue7.hue(), 12);
}
