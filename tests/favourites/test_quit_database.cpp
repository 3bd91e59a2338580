// Quitting closes the favourites database: what a person backs up is
// "fav.db" alone, so once the application has ended that file holds every
// favourite and no log beside it holds more. A child run of this program
// makes favourites through the shared store and quits the way the shell does.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "TestSupport.h"
#include "lifecycle/AppShutdown.h"
#include "favourites/FavourManager.h"
#include "favourites/LocalDatabaseManager.h"

namespace {

const char* const kDataVariable = "QEL_QUIT_DATABASE_DATA";
constexpr int kFavourites = 40;

QString picture(const QString& folder, int i) {
  return folder + QStringLiteral("/IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0'));
}

// The rows of `path` opened on its own: a copy with no companions beside it.
qint64 favouritesIn(const QString& path, QString* error) {
  sqlite3* db = nullptr;
  qint64 rows = -1;
  if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM favourites WHERE is_favour = 1;", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
      rows = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
  }
  if (rows < 0) *error = QString::fromUtf8(sqlite3_errmsg(db));
  sqlite3_close(db);
  return rows;
}

}  // namespace

// The child: never run on its own (disabled), only by the test below.
TEST(QuitDatabaseChild, DISABLED_MakesFavouritesAndQuits) {
  const QString data = qEnvironmentVariable(kDataVariable);
  ASSERT_FALSE(data.isEmpty());
  qputenv("XDG_DATA_HOME", QFile::encodeName(data));
  ASSERT_EQ(LocalDatabaseManager::defaultDatabasePath(), data + "/QEL/fav.db");

  // As the screens mark them: on the store's worker, not waited for; the
  // quit still writes them before the database closes.
  // Favourites are kept for files that are there.
  const QString shoot = data + "/photos/shoot";
  ASSERT_TRUE(QDir().mkpath(shoot));
  for (int i = 0; i < kFavourites; ++i) {
    QFile file(picture(shoot, i));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  auto& favourites = FavourManager::shared();
  for (int i = 0; i < kFavourites; ++i)
    favourites.saveFavourAsync(picture(shoot, i), QFileInfo(picture(shoot, i)).fileName(), true, std::nullopt, {});
  AppShutdown::finish();
  EXPECT_FALSE(favourites.hasQueuedWork());
}

TEST(QuitDatabase, FavDbAloneHoldsEveryFavouriteOnceTheAppHasEnded) {
  const QString data = TestSupport::makeTempDir("quit-data");
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(kDataVariable, data);
  env.insert("QT_QPA_PLATFORM", "offscreen");
  child.setProcessEnvironment(env);
  child.start(QCoreApplication::applicationFilePath(),
              {"--gtest_also_run_disabled_tests", "--gtest_filter=QuitDatabaseChild.DISABLED_MakesFavouritesAndQuits"});
  ASSERT_TRUE(child.waitForStarted(5000));
  ASSERT_TRUE(child.waitForFinished(60000)) << "the child hung at quit";
  const QString out = QString::fromUtf8(child.readAllStandardOutput());
  ASSERT_EQ(child.exitCode(), 0) << out.toStdString() << child.readAllStandardError().toStdString();
  ASSERT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
  EXPECT_TRUE(out.contains("✅ 数据库已关闭")) << out.toStdString();

  const QString database = data + "/QEL/fav.db";
  const QFileInfo log(database + "-wal");
  EXPECT_TRUE(!log.exists() || log.size() == 0) << "a log of " << log.size() << " bytes is left beside fav.db";

  // A backup: the database file copied alone.
  const QString backup = TestSupport::makeTempDir("quit-backup") + "/fav.db";
  ASSERT_TRUE(QFile::copy(database, backup));
  QString error;
  EXPECT_EQ(favouritesIn(backup, &error), kFavourites) << error.toStdString();
}

// A closed connection refuses calls as an unopened one does; what it held stays.
TEST(QuitDatabase, AClosedDatabaseRefusesLaterCalls) {
  const QString path = TestSupport::makeTempDir("closed") + "/fav.db";
  LocalDatabaseManager db(path);
  ASSERT_TRUE(db.execute("CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1);"));
  EXPECT_TRUE(db.close());
  EXPECT_FALSE(db.isOpen());
  EXPECT_FALSE(db.execute("INSERT INTO t VALUES (?);", {2}));
  EXPECT_FALSE(db.lastError().isEmpty());
  EXPECT_FALSE(db.close());
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &raw), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT COUNT(*) FROM t;", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int64(stmt, 0), 1);
  sqlite3_finalize(stmt);
  sqlite3_close(raw);
}
