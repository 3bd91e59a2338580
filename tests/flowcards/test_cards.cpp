// Image card geometry, pointer tracking, hover tool, favourite badge and the file-manager service.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QPainter>
#include <QScrollArea>
#include <QTest>

#include "AllowBlocking.h"
#include "TestSupport.h"
#include "favourites/FavourManager.h"
#include "favourites/LocalDatabaseManager.h"
#include "flow/cards/views/FinderService.h"
#include "flow/cards/views/ImageCardEmoji.h"
#include "flow/cards/views/ImageCardHost.h"
#include "flow/cards/views/ImageCardHoverTool.h"
#include "flow/cards/views/ImageCardView.h"
#include "flow/cards/MarkKeys.h"
#include "flow/cards/views/MouseTrackingView.h"
#include "platform/NotificationCenter.h"
#include "services/files/PathUtils.h"

namespace {
FavourManager& store() { return FavourManager::shared(); }

void clearStore() {
  for (const FavourRecord& r : store().records.get()) AllowBlocking::call([&] { return store().deleteRecord(r.filePath); });
}

// A file at the path (made when missing): the store keeps favourites only for files that are there.
QString picture(const QString& name) {
  const QString path = TestSupport::sandboxRoot() + "/pictures/" + name;
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  if (!file.exists()) {
    EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  }
  return path;
}

// The tool writes and reads on the store's worker: waits for every answer.
void settle(const ImageCardHoverTool& tool) {
  ASSERT_TRUE(TestSupport::waitUntil([&] { return !tool.hasPendingWork(); }, 5000));
}
}  // namespace

TEST(ImageCard, HeightFollowsTheUprightProportion) {
  struct Row {
    std::optional<QSizeF> size;
    double height;
  };
  const QList<Row> rows = {{QSizeF(4000, 3000), 165},       {QSizeF(3000, 4000), 220.0 * 4 / 3},
                           {QSizeF(1000, 5000), 380},       {QSizeF(5000, 1000), 120},
                           {std::nullopt, 160},             {QSizeF(0, 3000), 160}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.height);
    const ImageCardView card{QUrl::fromLocalFile("/p/a.jpg"), r.size, {}};
    EXPECT_NEAR(card.thumbnailAreaHeight(), r.height, 1e-9);
  }
  // The thumbnail's own proportion wins, but TIFF keeps the stated one; no size is square.
  const QImage wide(400, 100, QImage::Format_RGB32);
  EXPECT_DOUBLE_EQ((ImageCardView{QUrl::fromLocalFile("/p/a.jpg"), QSizeF(300, 400), {}}.aspectRatio(wide)), 4.0);
  EXPECT_DOUBLE_EQ((ImageCardView{QUrl::fromLocalFile("/p/a.TIF"), QSizeF(300, 400), {}}.aspectRatio(wide)), 0.75);
  EXPECT_DOUBLE_EQ((ImageCardView{QUrl::fromLocalFile("/p/a.jpg"), std::nullopt, {}}.aspectRatio(wide)), 1.0);
}

// A name holding line breaks is drawn on the caption's one line, as tall as
// any other name and inside the caption, never wrapped onto a clipped second.
TEST(ImageCard, ANameWithLineBreaksStaysOnOneLine) {
  // The rows of ink of `name`'s card, drawn black on white.
  const auto inkRows = [](const QString& name) {
    const ImageCardView card{QUrl::fromLocalFile("/p/" + name), QSizeF(400, 300), {}};
    const QRectF frame(0, 0, 220, 200);
    const QRectF area = card.thumbnailArea(frame);
    QImage shot(frame.size().toSize(), QImage::Format_RGB32);
    shot.fill(Qt::white);
    QPixmap blank(area.size().toSize());
    blank.fill(Qt::white);
    QPalette palette;
    palette.setColor(QPalette::Text, Qt::black);
    QPainter p(&shot);
    card.paint(p, frame, blank, palette);
    p.end();
    QList<int> rows;
    for (int y = 0; y < shot.height(); ++y)
      for (int x = 0; x < shot.width(); ++x)
        if (qGray(shot.pixel(x, y)) < 128) {
          rows << y;
          break;
        }
    return std::pair{rows, area.bottom()};
  };
  const auto [plain, areaBottom] = inkRows("first second.jpg");
  ASSERT_FALSE(plain.isEmpty());
  for (const char* odd : {"first\nsecond.jpg", "first\r\nsecond.jpg", "first\u2028second.jpg"}) {
    SCOPED_TRACE(odd);
    const QList<int> rows = inkRows(QString::fromUtf8(odd)).first;
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_GT(rows.first(), areaBottom);  // below the picture
    EXPECT_LE(rows.last() - rows.first(), plain.last() - plain.first() + 2);
  }
}

