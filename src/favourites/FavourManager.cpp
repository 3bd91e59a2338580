/*
 * Keeps favourite marks in a SQLite table, with a second table of file identities beside it, so
 * that a mark can follow its file when the file is renamed or moved. The asynchronous calls, the
 * moves reported by FileMoves and the check of the database file share one queue, which keeps them
 * in the order asked for; answers go back on the main thread. After a change the rows are read
 * again in full and handed to `records` on the main thread, so that list trails the table
 * slightly. Work made of several statements holds the database lock from its first statement to
 * its last.
 */
#include "favourites/FavourManager.h"

#include <sqlite3.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QPointer>
#include <QThreadPool>
#include <atomic>
#include <mutex>
#include <utility>

#include "core/FeatureLogManager.h"
#include "favourites/FavouriteCopy.h"
#include "favourites/LocalDatabaseManager.h"
#include "platform/Background.h"
#include "platform/Blocking.h"
#include "platform/Dispatch.h"
#include "platform/FileMoves.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/WorkerPools.h"
#include "platform/WorkerPriority.h"

namespace {
const QString kRecordColumns =
    QStringLiteral("SELECT id, file_path, file_name, is_favour, favour_type, created_at, updated_at FROM ");

QVariant typeParameter(const std::optional<FavourType>& type) {
  return type ? QVariant(type->rawValue()) : QVariant();
}

// An empty digest becomes null rather than empty text: findMovedFiles takes a NULL file_digest to
// mean that only device, inode and birth time were recorded.
QVariant hexOrNull(const QByteArray& digest) {
  return digest.isEmpty() ? QVariant() : QVariant(QString::fromLatin1(digest.toHex()));
}

}  // namespace

namespace {
// The shared store once it is made; until then its moves are followed on a lane.
std::atomic<FavourManager*> g_sharedFavourites{nullptr};
}  // namespace

FavourManager& FavourManager::shared() {
  static auto* instance = [] {
    auto* manager = new FavourManager(LocalDatabaseManager::shared());
    manager->watchDatabaseFile();
    // Lives as long as the process: marks asked for are still written at quit.
    WorkerPools::adopt(manager->m_queue->get(), WorkerPools::Queued::finish);
    // Set only after the constructor has registered the store's own move observer. For a moment
    // both observers may follow the same move, but there is none in which neither does.
    g_sharedFavourites = manager;
    return manager;
  }();
  return *instance;
}

void FavourManager::followMovesBeforeOpened() {
  static std::once_flag once;
  std::call_once(once, [] {
    static QThreadPool* lane = WorkerPools::newSerialPool("favourite-moves", WorkerPools::Queued::finish);
    FileMoves::addObserver([](const std::vector<FileMoves::Move>& moves) {
      if (g_sharedFavourites.load()) return;  // it follows them itself
      std::vector<FileMoves::Move> followed;
      for (const FileMoves::Move& move : moves)
        if (!move.intoTrash) followed.push_back(move);
      // The names are spelled out here because there is no store yet to ask for them. A move into
      // the trash was dropped above, so the mark keeps its old path.
      if (followed.empty()) return;
      // Moving rows again that already moved finds none: made meanwhile, the store loses nothing.
      Background::post(lane, [followed] {
        const QString table = QStringLiteral("favourites");
        moveRows(LocalDatabaseManager::shared(), table, table + QStringLiteral("_files"), followed);
      });
    });
  });
}

FavourManager::FavourManager(LocalDatabaseManager& database, QObject* parent)
    : Observable(parent), m_db(&database), m_queue(std::make_unique<Background::OwnedPool>(1)) {
  createTableIfNeeded();
  // A database another program put in place, or a new one, gets the table
  // too, and every mark shown is read again from it.
  m_db->setOnReopen([this] {
    // A new database has no table to read until this has run, so it comes before the reload. The
    // notification is sent last, once the fresh rows have been read.
    createTableIfNeeded();
    loadAllRecords();
    Dispatch::mainAsync([] { NotificationCenter::defaultCenter().post(databaseReplacedNotification()); });
  });
  // Our renames and moves, in the order of the marks asked for meanwhile.
  m_moves = FileMoves::addObserver([this](const std::vector<FileMoves::Move>& moves) {
    std::vector<FileMoves::Move> followed;
    for (const FileMoves::Move& move : moves)
      if (!move.intoTrash) followed.push_back(move);
    // Queued rather than applied at once: a mark asked for just before the move is then written
    // first, and its row is there to be carried to the new path.
    if (!followed.empty()) enqueue([this, followed] { applyMoves(followed); });
  });
}

