#include "favourites/LocalDatabaseManager.h"

#include <sqlite3.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <atomic>
#include <sys/stat.h>
#include <cstring>
#include <limits>

#include "core/FeatureLogManager.h"
#include "platform/Blocking.h"
#include "platform/FileAccess.h"
#include "platform/Log.h"
#include "platform/PendingNotices.h"

namespace {

// How long a statement waits for another process's lock before failing.
constexpr int kBusyTimeoutMs = 1000;

// Why the database at `path` may not be written, naming what refuses and
// whose it is: the file, or its folder (where a new file and the log go).
// Empty when neither refuses writing.
QString writeRefusalOf(const QString& path, int err) {
  if (FileAccess::exists(path) && FileAccess::writeCheck(path).block != FileAccess::WriteBlock::none)
    return QStringLiteral("收藏数据库“%1”不能写入（%2）").arg(path, FileAccess::writeRefusal(path, err));
  const QString folder = QFileInfo(path).absolutePath();
  if (FileAccess::writeCheck(folder).block != FileAccess::WriteBlock::none)
    return QStringLiteral("收藏数据库所在的文件夹“%1”不能写入（%2）").arg(folder, FileAccess::writeRefusal(folder, err));
  return {};
}

// The person reads why in words ("磁盘已满"), not SQLite's English; what the
// file system said decides where SQLite knows it. A refusal names the file
// or folder of `path` that refused and whose it is.
QString errorMessage(sqlite3* db, const QString& path) {
  const int code = sqlite3_errcode(db);
  if (code == SQLITE_FULL) return FileAccess::userReason(ENOSPC);
  const int err = sqlite3_system_errno(db);
  // A file that cannot be made or written (the open's last try, read-only,
  // may say "not there" for it): the file or folder that refused says why.
  if (code == SQLITE_READONLY || code == SQLITE_CANTOPEN || (code == SQLITE_IOERR && (err == EACCES || err == EPERM)))
    if (const QString refusal = writeRefusalOf(path, err ? err : EACCES); !refusal.isEmpty()) return refusal;
  if (err && (code == SQLITE_IOERR || code == SQLITE_CANTOPEN || code == SQLITE_READONLY))
    return FileAccess::userReason(err);
  return QString::fromUtf8(sqlite3_errmsg(db));
}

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

bool isDamage(int primary) { return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT; }

bool existsOrLinks(const QString& path) { return QFileInfo::exists(path) || QFileInfo(path).isSymLink(); }

// Moves the database and its companions to the first free
// "<path>.damaged-<time>" name (companions keep their endings, so SQLite
// finds them beside the kept file). Empty when the database stayed.
QString setAside(const QString& path) {
  const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  const QString base = path + QStringLiteral(".damaged-") + stamp;
  QString aside = base;
  for (int n = 2; existsOrLinks(aside); ++n) aside = base + QLatin1Char('-') + QString::number(n);
  if (!QFile::rename(path, aside)) return {};
  for (const QLatin1String companion : {QLatin1String("-wal"), QLatin1String("-shm"), QLatin1String("-journal")}) {
    if (!existsOrLinks(path + companion)) continue;
    if (!QFile::rename(path + companion, aside + companion))
      Log::line(QStringLiteral("⚠️ 无法移开数据库的附属文件: ") + path + companion);
  }
  return aside;
}

// What every SQLite database begins with; a file at the path that begins
// otherwise was written over by someone else. Read through the connection's
// own descriptor: opening and closing another one here would drop every
// POSIX lock the process holds on the file, SQLite's shared lock among them,
// and the next program to close the database would take itself for the last
// one and delete the write-ahead log under us.
bool beginsLikeADatabase(sqlite3* db) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file || !file->pMethods)
    return true;
  char head[16] = {};
  // A short read (an empty file, one cut short) fills with zeros: not written over.
  const int read = file->pMethods->xRead(file, head, sizeof head, 0);
  if (read == SQLITE_IOERR_SHORT_READ) return true;
  return read != SQLITE_OK || std::memcmp(head, "SQLite format 3", sizeof head) == 0;
}

bool isUpdateOrDelete(const QString& sql) {
  const QString head = sql.trimmed().toUpper();
  return head.startsWith(QLatin1String("UPDATE")) || head.startsWith(QLatin1String("DELETE"));
}

}  // namespace

