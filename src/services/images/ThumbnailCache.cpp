/*
 * Keeps decoded pictures in memory under string keys and lets go of the least recently used ones
 * when the count or byte bound is reached. A hash holds the entries and a list holds their keys in
 * order of use; each slot stores its list position, so a hit or an erase needs no search of the
 * list. Hash, list and byte total change together under one mutex, while the timing counters have
 * a second mutex that is taken only after the first is released. Notifications from the browse
 * state also empty the cache or drop single files.
 */
#include "services/images/ThumbnailCache.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <algorithm>

#include "platform/Blocking.h"
#include "state/QELModeState.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"

// The static initialiser runs once, even with several threads calling, so the observers are
// registered a single time. The instance is never deleted, which keeps the raw pointer captured by
// both handlers valid.
ThumbnailCache& ThumbnailCache::shared() {
  static ThumbnailCache* instance = [] {
    auto* cache = new ThumbnailCache();
    // The browse state's clear and remove steps drop what the cache holds.
    NotificationCenter& center = NotificationCenter::defaultCenter();
    center.addObserver(QELModeState::imageDataClearedNotification(), nullptr, [cache](const Notification& n) {
      const QVariant folder = n.userInfo.value(QStringLiteral("folder"));
      if (folder.isValid()) cache->removeImages(folder.toString());
      cache->removeAll();
    });
    center.addObserver(QELModeState::fileRemovedNotification(), nullptr, [cache](const Notification& n) {
      cache->removeImage(n.userInfo.value(QStringLiteral("path")).toString());
    });
    return cache;
  }();
  return *instance;
}

// A missing path or a folder gives the default stamp (bytes -1), which is not valid, whereas an
// empty file gives bytes 0, which is.
ThumbnailCache::FileStamp ThumbnailCache::FileStamp::of(const QString& path) {
  Blocking::assertAllowed("ThumbnailCache::FileStamp::of");
  const QFileInfo info(path);
  if (!info.isFile()) return {};
  return {info.size(), info.lastModified().toMSecsSinceEpoch()};
}

std::optional<ThumbnailCache::Entry> ThumbnailCache::image(const QString& key, const FileStamp& stamp) {
  QElapsedTimer timer;
  timer.start();
  std::optional<Entry> result;
  {
    QMutexLocker lock(&mutex_);
    auto it = cache_.find(key);
    if (it != cache_.end()) {
      // An invalid stamp fails this test whatever the entry holds, so asking about a file that has
      // vanished drops its picture too. The entry is copied out before the lock goes, so a later
      // eviction cannot affect the caller's result.
      if (stamp.isValid() && it->entry.stamp == stamp) {
        result = it->entry;
        touchLocked(*it);
      } else {
        eraseLocked(it);  // made from other contents: its room goes to the new picture
      }
    }
  }
  // Counted on a miss as well as a hit, and outside the block above so that the two mutexes are
  // never held together. Unlike a store, a lookup's time includes the wait for the lock.
  countOperation(true, timer.nsecsElapsed() / 1e6);
  return result;
}

std::optional<ThumbnailCache::Entry> ThumbnailCache::image(const QString& key) {
  QElapsedTimer timer;
  timer.start();
  std::optional<Entry> result;
  {
    QMutexLocker lock(&mutex_);
    auto it = cache_.find(key);
    if (it != cache_.end()) {
      result = it->entry;
      touchLocked(*it);
    }
  }
  countOperation(true, timer.nsecsElapsed() / 1e6);
  return result;
}

void ThumbnailCache::setImage(const QImage& image, const QString& key, double rotationAngle) {
  // The default stamp is invalid, so a later lookup with a stamp erases this entry instead of
  // serving it.
  setImage(image, key, FileStamp{}, rotationAngle);
}

void ThumbnailCache::setImage(const QImage& image, const QString& key, const FileStamp& stamp, double rotationAngle) {
  QElapsedTimer timer;
  {
    QMutexLocker lock(&mutex_);
    timer.start();  // waiting for the lock is not counted
    const qint64 bytes = image.sizeInBytes();
    if (bytes > capacityBytes_) {
      // Would empty the cache and still not fit: not kept, and the key's
      // earlier picture is no longer the file's.
      if (auto it = cache_.find(key); it != cache_.end()) eraseLocked(it);
    } else {
      if (cache_.size() >= maxCacheSize_) evictLeastRecentLocked();
      // The old entry goes first so that its bytes are not counted against the new picture. Looked
      // up only after the eviction above, which may have removed this very key and would have left
      // an earlier iterator dangling.
      if (auto it = cache_.find(key); it != cache_.end()) eraseLocked(it);
      while (usedBytes_ + bytes > capacityBytes_ && !cache_.isEmpty()) evictLeastRecentLocked();
      // The key joins the list at its most recent end, and the returned iterator is kept in the
      // slot. With a capacity of 100, 90 used and 30 coming in, the loop above evicts until at
      // most 70 remain, so the total stays within bounds.
      cache_.insert(key, Slot{Entry{image, rotationAngle, stamp}, uses_.insert(uses_.end(), key)});
      usedBytes_ += bytes;
    }
  }
  countOperation(false, timer.nsecsElapsed() / 1e6);
}

