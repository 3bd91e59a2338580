#include "flow/FavouriteChannel.h"

#include <QDateTime>
#include <QFileInfo>
#include <algorithm>
#include <optional>
#include <utility>

#include "favourites/FavourManager.h"
#include "favourites/LocalDatabaseManager.h"
#include "flow/FlowFolderLoader.h"
#include "platform/Background.h"
#include "platform/Blocking.h"
#include "platform/WorkerPriority.h"

namespace {

QList<FavourRecord> favouriteRows(FavourManager& manager) {
  const QString sql = QStringLiteral(
                          "SELECT id, file_path, file_name, is_favour, favour_type, created_at, updated_at FROM ") +
                      manager.tableName() + QStringLiteral(" WHERE is_favour = 1 ORDER BY updated_at DESC;");
  QList<FavourRecord> records;
  manager.dbManager().query(sql, {}, [&records](sqlite3_stmt* stmt) { records.append(FavourRecord::fromRow(stmt)); });
  std::stable_sort(records.begin(), records.end(),
                   [](const FavourRecord& a, const FavourRecord& b) { return a.updatedAt > b.updatedAt; });
  return records;
}

// The rows, after those whose file another program moved have followed it.
QList<FavourRecord> favouriteRowsFound(FavourManager& manager) {
  QList<FavourRecord> records = favouriteRows(manager);
  QStringList missing;
  for (const FavourRecord& record : std::as_const(records))
    if (!QFileInfo(record.filePath).isFile() && !QFileInfo(FavourManager::standardizedPath(record.filePath)).isFile())
      missing << record.filePath;
  if (missing.isEmpty() || manager.findMovedFiles(missing).isEmpty()) return records;
  return favouriteRows(manager);
}

using FoundCard = FavouriteChannelLoader::FoundCard;

// The file as it stands now: none when it is gone.
std::optional<FoundCard> stampOf(const QString& path) {
  Blocking::assertAllowed("FavouriteChannel: a picture looked at");
  const QFileInfo info(path);
  if (!info.isFile()) return std::nullopt;
  FoundCard stamp;
  stamp.bytes = info.size();
  stamp.modifiedMs = info.lastModified().toMSecsSinceEpoch();
  stamp.changedMs = info.metadataChangeTime().toMSecsSinceEpoch();
  return stamp;
}

bool sameStamp(const FoundCard& a, const FoundCard& b) {
  return a.bytes == b.bytes && a.modifiedMs == b.modifiedMs && a.changedMs == b.changedMs;
}

// The card found before for `path`, when its file has not changed since.
std::optional<FoundCard> unchanged(const QHash<QString, FoundCard>& known, const QString& path) {
  const auto it = known.constFind(path);
  if (it == known.cend()) return std::nullopt;
  const std::optional<FoundCard> now = stampOf(path);
  if (!now || !sameStamp(*now, it.value())) return std::nullopt;
  return it.value();
}

// The channel of `records` before its unread files are read: the cards in
// `known` whose files are as they were, and the files left to read.
struct FavouriteChannelDraft {
  FavouriteChannelContent content;
  QList<std::optional<FoundCard>> cards;  // in record order; empty until read
  QStringList unread;
  QList<qsizetype> unreadCards;
  QList<FoundCard> stamps;  // of the unread files, taken before their headers are read
};

FavouriteChannelDraft channelDraft(const QList<FavourRecord>& records, const QHash<QString, FoundCard>& known) {
  Blocking::assertAllowed("FavouriteChannel: the favourites looked at");
  FavouriteChannelDraft draft;
  for (const FavourRecord& record : records) {
    const QString standard = FavourManager::standardizedPath(record.filePath);
    std::optional<FoundCard> card;
    if (!record.filePath.isEmpty()) card = unchanged(known, record.filePath);
    if (!card && !standard.isEmpty() && standard != record.filePath) card = unchanged(known, standard);
    if (card) {
      draft.cards << card;
      continue;
    }
    QString path;
    if (!record.filePath.isEmpty() && QFileInfo::exists(record.filePath))
      path = record.filePath;
    else if (standard != record.filePath && QFileInfo::exists(standard))
      path = standard;
    if (path.isEmpty()) {
      ++draft.content.missingFileCount;
      continue;
    }
    draft.unreadCards << draft.cards.size();
    draft.unread << path;
    draft.cards << std::nullopt;
  }
  // Stamped before the header read: a change while reading shows next time.
  for (const QString& path : std::as_const(draft.unread)) draft.stamps << stampOf(path).value_or(FoundCard{});
  return draft;
}

// The channel once the unread files' items (in `unread` order) are in, and
// the cards found, by file.
std::pair<FavouriteChannelContent, QHash<QString, FoundCard>> channelOf(FavouriteChannelDraft draft,
                                                                       const QList<ImageItem>& read) {
  for (qsizetype i = 0; i < draft.unreadCards.size(); ++i) {
    draft.stamps[i].item = read[i];
    draft.cards[draft.unreadCards[i]] = draft.stamps[i];
  }
  QHash<QString, FoundCard> found;
  draft.content.items.reserve(draft.cards.size());
  for (const std::optional<FoundCard>& card : std::as_const(draft.cards)) {
    draft.content.items << card->item;
    found.insert(card->item.url.toLocalFile(), *card);
  }
  return {std::move(draft.content), std::move(found)};
}

}  // namespace