namespace {
// Set once the shared instance exists, so quitting never opens it just to close it.
std::atomic<LocalDatabaseManager*> g_shared{nullptr};
}  // namespace

LocalDatabaseManager& LocalDatabaseManager::shared() {
  static auto* instance = [] {
    auto* made = new LocalDatabaseManager(defaultDatabasePath(), &PendingNotices::shared());
    g_shared = made;
    return made;
  }();
  return *instance;
}

void LocalDatabaseManager::closeShared() {
  if (LocalDatabaseManager* instance = g_shared.load()) instance->close();
}

QString LocalDatabaseManager::defaultDatabasePath() {
  // $XDG_DATA_HOME (default ~/.local/share) / QEL / fav.db
  QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.local/share");
  return base + QStringLiteral("/QEL/fav.db");
}

LocalDatabaseManager::LocalDatabaseManager(const QString& databasePath, PendingNotices* notices)
    : m_path(databasePath) {
  m_databaseName = QFileInfo(databasePath).fileName();
  openDatabase(notices);
}

LocalDatabaseManager::~LocalDatabaseManager() {
  if (m_db) close();
}

bool LocalDatabaseManager::close() {
  Blocking::assertAllowed("LocalDatabaseManager::close");
  const auto hold = lock();
  if (!m_db) return false;
  // Without this the log only grows beside the file: a copy of "fav.db"
  // alone (a backup) would lack everything written since the last fold.
  const int folded = sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  if (folded != SQLITE_OK)
    Log::line(QStringLiteral("⚠️ 数据库日志未能并入数据库文件: ") + errorMessage(m_db, m_path) + QStringLiteral(" - ") + m_path);
  closeConnection();
  m_unavailable = QStringLiteral("收藏数据库已关闭");
  Log::line(QStringLiteral("✅ 数据库已关闭"));
  return folded == SQLITE_OK;
}

void LocalDatabaseManager::closeConnection() {
  // A failed open still hands out a handle to close. Every statement is
  // finalized by the call that made it, so nothing keeps the handle open.
  if (m_db && sqlite3_close_v2(m_db) != SQLITE_OK)
    Log::line(QStringLiteral("⚠️ 数据库未能关闭: ") + errorMessage(m_db, m_path));
  m_db = nullptr;
}

QString LocalDatabaseManager::lastError() const {
  std::lock_guard hold(m_mutex);
  return m_lastError;
}

QString LocalDatabaseManager::databaseURL() const {
  Blocking::assertAllowed("LocalDatabaseManager::databaseURL");
  // The folder normally exists after the first launch; a failure shows up
  // when the database is opened.
  QDir().mkpath(QFileInfo(m_path).absolutePath());
  return m_path;
}

int LocalDatabaseManager::openAndProbe(const QString& path) {
  const QByteArray utf8Path = path.toUtf8();
  const int opened = sqlite3_open(utf8Path.constData(), &m_db);
  if (opened != SQLITE_OK) {
    m_lastError = errorMessage(m_db, path);
    return opened & 0xff;
  }
  sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
  sqlite3_exec(m_db, "PRAGMA foreign_keys = ON;", nullptr, nullptr, nullptr);
  switchToWal();
  // sqlite opens lazily: only a first read tells whether the file is a
  // database at all.
  const int probe = sqlite3_exec(m_db, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr) & 0xff;
  if (probe != SQLITE_OK) m_lastError = errorMessage(m_db, path);
  return probe;
}

void LocalDatabaseManager::switchToWal() {
  // A new file on a full disk cannot take the log's mode yet: tried again
  // before later calls, once there may be room.
  m_wal = false;
  sqlite3_exec(m_db, "PRAGMA journal_mode = WAL;", [](void* wal, int columns, char** values, char**) {
    if (columns > 0 && values[0] && std::strcmp(values[0], "wal") == 0) *static_cast<bool*>(wal) = true;
    return 0;
  }, &m_wal, nullptr);
}

void LocalDatabaseManager::setOnReopen(std::function<void()> setUp) {
  const auto hold = lock();
  m_onReopen = std::move(setUp);
}

