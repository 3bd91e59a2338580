#pragma once
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <optional>

#include "platform/FileIdentity.h"
#include "platform/Observable.h"
#include "platform/TrashRecord.h"

// The folders that folder-card deletion moved to the Trash, newest first, so
// that the restore key can bring back the latest one. Lives as long as the
// flow that made it; written to the defaults after every change, never read
// back (a new history starts empty).
class FoldCardDeleteHistoryManager : public Observable {
  Q_OBJECT
 public:
  enum class Field { deleteHistory = 1 };

  struct DeletedFolderInfo {
    QUuid id = QUuid::createUuid();
    QUrl folderURL;
    QString originalPath;
    QDateTime deletedAt;
    int subfolderCount = 0;
    int imageCount = 0;
    std::optional<QUrl> coverLeft;
    std::optional<QUrl> coverRight;
    QStringList tagNames;
    // Where the move put the folder; the restore takes back exactly this item.
    // Kept in memory only: the stored form has no such key.
    QString trashPath;
    // What the folder was when it went (in memory only too): an undo finds its
    // own item by it, never by a name alone.
    Trash::Moved moved;
    std::optional<FileMoves::Identity> identity;

    QJsonObject toJson() const;
  };

  static inline const QString kDefaultsKey = QStringLiteral("QEL_FoldCardDeleteHistory");

  explicit FoldCardDeleteHistoryManager(QObject* parent = nullptr) : Observable(parent) {}

  Published<QList<DeletedFolderInfo>> deleteHistory{this, int(Field::deleteHistory)};
  int maxHistoryCount = 10;

  // At index 0, the oldest dropped beyond maxHistoryCount, then saved.
  void insert(const DeletedFolderInfo& info);
  // Removes and returns the newest record (saved); none on an empty history.
  std::optional<DeletedFolderInfo> popLastDeleted();
  void saveHistory();

  // A restore takes the newest record no other restore has taken, so quick
  // presses bring back one record each. The record stays in the history
  // until the restore ends: `finishRestore` removes it when the folder came
  // back, and otherwise gives it back for a later press.
  std::optional<DeletedFolderInfo> takeNewestForRestore();
  void finishRestore(const QUuid& id, bool restored);

 private:
  QSet<QUuid> m_restoring;
};
