/*
 * Checks the favourites database from opening to refusal: where its file lives, how values are
 * bound, what statements log, and what happens when the file is damaged, cannot be created or
 * belongs to another user. Apart from the shared instance, tests open a LocalDatabaseManager on a
 * path in a temporary folder, and FavourManager saves and reads favourites through it. Trouble at
 * opening is observed by three routes: captured log lines, the manager's own state, and a
 * PendingNotices that the test passes in and empties with take(). A LogCapture must exist before
 * the action whose lines are expected, so its place relative to the open matters.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <unistd.h>

#include "TestThread.h"
#include "OrdinaryUser.h"
#include "TestSupport.h"
#include "favourites/FavourManager.h"
#include "favourites/LocalDatabaseManager.h"
#include "platform/PendingNotices.h"

QEL_TESTS_DRIVE_THE_ENGINE_OFF_THE_GUI_THREAD;

namespace {

// A file that cannot be opened reads as empty, so comparing it with non-empty expected bytes fails
// the test.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// SQLite returns a null pointer for an SQL NULL, which becomes an empty string here. The text is
// copied because SQLite's buffer does not outlive the row. Without a length, fromUtf8 stops at the
// first NUL character.
QString textColumn(sqlite3_stmt* stmt, int column) {
  const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  return t ? QString::fromUtf8(t) : QString();
}

}  // namespace

TEST(LocalDatabaseManager, SharedDatabaseLivesInTheDataFolderWithWal) {
  auto& db = LocalDatabaseManager::shared();
  // The expected path is built from the environment, so XDG_DATA_HOME has to be the same now as
  // when the shared database was opened.
  const QString expected = qEnvironmentVariable("XDG_DATA_HOME") + "/QEL/fav.db";
  EXPECT_EQ(db.databaseURL(), expected);
  EXPECT_EQ(db.databaseName(), "fav.db");
  EXPECT_TRUE(QFileInfo(expected).isFile());
  EXPECT_TRUE(db.isOpen());
  EXPECT_TRUE(db.damagedCopy().isEmpty());
  // The shared one opened once for the process, maybe before this test: the
  // open is told by a database this test opens itself.
  TestSupport::LogCapture log;
  const LocalDatabaseManager fresh(TestSupport::makeTempDir() + "/fav.db");
  EXPECT_TRUE(log.contains("[DATABASE] ✅ 数据库已打开: " + fresh.databaseURL()));

  QString mode;
  db.query("PRAGMA journal_mode;", {}, [&](sqlite3_stmt* s) { mode = textColumn(s, 0); });
  EXPECT_EQ(mode, "wal");
  // SQLite keeps this setting per connection, not in the file, so it must be read through the
  // manager's own connection. Starting at -1 tells a query that returned no row from a setting
  // that is off (0).
  qint64 foreignKeys = -1;
  db.query("PRAGMA foreign_keys;", {}, [&](sqlite3_stmt* s) { foreignKeys = sqlite3_column_int64(s, 0); });
  EXPECT_EQ(foreignKeys, 1);
}

TEST(LocalDatabaseManager, BindsEachKindOfValue) {
  LocalDatabaseManager db(TestSupport::makeTempDir() + "/fav.db");
  // Column x has no declared type, so SQLite stores a value in the class it was bound with. In a
  // TEXT column 42 would turn into text, and typeof could not show how it was bound.
  ASSERT_TRUE(db.execute("CREATE TABLE v (k TEXT, x);"));
  // Dates are stored as seconds in a real: 1700000000250 ms becomes 1700000000.25. A quarter of a
  // second is exact in binary, so the text comparison needs no tolerance.
  const QDateTime when = QDateTime::fromMSecsSinceEpoch(1700000000250, Qt::UTC);
  const struct {
    const char* key;
    QVariant value;
    const char* type;
    QString asText;
  } cases[] = {{"text", QString("it's \"quoted\"; DROP TABLE v;--"), "text", "it's \"quoted\"; DROP TABLE v;--"},
               {"nul", QString("ab") + QChar(0) + "cd", "text", "ab"},
               {"int", 42, "integer", "42"},
               {"long", qlonglong(1) << 40, "integer", "1099511627776"},
               {"double", 2.5, "real", "2.5"},
               {"true", true, "integer", "1"},
               {"false", false, "integer", "0"},
               {"date", when, "real", "1700000000.25"},
               {"absent", QVariant(), "null", ""}};
  for (const auto& c : cases) ASSERT_TRUE(db.execute("INSERT INTO v VALUES (?, ?);", {QString(c.key), c.value})) << c.key;
  for (const auto& c : cases) {
    // Both strings start empty for each case, so a row that is not found fails on its type instead
    // of passing with the previous case's values.
    QString type, text;
    db.query("SELECT typeof(x), x FROM v WHERE k = ?;", {QString(c.key)}, [&](sqlite3_stmt* s) {
      type = textColumn(s, 0);
      text = textColumn(s, 1);
    });
    EXPECT_EQ(type, c.type) << c.key;
    EXPECT_EQ(text, c.asText) << c.key;
  }

  // More values than placeholders still run; missing ones stay NULL.
  EXPECT_TRUE(db.execute("INSERT INTO v VALUES (?, ?);", {QString("extra"), 1, 2}));
  EXPECT_TRUE(db.execute("INSERT INTO v VALUES (?, ?);", {QString("short")}));

  // Another kind of value refuses the whole call, before anything runs.
  TestSupport::LogCapture log;
  EXPECT_FALSE(db.execute("INSERT INTO v VALUES (?, ?);", {QString("bytes"), QByteArray("x")}));
  EXPECT_EQ(log.lines(), QStringList{"⚠️ 未支持的参数类型: QByteArray"});
  bool called = false;
  // The first value alone would match the "text" row, so the callback would run if the unsupported
  // list were merely skipped and left as NULL.
  db.query("SELECT k FROM v WHERE k = ? OR x = ?;", {QString("text"), QStringList{"a"}},
           [&](sqlite3_stmt*) { called = true; });
  EXPECT_FALSE(called);
  qint64 rows = 0;
  db.query("SELECT COUNT(*) FROM v;", {}, [&](sqlite3_stmt* s) { rows = sqlite3_column_int64(s, 0); });
  // Nine cases plus "extra" and "short" make 11; the refused "bytes" row would have made 12.
  EXPECT_EQ(rows, 11);
}

TEST(LocalDatabaseManager, ReportsWhatStatementsDid) {
  LocalDatabaseManager db(TestSupport::makeTempDir() + "/fav.db");
  // Made after the database is opened, so the lines about opening stay out of the exact log
  // comparisons below.
  TestSupport::LogCapture log;
  // execute(sql) runs every statement; the parameterised forms only the first.
  ASSERT_TRUE(db.execute("CREATE TABLE t (p TEXT UNIQUE, n INTEGER); INSERT INTO t VALUES ('a', 1);"));
  // The empty value list selects the parameterised form, so the insert of 'c' is silently left
  // out. The table then holds a, b and d once the next line has run.
  EXPECT_TRUE(db.execute("INSERT INTO t VALUES ('b', 1); INSERT INTO t VALUES ('c', 1);", {}));
  EXPECT_TRUE(db.execute("INSERT INTO t VALUES (?, 1);", {QString("d")}));
  // Creating a table and inserting rows succeed without a log line; the updates and deletes below
  // do report.
  EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('\n').toStdString();

  // Matching no row is still a success, told apart only by a warning that quotes the statement.
  EXPECT_TRUE(db.execute("UPDATE t SET n = 2 WHERE p = ?;", {QString("zzz")}));
  // Leading blanks and lower case must not hide the kind of statement from the row report. The
  // update touches a, b and d, hence 3 rows; the delete then removes a, hence 1.
  EXPECT_TRUE(db.execute("\n   update t SET n = 3;", {}));
  EXPECT_TRUE(db.execute("  delete FROM t WHERE p = 'a';", {}));
  EXPECT_EQ(log.lines(), (QStringList{"⚠️ SQL 执行成功但没有行被影响: UPDATE t SET n = 2 WHERE p = ?;",
                                      "✅ SQL 执行成功，影响了 3 行", "✅ SQL 执行成功，影响了 1 行"}));
  bool hasC = false;
  db.query("SELECT p FROM t WHERE p = 'c';", {}, [&](sqlite3_stmt*) { hasC = true; });
  EXPECT_FALSE(hasC);

  log.clear();
  // 'b' is already there and p is unique. Code 19 is SQLite's general constraint error; the
  // extended code keeps it in the low byte and adds the kind: 19 + 8 * 256 = 2067.
  EXPECT_FALSE(db.execute("INSERT INTO t VALUES (?, 1);", {QString("b")}));
  EXPECT_EQ(log.lines(), (QStringList{"❌ SQL 执行失败: UNIQUE constraint failed: t.p (错误代码: 19, 扩展错误代码: 2067)",
                                      "   SQL: INSERT INTO t VALUES (?, 1);"}));
  log.clear();
  EXPECT_FALSE(db.execute("SELEC nonsense;", {}));
  ASSERT_EQ(log.lines().size(), 2);
  // Only the prefix is compared, since the rest of the line is the parser's own wording.
  EXPECT_TRUE(log.lines()[0].startsWith("❌ SQL 准备失败: "));
  log.clear();
  EXPECT_FALSE(db.execute("DROP TABLE missing;"));
  EXPECT_EQ(log.lines(), (QStringList{"❌ SQL 执行失败: no such table: missing", "   SQL: DROP TABLE missing;"}));
  log.clear();
  bool called = false;
  // An empty result is not an error: the callback is not called and nothing is logged.
  db.query("SELECT p FROM t WHERE p = ?;", {QString("none")}, [&](sqlite3_stmt*) { called = true; });
  EXPECT_FALSE(called);
  EXPECT_TRUE(log.lines().isEmpty());
}

// Favourites made after a damaged database was found must outlive the run:
// the damaged file and its companions are kept aside byte for byte, a new
// database starts on disk and the person is told once where the old one is.
TEST(LocalDatabaseManager, ADamagedFileIsKeptAsideAndANewDatabaseKeepsTheFavourites) {
  const QString dir = TestSupport::makeTempDir();
  const QString path = dir + "/fav.db";
  QByteArray foreign(8192, 'x');
  // The text takes the place of the header string with which an SQLite file begins, so opening
  // fails as "not a database".
  foreign.prepend("These are my notes, not a database.\n");
  // SQLite looks for its log under the database's name plus "-wal". Left behind, this one would
  // sit beside the new database, so it has to move with the damaged file.
  const QByteArray wal = "a log that belongs to the damaged file";
  // Opening with WriteOnly truncates, so the second call below replaces the good database and any
  // log with the same damaged bytes.
  auto plant = [&] {
    for (const auto& [name, bytes] : {std::pair{path, foreign}, std::pair{path + "-wal", wal}}) {
      QFile f(name);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(bytes);
    }
  };
  plant();
  const QString picture = TestSupport::makeTempDir("photos") + "/a.jpg";
  PendingNotices notices;
  QString aside;
  {
    TestSupport::LogCapture log;
    LocalDatabaseManager db(path, &notices);
    ASSERT_TRUE(db.isOpen());
    // Copied out because the manager is gone when the files are compared.
    aside = db.damagedCopy();
    EXPECT_TRUE(aside.startsWith(path + ".damaged-")) << aside.toStdString();
    EXPECT_TRUE(log.contains("❌ 无法打开数据库: file is not a database"));
    EXPECT_TRUE(log.contains("⚠️ 收藏数据库已损坏，已另存为: " + aside));
    FavourManager favourites(db);
    QFile file(picture);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));  // favourites are kept for files that are there
    EXPECT_TRUE(favourites.saveFavour(picture, "a.jpg", true, FavourType::heart));
  }
  EXPECT_EQ(readAll(aside), foreign);
  EXPECT_EQ(readAll(aside + "-wal"), wal);
  // take() also empties the list, so the isEmpty() check further down proves that reopening the
  // good database added no notice.
  const QList<PendingNotices::Notice> told = notices.take();
  ASSERT_EQ(told.size(), 1);
  EXPECT_EQ(told[0].kind, "favouritesDamaged");
  EXPECT_TRUE(told[0].text.contains(aside));
  {
    // The first manager is closed by now, so a record found here was read from the file and not
    // from its memory.
    LocalDatabaseManager again(path, &notices);
    EXPECT_TRUE(again.damagedCopy().isEmpty());
    FavourManager favourites(again);
    ASSERT_TRUE(favourites.fetchRecord(picture).has_value());
  }
  EXPECT_TRUE(notices.isEmpty());

  // Damaged again within the same second: the first copy kept aside stays.
  plant();
  LocalDatabaseManager third(path, &notices);
  ASSERT_TRUE(third.isOpen());
  // Both copies hold the same bytes, so the contents cannot show whether the first was
  // overwritten; the differing names do.
  EXPECT_NE(third.damagedCopy(), aside);
  EXPECT_EQ(readAll(aside), foreign);
  EXPECT_EQ(readAll(third.damagedCopy()), foreign);
  EXPECT_EQ(readAll(third.damagedCopy() + "-wal"), wal);
}

// No database on disk: a favourite is refused with a reason to show, never
// kept in memory as if it were saved.
TEST(LocalDatabaseManager, WithoutADatabaseOnDiskFavouritesAreRefusedWithAReason) {
  // Root writes into read-only folders: run as an ordinary user.
  TestSupport::runAsOrdinaryUser([] {
    const QString dir = TestSupport::makeTempDir();
    // A plain file stands where the folder QEL is needed, so neither the folder nor a database in
    // it can be created.
    QFile blocker(dir + "/QEL");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // A damaged file in a read-only folder: it cannot be set aside either.
    QStringList paths{dir + "/QEL/fav.db"};
    const QString readOnly = dir + "/ro";
    const QByteArray foreign = "not a database, and no room to move it";
    ASSERT_TRUE(QDir().mkpath(readOnly));
    QFile f(readOnly + "/fav.db");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(foreign);
    f.close();
    // Done after the file is written: the folder can still be listed and entered, but nothing in
    // it can be created, renamed or removed.
    ASSERT_TRUE(QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    paths << readOnly + "/fav.db";
    for (const QString& path : paths) {
      SCOPED_TRACE(path.toStdString());
      PendingNotices notices;
      TestSupport::LogCapture log;
      LocalDatabaseManager db(path, &notices);
      EXPECT_FALSE(db.isOpen());
      EXPECT_TRUE(db.unavailableReason().contains(path));
      EXPECT_TRUE(log.lines().filter("❌ 无法打开数据库: ").size() == 1);
      EXPECT_TRUE(log.contains("   数据库路径: " + path));
      EXPECT_TRUE(log.contains("❌ 收藏数据库无法使用，收藏无法保存: " + path));

      FavourManager favourites(db);
      QString why;
      EXPECT_FALSE(favourites.saveFavour("/photos/a.jpg", "a.jpg", true, FavourType::heart, &why));
      EXPECT_EQ(why, db.unavailableReason());
      EXPECT_FALSE(favourites.fetchRecord("/photos/a.jpg").has_value());
      // Cleared so that the text left by the refused save cannot satisfy the check on the delete.
      why.clear();
      EXPECT_FALSE(favourites.deleteRecord("/photos/a.jpg", &why));
      EXPECT_EQ(why, db.unavailableReason());
      // Stays empty until the callback has run, so the wait can tell no answer yet from an answer
      // of false.
      std::optional<std::pair<bool, QString>> answer;
      favourites.saveFavourAsync("/photos/b.jpg", "b.jpg", true, std::nullopt,
                                 [&](bool written, const QString& reason) { answer = {written, reason}; });
      ASSERT_TRUE(TestSupport::waitUntil([&] { return answer.has_value(); }));
      EXPECT_FALSE(answer->first);
      EXPECT_EQ(answer->second, db.unavailableReason());
      // Told at the start too, not first when a favourite is refused.
      const QList<PendingNotices::Notice> told = notices.take();
      // Three refused operations came before this, yet there is one notice: the refusals go back
      // through their reasons and do not add more.
      ASSERT_EQ(told.size(), 1);
      EXPECT_TRUE(told.first().text.startsWith(db.unavailableReason())) << told.first().text.toStdString();
    }
    EXPECT_EQ(readAll(readOnly + "/fav.db"), foreign);
    // No journal, log or half-made copy may remain from the failed attempt; hidden files are
    // listed so that none is missed.
    EXPECT_EQ(QDir(readOnly).entryList(QDir::Files | QDir::Hidden), QStringList{"fav.db"});
    // Deleting fav.db later needs write permission on its folder.
    QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  });
}

// The favourites' file or its folder is another user's (root's): what the
// person reads names which, and whose, in words; a folder that refuses the
// new file is told at the start, before any favourite is refused.
TEST(LocalDatabaseManager, ARefusedDatabaseNamesTheFileOrFolderAndItsOwner) {
  // The first function lays out the files and the second makes the checks as the ordinary user;
  // both get the same folder.
  TestSupport::runAsOrdinaryUser(
      [](const QString& folder) {
        {
          LocalDatabaseManager made(folder + "/theirs/QEL/fav.db");
          // The table is made now, because the ordinary user will not be able to write to this
          // file. The scope closes the database before the folder changes hands.
          FavourManager(made).createTableIfNeeded();
        }
        QDir().mkpath(folder + "/closed/QEL");
        if (::geteuid() != 0) return;
        // The user's own folder, root's file in it.
        ASSERT_EQ(::chown(QFile::encodeName(folder + "/theirs/QEL").constData(), TestSupport::ordinaryUid(),
                          TestSupport::ordinaryGid()),
                  0);
      },
      [](const QString& folder) {
        if (!TestSupport::othersFiles()) GTEST_SKIP() << "another user's database needs the test run as root";
        const QString owner = QStringLiteral("（它属于用户 root，当前用户没有写入权限）");
        {
          const QString path = folder + "/theirs/QEL/fav.db";
          PendingNotices notices;
          LocalDatabaseManager db(path, &notices);
          // Told at the start, before any favourite is refused.
          const QList<PendingNotices::Notice> told = notices.take();
          ASSERT_EQ(told.size(), 1);
          EXPECT_EQ(told.first().title, "收藏数据库只能读取");
          EXPECT_EQ(told.first().text,
                    "收藏数据库“" + path + "”不能写入" + owner + "\n已有的收藏可以查看，本次运行的新收藏不会保存。");
          FavourManager favourites(db);
          const QString picture = TestSupport::makeTempDir("pics") + "/a.jpg";
          // The picture has to exist, so that the refusal can come only from the database.
          ASSERT_TRUE(TestSupport::writeBytes(picture, "a picture"));
          QString why;
          EXPECT_FALSE(favourites.saveFavour(picture, "a.jpg", true, FavourType::heart, &why));
          // The same sentence about file and owner appears in the notice and in the reason, with a
          // different opening.
          EXPECT_EQ(why, "无法写入收藏数据库：收藏数据库“" + path + "”不能写入" + owner);
        }
        {
          const QString path = folder + "/closed/QEL/fav.db";
          PendingNotices notices;
          TestSupport::LogCapture log;
          LocalDatabaseManager db(path, &notices);
          EXPECT_FALSE(db.isOpen());
          // There is no fav.db here, so the folder is what refuses. This one text is expected in
          // the unavailable reason, the log line and the notice.
          const QString reason = "收藏数据库所在的文件夹“" + folder + "/closed/QEL”不能写入" + owner;
          EXPECT_EQ(db.unavailableReason(), "无法打开收藏数据库 " + path + "：" + reason);
          EXPECT_TRUE(log.contains("❌ 无法打开数据库: " + reason));
          const QList<PendingNotices::Notice> told = notices.take();
          ASSERT_EQ(told.size(), 1);
          EXPECT_EQ(told.first().title, "收藏数据库无法使用");
          EXPECT_EQ(told.first().text, db.unavailableReason() + "\n本次运行的收藏不会保存。");
        }
      });
}