const QString& FavourManager::databaseReplacedNotification() {
  static const QString name = QStringLiteral("FavouritesDatabaseReplaced");
  return name;
}

void FavourManager::watchDatabaseFile() {
  // Another program's removal is followed when it happens, not at the next
  // favourite: the marks on screen must not outlive the file they came from.
  auto* watcher = new QFileSystemWatcher(this);
  // The folder is watched, not the file: a watch on a file ends when that file is removed or
  // replaced, which is the very event wanted here.
  const QString folder = QFileInfo(m_db->databaseURL()).absolutePath();
  if (!watcher->addPath(folder)) return;
  connect(watcher, &QFileSystemWatcher::directoryChanged, this, [this] {
    // One check covers a burst of changes: while one is queued, further signals return here.
    // SQLite's own journal files in the same folder raise such signals too.
    if (m_checkQueued.exchange(true)) return;
    enqueue([this] {
      // Cleared before the check, not after it: a change that arrives while checkFile runs then
      // queues another check instead of being lost.
      m_checkQueued = false;
      m_db->checkFile();
    });
  });
}

// Every write asked for still lands: the pool drops only what is left after this.
FavourManager::~FavourManager() {
  // The order matters. Without the observer no further move can be queued, then the waiting jobs
  // finish, and only then is the reopen callback taken away, since those jobs may still need it.
  // Both callbacks hold `this` and must not outlive it.
  FileMoves::removeObserver(m_moves);
  m_queue->waitForDone();
  m_db->setOnReopen({});
}

void FavourManager::enqueue(std::function<void()> job) {
  // Counts jobs that are waiting or running: it goes up on the caller's thread and comes down only
  // after the job has returned, so it reaches zero when nothing is left to do.
  ++m_queued;
  Background::post(m_queue->get(), [this, job = std::move(job)] {
    WorkerPriority::lowerCurrentThread();
    job();
    --m_queued;
  });
}

void FavourManager::saveFavourAsync(const QString& filePath, const QString& fileName, bool isFavour,
                                    std::optional<FavourType> favourType, WriteDone done) {
  // `done` runs on the main thread after saveFavour has returned, so the call to the favourite
  // copy is over by then as well. It may be empty, which is why it is tested before the call.
  enqueue([this, filePath, fileName, isFavour, favourType, done = std::move(done)] {
    QString why;
    const bool written = saveFavour(filePath, fileName, isFavour, favourType, &why);
    Dispatch::mainAsync([done, written, why] {
      if (done) done(written, why);
    });
  });
}

void FavourManager::deleteRecordAsync(const QString& filePath, WriteDone done) {
  enqueue([this, filePath, done = std::move(done)] {
    QString why;
    const bool deleted = deleteRecord(filePath, &why);
    Dispatch::mainAsync([done, deleted, why] {
      if (done) done(deleted, why);
    });
  });
}

// Reports the connection's latest error, so callers take it before they roll back or run any other
// statement that could replace it.
QString FavourManager::writeFailure() const {
  if (!m_db->isOpen()) return m_db->unavailableReason();
  return QStringLiteral("无法写入收藏数据库：") + m_db->lastError();
}

void FavourManager::fetchRecordAsync(const QString& filePath, std::function<void(std::optional<FavourRecord>)> done) {
  // Going through the queue makes the answer reflect the saves and deletions asked for earlier,
  // even those not yet written when this was called.
  enqueue([this, filePath, done = std::move(done)] {
    std::optional<FavourRecord> record = fetchRecord(filePath);
    Dispatch::mainAsync([done, record = std::move(record)] {
      if (done) done(record);
    });
  });
}

