#include <gtest/gtest.h>

#include <QTest>

#include "BrowseFixtures.h"
#include "TestSupport.h"
#include "state/QELModeState.h"
#include "browse/mode1/PreviewAreaView1.h"
#include "platform/ImageSource.h"
#include "services/images/PreviewPreloadService.h"

using PreviewDisplay = PreviewImage::Display;

TEST(PreviewPane, HeaderCounterAndPlaceholder) {
  QELModeState state;
  PreviewAreaView1 pane(state);
  EXPECT_EQ(pane.headerTitle(), QStringLiteral("图像预览"));
  EXPECT_EQ(pane.counterText(), QString());
  EXPECT_TRUE(pane.showsPlaceholder());

  state.originalFolderPath = TestSupport::makeTempDir();
  state.imageFiles = BrowseFixtures::names(120);
  state.selectedImageIndex = 4;
  TestSupport::spin(20);
  EXPECT_EQ(pane.counterText(), QStringLiteral("5 / 120"));
  EXPECT_FALSE(pane.showsPlaceholder());
  EXPECT_EQ(pane.imageView()->identity(), QStringLiteral("preview-4-IMG_0005.JPG"));

  state.selectedImageIndex = 120;  // outside the list: no counter, no picture
  TestSupport::spin(20);
  EXPECT_EQ(pane.counterText(), QString());
  EXPECT_TRUE(pane.showsPlaceholder());
  // A remembered index before its folder's files arrive: never "1 / 0".
  state.imageFiles = QStringList();
  state.selectedImageIndex = 0;
  TestSupport::spin(20);
  EXPECT_EQ(pane.counterText(), QString());
  state.selectedImageIndex = std::nullopt;
  TestSupport::spin(20);
  EXPECT_EQ(pane.counterText(), QString());
}

TEST(PreviewPane, ShowsThePictureTurnedByItsOrientation) {
  const QString dir = TestSupport::makeTempDir(QStringLiteral("orient"));
  const QList<std::pair<int, double>> cases{{1, 0}, {3, 180}, {6, 90}, {8, -90}, {2, 0}, {5, 0}};
  QStringList files;
  for (const auto& [orientation, angle] : cases) {
    const QString name = QStringLiteral("o%1.jpg").arg(orientation);
    ASSERT_TRUE(BrowseFixtures::writeJpeg(QDir(dir).filePath(name), orientation, QSize(300, 200), orientation));
    files << name;
  }
  files << QStringLiteral("missing.jpg");
  QELModeState state;
  PreviewAreaView1 pane(state);
  pane.resize(500, 500);
  pane.show();
  state.originalFolderPath = dir;
  state.imageFiles = files;
  // This pane turns by the angle alone: display rotations are not its.
  for (const QString& name : files) state.setRotationOverride(90, QDir(dir).filePath(name));
  for (int i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "orientation " << cases[i].first);
    state.selectedImageIndex = i;
    PreviewImage* view = pane.imageView();
    const bool shownNow =
        TestSupport::waitUntil([&] { return !view->isLoading() && view->identity().endsWith(files[i]); });
    EXPECT_TRUE(shownNow);
    if (!shownNow) continue;
    EXPECT_EQ(view->display(), PreviewDisplay::image) << i;
    EXPECT_EQ(view->rotationAngle(), cases[i].second) << cases[i].first;
    // A quarter turn (5 to 8) shows the landscape picture upright (taller than wide).
    const QRectF shown = view->imageRect();
    EXPECT_EQ(shown.height() > shown.width(), cases[i].first >= 5) << cases[i].first;
    // The stored top-left (a black mark) lands where the orientation puts it,
    // mirrored ones included: 2 and 6 top-right, 3 bottom-right, 8 bottom-left.
    const int o = cases[i].first;
    const QPointF corner(o == 2 || o == 3 || o == 6 ? 0.95 : 0.05, o == 3 || o == 8 ? 0.95 : 0.05);
    const QImage drawn = view->grab().toImage();
    const QPointF at = (shown.topLeft() + QPointF(corner.x() * shown.width(), corner.y() * shown.height())) *
                       drawn.devicePixelRatio();
    EXPECT_LT(drawn.pixelColor(at.toPoint()).lightness(), 60) << at.x() << "," << at.y();
  }
  state.selectedImageIndex = int(files.size()) - 1;
  ASSERT_TRUE(TestSupport::waitUntil([&] {
    return pane.imageView()->identity().endsWith(QStringLiteral("missing.jpg")) && !pane.imageView()->isLoading();
  }));
  EXPECT_EQ(pane.imageView()->display(), PreviewDisplay::failure);
}

