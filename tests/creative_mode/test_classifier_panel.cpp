// Creative mode's classifier card: the four folder tools as tiles over a dimmed window.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QDir>
#include <QImage>
#include <QTest>
#include <functional>
#include <memory>

#include "TestSupport.h"
#include "browse/mode11/ClassifierPanelOverlayView.h"
#include "ui/Icons.h"

using Panel = ClassifierPanelOverlayView;

namespace {
// A window with the panel laid over it, as the root will lay it, and a log of
// what the tiles and the close paths did.
QList<ClassifierPanelAction> loggedRootActions(QStringList& log) {
  return classifierPanelActions([&log] { log << QStringLiteral("startNameGrouping"); },
                                [&log] { log << QStringLiteral("startPrefixCleanup"); },
                                [&log] { log << QStringLiteral("startWatermarkReading"); },
                                [&log] { log << QStringLiteral("startOrganizeByAppID"); });
}

// A window with the panel laid over it, as the root will lay it; one log for
// the tools and the close, to see their order.
struct Fixture {
  QWidget window;
  QStringList log;
  std::unique_ptr<Panel> panel;

  explicit Fixture(const std::function<QList<ClassifierPanelAction>(QStringList&)>& actions = loggedRootActions,
                   QList<ClassifierGridColumn> columns = Panel::rootColumns()) {
    window.resize(1000, 700);
    window.setAutoFillBackground(true);
    window.show();
    panel = std::make_unique<Panel>(actions(log), [this] { log << QStringLiteral("close"); }, Panel::kRootPanelWidth,
                                    Panel::kRootPanelHeight, std::move(columns), &window);
    panel->show();
    QCoreApplication::processEvents();
  }
};

QRect inCard(const Panel& panel, const QWidget* w) {
  return QRect(w->mapTo(panel.card(), QPoint(0, 0)), w->size());
}
}  // namespace

TEST(ClassifierPanel, TheRootsFourToolsInOrderEachWiredToItsOwnStart) {
  QStringList log;
  const QList<ClassifierPanelAction> actions = loggedRootActions(log);
  const struct {
    const char* id;
    const char* title;
    const char* symbol;
    const char* start;
  } expected[] = {
      {"nameGrouping", "文件名分组", "folder.badge.gearshape", "startNameGrouping"},
      {"removePrefixes", "清理前缀", "arrow.uturn.backward.circle", "startPrefixCleanup"},
      {"watermarkRead", "APP ID 水印", "text.bubble", "startWatermarkReading"},
      {"organizeByAppID", "按 APP ID 归类", "folder.badge.plus", "startOrganizeByAppID"},
  };
  ASSERT_EQ(actions.size(), 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(actions[i].id, QString::fromUtf8(expected[i].id));
    EXPECT_EQ(actions[i].title, QString::fromUtf8(expected[i].title));
    EXPECT_EQ(actions[i].systemImage, QString::fromUtf8(expected[i].symbol));
    EXPECT_TRUE(Icons::has(actions[i].systemImage)) << expected[i].symbol;
    log.clear();
    actions[i].action();
    EXPECT_EQ(log, QStringList{QString::fromUtf8(expected[i].start)});
  }
  for (const char* symbol : {"rectangle.grid.2x2.fill", "xmark"}) EXPECT_TRUE(Icons::has(QString::fromLatin1(symbol)));
}

