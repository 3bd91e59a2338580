// A favourite follows its picture: through our grouping, its clean-up and
// the split (the rows move with the files as the moves are made), and
// through another program's rename or folder move (found again by the file's
// identity when the favourites are shown).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <memory>

#include "SmallVolume.h"
#include "TestSupport.h"
#include "analysis/vision/NameWork.h"
#include "favourites/FavourManager.h"
#include "favourites/LocalDatabaseManager.h"
#include "flow/FavouriteChannel.h"
#include "platform/FileMoves.h"
#include "tools/SplitTool.h"

namespace {

struct FollowingStore {
  QString shoot = TestSupport::makeTempDir("follow") + "/shoot";
  QString folder = shoot + "/JPG";
  std::unique_ptr<LocalDatabaseManager> db = std::make_unique<LocalDatabaseManager>(TestSupport::makeTempDir() + "/fav.db");
  std::unique_ptr<FavourManager> favourites = std::make_unique<FavourManager>(*db);

  FollowingStore() {
    QDir().mkpath(folder);
    // Names alike enough to be grouped; each picture its own bytes.
    for (const char* name : {"IMG_0001.jpg", "IMG_0002.jpg", "IMG_0003.jpg"}) {
      const QString path = folder + "/" + name;
      EXPECT_TRUE(TestSupport::writeBytes(path, QByteArray("picture ") + name));
      QString why;
      EXPECT_TRUE(favourites->saveFavour(path, name, true, FavourType::heart, &why)) << why.toStdString();
    }
  }
  // The stored paths, sorted, once the moves heard are written.
  QStringList stored() {
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !favourites->hasQueuedWork(); }));
    QStringList paths;
    db->query("SELECT file_path FROM favourites WHERE is_favour = 1;", {}, [&](sqlite3_stmt* s) {
      paths << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    });
    paths.sort();
    return paths;
  }
  QStringList files(const QString& in, const QStringList& names) {
    QStringList out;
    for (const QString& n : names) out << in + "/" + n;
    out.sort();
    return out;
  }
};

}  // namespace

TEST(FavouritesFollow, OurGroupingCleanUpAndSplitTakeEveryFavouriteAlong) {
  FollowingStore s;
  const auto grouped = EDIT1_NAMEWORK::groupFiles(s.folder, std::nullopt);
  ASSERT_FALSE(grouped.errorMessage) << grouped.errorMessage->toStdString();
  ASSERT_EQ(grouped.renamed, 3);
  EXPECT_EQ(s.stored(), s.files(s.folder, {"_G1_IMG_0001.jpg", "_G1_IMG_0002.jpg", "_G1_IMG_0003.jpg"}));

  const auto cleaned = EDIT1_NAMEWORK::cleanGroupPrefixes(s.folder, std::nullopt);
  ASSERT_EQ(cleaned.renamed, 3);
  EXPECT_EQ(s.stored(), s.files(s.folder, {"IMG_0001.jpg", "IMG_0002.jpg", "IMG_0003.jpg"}));

  const SplitTool::Result split = SplitTool::run(s.folder);
  ASSERT_TRUE(split.complete()) << split.messages.join("; ").toStdString();
  EXPECT_EQ(s.stored(), s.files(s.folder + "/JPG", {"IMG_0001.jpg", "IMG_0002.jpg", "IMG_0003.jpg"}));

  // The channel shows every one of them, none missing.
  const FavouriteChannelContent channel = loadFavouriteChannel(*s.favourites);
  EXPECT_EQ(channel.items.size(), 3);
  EXPECT_EQ(channel.missingFileCount, 0);
}

