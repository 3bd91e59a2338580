/*
 * Drives FavourManager over a real SQLite file in a fresh temporary folder and checks what ends up
 * in the table, in the log and in the published list. Tests write through the manager, then look
 * at the result by fetchRecord or by plain SQL on the same connection; rows the manager would
 * refuse or rewrite are put in by SQL directly. A save reaches the table before it returns, but
 * `records` follows through the event loop, so a test has to wait or spin before reading it. The
 * asynchronous calls answer through callbacks and are waited for in the same way.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QThread>
#include <memory>

#include "TestSupport.h"
#include "favourites/FavourManager.h"
#include "favourites/LocalDatabaseManager.h"

namespace {

// SQL NULL comes back from sqlite3_column_text as a null pointer and becomes a null string here.
// The text is copied at once, since SQLite's buffer lasts only until the statement moves on.
QString favourManagerTextColumn(sqlite3_stmt* stmt, int column) {
  const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  return t ? QString::fromUtf8(t) : QString();
}

struct Store {
  QString path = TestSupport::makeTempDir() + "/fav.db";
  // Where the marked pictures lie: a favourite is kept only for a file that is there.
  QString root = TestSupport::makeTempDir("pictures");
  // The manager is built on *db, so db has to be declared first; members are destroyed in reverse,
  // which takes the manager down before its connection.
  std::unique_ptr<LocalDatabaseManager> db = std::make_unique<LocalDatabaseManager>(path);
  std::unique_ptr<FavourManager> favourites = std::make_unique<FavourManager>(*db);

  // `where` goes into the statement as SQL text; the default 1 is true for every row. Starting
  // from -1 keeps a query that delivered no row apart from an empty table, which counts 0.
  qint64 count(const QString& where = "1") {
    qint64 n = -1;
    db->query("SELECT COUNT(*) FROM favourites WHERE " + where + ";", {},
              [&](sqlite3_stmt* s) { n = sqlite3_column_int64(s, 0); });
    return n;
  }
  // An empty file at `relative` below root (folders made), its path returned.
  QString file(const QString& relative) {
    const QString full = root + "/" + relative;
    QDir().mkpath(QFileInfo(full).absolutePath());
    // Closed by its destructor on return, which leaves a file of zero bytes: enough for the
    // manager, which asks for a file at the path and not for a picture.
    QFile f(full);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << full.toStdString();
    return full;
  }
  QStringList paths() {
    QStringList list;
    db->query("SELECT file_path FROM favourites ORDER BY id;", {}, [&](sqlite3_stmt* s) { list << favourManagerTextColumn(s, 0); });
    return list;
  }
};

}  // namespace

TEST(FavourManager, CreatesTheTableWithItsIndexesOnce) {
  // The capture comes before the store because the table is made, and logged, in the manager's
  // constructor.
  TestSupport::LogCapture log;
  Store store;
  EXPECT_TRUE(log.contains("✅ 收藏表创建成功"));

  QString sql;
  store.db->query("SELECT sql FROM sqlite_master WHERE type='table' AND name='favourites';", {},
                  [&](sqlite3_stmt* s) { sql = favourManagerTextColumn(s, 0); });
  // SQLite hands the statement back as text, so line breaks and indentation count: a change of
  // layout alone fails here.
  EXPECT_EQ(sql,
            "CREATE TABLE favourites (\n    id INTEGER PRIMARY KEY AUTOINCREMENT,\n    file_path TEXT NOT NULL UNIQUE,\n"
            "    file_name TEXT NOT NULL,\n    is_favour INTEGER NOT NULL DEFAULT 0,\n    favour_type TEXT,\n"
            "    created_at REAL NOT NULL,\n    updated_at REAL NOT NULL\n)");
  QMap<QString, QString> indexes;
  // The UNIQUE on file_path brings an automatic index whose sql is NULL; the condition leaves it
  // out, so the four named indexes remain.
  store.db->query("SELECT name, sql FROM sqlite_master WHERE type='index' AND sql IS NOT NULL;", {},
                  [&](sqlite3_stmt* s) { indexes.insert(favourManagerTextColumn(s, 0), favourManagerTextColumn(s, 1)); });
  EXPECT_EQ(indexes, (QMap<QString, QString>{
                         {"idx_file_path", "CREATE INDEX idx_file_path ON favourites (file_path)"},
                         {"idx_is_favour", "CREATE INDEX idx_is_favour ON favourites (is_favour)"},
                         {"idx_favour_type", "CREATE INDEX idx_favour_type ON favourites (favour_type)"},
                         {"idx_created_at", "CREATE INDEX idx_created_at ON favourites (created_at)"}}));

  // A second start on the same file finds the table and leaves it alone.
  log.clear();
  FavourManager again(*store.db);
  EXPECT_TRUE(log.contains("[FLOW-FAVOUR] ✅ 收藏表已存在"));
  EXPECT_FALSE(log.contains("✅ 收藏表创建成功"));
  TestSupport::spin(20);
  EXPECT_TRUE(again.records->isEmpty());
}

TEST(FavourManager, SaveUpdateAndRemoveKeepIdentity) {
  Store store;
  auto& fm = *store.favourites;
  const QString a = store.file("shoot/day1/a.jpg"), b = store.file("shoot/day1/b.jpg");
  TestSupport::LogCapture log;

  ASSERT_TRUE(fm.saveFavour(a, "a.jpg", true, FavourType::heart));
  EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('\n').toStdString();
  const auto first = fm.fetchRecord(a);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->favourType, FavourType(FavourType::heart));
  EXPECT_EQ(first->createdAt, first->updatedAt);
  EXPECT_LE(qAbs(first->createdAt.msecsTo(QDateTime::currentDateTimeUtc())), 5000);

  // Published on the main queue, not at once.
  EXPECT_TRUE(fm.records->isEmpty());
  ASSERT_TRUE(TestSupport::waitUntil([&] { return fm.records->size() == 1; }));

  // The two saves must fall on different milliseconds, or the strict comparison of updatedAt below
  // could meet two equal times.
  QThread::msleep(20);
  ASSERT_TRUE(fm.saveFavour(a, "a.jpg", true, FavourType::sss));
  EXPECT_TRUE(log.contains("✅ [DB] 更新成功: a.jpg - isFavour=true, type=SSS"));
  const auto second = fm.fetchRecord(a);
  ASSERT_TRUE(second.has_value());
  // Same id and same creation time show that the row was updated in place, not deleted and
  // inserted anew.
  EXPECT_EQ(second->id, first->id);
  EXPECT_EQ(second->createdAt, first->createdAt);
  EXPECT_GT(second->updatedAt, first->updatedAt);

  // Taking the flag off keeps the row.
  ASSERT_TRUE(fm.saveFavour(a, "a.jpg", false, std::nullopt));
  EXPECT_TRUE(log.contains("✅ [DB] 更新成功: a.jpg - isFavour=false, type=nil"));
  ASSERT_TRUE(fm.saveFavour(b, "b.jpg", true, std::nullopt));
  TestSupport::spin(20);
  ASSERT_EQ(fm.records->size(), 2);
  EXPECT_EQ(fm.favouriteRecords().size(), 1);
  EXPECT_EQ(fm.favouriteRecords()[0].fileName, "b.jpg");
  const auto off = fm.fetchRecord(a);
  ASSERT_TRUE(off.has_value());
  EXPECT_FALSE(off->isFavour);
  EXPECT_FALSE(off->favourType.has_value());
  EXPECT_EQ(off->id, first->id);

  // Newest created first.
  EXPECT_EQ(fm.records->at(0).fileName, "b.jpg");

  EXPECT_TRUE(fm.deleteRecord(a));
  EXPECT_FALSE(fm.fetchRecord(a).has_value());
  EXPECT_TRUE(fm.deleteRecord(store.root + "/shoot/day1/none.jpg"));  // no row: still true
  TestSupport::spin(20);
  EXPECT_EQ(fm.records->size(), 1);
  EXPECT_FALSE(fm.fetchRecord("").has_value());
}

// A favourite is kept only for a file at its path, whoever asks: a path built
// from a name that does not decode, a file whose folder was renamed, one never
// there or a folder are refused with the file named, and nothing is stored.
TEST(FavourManager, AFavouriteNeedsAFileAtItsPath) {
  Store store;
  auto& fm = *store.favourites;
  // The bytes ff and fe never occur in UTF-8, so the decoded name holds replacement characters and
  // encodes to other bytes than the file has. The file is made with ::open because QFile could not
  // reach this name through a QString.
  const QByteArray raw = QFile::encodeName(store.root) + "/IMG_\xff\xfe_bad.jpg";
  const int fd = ::open(raw.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ::close(fd);
  const QString undecodable = QFile::decodeName(raw);
  ASSERT_FALSE(QFileInfo::exists(undecodable));  // the decoded text reaches no file
  const QString moved = store.file("day/a.jpg");
  ASSERT_TRUE(QDir(store.root).rename("day", "day renamed"));
  store.file("folder.jpg/inner.jpg");
  // The last case has a picture's name but is a folder, so mere existence at the path must not be
  // enough.
  const QString cases[] = {undecodable, moved, store.root + "/never.jpg", store.root + "/folder.jpg"};
  for (const QString& path : cases) {
    SCOPED_TRACE(path.toStdString());
    const QString name = QFileInfo(path).fileName();
    QString why;
    EXPECT_FALSE(fm.saveFavour(path, name, true, FavourType::a, &why));
    EXPECT_TRUE(why.contains(name) && why.contains("收藏未保存")) << why.toStdString();
    std::optional<std::pair<bool, QString>> answer;
    fm.saveFavourAsync(path, name, true, std::nullopt, [&](bool ok, const QString& reason) { answer = {ok, reason}; });
    // The callback writes to a local of this loop round, so the round must not go on before the
    // answer is in.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return answer.has_value(); }));
    EXPECT_FALSE(answer->first);
    EXPECT_EQ(answer->second, why);
  }
  EXPECT_EQ(store.count(), 0);
  // The file back in its place: marked as ever.
  ASSERT_TRUE(QDir(store.root).rename("day renamed", "day"));
  EXPECT_TRUE(fm.saveFavour(moved, "a.jpg", true, FavourType::a));
  EXPECT_EQ(store.paths(), QStringList{moved});
}

TEST(FavourManager, PathsAreStandardised) {
  Store store;
  auto& fm = *store.favourites;
  // Works on the text: b/.. drops out, as do /./ and the doubled slash, and none of these folders
  // has been made.
  EXPECT_EQ(FavourManager::standardizedPath("/a/b/../c/x.jpg"), "/a/c/x.jpg");
  EXPECT_EQ(FavourManager::standardizedPath("/a/./c//x.jpg"), "/a/c/x.jpg");

  const QString r = store.root;
  store.file("a/c/x.jpg");
  store.file("a/d/y.jpg");
  // The folder b is never made, so the system could not follow this path as written. The save
  // succeeds because the path is standardised before the file is looked for.
  ASSERT_TRUE(fm.saveFavour(r + "/a/b/../c/x.jpg", "x.jpg", true, FavourType::a));
  EXPECT_EQ(store.paths(), QStringList{r + "/a/c/x.jpg"});
  EXPECT_TRUE(fm.fetchRecord(r + "/a/c/x.jpg").has_value());
  EXPECT_TRUE(fm.fetchRecord(r + "/a/b/../c/x.jpg").has_value());

  // A row kept under a written form of its path is renamed, keeping its id.
  ASSERT_TRUE(store.db->execute(
      "INSERT INTO favourites (file_path, file_name, is_favour, favour_type, created_at, updated_at) "
      "VALUES (?, 'y.jpg', 1, 'S', 100, 100);",
      {r + "/a/./d/y.jpg"}));
  qint64 oldId = 0;
  store.db->query("SELECT id FROM favourites WHERE file_name = 'y.jpg';", {},
                  [&](sqlite3_stmt* s) { oldId = sqlite3_column_int64(s, 0); });
  ASSERT_TRUE(fm.saveFavour(r + "/a/./d/y.jpg", "y.jpg", true, FavourType::h));
  const auto y = fm.fetchRecord(r + "/a/d/y.jpg");
  ASSERT_TRUE(y.has_value());
  EXPECT_EQ(y->id, oldId);
  EXPECT_EQ(y->createdAt, QDateTime::fromSecsSinceEpoch(100, Qt::UTC));
  EXPECT_EQ(y->favourType, FavourType(FavourType::h));
  EXPECT_EQ(store.count(), 2);
}

TEST(FavourManager, QuotesAndSqlInNamesAreJustText) {
  Store store;
  // Quotes, a closing bracket and a semicolon in the folder, an OR condition in the file name:
  // pasted into a statement they would end the string early. They have to come back unchanged, and
  // the count at the end shows the table still there with its one row.
  const QString path = store.file("photos/it's \"odd\"'); DROP TABLE favourites;--/x' OR '1'='1.jpg");
  ASSERT_TRUE(store.favourites->saveFavour(path, "x' OR '1'='1.jpg", true, FavourType::nice));
  const auto r = store.favourites->fetchRecord(path);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->filePath, path);
  EXPECT_EQ(r->fileName, "x' OR '1'='1.jpg");
  EXPECT_FALSE(store.favourites->fetchRecord(store.root + "/photos/other.jpg").has_value());
  EXPECT_EQ(store.count(), 1);
}

TEST(FavourManager, StartUpRemovesRowsWithoutPath) {
  QString path, keep;
  {
    // The inner store closes its connection at the end of the block, so the manager below really
    // starts on a file from an earlier run; path and keep are copied out first.
    Store store;
    path = store.path;
    keep = store.file("p/keep.jpg");
    ASSERT_TRUE(store.favourites->saveFavour(keep, "keep.jpg", true, FavourType::s));
    // An empty string passes NOT NULL, so the table takes such a row; saveFavour would refuse it,
    // hence the SQL.
    ASSERT_TRUE(store.db->execute(
        "INSERT INTO favourites (file_path, file_name, is_favour, created_at, updated_at) VALUES ('', 'e.jpg', 1, 1, 1);"));
  }
  TestSupport::LogCapture log;
  LocalDatabaseManager db(path);
  FavourManager fm(db);
  EXPECT_TRUE(log.contains("🧹 清理了 1 条无效收藏记录（file_path 为空）"));
  ASSERT_TRUE(TestSupport::waitUntil([&] { return fm.records->size() == 1; }));
  EXPECT_EQ(fm.records->at(0).filePath, keep);
  // Survives the restart.
  EXPECT_EQ(fm.records->at(0).favourType, FavourType(FavourType::s));
}

TEST(FavourManager, FailedSaveLosesNothing) {
  Store store;
  auto& fm = *store.favourites;
  const QString x = store.file("p/x.jpg"), dotted = store.root + "/p/./x.jpg", added = store.file("p/new.jpg");
  // Two rows for one picture: one under its standardised path, one under
  // another written form. The save removes one and updates the other.
  const QString insert =
      "INSERT INTO favourites (file_path, file_name, is_favour, favour_type, created_at, updated_at) "
      "VALUES (?, 'x.jpg', 1, ?, ?, ?);";
  ASSERT_TRUE(store.db->execute(insert, {x, "heart", 1, 1}));
  ASSERT_TRUE(store.db->execute(insert, {dotted, "S", 2, 2}));
  // RAISE(ABORT) undoes just the statement that hit the trigger and leaves an open transaction as
  // it was. When the update is refused, a row already removed by the same save comes back only if
  // the manager rolls back the whole.
  ASSERT_TRUE(store.db->execute(
      "CREATE TRIGGER refuse BEFORE UPDATE ON favourites BEGIN SELECT RAISE(ABORT, 'refused'); END;"
      "CREATE TRIGGER refuse_insert BEFORE INSERT ON favourites WHEN NEW.file_name = 'new.jpg'"
      " BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  TestSupport::LogCapture log;
  EXPECT_FALSE(fm.saveFavour(dotted, "x.jpg", true, FavourType::a));
  EXPECT_TRUE(log.contains("❌ [DB] 更新失败: x.jpg"));
  EXPECT_EQ(store.paths(), (QStringList{x, dotted}));
  EXPECT_FALSE(fm.saveFavour(added, "new.jpg", true, FavourType::a));
  EXPECT_TRUE(log.contains("❌ [DB] 插入失败: new.jpg"));
  EXPECT_EQ(store.count(), 2);

  // The connection is usable afterwards: no transaction was left open.
  ASSERT_TRUE(store.db->execute("DROP TRIGGER refuse; DROP TRIGGER refuse_insert;"));
  EXPECT_TRUE(fm.saveFavour(dotted, "x.jpg", true, FavourType::a));
  EXPECT_EQ(fm.fetchRecord(x)->favourType, FavourType(FavourType::a));
  const qint64 rows = store.count();
  EXPECT_FALSE(fm.saveFavour("", "nameless.jpg", true, FavourType::a));
  EXPECT_EQ(store.count(), rows);
}

TEST(FavourManager, LockedDatabaseFailsCleanlyAndRecovers) {
  Store store;
  auto& fm = *store.favourites;
  const QString a = store.file("p/a.jpg");
  ASSERT_TRUE(fm.saveFavour(a, "a.jpg", true, FavourType::heart));

  // Another process holds the write lock.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(store.path.toUtf8().constData(), &other), SQLITE_OK);
  // BEGIN EXCLUSIVE takes the write lock at once, without waiting for a first write, so the save
  // below meets SQLITE_BUSY, which SQLite words as "database is locked".
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
  {
    TestSupport::LogCapture log;
    EXPECT_FALSE(fm.saveFavour(a, "a.jpg", true, FavourType::black));
    EXPECT_TRUE(log.contains("❌ SQL 执行失败: database is locked")) << log.lines().join('\n').toStdString();
    EXPECT_TRUE(log.contains("❌ [DB] 更新失败: a.jpg"));
  }
  sqlite3_exec(other, "ROLLBACK;", nullptr, nullptr, nullptr);
  sqlite3_close(other);

  EXPECT_EQ(fm.fetchRecord(a)->favourType, FavourType(FavourType::heart));
  EXPECT_TRUE(fm.saveFavour(a, "a.jpg", true, FavourType::black));
  EXPECT_EQ(fm.fetchRecord(a)->favourType, FavourType(FavourType::black));
}

TEST(FavourManager, UnknownStoredTypeReadsAsNone) {
  Store store;
  ASSERT_TRUE(store.db->execute(
      "INSERT INTO favourites (file_path, file_name, is_favour, favour_type, created_at, updated_at) "
      "VALUES ('/p/q.jpg', 'q.jpg', 1, 'Heart', 1, 1);"));
  const auto r = store.favourites->fetchRecord("/p/q.jpg");
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->isFavour);
  // 'Heart' is not the raw value 'heart': the type is dropped, the flag stays.
  EXPECT_FALSE(r->favourType.has_value());
}

// Screens write through the serial worker while they go on reading: the
// marks land in the order they were made and every answer comes back.
TEST(FavourManager, AsyncMarksKeepTheirOrderWhileTheScreenReads) {
  Store store;
  FavourManager& favourites = *store.favourites;
  const QString path = store.file("p/a.jpg");
  // With 11 types and 40 marks the types come round: mark 39 has 39 % 11 = 6, grass, and that has
  // to be what is stored at the end.
  const QList<FavourType> types = FavourType::allCases();
  QList<int> answered;
  const int marks = 40;
  for (int i = 0; i < marks; ++i)
    favourites.saveFavourAsync(path, "a.jpg", true, types[i % types.size()], [&answered, i](bool written, const QString&) {
      EXPECT_TRUE(written);
      answered << i;
    });
  // The outer optional tells whether the callback has run, the inner one whether it brought a row.
  std::optional<std::optional<FavourRecord>> afterWrites;
  // Queued behind the 40 saves, so it sees the row as the last of them left it.
  favourites.fetchRecordAsync(path, [&](std::optional<FavourRecord> r) { afterWrites = r; });
  // Reads on this thread meanwhile see either nothing yet or a whole row.
  while (favourites.hasQueuedWork()) {
    if (const auto r = favourites.fetchRecord(path)) { EXPECT_TRUE(r->isFavour && r->favourType.has_value()); }
    QThread::usleep(200);
  }
  ASSERT_TRUE(TestSupport::waitUntil([&] { return afterWrites.has_value(); }));
  QList<int> expected;
  for (int i = 0; i < marks; ++i) expected << i;
  EXPECT_EQ(answered, expected);
  ASSERT_TRUE(afterWrites->has_value());
  EXPECT_EQ((*afterWrites)->favourType, types[(marks - 1) % types.size()]);
  EXPECT_EQ(store.count(), 1);

  // Removal, a refused write (no path) and the read after them.
  std::optional<bool> deleted, refused;
  std::optional<std::optional<FavourRecord>> gone;
  favourites.deleteRecordAsync(path, [&](bool ok, const QString&) { deleted = ok; });
  favourites.saveFavourAsync("", "x.jpg", true, std::nullopt, [&](bool ok, const QString&) { refused = ok; });
  favourites.fetchRecordAsync(path, [&](std::optional<FavourRecord> r) { gone = r; });
  // The read is last in the queue, so its answer means the other two were dealt with; an optional
  // left empty by a callback that never came would also fail the comparisons below.
  ASSERT_TRUE(TestSupport::waitUntil([&] { return gone.has_value(); }));
  EXPECT_EQ(deleted, true);
  EXPECT_EQ(refused, false);
  EXPECT_FALSE(gone->has_value());
  EXPECT_EQ(store.count(), 0);
}
