// The favourites channel: what it finds, counts and shows.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <memory>
#include <utility>

#include "AllowBlocking.h"
#include "Flow2Fixtures.h"
#include "PaintRecorder.h"
#include "flow/views/ChannelFavourView.h"
#include "favourites/FavourManager.h"
#include "flow/FavouriteChannel.h"
#include "favourites/LocalDatabaseManager.h"
#include "flow/cards/views/ImageCardEmoji.h"
#include "flow/cards/views/ImageCardHost.h"
#include "flow/cards/views/ImageCardHoverTool.h"
#include "platform/FileTags.h"
#include "platform/NotificationCenter.h"

namespace {
struct Favourites {
  // The test's own database is made, filled and dropped where it may block.
  std::optional<ScopedAllowBlockingForTesting> making{std::in_place};
  QString folder = TestSupport::makeTempDir("favs");
  std::unique_ptr<LocalDatabaseManager> db = std::make_unique<LocalDatabaseManager>(folder + "/fav.db");
  std::unique_ptr<FavourManager> manager = std::make_unique<FavourManager>(*db);
  Favourites() {
    manager->createTableIfNeeded();
    making.reset();
  }
  ~Favourites() { making.emplace(); }
  // A row as stored, path verbatim, updated `age` seconds ago.
  void row(const QString& path, bool isFavour, int age) {
    const ScopedAllowBlockingForTesting filling;
    const QDateTime t = QDateTime::fromSecsSinceEpoch(1'700'000'000 - age);
    ASSERT_TRUE(db->execute("INSERT INTO favourites (file_path, file_name, is_favour, favour_type, created_at, "
                            "updated_at) VALUES (?, ?, ?, ?, ?, ?);",
                            {path, QFileInfo(path).fileName(), isFavour, QStringLiteral("S"), t, t}));
  }
};

QStringList names(const QList<ImageItem>& items) { return FlowFixtures::names(items); }

// The view's loads, counted while it lives: a failed assertion leaves no
// observer behind that writes into a gone test.
struct LoadCount {
  int loaded = 0;
  NotificationCenter::Token token = NotificationCenter::defaultCenter().addObserver(
      "FlowViewLoaded", nullptr, [this](const Notification&) { ++loaded; });
  LoadCount() = default;
  LoadCount(const LoadCount&) = delete;
  LoadCount& operator=(const LoadCount&) = delete;
  ~LoadCount() { NotificationCenter::defaultCenter().removeObserver(token); }
};

// One colour all over, modified at `modified`.
void paintedPicture(const QString& path, QSize size, QColor colour, const QDateTime& modified) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QImage image(size, QImage::Format_RGB32);
  image.fill(colour);
  ASSERT_TRUE(image.save(path));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
}

bool nearColour(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 60;
}

// What a card shows of its picture, fitted to the bottom of its area: the
// colour there and how far that colour reaches across and up.
struct ShownPicture {
  QColor colour;
  int width = 0;
  int height = 0;
};
ShownPicture shownPicture(ChannelFavourView& view, int index) {
  QAbstractScrollArea& grid = *view.grid();
  const QImage shot = grid.viewport()->grab().toImage();
  const double dpr = shot.devicePixelRatio();
  const QRectF area = view.cards().thumbnailArea(index).translated(0, -grid.verticalScrollBar()->value());
  const QPoint at(int(area.center().x() * dpr), int((area.bottom() - 8) * dpr));
  if (!shot.rect().contains(at)) return {};
  ShownPicture shown{shot.pixelColor(at)};
  const auto same = [&](QPoint p) { return shot.rect().contains(p) && nearColour(shot.pixelColor(p), shown.colour); };
  for (QPoint p = at; same(p); p.rx() -= 1) ++shown.width;
  for (QPoint p = at; same(p); p.rx() += 1) ++shown.width;
  for (QPoint p = at; same(p); p.ry() -= 1) ++shown.height;
  return shown;
}
}  // namespace

