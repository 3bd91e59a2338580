#pragma once
#include <QList>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "favourites/FavourType.h"
#include "platform/Observable.h"

namespace Background {
class OwnedPool;
}

class LocalDatabaseManager;

// The store of favourite marks on image files: the table "favourites", one
// row per standardised file path. The plain operations block on the caller's
// thread (any thread: the connection is locked); screens use the ...Async
// ones, which run on the store's one serial worker, so marks are written in
// the order they were made, and answer on the main queue. `records` is
// republished on the main queue after every load. Saving a favourite with the
// flag set files a copy into the chosen repertoire slot (after the write, on
// the same thread).
class FavourManager : public Observable {
  Q_OBJECT
 public:
  enum Field { RecordsField };

  static FavourManager& shared();

  // A store over `database` (tests use their own connection).
  explicit FavourManager(LocalDatabaseManager& database, QObject* parent = nullptr);
  // Waits for the writes already asked for.
  ~FavourManager() override;

  LocalDatabaseManager& dbManager() const { return *m_db; }
  QString tableName() const { return m_tableName; }

  // The table as last loaded, newest created_at first; empty at creation.
  Published<QList<FavourRecord>> records{this, RecordsField};

  // True when the table is there (made now if it was missing).
  bool createTableIfNeeded();
  void cleanupInvalidRecords();
  // Inserts or updates the row of `filePath` (stored under its standardised
  // form); true when the row was written, else `why` says for the person why
  // not (no database on disk, a refused write, or a favourite for a path
  // where no file is).
  bool saveFavour(const QString& filePath, const QString& fileName, bool isFavour,
                  std::optional<FavourType> favourType, QString* why = nullptr);
  bool deleteRecord(const QString& filePath, QString* why = nullptr);
  std::optional<FavourRecord> fetchRecord(const QString& filePath);
  void loadAllRecords();

  // The same on the serial worker; `done` runs on the main queue with the
  // outcome and, when nothing was written, the reason to show (the caller
  // guards what it captures).
  using WriteDone = std::function<void(bool written, const QString& why)>;
  void saveFavourAsync(const QString& filePath, const QString& fileName, bool isFavour,
                       std::optional<FavourType> favourType, WriteDone done);
  void deleteRecordAsync(const QString& filePath, WriteDone done);
  // Read after every write asked for before it.
  void fetchRecordAsync(const QString& filePath, std::function<void(std::optional<FavourRecord>)> done);
  // True while the worker has writes or reads to do (tests, quitting).
  bool hasQueuedWork() const { return m_queued.load() > 0; }
  // The current `records` with the flag set, in their order; reads no database.
  QList<FavourRecord> favouriteRecords() const;

  // Posted on the main queue when another program removed or replaced the
  // database and the marks were read again from the one now in its place.
  static const QString& databaseReplacedNotification();
  // Follows the database file as soon as another program changes its folder.
  void watchDatabaseFile();

  // "." and ".." removed, absolute: the form favourites are keyed by.
  static QString standardizedPath(const QString& path);

 private:
  std::optional<FavourRecord> firstRecord(const QString& path);
  bool writeRow(const QString& filePath, const QString& fileName, bool isFavour,
                std::optional<FavourType> favourType, std::optional<FavourType>* previousType, QString* why);
  // The reason a write on the connection failed; call under its lock.
  QString writeFailure() const;
  void enqueue(std::function<void()> job);
  // The table exists, or was made now; call under the connection's lock.
  bool tableReady();

  LocalDatabaseManager* m_db;
  QString m_tableName = QStringLiteral("favourites");
  std::unique_ptr<Background::OwnedPool> m_queue;  // one thread: the writes keep their order
  std::atomic<int> m_queued{0};
  std::atomic<bool> m_tableReady{false};
  std::atomic<bool> m_checkQueued{false};
};