TEST(MouseTracking, ReportsStepsOfMoreThanTwoPoints) {
  int reports = 0;
  MouseTrackingView view([&](bool moved) { reports += moved ? 1 : 0; });
  view.mouseEntered(QPointF(10, 10));
  EXPECT_FALSE(view.mouseMoved(QPointF(12, 10)));  // exactly 2: quiet
  EXPECT_FALSE(view.mouseMoved(QPointF(11, 12)));
  EXPECT_TRUE(view.mouseMoved(QPointF(13, 10)));  // 1-point steps add up
  EXPECT_EQ(view.lastMousePosition(), QPointF(13, 10));
  EXPECT_FALSE(view.mouseMoved(QPointF(30, 30), /*windowIsActive=*/false));
  EXPECT_TRUE(view.mouseMoved(QPointF(13, 6)));
  view.mouseExited();
  EXPECT_EQ(view.lastMousePosition(), QPointF(0, 0));
  EXPECT_EQ(reports, 2);
}

class HoverTool : public ::testing::Test {
 protected:
  void SetUp() override { clearStore(); }
  void TearDown() override { clearStore(); }
};

// Timers are watched, never waited out: the test holds beside busy processes.
TEST_F(HoverTool, ShowsAfterRestSemiHidesAndHides) {
  ImageCardHoverTool tool(store());
  tool.showDelay = 0.05;
  tool.semiHideDelay = 60;
  tool.setUrl(QUrl::fromLocalFile(picture("a.jpg")));
  // Leaving before the delay shows nothing.
  tool.handleCardHover(true);
  EXPECT_TRUE(tool.isShowDelayPending());
  tool.handleCardHover(false);
  EXPECT_FALSE(tool.isShowDelayPending());
  EXPECT_FALSE(tool.showToolbar);

  tool.handleCardHover(true);
  EXPECT_FALSE(tool.markKeysActive());
  ASSERT_TRUE(TestSupport::waitUntil([&] { return tool.showToolbar; }));
  EXPECT_TRUE(tool.markKeysActive());
  // Movement restarts the semi-hide wait.
  ASSERT_TRUE(tool.isSemiHideTimerRunning());
  ASSERT_TRUE(TestSupport::waitUntil([&] { return tool.semiHideRemainingMs() < 59900; }));
  const int before = tool.semiHideRemainingMs();
  NotificationCenter::defaultCenter().post("ImageCardMouseMoved", picture("a.jpg"));
  EXPECT_GT(tool.semiHideRemainingMs(), before);
  EXPECT_FALSE(tool.isSemiHidden);
  tool.semiHideDelay = 0.05;
  tool.restartSemiHideTimer();
  ASSERT_TRUE(TestSupport::waitUntil([&] { return tool.isSemiHidden; }));
  EXPECT_TRUE(tool.markKeysActive());  // semi-hidden still counts as shown
  tool.handleToolbarHover(true);
  EXPECT_FALSE(tool.isSemiHidden);
  EXPECT_FALSE(tool.isSemiHideTimerRunning());
  tool.handleToolbarHover(false);

  // With the selector open, leaving the card keeps everything.
  tool.openTypeSelector();
  tool.handleCardHover(false);
  EXPECT_TRUE(tool.showToolbar);
  tool.closeTypeSelector();
  tool.handleCardHover(false);
  EXPECT_FALSE(tool.showToolbar);
  EXPECT_FALSE(tool.isSemiHidden);
  EXPECT_FALSE(tool.markKeyHandler().hasMonitor());
}