TEST(FavouritesChannel, NewestFirstStandardisedPathsAndMissingFiles) {
  Favourites f;
  const QString pics = f.folder + "/pics";
  for (const char* n : {"old.jpg", "new.jpg", "same1.jpg", "same2.jpg", "odd.jpg", "off.jpg"})
    FlowFixtures::picture(pics + "/" + n);
  f.row(pics + "/old.jpg", true, 500);
  f.row(pics + "/new.jpg", true, 10);
  f.row(pics + "/same1.jpg", true, 100);  // equal times keep the query's order
  f.row(pics + "/same2.jpg", true, 100);
  f.row(pics + "/sub/../odd.jpg", true, 200);  // only the standardised form exists
  f.row(pics + "/off.jpg", false, 1);
  for (const char* gone : {"a", "b", "c"}) f.row(pics + "/gone_" + gone + ".jpg", true, 50);

  const FavouriteChannelContent content = AllowBlocking::call([&] { return loadFavouriteChannel(*f.manager); });
  EXPECT_EQ(names(content.items), (QStringList{"new.jpg", "same1.jpg", "same2.jpg", "odd.jpg", "old.jpg"}));
  EXPECT_EQ(content.items[3].url.toLocalFile(), pics + "/odd.jpg");
  EXPECT_TRUE(content.items[0].size.has_value());
  EXPECT_EQ(content.missingFileCount, 3);
}

TEST(FavouritesChannel, ViewCountsAndReloadsOnEveryChange) {
  Favourites f;
  ChannelFavourView view(*f.manager);
  view.resize(900, 600);
  LoadCount count;
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  ASSERT_TRUE(TestSupport::waitUntil([&] { return count.loaded == 1; }));
  EXPECT_EQ(view.countLabel()->text(), "0");
  EXPECT_FALSE(view.missingRow()->isVisible());

  const QString pic = f.folder + "/p/one.jpg";
  FlowFixtures::picture(pic);
  ASSERT_TRUE(AllowBlocking::call([&] { return f.manager->saveFavour(pic, "one.jpg", true, FavourType::heart); }));
  f.row(f.folder + "/p/missing.jpg", true, 1);
  NotificationCenter::defaultCenter().post("FavourStateChanged", FavourManager::standardizedPath(pic));
  ASSERT_TRUE(TestSupport::waitUntil([&] { return count.loaded == 2; }));
  EXPECT_EQ(view.countLabel()->text(), "1");
  EXPECT_TRUE(view.missingRow()->isVisible());
  EXPECT_EQ(view.missingLabel()->text(), "1 个文件找不到路径");
  FlowFixtures::shoot(view, "flow2-favourites", 300);
}

// What the grid says when it shows no card: "尚未添加收藏" only when there is
// no favourite at all; favourites whose files are all gone are told as that.
TEST(FavouritesChannel, AnEmptyGridSaysNoneAddedOnlyWhenNoneWas) {
  const struct {
    const char* what;
    int missing;
    QStringList said;
  } cases[] = {
      {"no favourite", 0,
       {"🎏", "尚未添加收藏", "在 FLOW 瀑布流中使用心形按钮或类型按钮标记喜欢的图像，这里会自动汇总展示。"}},
      {"two favourites, both gone", 2, {"🎏", "2 个文件找不到路径"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Favourites f;
    for (int i = 0; i < c.missing; ++i) f.row(f.folder + QStringLiteral("/gone/%1.jpg").arg(i), true, i);
    ChannelFavourView view(*f.manager);
    view.resize(900, 600);
    LoadCount count;
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return count.loaded == 1; }));
    QStringList said;
    for (const PaintRecorder::Mark& m : PaintRecorder::record(view.grid()->viewport()))
      if (m.kind == PaintRecorder::Mark::text) said << m.words;
    // A wrapped line is drawn in pieces: compare the whole text.
    EXPECT_EQ(said.join(QString()), c.said.join(QString())) << said.join(" | ").toStdString();
    EXPECT_EQ(view.countLabel()->text(), "0");
    EXPECT_EQ(view.missingRow()->isVisible(), c.missing >= 1);
  }
}