// Works on the text of the path alone: "/a/b/../c.jpg" becomes "/a/c.jpg". Links are not resolved
// and the file need not exist, which moveRows relies on because a moved file is already gone from
// its old path. An empty path stays empty.
QString FavourManager::standardizedPath(const QString& path) {
  if (path.isEmpty()) return path;
  return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// Makes the favourites table and its indexes when missing, then brings the identity table up to
// date in either case. Only a failure to create the favourites table returns false and leaves
// m_tableReady unset, so that tableReady tries again at the next write; a missing index or
// identity table is logged and marks can still be saved.
bool FavourManager::createTableIfNeeded() {
  bool exists = false;
  m_db->query(QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' AND name=?;"), {m_tableName},
              [&](sqlite3_stmt* stmt) {
                if (sqlite3_column_text(stmt, 0)) exists = true;
              });
  if (exists) {
    FeatureLogManager::shared().log(QStringLiteral("FLOW-FAVOUR"), QStringLiteral("✅ 收藏表已存在"), true);
  } else {
    // The UNIQUE on file_path is relied on elsewhere: writeRow removes clashing rows because of
    // it, and the UPDATE OR REPLACE in moveRows replaces a row already at the target path by means
    // of it.
    const QString create = QStringLiteral("CREATE TABLE IF NOT EXISTS ") + m_tableName +
                           QStringLiteral(
                               " (\n    id INTEGER PRIMARY KEY AUTOINCREMENT,\n    file_path TEXT NOT NULL UNIQUE,\n"
                               "    file_name TEXT NOT NULL,\n    is_favour INTEGER NOT NULL DEFAULT 0,\n"
                               "    favour_type TEXT,\n    created_at REAL NOT NULL,\n    updated_at REAL NOT NULL\n);");
    if (!m_db->execute(create)) {
      Log::line(QStringLiteral("❌ 收藏表创建失败"));
      m_tableReady = false;
      return false;
    }
    const QStringList indexes = {
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_file_path ON ") + m_tableName + QStringLiteral(" (file_path);"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_is_favour ON ") + m_tableName + QStringLiteral(" (is_favour);"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_favour_type ON ") + m_tableName +
            QStringLiteral(" (favour_type);"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_created_at ON ") + m_tableName + QStringLiteral(" (created_at);"),
    };
    for (const QString& statement : indexes) {
      if (!m_db->execute(statement)) Log::line(QStringLiteral("⚠️ 索引创建失败: ") + statement);
    }
    Log::line(QStringLiteral("✅ 收藏表创建成功"));
  }
  createIdentityTable();
  m_tableReady = true;
  cleanupInvalidRecords();
  return true;
}

bool FavourManager::tableReady() {
  // A start on a full disk (or a database that could not be written then)
  // made no table: the first write once it can be written makes it.
  return m_tableReady.load() || createTableIfNeeded();
}

void FavourManager::createIdentityTable() {
  // Beside the favourites' own table, which stays as other readers know it.
  // Size, time, digest and the whole content's digest are what proves a file
  // on a card (FileMoves); rows written before they were recorded hold none,
  // and prove nothing there.
  if (!m_db->execute(QStringLiteral("CREATE TABLE IF NOT EXISTS ") + identityTable() +
                     QStringLiteral(" (file_path TEXT PRIMARY KEY, file_device INTEGER NOT NULL, "
                                    "file_inode INTEGER NOT NULL, file_born INTEGER NOT NULL, "
                                    "file_size INTEGER, file_modified INTEGER, file_digest TEXT, "
                                    "file_content TEXT);"))) {
    Log::line(QStringLiteral("⚠️ 收藏文件标识表创建失败"));
    return;
  }
  QStringList columns;
  m_db->query(QStringLiteral("PRAGMA table_info(") + identityTable() + QStringLiteral(");"), {},
              [&](sqlite3_stmt* stmt) {
                if (const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)))
                  columns << QString::fromUtf8(name);
              });
  for (const auto& [column, type] : {std::pair{"file_size", "INTEGER"}, std::pair{"file_modified", "INTEGER"},
                                     std::pair{"file_digest", "TEXT"}, std::pair{"file_content", "TEXT"}})
    if (!columns.contains(QLatin1String(column)) &&
        !m_db->execute(QStringLiteral("ALTER TABLE ") + identityTable() + QStringLiteral(" ADD COLUMN ") +
                       QLatin1String(column) + QLatin1Char(' ') + QLatin1String(type) + QLatin1Char(';')))
      Log::line(QStringLiteral("⚠️ 收藏文件标识表创建失败"));
}