FavouriteChannelContent loadFavouriteChannel(FavourManager& manager) {
  FavouriteChannelDraft draft = channelDraft(favouriteRowsFound(manager), {});
  const QList<ImageItem> read = FlowFolderLoader::readImageItems(draft.unread);
  return channelOf(std::move(draft), read).first;
}

FavouriteChannelLoader::FavouriteChannelLoader(FavourManager& manager) : m_state(std::make_shared<State>()) {
  m_state->store = &manager;
}

FavouriteChannelLoader::~FavouriteChannelLoader() {
  // No request is the newest any more: a read not yet begun never touches the
  // store. One already reading it is not waited for (this runs on the GUI
  // thread, and the read is the disk's); it finishes on a store that outlives
  // it (the process's own; a test's lives until its reads are answered) and
  // its answer is dropped.
  m_state->newest = 0;
  if (m_state->storeLock.tryLock()) {
    m_state->store = nullptr;
    m_state->storeLock.unlock();
  }
}

void FavouriteChannelLoader::request(const QObject* context, std::function<void(FavouriteChannelContent)> done) {
  const quint64 generation = ++m_state->newest;
  std::weak_ptr<State> weak = m_state;
  if (WorkerPools::isShuttingDown()) return;
  const Background::Delivery deliver(context);
  // The headers of a large channel are read side by side; whoever reads the
  // last one keeps the cards and hands the channel over.
  const auto answer = [weak, generation, deliver, done = std::move(done)](FavouriteChannelContent content) {
    deliver([weak, generation, done, content = std::move(content)]() mutable {
      const auto state = weak.lock();
      if (!state || state->newest != generation) return;
      done(std::move(content));
    });
  };
  Background::post(FlowFolderLoader::loadWorker(), [state = m_state, generation, answer] {
    WorkerPriority::lowerCurrentThread();
    if (state->newest != generation) return;  // a newer request came before this one started
    QList<FavourRecord> records;
    {
      const QMutexLocker hold(&state->storeLock);
      if (!state->store) return;
      records = favouriteRowsFound(*state->store);
    }
    if (state->newest != generation) return;  // no files read for an answer nobody takes
    QHash<QString, FoundCard> known;
    {
      const QMutexLocker hold(&state->foundLock);
      known = state->found;
    }
    auto draft = std::make_shared<FavouriteChannelDraft>(channelDraft(records, known));
    const QStringList unread = draft->unread;
    FlowFolderLoader::makeImageItems(unread, {}, [state, draft, answer](std::optional<QList<ImageItem>> read) {
      auto channel = channelOf(std::move(*draft), *read);  // never cancelled
      {
        const QMutexLocker hold(&state->foundLock);
        state->found = std::move(channel.second);
      }
      answer(std::move(channel.first));
    });
  });
}