TEST(ClassifierPanel, TilesStandInTwoEqualColumnsInsideTheCentredCard) {
  Fixture f;
  Panel& panel = *f.panel;
  EXPECT_EQ(panel.geometry(), f.window.rect());
  EXPECT_EQ(panel.card()->geometry(), QRect(240, 210, 520, 280));

  const QList<QAbstractButton*> tiles = panel.tiles();
  ASSERT_EQ(tiles.size(), 4);
  const QStringList titles = {QStringLiteral("文件名分组"), QStringLiteral("清理前缀"), QStringLiteral("APP ID 水印"),
                              QStringLiteral("按 APP ID 归类")};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(tiles[i]->toolTip(), titles[i]);
    EXPECT_TRUE(tiles[i]->isVisible());
    // Whole inside the card: nothing of the root's four is cut off.
    EXPECT_TRUE(panel.card()->rect().contains(inCard(panel, tiles[i]))) << i;
  }
  const QRect a = inCard(panel, tiles[0]), b = inCard(panel, tiles[1]), c = inCard(panel, tiles[2]),
              d = inCard(panel, tiles[3]);
  EXPECT_EQ(a.top(), b.top());  // first row: 文件名分组, 清理前缀
  EXPECT_EQ(c.top(), d.top());
  EXPECT_EQ(c.top(), a.bottom() + 1 + 14);
  EXPECT_EQ(a.left(), 18);
  EXPECT_EQ(c.left(), a.left());
  EXPECT_EQ(b.left(), a.right() + 1 + 14);
  EXPECT_EQ(b.right(), 520 - 18 - 1);
  EXPECT_EQ(a.width(), b.width());
  EXPECT_EQ(a.width(), 235);
}

// Closed first: a tool's question (清理前缀 asks at once) never opens over the panel.
TEST(ClassifierPanel, ATileClosesThePanelThenRunsExactlyItsToolOnce) {
  const char* starts[] = {"startNameGrouping", "startPrefixCleanup", "startWatermarkReading", "startOrganizeByAppID"};
  for (int i = 0; i < 4; ++i) {
    Fixture f;
    QTest::mouseClick(f.panel->tiles()[i], Qt::LeftButton);
    EXPECT_EQ(f.log, (QStringList{QStringLiteral("close"), QString::fromLatin1(starts[i])})) << i;
  }
}