void FavourManager::cleanupInvalidRecords() {
  qint64 count = 0;
  m_db->query(QStringLiteral("SELECT COUNT(*) FROM ") + m_tableName +
                  QStringLiteral(" WHERE file_path IS NULL OR file_path = '';"),
              {}, [&](sqlite3_stmt* stmt) { count = sqlite3_column_int64(stmt, 0); });
  // In the usual case there is nothing to remove, and returning here spares both a write and a
  // reload of every row.
  if (count < 1) return;
  if (!m_db->execute(QStringLiteral("DELETE FROM ") + m_tableName +
                         QStringLiteral(" WHERE file_path IS NULL OR file_path = '';"),
                     {}))
    return;
  Log::line(QStringLiteral("🧹 清理了 %1 条无效收藏记录（file_path 为空）").arg(count));
  loadAllRecords();
}

bool FavourManager::saveFavour(const QString& filePath, const QString& fileName, bool isFavour,
                               std::optional<FavourType> favourType, QString* why) {
  // Filled by writeRow with the type the row had before this save, so that the copy can tell a
  // change of type from a first mark. Once the row is committed it can no longer be read from the
  // table.
  std::optional<FavourType> previousType;
  QString failure;
  if (!writeRow(filePath, fileName, isFavour, favourType, &previousType, &failure)) {
    if (why) *why = failure;
    return false;
  }
  // The copy reads and decodes the picture: the connection is free meanwhile.
  if (isFavour) FavouriteCopy::favouriteCopy(standardizedPath(filePath), previousType, favourType);
  return true;
}

