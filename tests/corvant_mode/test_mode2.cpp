#include <gtest/gtest.h>

#include <QDir>

#include "../classic_mode_and_browse/BrowseFixtures.h"
#include "GridWalk.h"
#include "ModeHost.h"
#include "state/QELModeState.h"
#include "browse/common/ProfessionalPreview.h"
#include "browse/effects/UIEffectBrowserNotifyManager.h"
#include "browse/mode2/BrowseAreaView2.h"
#include "browse/mode2/ImageThumbnailView2Style.h"
#include "browse/mode2/QELMode2View.h"
#include "services/images/PreviewPreloadService.h"

using TestSupport::LogCapture;

namespace {
QString file(const QString& dir, int n) { return QDir(dir).filePath(BrowseFixtures::names(n).last()); }
}  // namespace

TEST(Mode2Style, TagColorMapHoldsTheFifteenNames) {
  const auto& map = ImageThumbnailView2Style::tagColorMap();
  EXPECT_EQ(map.size(), 15);
  const struct {
    const char* tag;
    const char* sameAs;
  } cases[] = {{"Red", "red"},     {"RED", "red"},       {"红色", "red"},     {"橙色", "orange"}, {"黄色", "yellow"},
               {"绿色", "green"},  {"蓝色", "blue"},     {"紫色", "purple"},  {"Grey", "gray"},   {"grey", "gray"},
               {"灰色", "gray"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    EXPECT_EQ(ImageThumbnailView2Style::swatchColor(QString::fromUtf8(c.tag)), map.value(QString::fromUtf8(c.sameAs)));
  }
  // Any other tag: a colour of its own name, stable within the run.
  const QColor client = ImageThumbnailView2Style::swatchColor(QStringLiteral("Client Müller"));
  EXPECT_EQ(client, ImageThumbnailView2Style::swatchColor(QStringLiteral("Client Müller")));
  EXPECT_NEAR(client.hsvSaturationF(), 0.7, 0.01);
  EXPECT_NEAR(client.valueF(), 0.8, 0.01);
}

TEST(Mode2Identity, CellAndPreviewKeys) {
  QELModeState state;
  state.originalFolderPath = QStringLiteral("/Users/a/shoot");
  state.setImageFiles(BrowseFixtures::names(5));
  TestSupport::waitUntil([&] { return state.imageFiles->size() == 5; });
  EXPECT_EQ(BrowseAreaView2::cellID(state, 3), "/Users/a/shoot-3-IMG_0004.JPG");
  EXPECT_EQ(BrowseAreaView2::cellID(state, 5), "");
  // The preloader's key also names the folder, so a late preview of another
  // folder never stands in.
  EXPECT_EQ(PreviewPreloadService::key(QStringLiteral("/Users/a/shoot"), 3, QStringLiteral("IMG_0004.JPG")),
            "/Users/a/shoot/3-IMG_0004.JPG");
  EXPECT_EQ(ProfessionalPreviewImage::identityFor(3, QStringLiteral("IMG_0004.JPG")), "preview-3-IMG_0004.JPG");
}

// Keys over a real folder: arrows by the grid's row, colour labels written
// as Finder tags and toggled off by a second press, the other colours kept.
TEST(Mode2Keys, MovesAndLabelsOnARealFolder) {
  const QString dir = BrowseFixtures::makeJpegFolder(10, QStringLiteral("m2keys"));
  ModeHost<QELMode2View> host;
  ASSERT_TRUE(host.open(dir, 10));
  host.state.imagesPerRow = 4;
  host.settle();
  ASSERT_EQ(host.state.effectiveImagesPerRow(), 4);

  host.type('1');
  EXPECT_EQ(tagsOf(file(dir, 1)), QStringList{QStringLiteral("红色")});
  EXPECT_EQ(host.state.imageAnnotations->value("IMG_0001.JPG").color, ImageAnnotation::Color::red);
  host.type('2');
  EXPECT_EQ(tagsOf(file(dir, 1)).size(), 2);  // red stays beside yellow
  EXPECT_EQ(host.state.imageAnnotations->value("IMG_0001.JPG").color, ImageAnnotation::Color::yellow);
  host.type('1');
  host.type('2');
  EXPECT_TRUE(tagsOf(file(dir, 1)).isEmpty());
  EXPECT_FALSE(host.state.imageAnnotations->contains("IMG_0001.JPG"));
  ASSERT_TRUE(TestSupport::waitUntil([&] { return !host.state.fileTags->contains("IMG_0001.JPG"); }));

  const struct {
    Qt::Key key;
    int from, to;
    std::optional<NavigationDirection> direction;
  } moves[] = {{Qt::Key_Left, 0, 0, std::nullopt},    {Qt::Key_Up, 2, 2, std::nullopt},
               {Qt::Key_Down, 2, 6, NavigationDirection::next},    {Qt::Key_Down, 7, 7, std::nullopt},
               {Qt::Key_Up, 7, 3, NavigationDirection::previous},  {Qt::Key_Right, 9, 9, std::nullopt},
               {Qt::Key_Left, 9, 8, NavigationDirection::previous}};
  for (const auto& m : moves) {
    SCOPED_TRACE(testing::Message() << "from " << m.from << " key " << m.key);
    host.state.selectedImageIndex = m.from;
    host.state.lastNavigationDirection = std::nullopt;
    UserDefaults::standard().remove(QStringLiteral("QEL_SelectedImageIndex"));
    host.press(m.key);
    EXPECT_EQ(host.selection(), m.to);
    EXPECT_EQ(host.state.lastNavigationDirection.get(), m.direction);
    // Only a move that happened is saved.
    EXPECT_EQ(UserDefaults::standard().contains(QStringLiteral("QEL_SelectedImageIndex")), m.from != m.to);
  }

  // A colour key with nothing selected writes nothing.
  host.state.selectedImageIndex = std::nullopt;
  LogCapture log;
  host.type('3');
  EXPECT_TRUE(log.contains(QStringLiteral("❌ 没有选中的图像索引")));
  for (int i = 1; i <= 10; ++i) EXPECT_TRUE(tagsOf(file(dir, i)).isEmpty());
}

// The grid plays the shared effects while something is selected and stops
// them when the selection goes or the grid leaves the screen.
TEST(Mode2Grid, EffectsFollowTheSelection) {
  const QString dir = BrowseFixtures::makeJpegFolder(6, QStringLiteral("m2fx"));
  ModeHost<QELMode2View> host;
  UIEffectBrowserNotifyManager effects;
  host.view->browseArea()->setEffectManager(effects);
  ASSERT_TRUE(host.open(dir, 6));
  EXPECT_TRUE(effects.isEffectActive());

  host.press(Qt::Key_Right);
  EXPECT_TRUE(effects.isEffectActive());
  EXPECT_EQ(effects.scheduledDelayMs(), 3000);  // restarted by the move

  // A play draws over the selected cell, between the picture and its rings.
  BrowseAreaView2* grid = host.view->browseArea();
  const QRect square = grid->squareRectInViewport(1).adjusted(-4, -4, 4, 4);
  const auto cellShot = [&] { return grid->viewport()->grab(square).toImage(); };
  const QImage still = cellShot();
  effects.advanceSequence();
  EXPECT_TRUE(TestSupport::waitUntil([&] { return effects.animationProgress() > 0.2; }, 20000))
      << effects.animationProgress();
  EXPECT_TRUE(TestSupport::waitUntil([&] { return cellShot() != still; }, 20000));
  if (const QString out = qEnvironmentVariable("QEL_SCREENSHOT_DIR"); !out.isEmpty())
    host.window.grab().save(QDir(out).filePath(QStringLiteral("mode2-effect.png")));

  host.state.selectedImageIndex = std::nullopt;
  host.settle();
  EXPECT_FALSE(effects.isEffectActive());

  host.state.selectedImageIndex = 2;
  host.settle();
  EXPECT_TRUE(effects.isEffectActive());
  host.view->browseArea()->hide();
  EXPECT_FALSE(effects.isEffectActive());
}

// A second folder chosen while the first is listed wins; the saved position
// names it, with the style and row choice.
TEST(Mode2Folder, LaterChoiceWinsAndThePositionIsSaved) {
  const QString first = BrowseFixtures::makeJpegFolder(3, QStringLiteral("m2a"));
  const QString second = BrowseFixtures::makeJpegFolder(5, QStringLiteral("m2b"));
  ModeHost<QELMode2View> host;
  host.state.professionalModeStyle = ProfessionalModeStyle::style2;
  host.view->handleFolderSelection(QUrl::fromLocalFile(first));
  ASSERT_TRUE(host.open(second, 5));
  host.press(Qt::Key_Right);

  auto& d = UserDefaults::standard();
  EXPECT_EQ(d.string(QStringLiteral("QEL_OriginalFolderPath")), second);
  EXPECT_EQ(d.integer(QStringLiteral("QEL_SelectedImageIndex")), 1);
  EXPECT_EQ(d.integer(QStringLiteral("QEL_ProfessionalModeStyle")), 2);
  EXPECT_TRUE(d.contains(QStringLiteral("QEL_ImagesPerRow")));

  // An empty folder keeps the earlier saved selection.
  const QString empty = TestSupport::makeTempDir(QStringLiteral("m2empty"));
  ASSERT_TRUE(host.open(empty, 0));
  EXPECT_EQ(d.string(QStringLiteral("QEL_OriginalFolderPath")), empty);
  EXPECT_EQ(d.integer(QStringLiteral("QEL_SelectedImageIndex")), 1);
  EXPECT_FALSE(host.selection().has_value());
}

// 150 pictures culled near the end: another tab, "每行图像", leaving full
// screen or the page built anew leave the selected cell on screen.
TEST(Mode2Grid, ReLayoutsKeepTheSelectionOnScreen) {
  const QString dir = BrowseFixtures::makeJpegFolder(150, QStringLiteral("relayout2"), QSize(64, 48));
  ModeHost<QELMode2View> host(QSize(2000, 900));
  ASSERT_TRUE(host.open(dir, 150));
  GridWalk::walkPageChanges(host, {145, 140, 75, 2}, BrowseAreaView2::kSpacing / 2);
}

// What the streamers draw on screen: at mid play every play, the second and
// a play after the sequence restarted included, shows the outline around the
// selected cell (the ring just outside the picture, where nothing else draws).
TEST(Mode2Grid, EveryStreamerPlayIsSeenMidway) {
  const QString dir = BrowseFixtures::makeJpegFolder(6, QStringLiteral("m2fxmid"));
  ModeHost<QELMode2View> host;
  UIEffectBrowserNotifyManager::Config config;
  config.initialDelay = 0.2;
  config.steps = {{QStringLiteral("UI-EFF-BROWSER-NOTIFY-001"), 1.5, 0.1},
                  {QStringLiteral("UI-EFF-BROWSER-NOTIFY-004"), 1.5, 0.1}};
  UIEffectBrowserNotifyManager effects(config);
  BrowseAreaView2* grid = host.view->browseArea();
  grid->setEffectManager(effects);
  ASSERT_TRUE(host.open(dir, 6));

  // Pixels 2 to 5 points outside the selected picture that differ from `rest`.
  const auto ring = [&](const QImage& shot, const QImage& rest) {
    const QRect outer = QRect(QPoint(0, 0), shot.size()), inner = outer.adjusted(4, 4, -4, -4);
    int changed = 0;
    for (int y = 0; y < shot.height(); ++y)
      for (int x = 0; x < shot.width(); ++x)
        if (!inner.contains(x, y) && shot.pixel(x, y) != rest.pixel(x, y)) ++changed;
    return changed;
  };
  const auto shotOf = [&] {
    const int i = host.selection().value_or(0);
    return grid->viewport()->grab(grid->squareRectInViewport(i).adjusted(-6, -6, 6, 6)).toImage();
  };
  QImage rest = shotOf();
  QStringList seen;  // "<effect> <ring pixels>" once per play: the most of its frames at mid play
  int most = -1;
  double last = 0;
  QObject::connect(&effects, &UIEffectBrowserNotifyManager::changed, grid, [&] {
    const double p = effects.animationProgress();
    const bool rising = p > last;
    last = p;
    if (!rising || !effects.currentEffect()) return;  // the return sweep is no play
    if (p >= 0.4 && p <= 0.6) {
      most = std::max(most, ring(shotOf(), rest));
    } else if (p > 0.6 && most >= 0) {
      seen << effects.currentEffect()->id().right(3) + QStringLiteral(" ") + QString::number(most);
      most = -1;
    }
  });
  ASSERT_TRUE(TestSupport::waitUntil([&] { return seen.size() >= 2; }, 30000)) << seen.join(", ").toStdString();

  // A move restarts the sequence in the middle of a play; its first play shows too.
  ASSERT_TRUE(TestSupport::waitUntil([&] { return effects.animationProgress() > 0.7; }, 30000));
  host.press(Qt::Key_Right);
  rest = shotOf();
  ASSERT_TRUE(TestSupport::waitUntil([&] { return seen.size() >= 3; }, 30000)) << seen.join(", ").toStdString();

  ASSERT_EQ(seen.size(), 3) << seen.join(", ").toStdString();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(seen[i].toStdString());
    EXPECT_EQ(seen[i].left(3), i == 1 ? "004" : "001");
    EXPECT_GT(seen[i].mid(4).toInt(), 100);  // pieces of the outline, not a stray pixel
  }
}