bool LocalDatabaseManager::setDamagedAside(const QString& path, const QString& told) {
  // Moved while the connection is still open: closing it deletes the
  // companions found beside the file.
  const QString aside = setAside(path);
  closeConnection();
  if (aside.isEmpty()) {
    m_unavailable = QStringLiteral("收藏数据库 %1 已损坏，且无法移开").arg(path);
    return false;
  }
  m_damagedCopy = aside;
  Log::line(QStringLiteral("⚠️ 收藏数据库已损坏，已另存为: ") + aside);
  if (m_notices) m_notices->post({QStringLiteral("favouritesDamaged"), QStringLiteral("收藏数据库已损坏"), told + aside});
  return true;
}

void LocalDatabaseManager::followFile() {
  if (!m_db || m_following || !sqlite3_get_autocommit(m_db)) return;
  if (!m_wal) switchToWal();
  struct stat st {};
  const bool same = ::stat(QFile::encodeName(m_path).constData(), &st) == 0 && quint64(st.st_dev) == m_fileDevice &&
                    quint64(st.st_ino) == m_fileInode;
  if (same && beginsLikeADatabase(m_db)) return;
  if (same) {
    // Written over in place: its bytes are someone's, never checkpointed over.
    Log::line(QStringLiteral("⚠️ 收藏数据库已被其他程序改写: ") + m_path);
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    if (!setDamagedAside(m_path, QStringLiteral("收藏数据库被其他程序改写，无法读取，已新建一个空的收藏数据库。被改写的文件已另存为：\n"))) {
      Log::line(QStringLiteral("❌ 收藏数据库无法使用，收藏无法保存: ") + m_path);
      m_lastError = m_unavailable;
      return;
    }
  } else {
    // Replaced or removed: what we wrote is folded into the file we had open,
    // and closing touches no name beside the path (they may be the new
    // file's now).
    Log::line(QStringLiteral("⚠️ 收藏数据库已被其他程序移走或替换，重新打开: ") + m_path);
    sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    int persist = 1;
    sqlite3_file_control(m_db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    closeConnection();
    // The favourites shown came from the file that went: the person hears why they change.
    if (m_notices)
      m_notices->post({QStringLiteral("favouritesReplaced"), QStringLiteral("收藏数据库已被替换"),
                       existsOrLinks(m_path)
                           ? QStringLiteral("收藏数据库已被其他程序替换，现在显示的是新数据库中的收藏：\n") + m_path
                           : QStringLiteral("收藏数据库已被其他程序删除或移走，已新建一个空的收藏数据库，之前的收藏不在其中：\n") + m_path});
  }
  openDatabase(m_notices);
  if (!m_db || !m_onReopen) return;
  m_following = true;
  m_onReopen();
  m_following = false;
}

void LocalDatabaseManager::checkFile() {
  const auto hold = lock();
  followFile();
}

void LocalDatabaseManager::openDatabase(PendingNotices* notices) {
  Blocking::assertAllowed("LocalDatabaseManager: the database opened");
  m_notices = notices;
  const QString path = databaseURL();
  auto logFailure = [&] {
    Log::line(QStringLiteral("❌ 无法打开数据库: ") + m_lastError);
    Log::line(QStringLiteral("   数据库路径: ") + path);
  };

  int result = openAndProbe(path);
  if (isDamage(result)) {
    // Favourites made from now on must land on disk: the damaged file is
    // kept for the person, not overwritten, and a new one starts.
    logFailure();
    if (setDamagedAside(path, QStringLiteral("无法读取收藏数据库，已新建一个空的收藏数据库，之前的收藏不在其中。原文件已另存为：\n")))
      result = openAndProbe(path);
  }
  if (m_unavailable.isEmpty() && result != SQLITE_OK && result != SQLITE_BUSY && result != SQLITE_LOCKED) {
    logFailure();
    m_unavailable = QStringLiteral("无法打开收藏数据库 %1：%2").arg(path, m_lastError);
  }
  if (!m_unavailable.isEmpty()) {
    closeConnection();
    m_lastError = m_unavailable;
    Log::line(QStringLiteral("❌ 收藏数据库无法使用，收藏无法保存: ") + path);
    // Told at once, not first when a favourite is refused.
    if (notices)
      notices->post({QStringLiteral("favouritesUnavailable"), QStringLiteral("收藏数据库无法使用"),
                     m_unavailable + QStringLiteral("\n本次运行的收藏不会保存。")});
    return;
  }
  if (result == SQLITE_BUSY || result == SQLITE_LOCKED)
    Log::line(QStringLiteral("⚠️ 数据库被其他进程锁定: ") + m_lastError + QStringLiteral(" - ") + path);
  if (sqlite3_db_readonly(m_db, "main") == 1) {
    Log::line(QStringLiteral("⚠️ 数据库只读，收藏无法保存: ") + path);
    // Told at once, as a folder that refuses the file is.
    QString refusal = writeRefusalOf(path, EACCES);
    if (refusal.isEmpty()) refusal = QStringLiteral("收藏数据库“%1”只能读取").arg(path);
    if (notices)
      notices->post({QStringLiteral("favouritesReadOnly"), QStringLiteral("收藏数据库只能读取"),
                     refusal + QStringLiteral("\n已有的收藏可以查看，本次运行的新收藏不会保存。")});
  }

  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) == 0) {
    m_fileDevice = quint64(st.st_dev);
    m_fileInode = quint64(st.st_ino);
  }
  FeatureLogManager::shared().log(QStringLiteral("DATABASE"), QStringLiteral("✅ 数据库已打开: ") + path, true);
}