// Looks for the file's row, updates it or inserts a new one, and stores the file's identity in the
// same transaction. A mark taken off does not delete the row: it stays with is_favour 0. Both
// `previousTypeOut` and `why` are written without a test, so neither may be null;
// `previousTypeOut` is set only when a row was updated.
bool FavourManager::writeRow(const QString& filePath, const QString& fileName, bool isFavour,
                             std::optional<FavourType> favourType, std::optional<FavourType>* previousTypeOut,
                             QString* why) {
  Blocking::assertAllowed("FavourManager::writeRow");
  // A row without a path is invalid (start-up removes such rows); an empty
  // path would otherwise stand for the working folder.
  if (filePath.isEmpty()) {
    Log::line(QStringLiteral("❌ [DB] 插入失败: ") + fileName);
    *why = QStringLiteral("没有文件路径，收藏未保存");
    return false;
  }
  const QDateTime now = QDateTime::currentDateTimeUtc();
  const QString path = standardizedPath(filePath);
  const QString insertSql = QStringLiteral("INSERT INTO ") + m_tableName +
                            QStringLiteral(
                                " (file_path, file_name, is_favour, favour_type, created_at, updated_at)\n"
                                "VALUES (?, ?, ?, ?, ?, ?);");
  const QVariantList insertParams = {path, fileName, isFavour, typeParameter(favourType), now, now};
  const QString deleteById = QStringLiteral("DELETE FROM ") + m_tableName + QStringLiteral(" WHERE id = ?;");

  // The look-ups, the removal of clashing rows and the write are one unit: a
  // failure anywhere leaves the table as it was, so no favourite is lost.
  // The file's identity goes with the row: another program's rename is found
  // by it. Read before the connection is held: it reads the file (on a card
  // the whole of it, which alone proves it there later).
  const std::optional<FileMoves::Identity> identity =
      isFavour ? FileMoves::identityOf(path, FileMoves::Content::whole) : std::nullopt;
  const auto hold = m_db->lock();
  // tableReady comes first so that tables it creates are not part of the transaction and survive a
  // rollback. BEGIN IMMEDIATE takes SQLite's write lock at once, so no other connection can write
  // between the look-ups below and the change that depends on them.
  if (!tableReady() || !m_db->execute(QStringLiteral("BEGIN IMMEDIATE;"))) {
    Log::line(QStringLiteral("❌ [DB] 更新失败: ") + fileName);
    *why = writeFailure();
    return false;
  }
  auto rollback = [&] {
    // Autocommit is 0 only while a transaction is open. SQLite ends the transaction itself after
    // some errors, such as a full disk, and a ROLLBACK would then fail and replace the error worth
    // reporting.
    if (m_db->db() && sqlite3_get_autocommit(m_db->db()) == 0) m_db->execute(QStringLiteral("ROLLBACK;"));
  };
  // The identity goes in just before COMMIT, so it is kept or undone together with the mark. There
  // is none when a mark is taken off or the file could not be identified, and an earlier identity
  // row then stays as it was. A negative size is stored as NULL, and findMovedFiles then leaves
  // size, time and digests out.
  auto commit = [&] {
    if (identity)
      m_db->execute(QStringLiteral("INSERT OR REPLACE INTO ") + identityTable() +
                        QStringLiteral(" (file_path, file_device, file_inode, file_born, file_size, file_modified, "
                                       "file_digest, file_content) VALUES (?, ?, ?, ?, ?, ?, ?, ?);"),
                    {path, qlonglong(identity->device), qlonglong(identity->inode), qlonglong(identity->born),
                     identity->size < 0 ? QVariant() : QVariant(qlonglong(identity->size)),
                     qlonglong(identity->modifiedNs), hexOrNull(identity->digest), hexOrNull(identity->content)});
    return m_db->execute(QStringLiteral("COMMIT;"));
  };

  // A favourite stands for a file at the stored path, whoever asks: one that
  // is not there (renamed or moved with its folder, deleted, or a path built
  // from a name that does not decode) would be a mark on nothing.
  if (isFavour && !QFileInfo(path).isFile()) {
    // Reached only when a mark is being set. Taking one off goes on even if the file is gone, so a
    // mark on a missing file can still be cleared.
    rollback();
    Log::line(QStringLiteral("❌ [DB] 文件不存在，收藏未保存: ") + path);
    *why = QStringLiteral("找不到文件“%1”：它可能已被重命名、移动或删除，收藏未保存。").arg(fileName);
    return false;
  }

  // Read before the row is changed, because the UPDATE below overwrites favour_type.
  std::optional<FavourType> previousType;
  if (const auto previous = fetchRecord(path)) previousType = previous->favourType;

  bool found = false;
  qint64 foundId = 0;
  QString foundPath;
  // The row may be stored under the cleaned path or under the path as it was passed in, so both
  // are looked for. When two rows match, the one visited last is kept in foundId.
  m_db->query(QStringLiteral("SELECT id, file_path FROM ") + m_tableName +
                  QStringLiteral(" WHERE file_path = ? OR file_path = ?;"),
              {path, filePath}, [&](sqlite3_stmt* stmt) {
                found = true;
                foundId = sqlite3_column_int64(stmt, 0);
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
                foundPath = text ? QString::fromUtf8(text) : QString();
              });

  if (!found) {
    if (!m_db->execute(insertSql, insertParams) || !commit()) {
      *why = writeFailure();
      rollback();
      Log::line(QStringLiteral("❌ [DB] 插入失败: ") + fileName);
      return false;
    }
    loadAllRecords();
    return true;
  }

  // Another row already holding the cleaned path would make the UPDATE break the UNIQUE rule. Say
  // row 3 holds "/a/x/../p.jpg" and row 7 "/a/p.jpg", and row 3 was visited last: row 7 is deleted
  // here, then row 3 takes "/a/p.jpg".
  QList<qint64> clashing;
  const QString clashSql =
      foundPath.isEmpty()
          ? QStringLiteral("SELECT id FROM ") + m_tableName +
                QStringLiteral(" WHERE (file_path = ? OR file_path = '') AND id != ?;")
          : QStringLiteral("SELECT id FROM ") + m_tableName + QStringLiteral(" WHERE file_path = ? AND id != ?;");
  m_db->query(clashSql, {path, foundId}, [&](sqlite3_stmt* stmt) { clashing.append(sqlite3_column_int64(stmt, 0)); });
  for (qint64 id : clashing) m_db->execute(deleteById, {id});

  bool written;
  if (!foundPath.isEmpty()) {
    // created_at is left alone, so the favourite keeps its place in `records`, which is sorted by
    // that time.
    written = m_db->execute(QStringLiteral("UPDATE ") + m_tableName +
                                QStringLiteral(
                                    "\nSET file_path = ?, file_name = ?, is_favour = ?, favour_type = ?, updated_at = ?"
                                    "\nWHERE id = ?;"),
                            {path, fileName, isFavour, typeParameter(favourType), now, foundId});
  } else {
    written = m_db->execute(deleteById, {foundId}) && m_db->execute(insertSql, insertParams);
  }
  if (!written || !commit()) {
    *why = writeFailure();
    rollback();
    Log::line(QStringLiteral("❌ [DB] 更新失败: ") + fileName);
    return false;
  }

  loadAllRecords();
  if (const auto stored = fetchRecord(path)) {
    Log::line(QStringLiteral("✅ [DB] 更新成功: ") + fileName + QStringLiteral(" - isFavour=") +
              Log::boolText(stored->isFavour) + QStringLiteral(", type=") +
              (stored->favourType ? stored->favourType->rawValue() : QStringLiteral("nil")));
  } else {
    // For the log only: the write is already committed and the call still returns true. The rows
    // with the same file name are listed to show which paths they are stored under.
    Log::line(QStringLiteral("⚠️ [DB] 更新后查询失败: ") + fileName);
    Log::line(QStringLiteral("   查询路径: ") + path);
    QStringList rows;
    m_db->query(QStringLiteral("SELECT id, file_path, is_favour, favour_type FROM ") + m_tableName +
                    QStringLiteral(" WHERE file_name = ?;"),
                {fileName}, [&](sqlite3_stmt* stmt) {
                  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
                  const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3));
                  rows << QStringLiteral("     id=%1, file_path='%2', is_favour=%3, favour_type=%4")
                              .arg(sqlite3_column_int64(stmt, 0))
                              .arg(p ? QString::fromUtf8(p) : QString(), Log::boolText(sqlite3_column_int(stmt, 2) != 0),
                                   t ? QString::fromUtf8(t) : QStringLiteral("nil"));
                });
    Log::line(QStringLiteral("   找到 %1 条同名记录:").arg(rows.size()));
    for (const QString& row : rows) Log::line(row);
  }
  *previousTypeOut = previousType;
  return true;
}

