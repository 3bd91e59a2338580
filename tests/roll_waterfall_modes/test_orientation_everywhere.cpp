// One picture looks the same everywhere: for each of the eight EXIF
// orientations the grid thumbnail, the flow card's thumbnail and the preview
// of every mode put the picture's marked corners in the same places.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QPainter>
#include <exiv2/exiv2.hpp>
#include <functional>

#include "ModeHost.h"
#include "TestSupport.h"
#include "state/QELModeState.h"
#include "browse/common/ProfessionalPreview.h"
#include "browse/mode1/PreviewAreaView1.h"
#include "browse/mode11/PreviewImageView11.h"
#include "browse/mode2/QELMode2View.h"
#include "browse/mode3/QELMode3View.h"
#include "browse/mode4/QELMode4View.h"
#include "services/images/GridThumbnailLoader.h"
#include "services/images/PreviewPreloadService.h"

namespace {

// Stored 240 x 160: grey, a red block in the top-left corner, a green one in
// the top-right.
QImage marked() {
  QImage img(240, 160, QImage::Format_RGB32);
  img.fill(QColor(128, 128, 128));
  QPainter p(&img);
  p.fillRect(0, 0, 80, 53, QColor(220, 0, 0));
  p.fillRect(160, 0, 80, 53, QColor(0, 200, 0));
  return img;
}

bool writeOriented(const QString& path, int orientation) {
  QImageWriter writer(path, "jpeg");
  writer.setQuality(95);
  if (!writer.write(marked())) return false;
  try {
    auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
    image->readMetadata();
    image->exifData()["Exif.Image.Orientation"] = uint16_t(orientation);
    image->writeMetadata();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The picture as shown inside `area` of `shot`: the marks at its corners
// (top-left, top-right, bottom-left, bottom-right: R red, G green, . grey)
// and its shape (L landscape, P portrait), e.g. "RG.. L".
QString layout(const QImage& shot, const QRectF& area) {
  QString out;
  for (const QPointF f : {QPointF(1, 1), QPointF(5, 1), QPointF(1, 5), QPointF(5, 5)}) {
    const QPointF at = (area.topLeft() + QPointF(f.x() * area.width() / 6, f.y() * area.height() / 6)) *
                       shot.devicePixelRatio();
    const QColor c = shot.pixelColor(at.toPoint());
    out += c.red() > 170 && c.green() < 90 ? QLatin1Char('R') : c.green() > 150 && c.red() < 90 ? QLatin1Char('G')
                                                                                                : QLatin1Char('.');
  }
  return out + (area.height() > area.width() ? QStringLiteral(" P") : QStringLiteral(" L"));
}
QString layout(const QImage& image) { return layout(image, QRectF(QPointF(0, 0), image.deviceIndependentSize())); }

QString shown(PreviewImage& view) {
  return layout(view.grab().toImage().convertToFormat(QImage::Format_RGB32), view.imageRect());
}

// Where the marks land, as EXIF defines each orientation (stored: red top-left, green top-right).
const char* const kExpected[8] = {
    "RG.. L",  // 1 as stored
    "GR.. L",  // 2 mirrored left to right
    "..GR L",  // 3 half turn
    "..RG L",  // 4 mirrored top to bottom
    "R.G. P",  // 5 transposed
    ".R.G P",  // 6 quarter turn clockwise
    ".G.R P",  // 7 transversed
    "G.R. P",  // 8 quarter turn counter-clockwise
};

QString fileFor(int orientation) { return QStringLiteral("IMG_%1.JPG").arg(orientation, 4, 10, QLatin1Char('0')); }

QString orientedFolder() {
  const QString dir = TestSupport::makeTempDir(QStringLiteral("oriented"));
  for (int o = 1; o <= 8; ++o)
    if (!writeOriented(QDir(dir).filePath(fileFor(o)), o)) return {};
  return dir;
}

// The preview of a grid mode for each file of the folder, index by index.
template <typename Root>
void expectModePreviews(const QString& dir, const char* mode) {
  ModeHost<Root> host;
  ASSERT_TRUE(host.open(dir, 8));
  PreviewImage* image = host.view->previewArea()->imageView();
  for (int i = 0; i < 8; ++i) {
    host.state.selectedImageIndex = i;
    ASSERT_TRUE(TestSupport::waitUntil([&] {
      return image->identity() == PreviewImage::identityFor(i, fileFor(i + 1)) &&
             image->display() == PreviewImage::Display::image;
    }));
    EXPECT_EQ(shown(*image), kExpected[i]) << mode << ", orientation " << i + 1;
  }
}

// The picture a grid of `shape` holds for `name` in `dir`, as it draws it.
QImage heldBy(const ThumbnailShape& shape, const QString& dir, const QString& name) {
  GridThumbnailLoader grid;
  grid.setShape(shape);
  grid.setFolder(dir, std::nullopt);
  grid.request({name}, 1, {name});
  if (!TestSupport::waitUntil([&] { return grid.pendingCount() == 0; })) return {};
  return grid.image(name);
}

}  // namespace

TEST(OrientationEverywhere, ThumbnailsAndEveryPreviewAgree) {
  const QString dir = orientedFolder();
  ASSERT_FALSE(dir.isEmpty());
  PreviewPreloadService::shared().clearCache();

  // Thumbnails: the grids of modes 1 to 4 and 11 and the favourites channel
  // draw the loader's, the flow's cards their own.
  for (int o = 1; o <= 8; ++o) {
    EXPECT_EQ(layout(heldBy(ThumbnailShape::gridCell(), dir, fileFor(o))), kExpected[o - 1])
        << "grid thumbnail, orientation " << o;
    EXPECT_EQ(layout(heldBy(ThumbnailShape::flowCard(200), dir, fileFor(o))), kExpected[o - 1])
        << "flow card, orientation " << o;
  }

  // Mode 1's pane.
  {
    QELModeState state;
    PreviewAreaView1 pane(state);
    pane.resize(500, 500);
    pane.show();
    state.originalFolderPath = dir;
    QStringList files;
    for (int o = 1; o <= 8; ++o) files << fileFor(o);
    state.imageFiles = files;
    PreviewImage* image = pane.imageView();
    for (int i = 0; i < 8; ++i) {
      state.selectedImageIndex = i;
      ASSERT_TRUE(TestSupport::waitUntil([&] {
        return image->identity().endsWith(files[i]) && image->display() == PreviewImage::Display::image;
      }));
      EXPECT_EQ(shown(*image), kExpected[i]) << "mode 1, orientation " << i + 1;
    }
  }

  expectModePreviews<QELMode2View>(dir, "mode 2");
  expectModePreviews<QELMode3View>(dir, "mode 3");
  expectModePreviews<QELMode4View>(dir, "mode 4");

  // Creative mode's picture.
  for (int o = 1; o <= 8; ++o) {
    PreviewImageView11 view(fileFor(o), dir, std::nullopt, PreviewPreloadService::shared(), o - 1, 0);
    view.resize(500, 500);
    view.show();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return view.display() == PreviewImage::Display::image; }));
    EXPECT_EQ(shown(view), kExpected[o - 1]) << "mode 11, orientation " << o;
  }
}
