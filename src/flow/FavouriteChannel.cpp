#include "flow/FavouriteChannel.h"

#include <QFileInfo>
#include <algorithm>
#include <optional>

#include "favourites/FavourManager.h"
#include "favourites/LocalDatabaseManager.h"
#include "flow/FlowFolderLoader.h"
#include "platform/Background.h"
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

// The channel of `records`, taking the cards in `known` as they are and
// reading only the files not among them.
FavouriteChannelContent channelOf(const QList<FavourRecord>& records, const QHash<QString, ImageItem>& known) {
  FavouriteChannelContent content;
  QList<std::optional<ImageItem>> cards;  // in record order; empty until read
  QStringList unread;
  QList<qsizetype> unreadCards;
  for (const FavourRecord& record : records) {
    const QString standard = FavourManager::standardizedPath(record.filePath);
    QString path;
    if (!record.filePath.isEmpty() && known.contains(record.filePath)) {
      cards << known.value(record.filePath);
      continue;
    }
    if (!standard.isEmpty() && known.contains(standard)) {
      cards << known.value(standard);
      continue;
    }
    if (!record.filePath.isEmpty() && QFileInfo::exists(record.filePath))
      path = record.filePath;
    else if (standard != record.filePath && QFileInfo::exists(standard))
      path = standard;
    if (path.isEmpty()) {
      ++content.missingFileCount;
      continue;
    }
    unreadCards << cards.size();
    unread << path;
    cards << std::nullopt;
  }
  const QList<ImageItem> read = FlowFolderLoader::makeImageItems(unread);
  for (qsizetype i = 0; i < unreadCards.size(); ++i) cards[unreadCards[i]] = read[i];
  content.items.reserve(cards.size());
  for (const std::optional<ImageItem>& item : std::as_const(cards)) content.items << *item;
  return content;
}

}  // namespace

FavouriteChannelContent loadFavouriteChannel(FavourManager& manager) { return channelOf(favouriteRows(manager), {}); }

FavouriteChannelLoader::FavouriteChannelLoader(FavourManager& manager) : m_state(std::make_shared<State>()) {
  m_state->store = &manager;
}

FavouriteChannelLoader::~FavouriteChannelLoader() {
  m_state->newest = 0;  // no request is the newest any more
  const QMutexLocker hold(&m_state->storeLock);
  m_state->store = nullptr;
}

void FavouriteChannelLoader::request(const QObject* context, std::function<void(FavouriteChannelContent)> done) {
  const quint64 generation = ++m_state->newest;
  std::weak_ptr<State> weak = m_state;
  if (WorkerPools::isShuttingDown()) return;
  Background::run(
      FlowFolderLoader::loadWorker(), context,
      [state = m_state, generation]() -> std::optional<FavouriteChannelContent> {
        WorkerPriority::lowerCurrentThread();
        if (state->newest != generation) return std::nullopt;  // a newer request came before this one started
        QList<FavourRecord> records;
        {
          const QMutexLocker hold(&state->storeLock);
          if (!state->store) return std::nullopt;
          records = favouriteRows(*state->store);
        }
        if (state->newest != generation) return std::nullopt;  // no files read for an answer nobody takes
        QHash<QString, ImageItem> known;
        {
          const QMutexLocker hold(&state->foundLock);
          known = state->found;
        }
        FavouriteChannelContent content = channelOf(records, known);
        QHash<QString, ImageItem> found;
        for (const ImageItem& item : std::as_const(content.items)) found.insert(item.url.toLocalFile(), item);
        const QMutexLocker hold(&state->foundLock);
        state->found = std::move(found);
        return content;
      },
      [weak, generation, done = std::move(done)](std::optional<FavouriteChannelContent> content) {
        const auto state = weak.lock();
        if (!content || !state || state->newest != generation) return;
        done(std::move(*content));
      });
}