// A path without a row counts as success, since a DELETE that matches nothing is not an error.
// `why` may be null here, unlike in writeRow.
bool FavourManager::deleteRecord(const QString& filePath, QString* why) {
  const auto hold = m_db->lock();
  if (!tableReady() || !m_db->execute(QStringLiteral("DELETE FROM ") + m_tableName + QStringLiteral(" WHERE file_path = ?;"),
                     {filePath})) {
    if (why) *why = writeFailure();
    return false;
  }
  loadAllRecords();
  return true;
}

std::optional<FavourRecord> FavourManager::firstRecord(const QString& path) {
  std::optional<FavourRecord> result;
  m_db->query(kRecordColumns + m_tableName + QStringLiteral(" WHERE file_path = ? AND file_path != '';"), {path},
              [&](sqlite3_stmt* stmt) {
                if (!result) result = FavourRecord::fromRow(stmt);
              });
  return result;
}

std::optional<FavourRecord> FavourManager::fetchRecord(const QString& filePath) {
  if (filePath.isEmpty()) return std::nullopt;
  // The path is tried as given first, then cleaned, so "/a/./b.jpg" also finds the row stored as
  // "/a/b.jpg". The second query is skipped when cleaning changes nothing.
  if (auto record = firstRecord(filePath)) return record;
  const QString standardized = standardizedPath(filePath);
  if (standardized != filePath) return firstRecord(standardized);
  return std::nullopt;
}