// The heart and the type symbol must stand out from the bar on any picture.
TEST_F(HoverTool, SymbolsReadOnLightAndDarkPictures) {
  ImageCardHoverTool tool(store());
  tool.showToolbar = true;
  const QRectF area(0, 0, 220, 165);
  const QRectF bar = ImageCardHoverTool::toolbarRect(area);
  const double third = bar.width() / 3;
  auto luma = [](QRgb c) { return 0.299 * qRed(c) + 0.587 * qGreen(c) + 0.114 * qBlue(c); };
  for (const bool semiHidden : {false, true}) {
    for (const QColor ground : {QColor(Qt::white), QColor(Qt::black), QColor(128, 128, 128), QColor(230, 200, 160)}) {
      SCOPED_TRACE(QStringLiteral("%1 semi-hidden %2").arg(ground.name()).arg(semiHidden).toStdString());
      tool.isSemiHidden = semiHidden;
      QImage img(area.size().toSize(), QImage::Format_RGB32);
      img.fill(ground);
      {
        QPainter p(&img);
        tool.paint(p, area);
      }
      for (int cell = 0; cell < 2; ++cell) {
        const QRect r = QRectF(bar.left() + cell * third, bar.top(), third, bar.height()).toRect();
        const double back = luma(img.pixel(r.left() + 2, r.top() + 2));
        int standingOut = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
          for (int x = r.left(); x <= r.right(); ++x) standingOut += std::abs(luma(img.pixel(x, y)) - back) > 90;
        EXPECT_GE(standingOut, 15) << "cell " << cell;
      }
    }
  }
}

TEST_F(HoverTool, HeartTypesTrashAndKeysWriteTheStore) {
  const QString path = picture("b.jpg");
  ASSERT_TRUE(AllowBlocking::call([&] { return store().saveFavour(path, "b.jpg", true, FavourType::a); }));
  ImageCardHoverTool tool(store());
  QStringList announced;
  NotificationCenter::defaultCenter().addObserver("FavourStateChanged", &tool, [&](const Notification& n) {
    announced << n.object.toString();
  });
  tool.setUrl(QUrl::fromLocalFile(path));
  settle(tool);
  EXPECT_TRUE(tool.isFavour);
  EXPECT_EQ(tool.favourType, FavourType::a);

  tool.toggleFavour();  // off: the type goes too
  settle(tool);
  EXPECT_FALSE(AllowBlocking::call([&] { return store().fetchRecord(path); })->isFavour);
  EXPECT_FALSE(AllowBlocking::call([&] { return store().fetchRecord(path); })->favourType);
  EXPECT_FALSE(tool.favourType);
  tool.toggleFavour();  // on again, without type
  settle(tool);
  EXPECT_TRUE(AllowBlocking::call([&] { return store().fetchRecord(path); })->isFavour);
  EXPECT_FALSE(AllowBlocking::call([&] { return store().fetchRecord(path); })->favourType);

  // Choosing "S" in the selector stores it, highlights it next time and closes.
  const QRectF area(0, 400, 220, 165);
  tool.showToolbar = tool.isHovered = true;
  ASSERT_TRUE(tool.click(area, ImageCardHoverTool::toolbarRect(area).center()));
  EXPECT_TRUE(tool.showTypeSelector);
  const QList<QRectF> cells = ImageCardHoverTool::selectorCellRects(area);
  ASSERT_EQ(cells.size(), 12);
  ASSERT_TRUE(tool.click(area, cells[FavourType(FavourType::s).position()].center()));
  EXPECT_FALSE(tool.showTypeSelector);
  settle(tool);
  EXPECT_EQ(AllowBlocking::call([&] { return store().fetchRecord(path); })->favourType, FavourType::s);

  // Trash on a favourite keeps it a favourite without type; on a non-favourite it deletes the record.
  tool.clearFavourType();
  settle(tool);
  EXPECT_TRUE(AllowBlocking::call([&] { return store().fetchRecord(path); })->isFavour);
  EXPECT_FALSE(AllowBlocking::call([&] { return store().fetchRecord(path); })->favourType);
  tool.toggleFavour();  // both asked at once: the trash starts from the toggle's state
  tool.clearFavourType();
  settle(tool);
  EXPECT_FALSE(AllowBlocking::call([&] { return store().fetchRecord(path); }));

  // Keys: w picks SSS, v clears; either closes an open selector; an unknown letter changes nothing.
  tool.openTypeSelector();
  tool.handleMarkKey(u'w');
  EXPECT_FALSE(tool.showTypeSelector);
  settle(tool);
  EXPECT_EQ(AllowBlocking::call([&] { return store().fetchRecord(path); })->favourType, FavourType::sss);
  tool.handleMarkKey(u'b');
  settle(tool);
  EXPECT_EQ(AllowBlocking::call([&] { return store().fetchRecord(path); })->favourType, FavourType::sss);
  tool.openTypeSelector();
  tool.handleMarkKey(u'v');
  settle(tool);
  EXPECT_FALSE(AllowBlocking::call([&] { return store().fetchRecord(path); })->favourType);
  EXPECT_FALSE(tool.showTypeSelector);
  EXPECT_EQ(announced.size(), 8);
  EXPECT_EQ(announced.first(), FavourManager::standardizedPath(path));
}

