/*
 * Checks how the preview pane turns, sizes and reports pictures. The orientation tests compare
 * drawUpright with applyOrientation in memory, then step a real window through tagged JPEGs. The
 * other tests drive the same pane through the selected index in the host's state. Loads finish
 * later, so they poll the pane before checking a loaded picture.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QPainter>

#include "../classic_mode_and_browse/BrowseFixtures.h"
#include "ModeHost.h"
#include "browse/common/ProfessionalPreview.h"
#include "browse/mode3/QELMode3View.h"
#include "browse/mode4/QELMode4View.h"
#include "platform/ImageSource.h"

namespace {

// A stored picture whose four corners differ: red, green, blue, white.
QImage corners(QSize size = QSize(60, 40)) {
  QImage img(size, QImage::Format_RGB32);
  img.fill(Qt::gray);
  QPainter p(&img);
  // Each block is a third of a side: 20 x 13 for 60 x 40, which leaves grey between the blocks.
  const int w = size.width() / 3, h = size.height() / 3;
  p.fillRect(0, 0, w, h, Qt::red);
  p.fillRect(size.width() - w, 0, w, h, Qt::green);
  p.fillRect(0, size.height() - h, w, h, Qt::blue);
  p.fillRect(size.width() - w, size.height() - h, w, h, Qt::white);
  return img;
}

// Samples two pixels in from the edges: top-left, top-right, bottom-left, bottom-right. Mirrors
// and quarter turns map these points onto each other, so two lists match only if the colours land
// in the same corners.
QList<QRgb> cornerColours(const QImage& img) {
  const int x1 = img.width() - 3, y1 = img.height() - 3;
  return {img.pixel(2, 2), img.pixel(x1, 2), img.pixel(2, y1), img.pixel(x1, y1)};
}

}  // namespace

// Every orientation, the mirrored ones too, comes out as the EXIF rule says.
TEST(PreviewOrientation, DrawnUprightForAllEightOrientations) {
  const QImage stored = corners();
  for (int o = 1; o <= 8; ++o) {
    SCOPED_TRACE(testing::Message() << "orientation " << o);
    const QImage expected = ImageSource::applyOrientation(stored, o);
    const QSizeF upright = ProfessionalPreviewImage::uprightSize(stored.size(), o, 0);
    // Orientations 5 to 8 swap the sides, 60 x 40 becoming 40 x 60; with a wrong size the corner
    // samples would mean nothing.
    ASSERT_EQ(upright.toSize(), expected.size());
    QImage drawn(expected.size(), QImage::Format_RGB32);
    drawn.fill(Qt::black);
    QPainter p(&drawn);
    ProfessionalPreviewImage::drawUpright(p, QRectF(QPointF(0, 0), upright), stored, o, 0);
    p.end();
    EXPECT_EQ(cornerColours(drawn), cornerColours(expected));
  }
  // A display turn of -90 on top of orientation 6 leaves the picture as stored.
  QImage drawn(stored.size(), QImage::Format_RGB32);
  QPainter p(&drawn);
  ProfessionalPreviewImage::drawUpright(p, QRectF(drawn.rect()), stored, 6, -90);
  p.end();
  EXPECT_EQ(cornerColours(drawn), cornerColours(stored));
}

// File o carries orientation o, so index i must show orientation i + 1. An ASSERT returns from
// this helper alone, which is why it has to be void.
template <typename Root>
void checkPaneOrientations() {
  const QString dir = TestSupport::makeTempDir(QStringLiteral("turned"));
  for (int o = 1; o <= 8; ++o)
    ASSERT_TRUE(BrowseFixtures::writeJpeg(QDir(dir).filePath(QStringLiteral("IMG_%1.JPG").arg(o, 4, 10, QLatin1Char('0'))),
                                          o, QSize(300, 200), o));
  ModeHost<Root> host;
  ASSERT_TRUE(host.open(dir, 8));
  ProfessionalPreviewImage* image = host.view->previewArea()->imageView();
  for (int i = 0; i < 8; ++i) {
    const int o = i + 1;
    SCOPED_TRACE(testing::Message() << "orientation " << o);
    host.state.selectedImageIndex = i;
    // The previous picture already satisfies the display half, so the identity half ties the wait
    // to the new selection.
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return image->identity() == ProfessionalPreviewImage::identityFor(i, host.selectedName()) &&
                     image->display() == ProfessionalPreviewImage::Display::image; }));
    EXPECT_EQ(image->orientation(), o);
    const QRectF shown = image->imageRect();
    // Portrait for the orientations that turn by a quarter.
    EXPECT_EQ(shown.height() > shown.width(), o >= 5) << shown.width() << "x" << shown.height();
  }
}

TEST(PreviewOrientation, FilmRollPaneShowsEveryOrientationUpright) { checkPaneOrientations<QELMode3View>(); }
TEST(PreviewOrientation, WaterfallPaneShowsEveryOrientationUpright) { checkPaneOrientations<QELMode4View>(); }

// A held arrow key: the pane ends on the last picture (never an earlier
// one's late result), decoded no larger than the pane shows it.
TEST(PreviewSize, AHeldKeyEndsOnTheLastPictureAtThePaneSize) {
  const QString dir = BrowseFixtures::makeJpegFolder(20, QStringLiteral("held"), QSize(2400, 1600));
  ModeHost<QELMode4View> host;
  ASSERT_TRUE(host.open(dir, 20));
  for (int i = 1; i < 20; ++i) {
    host.state.lastNavigationDirection = NavigationDirection::next;
    host.state.selectedImageIndex = i;
    // A brief turn of the event loop between steps, without waiting for the picture to load.
    TestSupport::spin(1);
  }
  ProfessionalPreviewImage* image = host.view->previewArea()->imageView();
  ASSERT_TRUE(TestSupport::waitUntil([&] { return !image->isLoading(); }, 10000));
  EXPECT_EQ(image->identity(), ProfessionalPreviewImage::identityFor(19, QStringLiteral("IMG_0020.JPG")));
  const QImage expected(QDir(dir).filePath("IMG_0020.JPG"));
  const QImage shown = image->image();
  ASSERT_FALSE(shown.isNull());
  EXPECT_LE(std::max(shown.width(), shown.height()), image->wantedPixelSize());
  EXPECT_LT(shown.width(), expected.width());
  // The pane's copy is smaller, so the sample point is scaled: at 1200 of 2400 pixels, f is 0.5
  // and (400, 10) is compared with (800, 20).
  const double f = double(shown.width()) / expected.width();
  EXPECT_NEAR(shown.pixelColor(int(800 * f), int(20 * f)).hue(), expected.pixelColor(800, 20).hue(), 2);
}

TEST(PreviewFailures, TooLargeAndMissingPicturesSayWhy) {
  const QString dir = BrowseFixtures::makeJpegFolder(2, QStringLiteral("big"), QSize(400, 300));
  // 400 x 300 is 120000 pixels, far over this budget, which must be set before the folder opens
  // and decoding starts.
  ImageSource::setPixelBudget(1000);  // both pictures are over it, preloads included
  ModeHost<QELMode4View> host;
  ASSERT_TRUE(host.open(dir, 2));
  ProfessionalPreviewImage* image = host.view->previewArea()->imageView();
  EXPECT_TRUE(TestSupport::waitUntil([&] { return image->display() == ProfessionalPreviewImage::Display::tooLarge; }));
  // The budget is static and would outlive this test. The EXPECT above lets this line run even
  // after a timeout.
  ImageSource::setPixelBudget(0);

  // Removed after the folder was listed, so index 1 can still be selected and the load itself has
  // to fail.
  QFile::remove(QDir(dir).filePath("IMG_0002.JPG"));
  host.state.selectedImageIndex = 1;
  EXPECT_TRUE(TestSupport::waitUntil([&] { return image->display() == ProfessionalPreviewImage::Display::failure; }));

  host.state.selectedImageIndex = std::nullopt;
  host.settle();
  EXPECT_TRUE(host.view->previewArea()->showsPlaceholder());
}