bool LocalDatabaseManager::execute(const QString& sql) {
  Blocking::assertAllowed("LocalDatabaseManager::execute");
  const auto hold = lock();
  followFile();
  if (!m_db) {
    Log::line(QStringLiteral("❌ 数据库未打开"));
    m_lastError = m_unavailable;
    return false;
  }
  char* errorText = nullptr;
  const QByteArray utf8 = sql.toUtf8();
  if (sqlite3_exec(m_db, utf8.constData(), nullptr, nullptr, &errorText) == SQLITE_OK) return true;
  m_lastError = errorMessage(m_db, m_path);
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
    m_lastError = m_unavailable;
    return nullptr;
  }
  sqlite3_stmt* stmt = nullptr;
  const QByteArray utf8 = sql.toUtf8();
  if (sqlite3_prepare_v2(m_db, utf8.constData(), -1, &stmt, nullptr) != SQLITE_OK || !stmt) {
    m_lastError = errorMessage(m_db, m_path);
    Log::line(QStringLiteral("❌ SQL 准备失败: ") + errorMessage(m_db, m_path));
    Log::line(QStringLiteral("   SQL: ") + sql);
    if (stmt) sqlite3_finalize(stmt);
    return nullptr;
  }
  for (int i = 0; i < parameters.size(); ++i) {
    if (bindValue(stmt, i + 1, parameters[i]) == BindResult::unsupported) {
      const char* name = parameters[i].typeName();
      Log::line(QStringLiteral("⚠️ 未支持的参数类型: ") + QString::fromLatin1(name ? name : "unknown"));
      m_lastError = QStringLiteral("unsupported parameter type");
      sqlite3_finalize(stmt);
      return nullptr;
    }
  }
  return stmt;
}

bool LocalDatabaseManager::execute(const QString& sql, const QVariantList& parameters) {
  Blocking::assertAllowed("LocalDatabaseManager::execute");
  const auto hold = lock();
  followFile();
  sqlite3_stmt* stmt = prepareAndBind(sql, parameters);
  if (!stmt) return false;
  const int step = sqlite3_step(stmt);
  const int changes = sqlite3_changes(m_db);
  const int extended = sqlite3_extended_errcode(m_db);
  sqlite3_finalize(stmt);
  if (step != SQLITE_DONE) {
    m_lastError = errorMessage(m_db, m_path);
    Log::line(QStringLiteral("❌ SQL 执行失败: %1 (错误代码: %2, 扩展错误代码: %3)")
                  .arg(errorMessage(m_db, m_path))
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
  Blocking::assertAllowed("LocalDatabaseManager::query");
  const auto hold = lock();
  // Without a database there is nothing to find; the opening said why, and
  // every card of a folder reads.
  followFile();
  if (!m_db) {
    m_lastError = m_unavailable;
    return;
  }
  sqlite3_stmt* stmt = prepareAndBind(sql, parameters);
  if (!stmt) return;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    if (map) map(stmt);
  }
  sqlite3_finalize(stmt);
}