TEST(PreviewPane, PreloadsInTheDirectionOfTravel) {
  const QString dir = BrowseFixtures::makeJpegFolder(10, QStringLiteral("preload"));
  PreviewPreloadService& preload = PreviewPreloadService::shared();
  preload.clearCache();
  QELModeState state;
  PreviewAreaView1 pane(state);
  state.originalFolderPath = dir;
  state.imageFiles = BrowseFixtures::names(10);
  auto keysFor = [&](QList<int> indices) {
    QStringList keys;
    for (int i : indices) keys << PreviewPreloadService::key(dir, i, BrowseFixtures::names(10)[i]);
    keys.sort();
    return keys;
  };
  auto pending = [&] {
    QStringList keys = preload.loadingKeys();
    for (auto it = preload.preloadCache().begin(); it != preload.preloadCache().end(); ++it) keys << it.key();
    keys.sort();
    keys.removeDuplicates();
    return keys;
  };
  state.selectedImageIndex = 5;  // picked: one each way
  EXPECT_TRUE(TestSupport::waitUntil([&] { return pending() == keysFor({4, 6}); }, 1000));

  preload.clearCache();
  state.lastNavigationDirection = NavigationDirection::next;
  state.selectedImageIndex = 6;
  EXPECT_TRUE(TestSupport::waitUntil([&] { return pending() == keysFor({7, 8}); }, 1000));
  // Once it has arrived, the next picture comes from memory.
  ASSERT_TRUE(TestSupport::waitUntil([&] { return preload.preloadCache().contains(keysFor({7})[0]); }));
  state.selectedImageIndex = 7;
  TestSupport::spin(20);
  EXPECT_EQ(pane.imageView()->display(), PreviewDisplay::image);  // no settle delay for a preloaded picture
}

TEST(PreviewPane, ASupersededLoadNeverShows) {
  const QString dir = BrowseFixtures::makeJpegFolder(30, QStringLiteral("hold"), QSize(1600, 1067));
  PreviewPreloadService::shared().clearCache();
  QELModeState state;
  PreviewAreaView1 pane(state);
  pane.resize(600, 500);
  pane.show();
  state.originalFolderPath = dir;
  state.imageFiles = BrowseFixtures::names(30);
  // Held arrow key: one move per event-loop turn.
  for (int i = 0; i < 30; ++i) {
    state.lastNavigationDirection = NavigationDirection::next;
    state.selectedImageIndex = i;
    TestSupport::spin(1);
  }
  PreviewImage* view = pane.imageView();
  ASSERT_TRUE(TestSupport::waitUntil([&] { return !view->isLoading(); }, 10000));
  EXPECT_EQ(view->identity(), QStringLiteral("preview-29-IMG_0030.JPG"));
  // The picture shown is the last one's (its colour field, not an earlier
  // one), decoded no larger than the pane shows it.
  const QImage expected = QImage(QDir(dir).filePath("IMG_0030.JPG"));
  const QImage shown = view->image();
  EXPECT_LE(std::max(shown.width(), shown.height()), view->wantedPixelSize());
  EXPECT_LT(shown.width(), expected.width());
  const double f = double(shown.width()) / expected.width();
  EXPECT_NEAR(shown.pixelColor(int(800 * f), int(20 * f)).hue(), expected.pixelColor(800, 20).hue(), 2);
  TestSupport::spin(300);
  EXPECT_EQ(view->identity(), QStringLiteral("preview-29-IMG_0030.JPG"));
}

TEST(PreviewPane, APictureOverThePixelBudgetGetsItsOwnPlaceholder) {
  const QString dir = BrowseFixtures::makeJpegFolder(2, QStringLiteral("budget"), QSize(400, 300));
  PreviewPreloadService::shared().clearCache();
  ImageSource::setPixelBudget(100 * 1000);  // 400 x 300 is over it
  QELModeState state;
  PreviewAreaView1 pane(state);
  pane.resize(500, 400);
  pane.show();
  state.originalFolderPath = dir;
  state.imageFiles = BrowseFixtures::names(2);
  state.selectedImageIndex = 0;
  PreviewImage* view = pane.imageView();
  // What shows while it loads (a thumbnail under load) may come first: the placeholder is waited for.
  const bool settled = TestSupport::waitUntil(
      [&] { return !view->isLoading() && view->display() == PreviewDisplay::tooLarge; });
  ImageSource::setPixelBudget(0);
  ASSERT_TRUE(settled) << int(view->display());
  EXPECT_EQ(view->tooLargeSize(), QSize(400, 300));
  const QStringList text = PreviewImage::tooLargeText(view->tooLargeSize());
  EXPECT_EQ(text.value(0), QStringLiteral("图像过大，未解码"));
  EXPECT_TRUE(text.value(1).contains(QStringLiteral("400 × 300"))) << text.value(1).toStdString();
  // Within the budget again, the next picture shows as usual. A preload of it
  // made under the small budget may be on its way: dropped with the cache.
  PreviewPreloadService::shared().clearCache();
  state.selectedImageIndex = 1;
  ASSERT_TRUE(TestSupport::waitUntil([&] { return !view->isLoading() && view->identity().endsWith("IMG_0002.JPG"); }));
  EXPECT_EQ(view->display(), PreviewDisplay::image);
}
