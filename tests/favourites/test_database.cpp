#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "TestSupport.h"
#include "favourites/FavourManager.h"
#include "favourites/LocalDatabaseManager.h"

namespace {

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString textColumn(sqlite3_stmt* stmt, int column) {
  const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  return t ? QString::fromUtf8(t) : QString();
}

}  // namespace

TEST(LocalDatabaseManager, SharedDatabaseLivesInTheDataFolderWithWal) {
  TestSupport::LogCapture log;
  auto& db = LocalDatabaseManager::shared();
  const QString expected = qEnvironmentVariable("XDG_DATA_HOME") + "/QEL/fav.db";
  EXPECT_EQ(db.databaseURL(), expected);
  EXPECT_EQ(db.databaseName(), "fav.db");
  EXPECT_TRUE(QFileInfo(expected).isFile());
  EXPECT_FALSE(db.isInMemoryFallback());
  EXPECT_TRUE(log.contains("[DATABASE] ✅ 数据库已打开: " + expected));

  QString mode;
  db.query("PRAGMA journal_mode;", {}, [&](sqlite3_stmt* s) { mode = textColumn(s, 0); });
  EXPECT_EQ(mode, "wal");
  qint64 foreignKeys = -1;
  db.query("PRAGMA foreign_keys;", {}, [&](sqlite3_stmt* s) { foreignKeys = sqlite3_column_int64(s, 0); });
  EXPECT_EQ(foreignKeys, 1);
}

TEST(LocalDatabaseManager, BindsEachKindOfValue) {
  LocalDatabaseManager db(TestSupport::makeTempDir() + "/fav.db");
  ASSERT_TRUE(db.execute("CREATE TABLE v (k TEXT, x);"));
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
  db.query("SELECT k FROM v WHERE k = ? OR x = ?;", {QString("text"), QStringList{"a"}},
           [&](sqlite3_stmt*) { called = true; });
  EXPECT_FALSE(called);
  qint64 rows = 0;
  db.query("SELECT COUNT(*) FROM v;", {}, [&](sqlite3_stmt* s) { rows = sqlite3_column_int64(s, 0); });
  EXPECT_EQ(rows, 11);
}

TEST(LocalDatabaseManager, ReportsWhatStatementsDid) {
  LocalDatabaseManager db(TestSupport::makeTempDir() + "/fav.db");
  TestSupport::LogCapture log;
  // execute(sql) runs every statement; the parameterised forms only the first.
  ASSERT_TRUE(db.execute("CREATE TABLE t (p TEXT UNIQUE, n INTEGER); INSERT INTO t VALUES ('a', 1);"));
  EXPECT_TRUE(db.execute("INSERT INTO t VALUES ('b', 1); INSERT INTO t VALUES ('c', 1);", {}));
  EXPECT_TRUE(db.execute("INSERT INTO t VALUES (?, 1);", {QString("d")}));
  EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('\n').toStdString();

  EXPECT_TRUE(db.execute("UPDATE t SET n = 2 WHERE p = ?;", {QString("zzz")}));
  EXPECT_TRUE(db.execute("\n   update t SET n = 3;", {}));
  EXPECT_TRUE(db.execute("  delete FROM t WHERE p = 'a';", {}));
  EXPECT_EQ(log.lines(), (QStringList{"⚠️ SQL 执行成功但没有行被影响: UPDATE t SET n = 2 WHERE p = ?;",
                                      "✅ SQL 执行成功，影响了 3 行", "✅ SQL 执行成功，影响了 1 行"}));
  bool hasC = false;
  db.query("SELECT p FROM t WHERE p = 'c';", {}, [&](sqlite3_stmt*) { hasC = true; });
  EXPECT_FALSE(hasC);

  log.clear();
  EXPECT_FALSE(db.execute("INSERT INTO t VALUES (?, 1);", {QString("b")}));
  EXPECT_EQ(log.lines(), (QStringList{"❌ SQL 执行失败: UNIQUE constraint failed: t.p (错误代码: 19, 扩展错误代码: 2067)",
                                      "   SQL: INSERT INTO t VALUES (?, 1);"}));
  log.clear();
  EXPECT_FALSE(db.execute("SELEC nonsense;", {}));
  ASSERT_EQ(log.lines().size(), 2);
  EXPECT_TRUE(log.lines()[0].startsWith("❌ SQL 准备失败: "));
  log.clear();
  EXPECT_FALSE(db.execute("DROP TABLE missing;"));
  EXPECT_EQ(log.lines(), (QStringList{"❌ SQL 执行失败: no such table: missing", "   SQL: DROP TABLE missing;"}));
  log.clear();
  bool called = false;
  db.query("SELECT p FROM t WHERE p = ?;", {QString("none")}, [&](sqlite3_stmt*) { called = true; });
  EXPECT_FALSE(called);
  EXPECT_TRUE(log.lines().isEmpty());
}

TEST(LocalDatabaseManager, ForeignFileIsLeftAloneAndTheSessionRunsInMemory) {
  const QString dir = TestSupport::makeTempDir();
  const QString path = dir + "/fav.db";
  QByteArray foreign(8192, 'x');
  foreign.prepend("These are my notes, not a database.\n");
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(foreign);
  }
  TestSupport::LogCapture log;
  {
    LocalDatabaseManager db(path);
    EXPECT_TRUE(db.isInMemoryFallback());
    EXPECT_TRUE(log.contains("❌ 无法打开数据库: file is not a database"));
    EXPECT_TRUE(log.contains("   数据库路径: " + path));
    EXPECT_TRUE(log.contains("⚠️ 收藏数据库无法使用，本次运行的收藏只保存在内存中: " + path));

    FavourManager favourites(db);
    EXPECT_TRUE(favourites.saveFavour("/photos/a.jpg", "a.jpg", true, FavourType::heart));
    ASSERT_TRUE(favourites.fetchRecord("/photos/a.jpg").has_value());
  }
  EXPECT_EQ(readAll(path), foreign);
  EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{"fav.db"});
}

TEST(LocalDatabaseManager, UnusableFolderFallsBackToMemory) {
  const QString dir = TestSupport::makeTempDir();
  QFile blocker(dir + "/QEL");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  TestSupport::LogCapture log;
  LocalDatabaseManager db(dir + "/QEL/fav.db");
  EXPECT_TRUE(db.isInMemoryFallback());
  ASSERT_GE(log.lines().size(), 3);
  EXPECT_TRUE(log.lines()[0].startsWith("❌ 无法打开数据库: "));
  EXPECT_EQ(log.lines()[1], "   数据库路径: " + dir + "/QEL/fav.db");
  EXPECT_TRUE(db.execute("CREATE TABLE t (x);"));
}
