#pragma once
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <functional>
#include <mutex>

class PendingNotices;
struct sqlite3;
struct sqlite3_stmt;

// The application's one SQLite connection: "fav.db" in $XDG_DATA_HOME/QEL/.
// Foreign keys on, write-ahead logging. Statements are prepared per call and
// finalized before the call returns; values are always bound, never spliced.
//
// A file that is not a database (or a damaged one) is set aside as
// "fav.db.damaged-<time>" with its -wal/-shm/-journal companions, a new
// database starts in its place, and `notices` (the shared instance: the
// application's PendingNotices) tells the person where the old one is. When no
// database can be opened on disk there is none: every call fails and
// `unavailableReason` says why; nothing is kept in memory as if it were saved.
//
// Parameter values (QVariant), bound to placeholder i + 1 for position i:
//   QString                      -> text (UTF-8, ends at its first NUL)
//   int / uint / qlonglong / ... -> 64-bit integer
//   double / float               -> double
//   bool                         -> integer 1 or 0
//   QDateTime                    -> double, seconds since 1970 (with fractions)
//   QVariant() / nullptr         -> NULL
// Any other kind refuses the whole call.
//
// Another program may replace, remove or overwrite the file while it is
// open. Before each call outside a transaction the connection checks that
// the file at the path is still the one it opened: one that went is let go
// without touching the names beside it (what the connection wrote stays in
// the file it had open) and the file now at the path, or a new one, is
// opened, with `setOnReopen`'s set-up run; one overwritten with what is no
// database is set aside and told, as at opening, and a new one starts.
//
// Calls may come from any thread (the favourites' worker writes, screens
// read): each call holds the connection's lock, and a unit of several
// statements (a transaction) holds lock() across them.
class LocalDatabaseManager {
 public:
  using RowHandler = std::function<void(sqlite3_stmt*)>;

  static LocalDatabaseManager& shared();
  // Closes the shared instance if it was ever made (it is never destroyed):
  // the shell calls it at quit, once no work can reach the database, so the
  // write-ahead log is folded into "fav.db" and a copy of that file alone
  // holds every favourite.
  static void closeShared();

  // A connection to the database at `databasePath` (tests use their own).
  explicit LocalDatabaseManager(const QString& databasePath, PendingNotices* notices = nullptr);
  ~LocalDatabaseManager();
  LocalDatabaseManager(const LocalDatabaseManager&) = delete;
  LocalDatabaseManager& operator=(const LocalDatabaseManager&) = delete;

  sqlite3* db() const { return m_db; }
  // Keeps every other thread off the connection while it is held; the
  // holder's own calls go through.
  [[nodiscard]] std::unique_lock<std::recursive_mutex> lock() { return std::unique_lock(m_mutex); }
  QString databaseName() const { return m_databaseName; }
  // The database file; for the shared instance this also creates its folder.
  QString databaseURL() const;
  // False when no database could be opened on disk; the reason, for the
  // person, in `unavailableReason`.
  bool isOpen() const { return m_db != nullptr; }
  QString unavailableReason() const { return m_unavailable; }
  // Where a damaged database found at opening was moved; empty when none was.
  QString damagedCopy() const { return m_damagedCopy; }
  // SQLite's word on the last failed call; read it under lock() to have the
  // one of your own calls.
  QString lastError() const;

  // Folds the write-ahead log into the database file and closes the
  // connection; every later call fails as if no database had opened. True
  // when the log was folded in whole (false also when another process still
  // reads it: that one's last close folds it).
  bool close();

  // Runs every statement of `sql` in order, until one fails.
  bool execute(const QString& sql);
  // Runs the first statement of `sql` with `parameters` bound.
  bool execute(const QString& sql, const QVariantList& parameters);
  // Runs the first statement and hands every result row to `map`; the
  // statement handle is valid only during that call.
  void query(const QString& sql, const QVariantList& parameters, const RowHandler& map);

  // Where the shared instance keeps its database.
  static QString defaultDatabasePath();

  // Follows the file at the path now when another program removed, replaced
  // or overwrote it (every call does so first); `setOnReopen`'s set-up runs.
  void checkFile();

  // Run (under the lock) after the database was opened again because
  // another program changed the file: the tables its user needs. {} clears it.
  void setOnReopen(std::function<void()> setUp);

 private:
  void openDatabase(PendingNotices* notices);
  // Before a call: follows the file at the path when another program changed it.
  void followFile();
  // Moves the damaged file at `path` and its companions aside and closes the
  // connection; tells `told` + the new name. False when it could not move.
  bool setDamagedAside(const QString& path, const QString& told);
  // Opens the file and reads it once; SQLite's primary result code of the
  // first failure, SQLITE_OK when the file is a usable database.
  int openAndProbe(const QString& path);
  void closeConnection();
  // Puts the connection in write-ahead-log mode; `m_wal` says whether it is.
  void switchToWal();
  // Prepares and binds; logs and returns nullptr on failure.
  sqlite3_stmt* prepareAndBind(const QString& sql, const QVariantList& parameters);

  mutable std::recursive_mutex m_mutex;
  sqlite3* m_db = nullptr;
  QString m_databaseName = QStringLiteral("fav.db");
  QString m_path;
  QString m_unavailable;
  QString m_damagedCopy;
  QString m_lastError;
  PendingNotices* m_notices = nullptr;
  // The file the connection opened, to tell when the path names another.
  quint64 m_fileDevice = 0;
  quint64 m_fileInode = 0;
  std::function<void()> m_onReopen;
  bool m_following = false;
  bool m_wal = false;
};
