#pragma once
#include <QHash>
#include <QList>
#include <QMutex>
#include <atomic>
#include <functional>
#include <memory>

#include "flow/FlowRecords.h"

class FavourManager;
class QObject;

// What the favourites channel shows: every row marked as a favourite, newest
// change first, each found under its stored path or else its standardised
// one; rows whose file is gone under both are only counted.
struct FavouriteChannelContent {
  QList<ImageItem> items;
  int missingFileCount = 0;
};

// Reads the table and every favourite's file, on the calling thread.
FavouriteChannelContent loadFavouriteChannel(FavourManager& manager);

// The channel for a screen, made on the flow's folder-load worker: each
// request reads the table again but the headers only of files it has not
// found before (a favourite added since) or whose file changed: a card found
// before is kept only while its file is still there with the same size,
// modification and status-change time (tags live in an attribute, which
// moves the last); a file gone is looked for again and counted missing like
// on a fresh load. Cards no longer favourites are dropped. A newer request
// supersedes an older one not yet answered: only the newest answer is handed
// over.
class FavouriteChannelLoader {
 public:
  // A card as read, with the stamp of its file then.
  struct FoundCard {
    ImageItem item;
    qint64 bytes = -1;
    qint64 modifiedMs = 0;
    qint64 changedMs = 0;
  };

  explicit FavouriteChannelLoader(FavourManager& manager);
  // Answers still on their way are dropped; a request running goes on
  // without the store (it no longer reads it).
  ~FavouriteChannelLoader();
  FavouriteChannelLoader(const FavouriteChannelLoader&) = delete;
  FavouriteChannelLoader& operator=(const FavouriteChannelLoader&) = delete;

  // `done` gets the channel on the GUI thread, unless `context` is gone or a
  // newer request was made meanwhile.
  void request(const QObject* context, std::function<void(FavouriteChannelContent)> done);

 private:
  struct State {
    QMutex storeLock;  // held while the worker reads the store
    FavourManager* store;
    std::atomic<quint64> newest{0};
    QMutex foundLock;
    QHash<QString, FoundCard> found;  // the cards of the last answer, by file
  };
  std::shared_ptr<State> m_state;
};
