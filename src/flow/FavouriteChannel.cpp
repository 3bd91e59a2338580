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

using FoundCard = FavouriteChannelLoader::FoundCard;

// The file as it stands now: none when it is gone.
std::optional<FoundCard> stampOf(const QString& path) {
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

// The channel of `records`, taking the cards in `known` whose files are as
// they were and reading the other files.
std::pair<FavouriteChannelContent, QHash<QString, FoundCard>> channelOf(const QList<FavourRecord>& records,
                                                                       const QHash<QString, FoundCard>& known) {
  FavouriteChannelContent content;
  QList<std::optional<FoundCard>> cards;  // in record order; empty until read
  QStringList unread;
  QList<qsizetype> unreadCards;
  for (const FavourRecord& record : records) {
    const QString standard = FavourManager::standardizedPath(record.filePath);
    std::optional<FoundCard> card;
    if (!record.filePath.isEmpty()) card = unchanged(known, record.filePath);
    if (!card && !standard.isEmpty() && standard != record.filePath) card = unchanged(known, standard);
    if (card) {
      cards << card;
      continue;
    }
    QString path;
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
  // Stamped before the header read: a change while reading shows next time.
  QList<FoundCard> stamps;
  for (const QString& path : std::as_const(unread)) stamps << stampOf(path).value_or(FoundCard{});
  const QList<ImageItem> read = FlowFolderLoader::makeImageItems(unread);
  for (qsizetype i = 0; i < unreadCards.size(); ++i) {
    stamps[i].item = read[i];
    cards[unreadCards[i]] = stamps[i];
  }
  QHash<QString, FoundCard> found;
  content.items.reserve(cards.size());
  for (const std::optional<FoundCard>& card : std::as_const(cards)) {
    content.items << card->item;
    found.insert(card->item.url.toLocalFile(), *card);
  }
  return {std::move(content), std::move(found)};
}

}  // namespace

FavouriteChannelContent loadFavouriteChannel(FavourManager& manager) {
  return channelOf(favouriteRows(manager), {}).first;
}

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
        QHash<QString, FoundCard> known;
        {
          const QMutexLocker hold(&state->foundLock);
          known = state->found;
        }
        auto channel = channelOf(records, known);
        const QMutexLocker hold(&state->foundLock);
        state->found = std::move(channel.second);
        return std::move(channel.first);
      },
      [weak, generation, done = std::move(done)](std::optional<FavouriteChannelContent> content) {
        const auto state = weak.lock();
        if (!content || !state || state->newest != generation) return;
        done(std::move(*content));
      });
}