void ThumbnailCache::evictLeastRecentLocked() {
  if (!uses_.empty()) eraseLocked(cache_.find(uses_.front()));
}

void ThumbnailCache::eraseLocked(QHash<QString, Slot>::iterator it) {
  // The size and the list position are read from the slot, so the hash entry has to be erased
  // last. `it` must be a real entry, not end().
  usedBytes_ -= it->entry.image.sizeInBytes();
  uses_.erase(it->use);
  cache_.erase(it);
}

// Splicing moves the node itself without copying the key, so the iterator stored in the slot stays
// valid.
void ThumbnailCache::touchLocked(Slot& slot) { uses_.splice(uses_.end(), uses_, slot.use); }

void ThumbnailCache::removeAll() {
  QMutexLocker lock(&mutex_);
  cache_.clear();
  uses_.clear();
  usedBytes_ = 0;
}

void ThumbnailCache::removeImages(const QString& folderPath) {
  int n = 0;
  {
    QMutexLocker lock(&mutex_);
    // Keys are gathered first because erasing inside the loop would invalidate its iterator.
    QStringList matching;
    for (auto it = cache_.constBegin(); it != cache_.constEnd(); ++it)
      if (it.key().startsWith(folderPath)) matching.append(it.key());
    for (const QString& key : matching) eraseLocked(cache_.find(key));
    n = matching.size();
  }
  Log::line(QStringLiteral("ThumbnailCache - 清理文件夹缓存: %1, 清理了 %2 个缓存项").arg(folderPath).arg(n));
}

void ThumbnailCache::removeImage(const QString& filePath) {
  {
    QMutexLocker lock(&mutex_);
    if (auto it = cache_.find(filePath); it != cache_.end()) eraseLocked(it);
    // Copies made at other sizes (the "@" tags of the service's requests) go with it.
    const QString tagged = filePath + QLatin1Char('@');
    QStringList copies;
    for (auto it = cache_.constBegin(); it != cache_.constEnd(); ++it)
      if (it.key().startsWith(tagged)) copies.append(it.key());
    for (const QString& key : std::as_const(copies)) eraseLocked(cache_.find(key));
  }
  Log::line(QStringLiteral("ThumbnailCache - 清理文件缓存: ") + filePath);
}

int ThumbnailCache::count() const {
  QMutexLocker lock(&mutex_);
  return int(cache_.size());
}

qint64 ThumbnailCache::usedBytes() const {
  QMutexLocker lock(&mutex_);
  return usedBytes_;
}

qint64 ThumbnailCache::capacityBytes() const {
  QMutexLocker lock(&mutex_);
  return capacityBytes_;
}

void ThumbnailCache::setCapacityBytes(qint64 bytes) {
  QMutexLocker lock(&mutex_);
  // A negative bound becomes 0, under which only images of zero bytes can stay.
  capacityBytes_ = std::max<qint64>(0, bytes);
  while (usedBytes_ > capacityBytes_ && !cache_.isEmpty()) evictLeastRecentLocked();
}

QStringList ThumbnailCache::keys() const {
  QMutexLocker lock(&mutex_);
  return QStringList(uses_.begin(), uses_.end());
}

qint64 ThumbnailCache::operationCount() {
  QMutexLocker lock(&statsMutex_);
  return statGetCount_ + statSetCount_;
}

void ThumbnailCache::countOperation(bool isGet, double ms) {
  QMutexLocker lock(&statsMutex_);
  if (isGet) {
    ++statGetCount_;
    statGetMs_ += ms;
  } else {
    ++statSetCount_;
    statSetMs_ += ms;
  }
  // Gets and sets count together: 150 lookups and 50 stores make 200 and print one summary.
  if ((statGetCount_ + statSetCount_) % statPrintEvery_ == 0) printStatsIfNeeded();
}

// Runs with statsMutex_ held by countOperation, so it must not call operationCount, which would
// lock it again. The figures are totals since the start, not since the last summary.
void ThumbnailCache::printStatsIfNeeded() {
  const double avgGet = statGetCount_ >= 1 ? statGetMs_ / double(statGetCount_) : 0.0;
  const double avgSet = statSetCount_ >= 1 ? statSetMs_ / double(statSetCount_) : 0.0;
  Log::line(QString::asprintf("PERF-SUMMARY-TCACHE: get=%lld(avg=%.3f ms,sum=%.2f ms), set=%lld(avg=%.3f ms,sum=%.2f ms)",
                              statGetCount_, avgGet, statGetMs_, statSetCount_, avgSet, statSetMs_));
}
