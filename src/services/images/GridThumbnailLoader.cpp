#include "services/images/GridThumbnailLoader.h"

#include <algorithm>

#include "core/BenchTrace.h"

QString GridThumbnailLoader::cacheKey(const QString& folderPath, const QString& fileName) {
  // "/" and a name below it (the favourites, which lie anywhere) is the file's own path.
  return folderPath.endsWith(QLatin1Char('/')) ? folderPath + fileName : folderPath + QLatin1Char('/') + fileName;
}

GridThumbnailLoader::GridThumbnailLoader(QObject* parent)
    : QObject(parent), m_results(this, [this](std::vector<Result>& results) { deliver(results); }) {}

GridThumbnailLoader::~GridThumbnailLoader() {
  for (const Pending& p : std::as_const(m_pending)) p.cancel.cancel();
}

void GridThumbnailLoader::setShape(const ThumbnailShape& shape) {
  if (shape == m_shape) return;
  m_shape = shape;
  dropAll();
}

void GridThumbnailLoader::setFolder(const QString& folderPath, const std::optional<QByteArray>& bookmarkData) {
  if (folderPath == m_folderPath && bookmarkData == m_bookmarkData) return;
  m_folderPath = folderPath;
  m_bookmarkData = bookmarkData;
  dropAll();
}

void GridThumbnailLoader::dropAll() {
  ++m_generation;
  for (const Pending& p : std::as_const(m_pending)) p.cancel.cancel();
  m_pending.clear();
  m_leftView.clear();
  m_images.clear();
  m_failed.clear();
  m_tooLarge.clear();
}

GridThumbnailLoader::Phase GridThumbnailLoader::phase(const QString& fileName) const {
  if (m_images.contains(fileName)) return Phase::loaded;
  if (m_failed.contains(fileName)) return Phase::failed;
  return Phase::loading;
}

void GridThumbnailLoader::forget(const QString& fileName) {
  m_images.remove(fileName);
  m_failed.remove(fileName);
  m_tooLarge.remove(fileName);
  m_leftView.remove(fileName);
  if (m_pending.contains(fileName)) m_pending.take(fileName).cancel.cancel();
}

void GridThumbnailLoader::request(const QStringList& wanted, int urgent, const QSet<QString>& retain,
                                  const QString& selected, const QHash<QString, qint64>& ranks) {
  const QSet<QString> wantedSet(wanted.begin(), wanted.end());
  const QSet<QString> visible(wanted.begin(), wanted.begin() + std::clamp(urgent, 0, int(wanted.size())));
  BenchTrace::cellsInView(this, visible);
  for (auto it = m_pending.begin(); it != m_pending.end();) {
    if (!wantedSet.contains(it.key())) {
      it.value().cancel.cancel();
      it = m_pending.erase(it);
      continue;
    }
    // Its cell left the view: a load not yet begun is never decoded; one
    // begun still lands in the cache, found there when the cell is back.
    if (it.value().priority != Priority::background && !visible.contains(it.key()) && it.key() != selected) {
      it.value().cancel.cancel();
      m_leftView.insert(it.key());
      it = m_pending.erase(it);
      continue;
    }
    // The selection moved on from it: asked again below at its cell's
    // priority, so that it no longer runs beside the selected picture.
    if (it.value().priority == Priority::selected && it.key() != selected) {
      it.value().cancel.cancel();
      it = m_pending.erase(it);
      continue;
    }
    ++it;
  }
  for (auto it = m_images.begin(); it != m_images.end();)
    it = retain.contains(it.key()) ? std::next(it) : m_images.erase(it);
  for (auto it = m_failed.begin(); it != m_failed.end();)
    it = retain.contains(*it) ? std::next(it) : m_failed.erase(it);
  for (auto it = m_tooLarge.begin(); it != m_tooLarge.end();)
    it = retain.contains(it.key()) ? std::next(it) : m_tooLarge.erase(it);
  for (auto it = m_leftView.begin(); it != m_leftView.end();)
    it = wantedSet.contains(*it) && !visible.contains(*it) && *it != selected ? std::next(it) : m_leftView.erase(it);

  auto ask = [this, &ranks](const QString& name, Priority priority) {
    if (m_images.contains(name) || m_failed.contains(name) || m_leftView.contains(name)) return;
    const qint64 rank = ranks.value(name, 0);
    if (auto it = m_pending.find(name); it != m_pending.end()) {
      // Asked again more urgently (it became the selection) or ranked anew:
      // the service moves the queued load; the first answer is taken.
      const Pending& p = it.value();
      if (p.priority < priority || (p.priority == priority && p.rank != rank)) start(name, priority, rank, p.cancel);
      return;
    }
    start(name, priority, rank, CancelToken());
  };
  if (!selected.isEmpty() && wantedSet.contains(selected)) ask(selected, Priority::selected);
  for (int i = 0; i < wanted.size(); ++i) ask(wanted[i], i < urgent ? Priority::visible : Priority::background);
  if (BenchTrace::enabled()) {
    int owed = 0;
    for (const QString& name : visible) owed += m_images.contains(name) || m_failed.contains(name) ? 0 : 1;
    BenchTrace::cellsOwed(this, owed);
  }
}

void GridThumbnailLoader::start(const QString& fileName, Priority priority, qint64 rank, const CancelToken& cancel) {
  m_pending.insert(fileName, Pending{cancel, priority, rank});
  ThumbnailService::Request r;
  r.path = cacheKey(m_folderPath, fileName);
  r.shape = m_shape;
  r.priority = priority;
  r.rank = rank;
  r.cancel = cancel;
  r.belowGuiThread = m_belowGuiThread;
  r.folder = m_folderPath;
  r.folderBookmark = m_bookmarkData;
  ThumbnailService::shared().request(
      r, [results = m_results, fileName, generation = m_generation, cancel](const ThumbnailService::Result& thumbnail) {
        results.push({fileName, generation, cancel, thumbnail});
      });
}

// On the GUI thread, the results of one frame at once (FIFO with the state's
// own writes, a frame later at most).
void GridThumbnailLoader::deliver(std::vector<Result>& results) {
  for (const Result& r : results) {
    if (r.generation != m_generation) continue;
    auto it = m_pending.find(r.fileName);
    if (it == m_pending.end() || it.value().cancel.flag() != r.cancel.flag()) continue;
    m_pending.erase(it);
    if (r.thumbnail.image.isNull()) {
      m_failed.insert(r.fileName);
      if (r.thumbnail.tooLarge.isValid()) m_tooLarge.insert(r.fileName, r.thumbnail.tooLarge);
    } else {
      m_images.insert(r.fileName, r.thumbnail.image);
    }
    emit thumbnailReady(r.fileName);
  }
}