TEST(FavouritesFollow, AnotherProgramsRenameOrFolderMoveIsFoundWhenShown) {
  FollowingStore s;
  // A file renamed in its folder, then the folder renamed beside itself.
  ASSERT_EQ(::rename(QFile::encodeName(s.folder + "/IMG_0001.jpg"), QFile::encodeName(s.folder + "/best.jpg")), 0);
  FavouriteChannelContent channel = loadFavouriteChannel(*s.favourites);
  EXPECT_EQ(channel.missingFileCount, 0);
  EXPECT_EQ(s.stored(), s.files(s.folder, {"IMG_0002.jpg", "IMG_0003.jpg", "best.jpg"}));

  ASSERT_EQ(::rename(QFile::encodeName(s.folder), QFile::encodeName(s.shoot + "/picked")), 0);
  channel = loadFavouriteChannel(*s.favourites);
  EXPECT_EQ(channel.items.size(), 3);
  EXPECT_EQ(channel.missingFileCount, 0);
  EXPECT_EQ(s.stored(), s.files(s.shoot + "/picked", {"IMG_0002.jpg", "IMG_0003.jpg", "best.jpg"}));

  // A file gone and another in its place under that name is no favourite.
  ASSERT_EQ(::unlink(QFile::encodeName(s.shoot + "/picked/best.jpg")), 0);
  ASSERT_TRUE(TestSupport::writeBytes(s.shoot + "/picked/other.jpg", "another picture"));
  channel = loadFavouriteChannel(*s.favourites);
  EXPECT_EQ(channel.items.size(), 2);
  EXPECT_EQ(channel.missingFileCount, 1);
}

TEST(FavouritesFollow, MovesMadeBeforeTheFavouritesAreOpenedMoveTheirRows) {
  const QString folder = TestSupport::makeTempDir("early") + "/JPG";
  QDir().mkpath(folder);
  {
    // Marked in an earlier run; this run has not opened the shared store yet.
    FavourManager earlier(LocalDatabaseManager::shared());
    for (const char* name : {"IMG_0001.jpg", "IMG_0002.jpg"}) {
      ASSERT_TRUE(TestSupport::writeBytes(folder + "/" + name, QByteArray("picture ") + name));
      ASSERT_TRUE(earlier.saveFavour(folder + "/" + name, name, true, FavourType::heart));
    }
  }
  FavourManager::followMovesBeforeOpened();
  ASSERT_EQ(EDIT1_NAMEWORK::groupFiles(folder, std::nullopt).renamed, 2);
  const auto stored = [&] {
    QStringList paths;
    LocalDatabaseManager::shared().query(
        "SELECT file_path FROM favourites WHERE file_path LIKE ?;", {folder + "/%"},
        [&](sqlite3_stmt* s) { paths << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))); });
    paths.sort();
    return paths;
  };
  const QStringList grouped{folder + "/_G1_IMG_0001.jpg", folder + "/_G1_IMG_0002.jpg"};
  EXPECT_TRUE(TestSupport::waitUntil([&] { return stored() == grouped; })) << stored().join(", ").toStdString();
}