// Reads the rows on the calling thread, newest first, and replaces the list on the main thread in
// one step, so readers there see either the old list or the new one, never a mixture.
void FavourManager::loadAllRecords() {
  QList<FavourRecord> list;
  m_db->query(kRecordColumns + m_tableName + QStringLiteral(" ORDER BY created_at DESC;"), {},
              [&](sqlite3_stmt* stmt) { list.append(FavourRecord::fromRow(stmt)); });
  Background::onMain(this, [this, list = std::move(list)]() mutable { records = std::move(list); });
}

int FavourManager::applyMoves(const std::vector<FileMoves::Move>& moves) {
  const int moved = moveRows(*m_db, m_tableName, identityTable(), moves);
  if (moved > 0) loadAllRecords();
  return moved;
}

// Static and given its database and table names, so that moves can be followed before a store
// exists. All moves share one transaction and are applied in order: with a to b and then b to c, a
// row at a ends at c. Returns how many favourites moved, or 0 when nothing could be committed.
int FavourManager::moveRows(LocalDatabaseManager& db, const QString& table, const QString& identities,
                            const std::vector<FileMoves::Move>& moves) {
  const auto hold = db.lock();
  bool exists = false;
  db.query(QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' AND name=?;"), {table},
           [&](sqlite3_stmt*) { exists = true; });
  if (!exists) return 0;  // no favourite yet
  const auto failure = [&db] {
    return db.isOpen() ? QStringLiteral("无法写入收藏数据库：") + db.lastError() : db.unavailableReason();
  };
  if (!db.execute(QStringLiteral("BEGIN IMMEDIATE;"))) {
    Log::line(QStringLiteral("❌ [DB] 收藏未能随文件移动: ") + failure());
    return 0;
  }
  int moved = 0;
  bool ok = true;
  for (const FileMoves::Move& move : moves) {
    const QString from = standardizedPath(move.source);
    const QString to = standardizedPath(move.target);
    if (from.isEmpty() || to.isEmpty() || from == to) continue;
    // The file itself, or what lies inside the folder: paths under "from/"
    // sort between "from/" and "from0" ('0' follows '/').
    const QVariantList range{from, from + QLatin1Char('/'), from + QLatin1Char('0')};
    // With "/a/b" moved, "/a/b/1.jpg" falls inside the range, while "/a/bc.jpg" and "/a/b-2/1.jpg"
    // fall outside it. Unlike a LIKE pattern, plain comparison needs no escaping for names that
    // hold "%" or "_".
    const QString inRange = QStringLiteral(" WHERE file_path = ? OR (file_path > ? AND file_path < ?);");
    for (const QString& rowsOf : {table, identities}) {
      // The paths are collected before any is changed: updating file_path while a SELECT is still
      // walking it could make SQLite visit a moved row again.
      QStringList paths;
      db.query(QStringLiteral("SELECT file_path FROM ") + rowsOf + inRange, range, [&](sqlite3_stmt* stmt) {
        if (const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)))
          paths << QString::fromUtf8(text);
      });
      for (const QString& path : std::as_const(paths)) {
        const QString now = FileMoves::followed(path, from, to);
        if (now.isEmpty()) continue;
        // A row left at the new path by a file gone from it makes room.
        const bool favourite = rowsOf == table;
        // file_name changes only when the row's own file was moved or renamed. A file inside a
        // moved folder keeps its name, and the identity table has no such column.
        const bool written =
            favourite && path == from
                ? db.execute(QStringLiteral("UPDATE OR REPLACE ") + rowsOf +
                                    QStringLiteral(" SET file_path = ?, file_name = ? WHERE file_path = ?;"),
                                {now, QFileInfo(now).fileName(), path})
                : db.execute(QStringLiteral("UPDATE OR REPLACE ") + rowsOf +
                                    QStringLiteral(" SET file_path = ? WHERE file_path = ?;"),
                                {now, path});
        // One failed row does not stop the loop, but it makes the whole set roll back below.
        // Identity rows are not counted, so a favourite with an identity counts once.
        ok = ok && written;
        if (written && favourite) ++moved;
      }
    }
  }
  if (!ok || !db.execute(QStringLiteral("COMMIT;"))) {
    // Logged before the ROLLBACK, which could otherwise replace the error that failure() reads.
    Log::line(QStringLiteral("❌ [DB] 收藏未能随文件移动: ") + failure());
    if (db.db() && sqlite3_get_autocommit(db.db()) == 0) db.execute(QStringLiteral("ROLLBACK;"));
    return 0;
  }
  if (moved > 0) Log::line(QStringLiteral("✅ [DB] %1 条收藏随文件移动").arg(moved));
  return moved;
}

