// Another program between two of our favourites: a backup tool puts an older
// copy of the database back, a clean-up removes it, a sync writes something
// else over it, another client adds its own row. Our next favourite lands in
// the file at the path, theirs stay, and what no database is stays aside.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <memory>

#include "TestThread.h"
#include "TestSupport.h"
#include "favourites/FavourManager.h"
#include "favourites/LocalDatabaseManager.h"
#include "platform/PendingNotices.h"

QEL_TESTS_DRIVE_THE_ENGINE_OFF_THE_GUI_THREAD;

namespace {

// The favourites' paths in the database at `path`, read as another program would.
QStringList sharedFavouritePaths(const QString& path) {
  QStringList out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT file_path FROM favourites ORDER BY file_path;", -1, &stmt, nullptr) == SQLITE_OK)
      while (sqlite3_step(stmt) == SQLITE_ROW) out << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return out;
}

QString sharedFavouritePicture(const QString& dir, const QString& name) {
  const QString path = dir + "/" + name;
  EXPECT_TRUE(TestSupport::writeBytes(path, "picture"));
  return path;
}

// A database of the other program's, with one favourite, closed.
QString sharedFavouriteTheirDatabase(const QString& picture) {
  const QString path = TestSupport::makeTempDir("theirs") + "/fav.db";
  LocalDatabaseManager db(path);
  FavourManager favourites(db);
  EXPECT_TRUE(favourites.saveFavour(picture, QFileInfo(picture).fileName(), true, std::nullopt));
  return path;
}

void sharedFavouriteRemove(const QString& path) {
  for (const char* companion : {"", "-wal", "-shm", "-journal"}) QFile::remove(path + companion);
}

}  // namespace

TEST(SharedFiles, TheFavouritesDatabaseBetweenTwoOfOurFavourites) {
  const QString pictures = TestSupport::makeTempDir("pictures");
  const QString first = sharedFavouritePicture(pictures, "first.jpg");
  const QString second = sharedFavouritePicture(pictures, "second.jpg");
  const QString theirs = sharedFavouritePicture(pictures, "theirs.jpg");
  const struct {
    const char* what;
    std::function<void(const QString& path)> theirStep;
    QStringList expected;  // in the file at the path after our second favourite
    bool setAside;         // their bytes kept beside it, and told
    bool replaced = false;  // the favourites shown change with the file: told
  } cases[] = {
      {"another copy put in its place",
       [&](const QString& path) {
         const QString copy = sharedFavouriteTheirDatabase(theirs);
         sharedFavouriteRemove(path);
         ASSERT_TRUE(QFile::rename(copy, path));
       },
       {second, theirs},
       false,
       true},
      {"removed with its companions", [&](const QString& path) { sharedFavouriteRemove(path); }, {second}, false, true},
      {"written over with what is no database",
       [&](const QString& path) {
         QFile f(path);
         ASSERT_TRUE(f.open(QIODevice::ReadWrite));
         ASSERT_EQ(f.write(QByteArray(8192, 'x')), 8192);
       },
       {second},
       true},
      {"another client added its row",
       [&](const QString& path) {
         LocalDatabaseManager other(path);
         FavourManager favourites(other);
         ASSERT_TRUE(favourites.saveFavour(theirs, "theirs.jpg", true, std::nullopt));
       },
       {first, second, theirs},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QString dir = TestSupport::makeTempDir("data");
    const QString path = dir + "/fav.db";
    PendingNotices notices;
    LocalDatabaseManager db(path, &notices);
    FavourManager favourites(db);
    ASSERT_TRUE(favourites.saveFavour(first, "first.jpg", true, std::nullopt));

    c.theirStep(path);
    const QByteArray before = TestSupport::readBytes(path);
    QString why;
    EXPECT_TRUE(favourites.saveFavour(second, "second.jpg", true, std::nullopt, &why)) << why.toStdString();
    EXPECT_TRUE(favourites.fetchRecord(second).has_value());
    EXPECT_EQ(sharedFavouritePaths(path), c.expected);

    const QStringList aside = QDir(dir).entryList({"fav.db.damaged-*"}, QDir::Files);
    const auto told = notices.take();
    if (c.setAside) {
      ASSERT_FALSE(aside.isEmpty());
      EXPECT_EQ(TestSupport::readBytes(dir + "/" + aside.first()).left(before.size()), before);
      ASSERT_EQ(told.size(), 1);
      EXPECT_TRUE(told[0].text.contains(aside.first())) << told[0].text.toStdString();
    } else if (c.replaced) {
      EXPECT_TRUE(aside.isEmpty());
      ASSERT_EQ(told.size(), 1);
      EXPECT_EQ(told[0].title, "收藏数据库已被替换");
    } else {
      EXPECT_TRUE(aside.isEmpty());
      EXPECT_TRUE(told.isEmpty());
    }
  }
}