TEST(ClassifierPanel, TheBackdropAndTheCloseButtonCloseWithoutRunningATool) {
  Fixture f;
  Panel& panel = *f.panel;

  QTest::mouseClick(&panel, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(f.log, QStringList{QStringLiteral("close")});
  QTest::mouseClick(&panel, Qt::LeftButton, {}, QPoint(990, 690));
  EXPECT_EQ(f.log.size(), 2);

  // The card itself (between the tiles, on the header) is not the backdrop.
  f.log.clear();
  const QRect a = QRect(panel.tiles()[0]->mapTo(&panel, QPoint(0, 0)), panel.tiles()[0]->size());
  QTest::mouseClick(panel.card(), Qt::LeftButton, {}, panel.card()->mapFrom(&panel, QPoint(a.right() + 7, a.center().y())));
  QTest::mouseClick(panel.card(), Qt::LeftButton, {}, QPoint(260, 4));
  EXPECT_TRUE(f.log.isEmpty());

  // A press on the card that ends over the backdrop is no tap on it.
  QTest::mousePress(&panel, Qt::LeftButton, {}, QPoint(500, 350));
  QTest::mouseRelease(&panel, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(f.log.isEmpty());

  QTest::mousePress(&panel, Qt::LeftButton, {}, QPoint(5, 5));
  QTest::mouseRelease(&panel, Qt::LeftButton, {}, QPoint(500, 350));
  EXPECT_TRUE(f.log.isEmpty());

  QTest::mouseClick(panel.closeButton(), Qt::LeftButton);
  EXPECT_EQ(f.log, QStringList{QStringLiteral("close")});
  // The close button stands at the header's right end.
  const QRect close = inCard(panel, panel.closeButton());
  EXPECT_GT(close.left(), 520 / 2);
  EXPECT_LE(close.right(), 520 - 18);
}

TEST(ClassifierPanel, TheCardKeepsItsSizeWithNoTilesOrTooManyAndNeverScrolls) {
  {
    Fixture f([](QStringList&) { return QList<ClassifierPanelAction>{}; });
    EXPECT_TRUE(f.panel->tiles().isEmpty());
    EXPECT_EQ(f.panel->card()->size(), QSize(520, 280));
    EXPECT_TRUE(f.panel->closeButton()->isVisible());
    EXPECT_TRUE(f.panel->card()->rect().contains(inCard(*f.panel, f.panel->closeButton())));
  }
  {
    QList<ClassifierPanelAction> many;
    for (int i = 0; i < 10; ++i)
      many << ClassifierPanelAction{QString::number(i), QStringLiteral("工具 %1").arg(i), QStringLiteral("folder"), {}};
    Fixture f([&many](QStringList&) { return many; });
    EXPECT_EQ(f.panel->card()->size(), QSize(520, 280));
    // Whole in its window, the card has nothing to scroll.
    EXPECT_EQ(f.panel->bodyScroll()->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(f.panel->bodyScroll()->horizontalScrollBar()->maximum(), 0);
    // The last row lies past the card's lower edge.
    EXPECT_GT(inCard(*f.panel, f.panel->tiles().last()).top(), 280);
    // A tile without a tool still closes.
    QTest::mouseClick(f.panel->tiles()[0], Qt::LeftButton);
    EXPECT_EQ(f.log, QStringList{QStringLiteral("close")});
  }
}

TEST(ClassifierPanel, ColumnWidthsShareTheRowWithinTheirBounds) {
  using C = ClassifierGridColumn;
  const struct {
    QList<C> columns;
    double width;
    QList<double> widths;
  } cases[] = {
      {Panel::rootColumns(), 484, {235, 235}},
      {{C::flexible(10, std::nullopt, 14)}, 484, {484}},
      {{C::flexible(10, 100, 10), C::flexible()}, 310, {100, 200}},
      {{C::fixed(50, 10), C::flexible(), C::flexible()}, 334, {50, 130, 130}},
      {{C::flexible(300, std::nullopt, 0), C::flexible(10, std::nullopt, 0)}, 400, {300, 100}},
      {{C::flexible(10, std::nullopt, 14), C::flexible(10, std::nullopt, 14)}, 0, {10, 10}},
      {{}, 484, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(classifierColumnWidths(c.columns, c.width), c.widths) << c.width;
}

TEST(ClassifierPanel, ComesDownFromTheTopAndGoesBackUp) {
  Fixture f;
  Panel& panel = *f.panel;
  panel.hide();
  panel.present();
  EXPECT_TRUE(panel.isVisible());
  EXPECT_LE(panel.card()->geometry().bottom(), 0);  // starts just above the top edge
  ASSERT_TRUE(TestSupport::waitUntil([&] { return !panel.isTransitioning(); }, 3000));
  EXPECT_EQ(panel.card()->geometry(), panel.cardRect());
  EXPECT_EQ(panel.card()->graphicsEffect(), nullptr);

  bool gone = false;
  panel.dismiss([&] { gone = true; });
  ASSERT_TRUE(TestSupport::waitUntil([&] { return gone; }, 3000));
  EXPECT_FALSE(panel.isVisible());
  EXPECT_LE(panel.card()->geometry().bottom(), 0);
  EXPECT_TRUE(f.log.isEmpty());  // the transition itself closes nothing
}

TEST(ClassifierPanel, DimsTheWindowAndFollowsItsSize) {
  Fixture f;
  QPalette pal = f.window.palette();
  pal.setColor(QPalette::Window, Qt::white);
  f.window.setPalette(pal);
  QCoreApplication::processEvents();

  const QImage shot = f.window.grab().toImage();
  if (const QString out = qEnvironmentVariable("QEL_SCREENSHOT_DIR"); !out.isEmpty())
    shot.save(QDir(out).filePath(QStringLiteral("classifier_panel.png")));
  // Backdrop: white under black at 0.35.
  const QColor dimmed = shot.pixelColor(5, 5);
  EXPECT_NEAR(dimmed.red(), 166, 3);
  // The card's face is not dimmed.
  EXPECT_GT(shot.pixelColor(500, 215).lightness(), dimmed.lightness());

  f.window.resize(1200, 800);
  QCoreApplication::processEvents();
  EXPECT_EQ(f.panel->geometry(), QRect(0, 0, 1200, 800));
  EXPECT_EQ(f.panel->card()->geometry(), QRect(340, 260, 520, 280));
}