// A change reads the files it brings and those changed on disk: a card whose
// file was replaced meanwhile is read again, a favourite taken out leaves,
// one put in comes first, missing files are counted afresh; the order is the
// one a fresh load gives.
TEST(FavouritesChannel, ChangesReadOnlyTheNewFavourites) {
  Favourites f;
  const QString pics = f.folder + "/pics";
  for (const char* n : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) FlowFixtures::picture(pics + "/" + n, 60, 40);
  f.row(pics + "/a.jpg", true, 30);
  f.row(pics + "/b.jpg", true, 20);
  f.row(pics + "/c.jpg", true, 10);
  ChannelFavourView view(*f.manager);
  view.resize(900, 600);
  LoadCount count;
  view.show();
  ASSERT_TRUE(TestSupport::waitUntil([&] { return count.loaded == 1; }));
  EXPECT_EQ(names(view.items), (QStringList{"c.jpg", "b.jpg", "a.jpg"}));

  FlowFixtures::picture(pics + "/a.jpg", 30, 90);  // read again: 30x90 now
  ASSERT_TRUE(AllowBlocking::call([&] { return f.manager->saveFavour(pics + "/b.jpg", "b.jpg", false, std::nullopt); }));
  ASSERT_TRUE(AllowBlocking::call([&] { return f.manager->saveFavour(pics + "/d.jpg", "d.jpg", true, FavourType::heart); }));
  f.row(pics + "/gone.jpg", true, 5);
  NotificationCenter::defaultCenter().post("FavourStateChanged", FavourManager::standardizedPath(pics + "/d.jpg"));
  ASSERT_TRUE(TestSupport::waitUntil([&] { return count.loaded == 2; }));
  EXPECT_EQ(names(view.items), (QStringList{"d.jpg", "c.jpg", "a.jpg"}));
  EXPECT_EQ(names(view.items), names(AllowBlocking::call([&] { return loadFavouriteChannel(*f.manager); }).items));
  EXPECT_EQ(view.items[2].size, QSizeF(30, 90));
  EXPECT_EQ(view.items[0].size, QSizeF(60, 40));
  EXPECT_EQ(view.missingFileCount, 1);
}

// Between two loads of one loader, files deleted, moved, rewritten or
// re-tagged: the second answer is the one a fresh load gives, cards of
// untouched files included.
TEST(FavouritesChannel, ReusedCardsAreCheckedAgainstTheDisk) {
  Favourites f;
  const QString pics = f.folder + "/pics";
  const struct Case {
    const char* name;
    std::function<void(const QString& path)> change;
    bool shown;  // after the change
    QSizeF size;
    QStringList tags;
  } cases[] = {
      {"untouched.jpg", [](const QString&) {}, true, {60, 40}, {}},
      {"deleted.jpg", [](const QString& p) { ASSERT_TRUE(QFile::remove(p)); }, false, {}, {}},
      {"moved.jpg", [&](const QString& p) { ASSERT_TRUE(QFile::rename(p, f.folder + "/elsewhere.jpg")); }, false, {}, {}},
      {"resized.jpg", [](const QString& p) { FlowFixtures::picture(p, 30, 90); }, true, {30, 90}, {}},
      {"retagged.jpg", [](const QString& p) { ASSERT_TRUE(AllowBlocking::call([&] { return FileTags::writeTags(p, {"Red"}); })); }, true, {60, 40}, {"Red"}},
      {"replaced.jpg",
       [&](const QString& p) {
         FlowFixtures::picture(f.folder + "/new.jpg", 40, 60);
         ASSERT_TRUE(QFile::remove(p));
         ASSERT_TRUE(QFile::rename(f.folder + "/new.jpg", p));
       },
       true, {40, 60}, {}},
  };
  int age = 1;  // newest first: the table's order
  for (const Case& c : cases) {
    FlowFixtures::picture(pics + "/" + c.name);
    f.row(pics + "/" + c.name, true, age++);
  }
  QObject context;
  FavouriteChannelLoader loader(*f.manager);
  std::optional<FavouriteChannelContent> answer;
  const auto load = [&] {
    answer.reset();
    loader.request(&context, [&](FavouriteChannelContent content) { answer = std::move(content); });
    return TestSupport::waitUntil([&] { return answer.has_value(); });
  };
  ASSERT_TRUE(load());
  EXPECT_EQ(answer->items.size(), qsizetype(std::size(cases)));
  EXPECT_EQ(answer->missingFileCount, 0);

  for (const Case& c : cases) c.change(pics + "/" + c.name);
  ASSERT_TRUE(load());
  QStringList shown;
  int missing = 0;
  for (const Case& c : cases) {
    if (!c.shown) {
      ++missing;
      continue;
    }
    shown << c.name;
    const auto card = std::find_if(answer->items.cbegin(), answer->items.cend(),
                                   [&](const ImageItem& i) { return i.url.fileName() == c.name; });
    ASSERT_NE(card, answer->items.cend()) << c.name;
    EXPECT_EQ(card->size, c.size) << c.name;
    EXPECT_EQ(card->tagNames, c.tags) << c.name;
  }
  EXPECT_EQ(names(answer->items), shown);
  EXPECT_EQ(answer->missingFileCount, missing);
  const FavouriteChannelContent fresh = AllowBlocking::call([&] { return loadFavouriteChannel(*f.manager); });
  EXPECT_EQ(names(fresh.items), shown);
  EXPECT_EQ(fresh.missingFileCount, missing);

  // A file back where it was is found again.
  ASSERT_TRUE(QFile::rename(f.folder + "/elsewhere.jpg", pics + "/moved.jpg"));
  ASSERT_TRUE(load());
  EXPECT_TRUE(names(answer->items).contains("moved.jpg"));
  EXPECT_EQ(answer->missingFileCount, missing - 1);
}

