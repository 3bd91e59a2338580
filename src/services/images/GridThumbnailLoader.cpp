#include "services/images/GridThumbnailLoader.h"

#include <algorithm>

#include "platform/Bookmark.h"
#include "platform/ImageSource.h"
#include "platform/Log.h"
#include "platform/WorkerPriority.h"
#include "services/images/ImageLoaderService.h"
#include "services/images/ThumbnailCache.h"

QString GridThumbnailLoader::cacheKey(const QString& folderPath, const QString& fileName) {
  return folderPath + QLatin1Char('/') + fileName;
}

std::pair<QImage, double> GridThumbnailLoader::loadFromDisk(const QString& folderPath,
                                                            const std::optional<QByteArray>& bookmarkData,
                                                            const QString& fileName) {
  return *loadFromDisk(folderPath, bookmarkData, fileName, {});
}

std::optional<std::pair<QImage, double>> GridThumbnailLoader::loadFromDisk(
    const QString& folderPath, const std::optional<QByteArray>& bookmarkData, const QString& fileName,
    ImageLoaderService::Joined joined) {
  std::optional<QString> resolved;
  if (bookmarkData) {
    QString why;
    if (auto r = Bookmark::resolve(*bookmarkData, &why))
      resolved = r->path;
    else
      Log::line(QStringLiteral("ImageThumbnailView - 解析书签数据失败: ") + why);
  }
  const QString folder = resolved.value_or(folderPath);
  if (Bookmark::startAccessing(folder)) {
    const QString file = folder.endsWith(QLatin1Char('/')) ? folder + fileName : folder + QLatin1Char('/') + fileName;
    auto result = ImageLoaderService::shared().loadThumbnailOrJoin(file, std::move(joined));
    Bookmark::stopAccessing(folder);
    return result;
  }
  Log::line(QStringLiteral("ImageThumbnailView - 无法访问文件夹，尝试直接路径访问"));
  return ImageLoaderService::shared().loadThumbnailOrJoin(cacheKey(folderPath, fileName), std::move(joined));
}

GridThumbnailLoader::GridThumbnailLoader(QObject* parent)
    : QObject(parent),
      // Its threads bound the generations the grid runs at once: three, and
      // one more keeps the next file's bookmark and access work ready.
      m_pool(ImageLoaderService::kMaxConcurrentGenerations + 1, "GridThumbnails"),
      m_results(this, [this](std::vector<Result>& results) { deliver(results); }) {}

GridThumbnailLoader::~GridThumbnailLoader() {
  for (const Pending& p : std::as_const(m_pending)) p.flag->store(cancelled);
  m_pool.dropQueued();
  m_pool.waitForDone();
}

void GridThumbnailLoader::setLoader(std::function<QImage(const QString& path)> load, const QString& cacheTag) {
  m_load = std::move(load);
  m_cacheTag = cacheTag;
}

void GridThumbnailLoader::setFolder(const QString& folderPath, const std::optional<QByteArray>& bookmarkData) {
  if (folderPath == m_folderPath && bookmarkData == m_bookmarkData) return;
  m_folderPath = folderPath;
  m_bookmarkData = bookmarkData;
  ++m_generation;
  for (const Pending& p : std::as_const(m_pending)) p.flag->store(cancelled);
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
  if (m_pending.contains(fileName)) m_pending.take(fileName).flag->store(cancelled);
}

void GridThumbnailLoader::request(const QStringList& wanted, int urgent, const QSet<QString>& retain) {
  const QSet<QString> wantedSet(wanted.begin(), wanted.end());
  const QSet<QString> visible(wanted.begin(), wanted.begin() + std::clamp(urgent, 0, int(wanted.size())));
  for (auto it = m_pending.begin(); it != m_pending.end();) {
    if (!wantedSet.contains(it.key())) {
      it.value().flag->store(cancelled);
      it = m_pending.erase(it);
      continue;
    }
    int expected = queued;
    if (it.value().visible && !visible.contains(it.key()) && it.value().flag->compare_exchange_strong(expected, cancelled)) {
      m_leftView.insert(it.key());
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
    it = wantedSet.contains(*it) && !visible.contains(*it) ? std::next(it) : m_leftView.erase(it);

  for (int i = 0; i < wanted.size(); ++i) {
    const QString& name = wanted[i];
    if (m_images.contains(name) || m_failed.contains(name) || m_pending.contains(name)) continue;
    if (m_leftView.contains(name)) continue;
    start(name, i < urgent);
  }
}

void GridThumbnailLoader::start(const QString& fileName, bool visible) {
  auto flag = std::make_shared<std::atomic<int>>(queued);
  m_pending.insert(fileName, Pending{flag, visible});
  const QString folder = m_folderPath;
  const auto bookmark = m_bookmarkData;
  const quint64 generation = m_generation;
  Background::post(m_pool.get(), [results = m_results, flag, folder, bookmark, fileName, generation, load = m_load,
                                tag = m_cacheTag, below = m_belowGuiThread] {
    if (below) WorkerPriority::lowerCurrentThread();
    int expected = queued;
    if (!flag->compare_exchange_strong(expected, running)) return;  // scrolled away before it started
    const QString key = cacheKey(folder, fileName);
    // Stamped before the read: contents changed while decoding miss next time.
    const ThumbnailCache::FileStamp stamp = ThumbnailCache::FileStamp::of(key);
    if (auto hit = ThumbnailCache::shared().image(key + tag, stamp)) {
      results.push({fileName, key + tag, generation, flag, hit->image, hit->rotationAngle, {}, {}});
      return;
    }
    auto finish = [results, fileName, key, tag, generation, flag, stamp](const std::pair<QImage, double>& loaded) {
      QSize tooLarge;
      if (loaded.first.isNull()) {
        ImageSource source(key);
        if (source.isValid() && source.exceedsPixelBudget())
          tooLarge = QSize(source.properties().pixelWidth, source.properties().pixelHeight);
      }
      results.push({fileName, key + tag, generation, flag, loaded.first, loaded.second, tooLarge, stamp});
    };
    // Another grid making the same file: its result comes here when done,
    // and this thread goes on to the next file.
    const auto loaded = load ? std::optional(std::pair<QImage, double>(load(key), 0.0))
                             : loadFromDisk(folder, bookmark, fileName, finish);
    if (loaded) finish(*loaded);
  }, visible ? 1 : 0);
}

// On the GUI thread, the results of one frame at once (FIFO with the state's
// own writes, a frame later at most).
void GridThumbnailLoader::deliver(std::vector<Result>& results) {
  for (const Result& r : results) {
    // A finished load is worth keeping even when its cell has gone.
    if (!r.image.isNull() && r.stamp.isValid()) ThumbnailCache::shared().setImage(r.image, r.cacheKey, r.stamp, r.number);
    if (r.generation != m_generation) continue;
    auto it = m_pending.find(r.fileName);
    if (it == m_pending.end() || it.value().flag != r.flag) continue;
    m_pending.erase(it);
    if (r.image.isNull()) {
      m_failed.insert(r.fileName);
      if (r.tooLarge.isValid()) m_tooLarge.insert(r.fileName, r.tooLarge);
    } else
      m_images.insert(r.fileName, r.image);
    emit thumbnailReady(r.fileName);
  }
}
