#include "favourites/FavourManager.h"

#include <sqlite3.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QPointer>

#include "core/FeatureLogManager.h"
#include "favourites/FavouriteCopy.h"
#include "favourites/LocalDatabaseManager.h"
#include "platform/Background.h"
#include "platform/Blocking.h"
#include "platform/Dispatch.h"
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

}  // namespace

FavourManager& FavourManager::shared() {
  static auto* instance = [] {
    auto* manager = new FavourManager(LocalDatabaseManager::shared());
    manager->watchDatabaseFile();
    // Lives as long as the process: marks asked for are still written at quit.
    WorkerPools::adopt(manager->m_queue->get(), WorkerPools::Queued::finish);
    return manager;
  }();
  return *instance;
}

FavourManager::FavourManager(LocalDatabaseManager& database, QObject* parent)
    : Observable(parent), m_db(&database), m_queue(std::make_unique<Background::OwnedPool>(1)) {
  createTableIfNeeded();
  // A database another program put in place, or a new one, gets the table
  // too, and every mark shown is read again from it.
  m_db->setOnReopen([this] {
    createTableIfNeeded();
    loadAllRecords();
    Dispatch::mainAsync([] { NotificationCenter::defaultCenter().post(databaseReplacedNotification()); });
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
  const QString folder = QFileInfo(m_db->databaseURL()).absolutePath();
  if (!watcher->addPath(folder)) return;
  connect(watcher, &QFileSystemWatcher::directoryChanged, this, [this] {
    if (m_checkQueued.exchange(true)) return;
    enqueue([this] {
      m_checkQueued = false;
      m_db->checkFile();
    });
  });
}

// Every write asked for still lands: the pool drops only what is left after this.
FavourManager::~FavourManager() {
  m_queue->waitForDone();
  m_db->setOnReopen({});
}

void FavourManager::enqueue(std::function<void()> job) {
  ++m_queued;
  Background::post(m_queue->get(), [this, job = std::move(job)] {
    WorkerPriority::lowerCurrentThread();
    job();
    --m_queued;
  });
}

void FavourManager::saveFavourAsync(const QString& filePath, const QString& fileName, bool isFavour,
                                    std::optional<FavourType> favourType, WriteDone done) {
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

QString FavourManager::writeFailure() const {
  if (!m_db->isOpen()) return m_db->unavailableReason();
  return QStringLiteral("无法写入收藏数据库：") + m_db->lastError();
}

void FavourManager::fetchRecordAsync(const QString& filePath, std::function<void(std::optional<FavourRecord>)> done) {
  enqueue([this, filePath, done = std::move(done)] {
    std::optional<FavourRecord> record = fetchRecord(filePath);
    Dispatch::mainAsync([done, record = std::move(record)] {
      if (done) done(record);
    });
  });
}

QString FavourManager::standardizedPath(const QString& path) {
  if (path.isEmpty()) return path;
  return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

bool FavourManager::createTableIfNeeded() {
  bool exists = false;
  m_db->query(QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' AND name=?;"), {m_tableName},
              [&](sqlite3_stmt* stmt) {
                if (sqlite3_column_text(stmt, 0)) exists = true;
              });
  if (exists) {
    FeatureLogManager::shared().log(QStringLiteral("FLOW-FAVOUR"), QStringLiteral("✅ 收藏表已存在"), true);
  } else {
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
  m_tableReady = true;
  cleanupInvalidRecords();
  return true;
}

bool FavourManager::tableReady() {
  // A start on a full disk (or a database that could not be written then)
  // made no table: the first write once it can be written makes it.
  return m_tableReady.load() || createTableIfNeeded();
}

void FavourManager::cleanupInvalidRecords() {
  qint64 count = 0;
  m_db->query(QStringLiteral("SELECT COUNT(*) FROM ") + m_tableName +
                  QStringLiteral(" WHERE file_path IS NULL OR file_path = '';"),
              {}, [&](sqlite3_stmt* stmt) { count = sqlite3_column_int64(stmt, 0); });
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
  const auto hold = m_db->lock();
  if (!tableReady() || !m_db->execute(QStringLiteral("BEGIN IMMEDIATE;"))) {
    Log::line(QStringLiteral("❌ [DB] 更新失败: ") + fileName);
    *why = writeFailure();
    return false;
  }
  auto rollback = [&] {
    if (m_db->db() && sqlite3_get_autocommit(m_db->db()) == 0) m_db->execute(QStringLiteral("ROLLBACK;"));
  };
  auto commit = [&] { return m_db->execute(QStringLiteral("COMMIT;")); };

  // A favourite stands for a file at the stored path, whoever asks: one that
  // is not there (renamed or moved with its folder, deleted, or a path built
  // from a name that does not decode) would be a mark on nothing.
  if (isFavour && !QFileInfo(path).isFile()) {
    rollback();
    Log::line(QStringLiteral("❌ [DB] 文件不存在，收藏未保存: ") + path);
    *why = QStringLiteral("找不到文件“%1”：它可能已被重命名、移动或删除，收藏未保存。").arg(fileName);
    return false;
  }

  std::optional<FavourType> previousType;
  if (const auto previous = fetchRecord(path)) previousType = previous->favourType;

  bool found = false;
  qint64 foundId = 0;
  QString foundPath;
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
  if (auto record = firstRecord(filePath)) return record;
  const QString standardized = standardizedPath(filePath);
  if (standardized != filePath) return firstRecord(standardized);
  return std::nullopt;
}

void FavourManager::loadAllRecords() {
  QList<FavourRecord> list;
  m_db->query(kRecordColumns + m_tableName + QStringLiteral(" ORDER BY created_at DESC;"), {},
              [&](sqlite3_stmt* stmt) { list.append(FavourRecord::fromRow(stmt)); });
  Background::onMain(this, [this, list = std::move(list)]() mutable { records = std::move(list); });
}

QList<FavourRecord> FavourManager::favouriteRecords() const {
  QList<FavourRecord> result;
  for (const FavourRecord& r : records.get())
    if (r.isFavour) result.append(r);
  return result;
}