// A favourite copied over by another picture under the same name between two
// showings of the channel: the card shows the new picture, not the one made
// from the old file, landscape to portrait and back.
TEST(FavouritesChannel, AFileReplacedInPlaceShowsItsNewPicture) {
  Favourites f;
  const QString pic = f.folder + "/favs/fav3.jpg";
  const QDateTime start = QDateTime::currentDateTime().addSecs(-60);
  paintedPicture(pic, {120, 80}, Qt::red, start);
  ASSERT_TRUE(AllowBlocking::call([&] { return f.manager->saveFavour(pic, "fav3.jpg", true, FavourType::heart); }));
  const struct {
    QColor colour;
    QSize size;
  } showings[] = {{Qt::red, {120, 80}}, {Qt::blue, {80, 120}}, {Qt::red, {120, 80}}};
  for (int i = 0; i < int(std::size(showings)); ++i) {
    const auto& now = showings[i];
    SCOPED_TRACE(i);
    if (i > 0) paintedPicture(pic, now.size, now.colour, start.addSecs(i * 5));
    ChannelFavourView view(*f.manager);  // made afresh at every showing, as the flow does
    view.resize(900, 700);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ShownPicture shown;
    ASSERT_TRUE(TestSupport::waitUntil([&] {
      if (view.items.size() != 1) return false;
      shown = shownPicture(view, 0);
      return nearColour(shown.colour, Qt::red) || nearColour(shown.colour, Qt::blue);
    }));
    EXPECT_TRUE(nearColour(shown.colour, now.colour)) << shown.colour.name().toStdString();
    EXPECT_EQ(shown.width < shown.height, now.size.width() < now.size.height())
        << shown.width << "x" << shown.height;
  }
}

// The cards are filled from pictures made for the size they are shown at, in
// device pixels, as the flow's cards are: a large picture is never shown as
// a small thumbnail blown up. A tall and a wide picture with fine lines.
TEST(FavouritesChannel, CardsShowPicturesMadeForTheirShownSize) {
  Favourites f;
  const QString tall = f.folder + "/p/tall.jpg", wide = f.folder + "/p/wide.jpg";
  QDir().mkpath(f.folder + "/p");
  for (const auto& [path, size] : {std::pair{tall, QSize(1200, 1800)}, std::pair{wide, QSize(1800, 1200)}}) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 5));
    for (int r = 40; r < 1000; r += 40) painter.drawEllipse(QPointF(size.width() / 2.0, size.height() / 2.0), r, r);
    QFont font = painter.font();
    font.setPixelSize(160);
    painter.setFont(font);
    painter.setPen(Qt::darkRed);
    painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("QEL 24"));
    painter.end();
    ASSERT_TRUE(image.save(path, "JPG", 92));
  }
  ASSERT_TRUE(AllowBlocking::call([&] { return f.manager->saveFavour(tall, "tall.jpg", true, FavourType::heart); }));
  ASSERT_TRUE(AllowBlocking::call([&] { return f.manager->saveFavour(wide, "wide.jpg", true, FavourType::heart); }));
  ChannelFavourView view(*f.manager);
  view.resize(900, 700);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  ASSERT_TRUE(TestSupport::waitUntil([&] {
    return view.items.size() == 2 && !view.thumbnail(0).isNull() && !view.thumbnail(1).isNull();
  }));
  const double dpr = view.grid()->viewport()->devicePixelRatioF();
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(view.items[i].url.fileName().toStdString());
    const QImage held = view.thumbnail(i);
    const QSizeF shown = QSizeF(held.size()).scaled(view.cards().thumbnailArea(i).size() * dpr, Qt::KeepAspectRatio);
    EXPECT_LE(shown.width(), held.width() + 0.5) << "held " << held.width() << "x" << held.height() << ", shown "
                                                 << shown.width() << "x" << shown.height();
  }
  FlowFixtures::shoot(view, "favourites-cards-sharp", 300);
}

