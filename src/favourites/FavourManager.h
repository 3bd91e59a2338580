#pragma once
#include <QList>
#include <QString>
#include <optional>

#include "favourites/FavourType.h"
#include "platform/Observable.h"

class LocalDatabaseManager;

// The store of favourite marks on image files: the table "favourites", one
// row per standardised file path. Operations run synchronously on the caller's
// thread (the GUI thread); `records` is republished on the main queue after
// every load. Saving a favourite with the flag set files a copy into the
// chosen repertoire slot.
class FavourManager : public Observable {
  Q_OBJECT
 public:
  enum Field { RecordsField };

  static FavourManager& shared();

  // A store over `database` (tests use their own connection).
  explicit FavourManager(LocalDatabaseManager& database, QObject* parent = nullptr);

  LocalDatabaseManager& dbManager() const { return *m_db; }
  QString tableName() const { return m_tableName; }

  // The table as last loaded, newest created_at first; empty at creation.
  Published<QList<FavourRecord>> records{this, RecordsField};

  void createTableIfNeeded();
  void cleanupInvalidRecords();
  // Inserts or updates the row of `filePath` (stored under its standardised
  // form); true when the row was written.
  bool saveFavour(const QString& filePath, const QString& fileName, bool isFavour,
                  std::optional<FavourType> favourType);
  bool deleteRecord(const QString& filePath);
  std::optional<FavourRecord> fetchRecord(const QString& filePath);
  void loadAllRecords();
  // The current `records` with the flag set, in their order; reads no database.
  QList<FavourRecord> favouriteRecords() const;

  // "." and ".." removed, absolute: the form favourites are keyed by.
  static QString standardizedPath(const QString& path);

 private:
  std::optional<FavourRecord> firstRecord(const QString& path);

  LocalDatabaseManager* m_db;
  QString m_tableName = QStringLiteral("favourites");
};
