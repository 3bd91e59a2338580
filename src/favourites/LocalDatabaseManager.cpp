#include "favourites/LocalDatabaseManager.h"

#include <sqlite3.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <limits>

#include "core/FeatureLogManager.h"
#include "platform/Log.h"

namespace {

// How long a statement waits for another process's lock before failing.
constexpr int kBusyTimeoutMs = 1000;

QString errorMessage(sqlite3* db) { return QString::fromUtf8(sqlite3_errmsg(db)); }

enum class BindResult { bound, unsupported };

BindResult bindValue(sqlite3_stmt* stmt, int index, const QVariant& value) {
  if (!value.isValid() || value.typeId() == QMetaType::Nullptr) {
    sqlite3_bind_null(stmt, index);
    return BindResult::bound;
  }
  switch (value.typeId()) {
    case QMetaType::QString: {
      const QByteArray utf8 = value.toString().toUtf8();
      sqlite3_bind_text(stmt, index, utf8.constData(), -1, SQLITE_TRANSIENT);
      return BindResult::bound;
    }
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
      if ((value.typeId() == QMetaType::ULongLong || value.typeId() == QMetaType::ULong) &&
          value.toULongLong() > quint64(std::numeric_limits<qint64>::max()))
        return BindResult::unsupported;
      sqlite3_bind_int64(stmt, index, sqlite3_int64(value.toLongLong()));
      return BindResult::bound;
    }
    case QMetaType::Double:
    case QMetaType::Float:
      sqlite3_bind_double(stmt, index, value.toDouble());
      return BindResult::bound;
    case QMetaType::Bool:
      sqlite3_bind_int(stmt, index, value.toBool() ? 1 : 0);
      return BindResult::bound;
    case QMetaType::QDateTime:
      sqlite3_bind_double(stmt, index, double(value.toDateTime().toMSecsSinceEpoch()) / 1000.0);
      return BindResult::bound;
    default:
      return BindResult::unsupported;
  }
}

bool isUpdateOrDelete(const QString& sql) {
  const QString head = sql.trimmed().toUpper();
  return head.startsWith(QLatin1String("UPDATE")) || head.startsWith(QLatin1String("DELETE"));
}

}  // namespace

LocalDatabaseManager& LocalDatabaseManager::shared() {
  static auto* instance = new LocalDatabaseManager(defaultDatabasePath());
  return *instance;
}

QString LocalDatabaseManager::defaultDatabasePath() {
  // $XDG_DATA_HOME (default ~/.local/share) / QEL / fav.db
  QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.local/share");
  return base + QStringLiteral("/QEL/fav.db");
}

LocalDatabaseManager::LocalDatabaseManager(const QString& databasePath) : m_path(databasePath) {
  m_databaseName = QFileInfo(databasePath).fileName();
  openDatabase();
}

LocalDatabaseManager::~LocalDatabaseManager() {
  if (!m_db) return;
  sqlite3_close(m_db);
  m_db = nullptr;
  Log::line(QStringLiteral("✅ 数据库已关闭"));
}

QString LocalDatabaseManager::databaseURL() const {
  // The folder normally exists after the first launch; a failure shows up
  // when the database is opened.
  QDir().mkpath(QFileInfo(m_path).absolutePath());
  return m_path;
}

void LocalDatabaseManager::openDatabase() {
  const QString path = databaseURL();

  auto useMemoryInstead = [&]() {
    // The file is left exactly as it is; favourites of this run live in memory.
    if (m_db) sqlite3_close(m_db);
    m_db = nullptr;
    if (sqlite3_open(":memory:", &m_db) != SQLITE_OK) {
      Log::line(QStringLiteral("❌ 无法打开数据库: ") + errorMessage(m_db));
      return;
    }
    m_inMemory = true;
    sqlite3_exec(m_db, "PRAGMA foreign_keys = ON;", nullptr, nullptr, nullptr);
    Log::line(QStringLiteral("⚠️ 收藏数据库无法使用，本次运行的收藏只保存在内存中: ") + path);
  };

  const QByteArray utf8Path = path.toUtf8();
  if (sqlite3_open(utf8Path.constData(), &m_db) != SQLITE_OK) {
    Log::line(QStringLiteral("❌ 无法打开数据库: ") + errorMessage(m_db));
    Log::line(QStringLiteral("   数据库路径: ") + path);
    useMemoryInstead();
    return;
  }
  sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
  sqlite3_exec(m_db, "PRAGMA foreign_keys = ON;", nullptr, nullptr, nullptr);
  sqlite3_exec(m_db, "PRAGMA journal_mode = WAL;", nullptr, nullptr, nullptr);

  // sqlite opens lazily: only a first read tells whether the file is a
  // database at all.
  const int probe = sqlite3_exec(m_db, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr);
  const int primary = probe & 0xff;
  if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT || primary == SQLITE_CANTOPEN ||
      primary == SQLITE_IOERR) {
    Log::line(QStringLiteral("❌ 无法打开数据库: ") + errorMessage(m_db));
    Log::line(QStringLiteral("   数据库路径: ") + path);
    useMemoryInstead();
    return;
  }
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
    Log::line(QStringLiteral("⚠️ 数据库被其他进程锁定: ") + errorMessage(m_db) + QStringLiteral(" - ") + path);
  if (sqlite3_db_readonly(m_db, "main") == 1)
    Log::line(QStringLiteral("⚠️ 数据库只读，收藏无法保存: ") + path);

  FeatureLogManager::shared().log(QStringLiteral("DATABASE"), QStringLiteral("✅ 数据库已打开: ") + path, true);
}

