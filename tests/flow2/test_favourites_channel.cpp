// The favourites channel: what it finds, counts and shows.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <memory>

#include "Flow2Fixtures.h"
#include "favourites/ChannelFavourView.h"
#include "favourites/FavourManager.h"
#include "favourites/FavouriteChannel.h"
#include "favourites/LocalDatabaseManager.h"
#include "platform/NotificationCenter.h"

namespace {
// A database in its own temporary folder with the table ready. The member order matters: db is
// built from folder and manager from db, and they are destroyed in reverse, so the manager goes
// before its database.
struct Favourites {
  QString folder = TestSupport::makeTempDir("favs");
  std::unique_ptr<LocalDatabaseManager> db = std::make_unique<LocalDatabaseManager>(folder + "/fav.db");
  std::unique_ptr<FavourManager> manager = std::make_unique<FavourManager>(*db);
  Favourites() { manager->createTableIfNeeded(); }
  // A row as stored, path verbatim, updated `age` seconds ago.
  void row(const QString& path, bool isFavour, int age) {
    // Counted back from a fixed moment, so a larger age means an older row and the order does not
    // depend on the clock.
    const QDateTime t = QDateTime::fromSecsSinceEpoch(1'700'000'000 - age);
    // Inserted directly instead of through saveFavour, so that a path such as pics/sub/../odd.jpg
    // can be stored unstandardised.
    ASSERT_TRUE(db->execute("INSERT INTO favourites (file_path, file_name, is_favour, favour_type, created_at, "
                            "updated_at) VALUES (?, ?, ?, ?, ?, ?);",
                            {path, QFileInfo(path).fileName(), isFavour, QStringLiteral("S"), t, t}));
  }
};

QStringList names(const QList<ImageItem>& items) { return FlowFixtures::names(items); }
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
  // The newest row of all, yet neither listed nor counted as missing, because it is not marked as
  // a favourite.
  f.row(pics + "/off.jpg", false, 1);
  // At age 50 these would come between new.jpg and same1.jpg; having no file, they only raise the
  // missing count to 3.
  for (const char* gone : {"a", "b", "c"}) f.row(pics + "/gone_" + gone + ".jpg", true, 50);

  const FavouriteChannelContent content = loadFavouriteChannel(*f.manager);
  EXPECT_EQ(names(content.items), (QStringList{"new.jpg", "same1.jpg", "same2.jpg", "odd.jpg", "old.jpg"}));
  EXPECT_EQ(content.items[3].url.toLocalFile(), pics + "/odd.jpg");
  EXPECT_TRUE(content.items[0].size.has_value());
  EXPECT_EQ(content.missingFileCount, 3);
}

TEST(FavouritesChannel, ViewCountsAndReloadsOnEveryChange) {
  Favourites f;
  ChannelFavourView view(*f.manager);
  view.resize(900, 600);
  int loaded = 0;
  // The block refers to the local counter, so the observer has to be removed before the test
  // returns.
  const auto token = NotificationCenter::defaultCenter().addObserver("FlowViewLoaded", nullptr,
                                                                     [&](const Notification&) { ++loaded; });
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  EXPECT_EQ(view.countLabel()->text(), "0");
  EXPECT_FALSE(view.missingRow()->isVisible());
  EXPECT_EQ(loaded, 1);

  const QString pic = f.folder + "/p/one.jpg";
  FlowFixtures::picture(pic);
  // Neither the save nor the raw row is announced by this test until the post below; the final
  // count of 2 shows that all three steps together cause one reload.
  ASSERT_TRUE(f.manager->saveFavour(pic, "one.jpg", true, FavourType::heart));
  f.row(f.folder + "/p/missing.jpg", true, 1);
  NotificationCenter::defaultCenter().post("FavourStateChanged", FavourManager::standardizedPath(pic));
  // Removed before the checks, so the reload must have finished inside post().
  NotificationCenter::defaultCenter().removeObserver(token);
  EXPECT_EQ(loaded, 2);
  // Only files that were found are counted here; the missing one is told in its own row, which is
  // hidden while there are none.
  EXPECT_EQ(view.countLabel()->text(), "1");
  EXPECT_TRUE(view.missingRow()->isVisible());
  EXPECT_EQ(view.missingLabel()->text(), "1 个文件找不到路径");
  FlowFixtures::shoot(view, "flow2-favourites", 300);
}