TEST_F(HoverTool, FailedHeartSaveRollsBack) {
  ImageCardHoverTool tool(store());  // no file: the store refuses an empty path
  bool everShownFavour = false;
  QObject::connect(&tool, &ImageCardHoverTool::changed, [&] { everShownFavour |= tool.isFavour; });
  TestSupport::LogCapture log;
  tool.toggleFavour();
  settle(tool);
  EXPECT_FALSE(tool.isFavour);
  EXPECT_FALSE(everShownFavour);
  EXPECT_TRUE(log.contains("❌ [btn-left] 保存收藏状态失败，回滚状态: "));
}

// A store with no database on disk refuses the heart and a type; the card
// shows no mark and the window says why, in one box however often it is tried.
TEST(HoverToolWithoutDatabase, RefusedMarksAreShownInTheWindow) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  const QString dir = TestSupport::makeTempDir();
  {
    QFile blocker(dir + "/QEL");  // the data folder cannot be made
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  }
  LocalDatabaseManager db(dir + "/QEL/fav.db");
  ASSERT_FALSE(db.isOpen());
  FavourManager favourites(db);
  QScrollArea area;
  area.resize(400, 400);
  area.show();
  const QList<ImageItem> items{{QUrl::fromLocalFile(picture("x.jpg")), QSizeF(300, 200), {}}};
  const QList<QRectF> frames{QRectF(0, 0, 220, 200)};
  ImageCardHost host(
      area, [&]() -> const QList<ImageItem>& { return items; }, [&]() -> const QList<QRectF>& { return frames; },
      favourites);
  ImageCardHoverTool& tool = host.hoverTool();
  tool.setUrl(items[0].url);
  settle(tool);
  tool.toggleFavour();
  settle(tool);
  EXPECT_FALSE(tool.isFavour);
  auto* box = area.findChild<QMessageBox*>("favourWriteRefused");
  ASSERT_TRUE(box);
  EXPECT_TRUE(box->isVisible());
  EXPECT_EQ(box->text(), "收藏未能保存");
  EXPECT_TRUE(box->informativeText().contains(dir + "/QEL/fav.db"));
  tool.selectFavourType(FavourType::sss);
  settle(tool);
  EXPECT_FALSE(tool.favourType.has_value());
  EXPECT_EQ(area.findChildren<QMessageBox*>().size(), 1);
}

// A card whose name did not decode stands for a path where no file is: a
// favourite key on it is refused, the window says why, nothing is stored.
TEST_F(HoverTool, AFavouriteOnANameThatDoesNotDecodeIsRefusedAndTold) {
  const QString dir = TestSupport::makeTempDir("undecodable");
  const QByteArray raw = QFile::encodeName(dir) + "/IMG_\xff\xfe_bad.jpg";
  const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ::close(fd);
  QScrollArea area;
  area.resize(400, 400);
  area.show();
  const QList<ImageItem> items{{QUrl::fromLocalFile(QFile::decodeName(raw)), QSizeF(300, 200), {}}};
  const QList<QRectF> frames{QRectF(0, 0, 220, 200)};
  ImageCardHost host(
      area, [&]() -> const QList<ImageItem>& { return items; }, [&]() -> const QList<QRectF>& { return frames; },
      store());
  ImageCardHoverTool& tool = host.hoverTool();
  QStringList refused;
  QObject::connect(&tool, &ImageCardHoverTool::writeRefused, [&](const QString& why) { refused << why; });
  tool.setUrl(items[0].url);
  settle(tool);
  tool.handleMarkKey(u'a');
  settle(tool);
  ASSERT_EQ(refused.size(), 1);
  EXPECT_FALSE(tool.isFavour);
  EXPECT_FALSE(tool.favourType.has_value());
  QPointer<QMessageBox> box = area.findChild<QMessageBox*>("favourWriteRefused");
  ASSERT_TRUE(box);
  EXPECT_EQ(box->informativeText(), refused[0]);
  EXPECT_FALSE(AllowBlocking::call([&] { return store().fetchRecord(tool.standardizedPath()); }).has_value());
  EXPECT_TRUE(store().favouriteRecords().isEmpty());

  // A mark asked before the person closed the notice and refused after it
  // does not bring the notice back; a mark asked later does.
  tool.handleMarkKey(u's');
  box->reject();
  ASSERT_TRUE(TestSupport::waitUntil([&] { return box.isNull(); }));
  settle(tool);
  ASSERT_EQ(refused.size(), 2);
  TestSupport::spin(20);
  EXPECT_EQ(area.findChild<QMessageBox*>("favourWriteRefused"), nullptr);
  tool.handleMarkKey(u'd');
  settle(tool);
  ASSERT_EQ(refused.size(), 3);
  EXPECT_NE(area.findChild<QMessageBox*>("favourWriteRefused"), nullptr);
}