// Looks for files another program moved, by the identity saved with each mark, and returns old
// path to new path. Paths without a saved identity are left out. The identities are all read
// first, so the search on disk runs without this method holding the database lock.
QHash<QString, QString> FavourManager::findMovedFiles(const QStringList& missingPaths) {
  std::vector<std::pair<QString, FileMoves::Identity>> recorded;
  for (const QString& path : missingPaths)
    m_db->query(QStringLiteral("SELECT file_device, file_inode, file_born, file_size, file_modified, file_digest, "
                               "file_content FROM ") +
                    identityTable() + QStringLiteral(" WHERE file_path = ?;"),
                {path}, [&](sqlite3_stmt* stmt) {
                  FileMoves::Identity id;
                  id.device = quint64(sqlite3_column_int64(stmt, 0));
                  id.inode = quint64(sqlite3_column_int64(stmt, 1));
                  id.born = sqlite3_column_int64(stmt, 2);
                  // Without both a size and a digest, the size, time and digest fields keep their
                  // defaults, and the identity rests on device, inode and birth time alone.
                  // file_content may still be NULL here and then gives an empty digest.
                  if (sqlite3_column_type(stmt, 3) != SQLITE_NULL && sqlite3_column_type(stmt, 5) != SQLITE_NULL) {
                    id.size = sqlite3_column_int64(stmt, 3);
                    id.modifiedNs = sqlite3_column_int64(stmt, 4);
                    const auto* digest = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 5));
                    id.digest = QByteArray::fromHex(QByteArray(digest ? digest : ""));
                    const auto* content = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 6));
                    id.content = QByteArray::fromHex(QByteArray(content ? content : ""));
                  }
                  recorded.emplace_back(path, id);
                });
  QHash<QString, QString> found;
  std::vector<FileMoves::Move> moves;
  for (const auto& [path, identity] : recorded) {
    // The caller's list may be out of date: a file that is back at its path needs no search, and
    // its row must stay where it is.
    if (QFileInfo(path).isFile()) continue;
    const auto now = FileMoves::findMoved(path, identity);
    if (!now) continue;
    found.insert(path, *now);
    moves.push_back(FileMoves::Move{path, *now, false});
  }
  if (!moves.empty()) {
    Log::line(QStringLiteral("🔍 [DB] 找到 %1 个被其他程序移动的收藏文件").arg(moves.size()));
    // Moves the rows as for a move of our own, and reloads `records` if any favourite moved. The
    // map returned lists every file found, whatever became of the rows.
    applyMoves(moves);
  }
  return found;
}

// Answers from the list last loaded, not from the table, so a mark still waiting in the queue does
// not show yet. Rows whose mark was taken off are in that list too and are filtered out here.
QList<FavourRecord> FavourManager::favouriteRecords() const {
  QList<FavourRecord> result;
  for (const FavourRecord& r : records.get())
    if (r.isFavour) result.append(r);
  return result;
}