// FUSE hands a card's inode numbers out again after a remount, in the order
// files are looked up: a favourite whose file another program then renamed or
// deleted is told missing, never moved to the picture that took its number.
// In the same mount a rename keeps the number and the content, and is followed.
// Pictures retouched in the middle and saved with their time kept share the
// size, time, head and tail: only the whole content tells them apart.
TEST(FavouritesFollow, OnACardANumberHandedOutAgainNeverTakesAFavourite) {
  enum class Then { renamedAfterRemount, deletedAfterRemount, renamedInTheSameMount };
  const struct {
    Then then;
    bool retouched;  // the other pictures differ from the favourite only in the middle
    const char* expected;  // the row's file name afterwards
    int missing;
  } cases[] = {
      {Then::renamedAfterRemount, false, "a.jpg", 1},
      {Then::deletedAfterRemount, false, "a.jpg", 1},
      {Then::renamedInTheSameMount, false, "z.jpg", 0},
      {Then::renamedAfterRemount, true, "a.jpg", 1},
      {Then::renamedInTheSameMount, true, "z.jpg", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.then) << (c.retouched ? " retouched" : ""));
    TestSupport::SmallVolume card(TestSupport::SmallVolume::Kind::exfat, 16 << 20);
    if (!card.ok()) GTEST_SKIP() << card.why().toStdString();
    const QString folder = card.path() + "/DCIM";
    ASSERT_TRUE(QDir().mkpath(folder));
    // One size and one time: only the bytes tell them apart.
    const struct timespec shot[2] = {{1700000000, 0}, {1700000000, 0}};
    for (const char* name : {"green", "purple", "a", "yellow"}) {
      QByteArray bytes = QByteArray("picture ") + name[0];
      if (c.retouched) {
        bytes = QByteArray(400000, 'p');
        bytes[200000] = name[0];
      }
      const QString path = folder + "/" + name + ".jpg";
      ASSERT_TRUE(TestSupport::writeBytes(path, bytes));
      ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path), shot, 0), 0);
    }
    LocalDatabaseManager db(TestSupport::makeTempDir() + "/fav.db");
    FavourManager favourites(db);
    QString why;
    ASSERT_TRUE(favourites.saveFavour(folder + "/a.jpg", "a.jpg", true, FavourType::heart, &why)) << why.toStdString();
    const auto recorded = FileMoves::identityOf(folder + "/a.jpg");
    ASSERT_TRUE(recorded);

    const bool remounted = c.then != Then::renamedInTheSameMount;
    if (remounted) {
      ASSERT_TRUE(card.remount()) << card.why().toStdString();
    }
    const QByteArray a = QFile::encodeName(folder + "/a.jpg");
    ASSERT_EQ(c.then == Then::deletedAfterRemount ? ::unlink(a) : ::rename(a, QFile::encodeName(folder + "/z.jpg")), 0);
    if (remounted) {
      // The fixture shows the fault only when another picture took the number.
      QStringList holders;
      for (const char* name : {"green", "purple", "yellow"}) {
        struct stat st {};
        if (::stat(QFile::encodeName(folder + "/" + name + ".jpg"), &st) == 0 && st.st_ino == recorded->inode)
          holders << name;
      }
      ASSERT_EQ(holders.size(), 1) << "no other picture took inode " << recorded->inode;
    }

    const FavouriteChannelContent channel = loadFavouriteChannel(favourites);
    EXPECT_EQ(channel.missingFileCount, c.missing);
    QStringList stored;
    db.query("SELECT file_path FROM favourites WHERE is_favour = 1;", {}, [&](sqlite3_stmt* s) {
      stored << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    });
    EXPECT_EQ(stored, QStringList{folder + "/" + c.expected});
  }
}

// Rows recorded before the size, time and digest were: on a file system that
// keeps inode numbers the birth time still proves a file; the older table
// gains the columns and keeps its rows.
TEST(FavouritesFollow, IdentitiesRecordedBeforeTheDigestStillRead) {
  const QString folder = TestSupport::makeTempDir("older") + "/JPG";
  ASSERT_TRUE(QDir().mkpath(folder));
  ASSERT_TRUE(TestSupport::writeBytes(folder + "/IMG_1.jpg", "picture"));
  const auto id = FileMoves::identityOf(folder + "/IMG_1.jpg");
  ASSERT_TRUE(id && id->born != 0) << "no birth time here";
  const QString dbPath = TestSupport::makeTempDir() + "/fav.db";
  {
    LocalDatabaseManager older(dbPath);
    ASSERT_TRUE(older.execute("CREATE TABLE favourites_files (file_path TEXT PRIMARY KEY, file_device INTEGER NOT NULL, "
                              "file_inode INTEGER NOT NULL, file_born INTEGER NOT NULL);"));
    ASSERT_TRUE(older.execute("INSERT INTO favourites_files VALUES (?, ?, ?, ?);",
                              {folder + "/IMG_1.jpg", qlonglong(id->device), qlonglong(id->inode), qlonglong(id->born)}));
  }
  LocalDatabaseManager db(dbPath);
  FavourManager favourites(db);
  ASSERT_TRUE(db.execute(
      "INSERT INTO favourites (file_path, file_name, is_favour, favour_type, created_at, updated_at) VALUES (?, ?, 1, ?, 0, 0);",
      {folder + "/IMG_1.jpg", "IMG_1.jpg", FavourType(FavourType::heart).rawValue()}));
  ASSERT_EQ(::rename(QFile::encodeName(folder + "/IMG_1.jpg"), QFile::encodeName(folder + "/best.jpg")), 0);
  const auto moved = favourites.findMovedFiles({folder + "/IMG_1.jpg"});
  EXPECT_EQ(moved.value(folder + "/IMG_1.jpg"), folder + "/best.jpg");
}