// Requests made before the first answer is back: only the newest answers,
// with the table as it stood then; a loader gone answers nothing.
TEST(FavouritesChannel, NewestRequestAloneAnswers) {
  Favourites f;
  const QString pic = f.folder + "/p/one.jpg";
  FlowFixtures::picture(pic);
  QObject context;
  std::vector<QStringList> answers;
  {
    FavouriteChannelLoader loader(*f.manager);
    auto keep = [&](FavouriteChannelContent content) { answers.push_back(names(content.items)); };
    loader.request(&context, keep);
    f.row(pic, true, 1);
    loader.request(&context, keep);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !answers.empty(); }));
    TestSupport::spin(50);
    EXPECT_EQ(answers, (std::vector<QStringList>{{"one.jpg"}}));
    loader.request(&context, keep);
  }
  TestSupport::spin(100);
  EXPECT_EQ(answers.size(), 1u);
}

// The favourites grid's cards do what the flow's do: hover tool with heart,
// type selector and mark keys on the channel's own store, and the mark badges.
// Every reload (each change of the store) leaves no card under the pointer.
TEST(FavouritesChannel, CardsCarryTheImageCardTools) {
  Favourites f;
  const QString typed = f.folder + "/p/typed.jpg", plain = f.folder + "/p/plain.jpg";
  FlowFixtures::picture(typed);
  FlowFixtures::picture(plain);
  ASSERT_TRUE(AllowBlocking::call([&] { return f.manager->saveFavour(typed, "typed.jpg", true, FavourType::a); }));
  ASSERT_TRUE(AllowBlocking::call([&] { return f.manager->saveFavour(plain, "plain.jpg", true, std::nullopt); }));
  ChannelFavourView view(*f.manager);
  view.resize(900, 600);
  view.show();
  view.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  ASSERT_TRUE(TestSupport::waitUntil([&] { return view.items.size() == 2; }));
  ImageCardHost& cards = view.cards();
  QAbstractScrollArea& grid = *view.grid();
  auto indexOf = [&](const QString& path) {
    for (int i = 0; i < view.items.size(); ++i)
      if (view.items[i].url.toLocalFile() == path) return i;
    return -1;
  };
  auto toView = [&](const QPointF& p) { return (p - QPointF(0, grid.verticalScrollBar()->value())).toPoint(); };

  // The badges show the stored marks.
  TestSupport::spin(20);
  ASSERT_TRUE(cards.badge(typed) && cards.badge(plain));
  ASSERT_TRUE(TestSupport::waitUntil([&] {
    return cards.badge(typed)->badgeText() == QString("A") && cards.badge(plain)->badgeText() == QString("❤️");
  }, 3000));

  // Resting on a card brings its tool; the type button opens the selector and
  // "w" marks SSS; the reload that follows leaves the card.
  ImageCardHoverTool& tool = cards.hoverTool();
  const QRectF plainArea = cards.thumbnailArea(indexOf(plain));
  // From elsewhere first: the pointer may rest where an earlier run left it.
  QTest::mouseMove(grid.viewport(), QPoint(2, 2));
  QTest::mouseMove(grid.viewport(), toView(plainArea.center()));
  EXPECT_EQ(cards.hoveredIndex(), indexOf(plain));
  ASSERT_TRUE(TestSupport::waitUntil([&] { return tool.showToolbar; }, 2000));
  EXPECT_EQ(tool.url().toLocalFile(), plain);
  QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, toView(ImageCardHoverTool::toolbarRect(plainArea).center()));
  EXPECT_TRUE(tool.showTypeSelector);
  QTest::keyClick(&grid, Qt::Key_W);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return AllowBlocking::call([&] { return f.manager->fetchRecord(plain); })->favourType == FavourType(FavourType::sss); }, 2000));
  EXPECT_FALSE(tool.showTypeSelector);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return cards.hoveredIndex() == -1; }, 2000));

  // The heart takes the picture out of the favourites: it leaves the grid and
  // nothing stays hovered at its old place.
  QTest::mouseMove(grid.viewport(), QPoint(2, 2));
  const QRectF again = cards.thumbnailArea(indexOf(plain));
  QTest::mouseMove(grid.viewport(), toView(again.center()));
  ASSERT_TRUE(TestSupport::waitUntil([&] { return tool.showToolbar; }, 2000));
  const QRectF bar = ImageCardHoverTool::toolbarRect(again);
  QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, toView(QPointF(bar.left() + bar.width() / 6, bar.center().y())));
  // The mark is written on the store's worker; the grid follows once it is back.
  ASSERT_TRUE(TestSupport::waitUntil([&] { return view.items.size() == 1; }, 2000));
  EXPECT_FALSE(AllowBlocking::call([&] { return f.manager->fetchRecord(plain); })->isFavour);
  EXPECT_EQ(cards.hoveredIndex(), -1);
  FlowFixtures::shoot(view, "flow2-favourites-tools", 300);
}