bool LocalDatabaseManager::execute(const QString& sql) {
  const auto hold = lock();
  if (!m_db) {
    Log::line(QStringLiteral("❌ 数据库未打开"));
    return false;
  }
  char* errorText = nullptr;
  const QByteArray utf8 = sql.toUtf8();
  if (sqlite3_exec(m_db, utf8.constData(), nullptr, nullptr, &errorText) == SQLITE_OK) return true;
  if (errorText) {
    Log::line(QStringLiteral("❌ SQL 执行失败: ") + QString::fromUtf8(errorText));
    Log::line(QStringLiteral("   SQL: ") + sql);
    sqlite3_free(errorText);
  }
  return false;
}

sqlite3_stmt* LocalDatabaseManager::prepareAndBind(const QString& sql, const QVariantList& parameters) {
  if (!m_db) {
    Log::line(QStringLiteral("❌ 数据库未打开"));
    return nullptr;
  }
  sqlite3_stmt* stmt = nullptr;
  const QByteArray utf8 = sql.toUtf8();
  if (sqlite3_prepare_v2(m_db, utf8.constData(), -1, &stmt, nullptr) != SQLITE_OK || !stmt) {
    Log::line(QStringLiteral("❌ SQL 准备失败: ") + errorMessage(m_db));
    Log::line(QStringLiteral("   SQL: ") + sql);
    if (stmt) sqlite3_finalize(stmt);
    return nullptr;
  }
  for (int i = 0; i < parameters.size(); ++i) {
    if (bindValue(stmt, i + 1, parameters[i]) == BindResult::unsupported) {
      const char* name = parameters[i].typeName();
      Log::line(QStringLiteral("⚠️ 未支持的参数类型: ") + QString::fromLatin1(name ? name : "unknown"));
      sqlite3_finalize(stmt);
      return nullptr;
    }
  }
  return stmt;
}

bool LocalDatabaseManager::execute(const QString& sql, const QVariantList& parameters) {
  const auto hold = lock();
  sqlite3_stmt* stmt = prepareAndBind(sql, parameters);
  if (!stmt) return false;
  const int step = sqlite3_step(stmt);
  const int changes = sqlite3_changes(m_db);
  const int extended = sqlite3_extended_errcode(m_db);
  sqlite3_finalize(stmt);
  if (step != SQLITE_DONE) {
    Log::line(QStringLiteral("❌ SQL 执行失败: %1 (错误代码: %2, 扩展错误代码: %3)")
                  .arg(errorMessage(m_db))
                  .arg(sqlite3_errcode(m_db))
                  .arg(extended));
    Log::line(QStringLiteral("   SQL: ") + sql);
    return false;
  }
  if (isUpdateOrDelete(sql)) {
    if (changes == 0)
      Log::line(QStringLiteral("⚠️ SQL 执行成功但没有行被影响: ") + sql);
    else
      Log::line(QStringLiteral("✅ SQL 执行成功，影响了 %1 行").arg(changes));
  }
  return true;
}

void LocalDatabaseManager::query(const QString& sql, const QVariantList& parameters, const RowHandler& map) {
  const auto hold = lock();
  sqlite3_stmt* stmt = prepareAndBind(sql, parameters);
  if (!stmt) return;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    if (map) map(stmt);
  }
  sqlite3_finalize(stmt);
}