// Marks are written on the store's worker: the heart shows a mark once it is
// written, quick marks build on each other, and the answer for a card the
// pointer has left goes to that card's badge, not to the new card.
TEST_F(HoverTool, MarksShowOnceWrittenAndFollowEachOther) {
  const QString path = picture("f.jpg"), next = picture("g.jpg");
  ImageCardHoverTool tool(store());
  QStringList announced;
  NotificationCenter::defaultCenter().addObserver("FavourStateChanged", &tool, [&](const Notification& n) {
    announced << n.object.toString();
  });
  tool.setUrl(QUrl::fromLocalFile(path));
  settle(tool);

  tool.toggleFavour();
  EXPECT_FALSE(tool.isFavour);  // not before the store has it
  settle(tool);
  EXPECT_TRUE(tool.isFavour);
  EXPECT_TRUE(AllowBlocking::call([&] { return store().fetchRecord(path); })->isFavour);

  // Two clicks and a type before any answer: off, on, then typed.
  tool.toggleFavour();
  tool.toggleFavour();
  tool.selectFavourType(FavourType::grass);
  settle(tool);
  EXPECT_TRUE(tool.isFavour);
  EXPECT_EQ(tool.favourType, FavourType::grass);
  EXPECT_EQ(AllowBlocking::call([&] { return store().fetchRecord(path); })->favourType, FavourType::grass);

  // Off, and at once to another card: the write stands, the new card is unmarked.
  announced.clear();
  tool.toggleFavour();
  tool.setUrl(QUrl::fromLocalFile(next));
  settle(tool);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return !store().hasQueuedWork() && !announced.isEmpty(); }));
  EXPECT_FALSE(AllowBlocking::call([&] { return store().fetchRecord(path); })->isFavour);
  EXPECT_FALSE(tool.isFavour);
  EXPECT_FALSE(tool.favourType);
  EXPECT_EQ(announced, QStringList{FavourManager::standardizedPath(path)});
}

class Badge : public HoverTool {};

TEST_F(Badge, TextFollowsTheStoreAndFallsBackToTheFileName) {
  struct Row {
    bool isFavour;
    std::optional<FavourType> type;
    std::optional<QString> text;
  };
  const QList<Row> rows = {{true, FavourType::sss, "S"},    {true, FavourType::next, "Nx"},
                           {true, FavourType::a, "A"},      {true, std::nullopt, "❤️"},
                           {false, std::nullopt, std::nullopt}, {false, FavourType::nice, "👍"}};
  const QString path = picture("c.jpg");
  ImageCardEmoji badge(QUrl::fromLocalFile(path), store());
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text.value_or("none").toStdString());
    ASSERT_TRUE(AllowBlocking::call([&] { return store().saveFavour(path, "c.jpg", r.isFavour, r.type); }));
    NotificationCenter::defaultCenter().post("FavourStateChanged", FavourManager::standardizedPath(path));
    // The badge reads the store on a worker: its answer comes when it comes.
    TestSupport::waitUntil([&] { return badge.badgeText() == r.text; }, 2000);
    EXPECT_EQ(badge.badgeText(), r.text);
  }

  // A picture without a record of its own shows the mark of a favourite with its name elsewhere.
  ASSERT_TRUE(AllowBlocking::call([&] { return store().saveFavour(picture("other/d.jpg"), "d.jpg", true, FavourType::hhh); }));
  ImageCardEmoji copy(QUrl::fromLocalFile(picture("d.jpg")), store());
  copy.firstLoadDelay = 0;
  EXPECT_FALSE(copy.badgeText());
  ASSERT_TRUE(TestSupport::waitUntil([&] { return copy.badgeText().has_value(); }, 2000));
  EXPECT_EQ(copy.badgeText(), "H");
  // ... while the hover tool matches by path only.
  ImageCardHoverTool tool(store());
  tool.setUrl(QUrl::fromLocalFile(picture("d.jpg")));
  settle(tool);
  EXPECT_FALSE(tool.isFavour);
}

