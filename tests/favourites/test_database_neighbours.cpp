// The favourites database beside what other programs and the disk do to it:
// a plain sqlite3 reading it, a full disk at the start.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include "SmallVolume.h"
#include "TestSupport.h"
#include "favourites/FavourManager.h"
#include "favourites/LocalDatabaseManager.h"
#include "platform/NotificationCenter.h"
#include "platform/PendingNotices.h"

namespace {

// What another program sees: the sqlite3 shell's answer, or a null string
// when there is no shell here.
QString sqliteShell(const QString& database, const QString& sql) {
  if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty()) return {};
  QProcess p;
  p.start(QStringLiteral("sqlite3"), {database, sql});
  if (!p.waitForFinished(30000) || p.exitCode() != 0) return QStringLiteral("failed: ") + p.readAllStandardError();
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QString pictureIn(const QString& folder, const QString& name) {
  const QString path = folder + QLatin1Char('/') + name;
  EXPECT_TRUE(TestSupport::writeBytes(path, "jpeg"));
  return path;
}

}  // namespace

// Our check of the file before each statement must never drop SQLite's own
// locks: the next program that closes the database would then take itself for
// the last one, fold and delete the write-ahead log, and what we wrote after
// (told "saved") would go into a deleted file.
TEST(FavouritesBesideOtherPrograms, AnotherProgramReadingNeverTakesTheLogAway) {
  const QString dir = TestSupport::makeTempDir();
  const QString path = dir + "/fav.db";
  LocalDatabaseManager db(path);
  FavourManager favourites(db);
  QStringList pictures;
  for (int i = 0; i < 6; ++i) pictures << pictureIn(dir, QStringLiteral("p%1.jpg").arg(i));
  ASSERT_TRUE(favourites.saveFavour(pictures[0], "p0.jpg", true, std::nullopt));
  const QString first = sqliteShell(path, "select count(*) from favourites;");
  if (first.isNull()) GTEST_SKIP() << "no sqlite3 shell here";
  ASSERT_EQ(first, "1");
  for (int i = 1; i < pictures.size(); ++i) {
    QString why;
    ASSERT_TRUE(favourites.saveFavour(pictures[i], QStringLiteral("p%1.jpg").arg(i), true, std::nullopt, &why))
        << why.toStdString();
    // Another program's look between two of ours.
    EXPECT_EQ(sqliteShell(path, "select count(*) from favourites;"), QString::number(i + 1));
  }
  EXPECT_TRUE(QFile::exists(path + "-wal")) << "the log stays while we have the database open";
}

// Started on a full disk the table could not be made; once there is room the
// next favourite is written (and says so), not refused until a restart.
TEST(FavouritesBesideOtherPrograms, AStartOnAFullDiskWritesOnceThereIsRoom) {
  TestSupport::SmallVolume volume(TestSupport::SmallVolume::Kind::tmpfs, 2 << 20);
  if (!volume.ok()) GTEST_SKIP() << volume.why().toStdString();
  const QString picture = pictureIn(TestSupport::makeTempDir(), "a.jpg");
  volume.fill();
  LocalDatabaseManager db(volume.path() + "/fav.db");
  FavourManager favourites(db);
  QString why;
  EXPECT_FALSE(favourites.saveFavour(picture, "a.jpg", true, std::nullopt, &why));
  EXPECT_TRUE(why.contains("磁盘已满")) << why.toStdString();

  volume.freeSpace();
  why.clear();
  EXPECT_TRUE(favourites.saveFavour(picture, "a.jpg", true, std::nullopt, &why)) << why.toStdString();
  EXPECT_TRUE(favourites.fetchRecord(picture).has_value());
  EXPECT_TRUE(favourites.deleteRecord(picture, &why)) << why.toStdString();
  QString mode;
  db.query("PRAGMA journal_mode;", {}, [&](sqlite3_stmt* s) { mode = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))); });
  EXPECT_EQ(mode, "wal") << "the log's mode comes with the room";
}

// Another program removed the database (every file of it): the marks shown
// are read again from the new, empty one as soon as the folder changes, and
// the person is told the database was replaced.
TEST(FavouritesBesideOtherPrograms, ARemovedDatabaseTakesItsMarksAlongAndIsTold) {
  const QString dir = TestSupport::makeTempDir();
  const QString path = dir + "/data/fav.db";
  PendingNotices notices;
  LocalDatabaseManager db(path, &notices);
  FavourManager favourites(db);
  favourites.watchDatabaseFile();
  const QString picture = pictureIn(dir, "a.jpg");
  ASSERT_TRUE(favourites.saveFavour(picture, "a.jpg", true, std::nullopt));
  ASSERT_TRUE(TestSupport::waitUntil([&] { return favourites.favouriteRecords().size() == 1; }));
  int replaced = 0;
  QObject context;
  NotificationCenter::defaultCenter().addObserver(FavourManager::databaseReplacedNotification(), &context,
                                                  [&](const Notification&) { ++replaced; });

  for (const char* ending : {"", "-wal", "-shm"}) QFile::remove(path + ending);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return replaced > 0; }));
  EXPECT_TRUE(TestSupport::waitUntil([&] { return favourites.favouriteRecords().isEmpty(); }));
  const QList<PendingNotices::Notice> told = notices.take();
  ASSERT_EQ(told.size(), 1);
  EXPECT_EQ(told[0].title, "收藏数据库已被替换");
  EXPECT_TRUE(told[0].text.contains(path)) << told[0].text.toStdString();
  // The new database takes favourites again.
  EXPECT_TRUE(favourites.saveFavour(picture, "a.jpg", true, std::nullopt));
  NotificationCenter::defaultCenter().removeObservers(&context);
}