// The heart kind's badge is the same red heart a favourite without a kind
// shows: once it was drawn as a blue one (the font's plain heart in the
// kind's colour).
TEST_F(Badge, AHeartIsTheRedHeartWhateverItsKind) {
  const QString path = picture("h.jpg");
  ImageCardEmoji badge(QUrl::fromLocalFile(path), store());
  const auto drawn = [&](std::optional<FavourType> type) {
    EXPECT_TRUE(AllowBlocking::call([&] { return store().saveFavour(path, "h.jpg", true, type); }));
    NotificationCenter::defaultCenter().post("FavourStateChanged", FavourManager::standardizedPath(path));
    EXPECT_TRUE(TestSupport::waitUntil([&] { return badge.badgeText() == QString("❤️") && badge.favourType == type; }, 2000));
    QImage image(80, 80, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter p(&image);
    badge.paint(p, QRectF(0, 0, 80, 80));
    return image;
  };
  const QImage typed = drawn(FavourType::heart);
  const QImage plain = drawn(std::nullopt);
  int red = 0, blue = 0;
  for (int y = 0; y < typed.height(); ++y)
    for (int x = 0; x < typed.width(); ++x) {
      const QColor c = typed.pixelColor(x, y);
      red += c.red() > 160 && c.red() > c.blue() + 80 && c.red() > c.green() + 80;
      blue += c.blue() > 160 && c.blue() > c.red() + 80;
    }
  EXPECT_GT(red, 40) << "the heart kind's badge shows no red heart";
  EXPECT_EQ(blue, 0) << "the heart kind's badge is drawn in blue";
  EXPECT_EQ(typed, plain) << "the two hearts are drawn differently";
}

TEST_F(Badge, FadesWhileTheCardIsHovered) {
  const QString path = picture("e.jpg");
  ImageCardEmoji badge(QUrl::fromLocalFile(path), store());
  auto hover = [&](const QVariant& object, const QVariant& value) {
    NotificationCenter::defaultCenter().post("ImageCardHoverStateChanged", object, {{"isHovered", value}});
  };
  hover(path, true);
  EXPECT_TRUE(badge.isHidePending());
  hover(path, false);  // left before the hide: stays visible
  EXPECT_FALSE(badge.isHidePending());
  EXPECT_FALSE(badge.isHovered);
  EXPECT_DOUBLE_EQ(badge.opacity(), 1.0);
  hover(picture("other.jpg"), true);  // foreign object
  hover(path, "yes");                 // not a Bool
  EXPECT_FALSE(badge.isHidePending());
  hover(path, true);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return badge.opacity() == 0.0; }));
  EXPECT_TRUE(badge.isHovered);
}

TEST(Finder, OpensTheFirstFolderItHasOrWarns) {
  FinderService& finder = FinderService::shared();
  QList<QUrl> opened;
  int alerts = 0;
  bool answers = true;
  QStringList toldUnavailable;
  PathUtils::setFileManagerUnavailableHandler([&](const QString& path) { toldUnavailable << path; });
  finder.opener = [&](const QUrl& u) {
    opened << u;
    return answers;
  };
  finder.alert = [&] { ++alerts; };
  const QUrl current = QUrl::fromLocalFile("/shoots/day1"), home = QUrl::fromLocalFile("/shoots");
  finder.openInFinder(current, home, "/home/me");
  finder.openInFinder(std::nullopt, home, "/home/me");
  finder.openInFinder(std::nullopt, std::nullopt, "/home/me");
  finder.openInFinder(std::nullopt, std::nullopt, "");
  EXPECT_EQ(opened, (QList<QUrl>{current, home, QUrl::fromLocalFile("/home/me")}));
  EXPECT_EQ(alerts, 1);
  EXPECT_TRUE(toldUnavailable.isEmpty());

  // No file manager answered: the window is told which folder stayed shut.
  answers = false;
  TestSupport::LogCapture log;
  finder.openInFinder(current, home, "/home/me");
  EXPECT_EQ(toldUnavailable, QStringList{"/shoots/day1"});
  EXPECT_TRUE(log.contains("PathUtils - 没有文件管理器响应: /shoots/day1"));
  EXPECT_EQ(alerts, 1);
  PathUtils::setFileManagerUnavailableHandler({});
  finder.opener = {};
  finder.alert = {};
}
