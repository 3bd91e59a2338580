#include "services/images/PreviewPreloadService.h"

#include <QPointer>
#include <algorithm>
#include <utility>

#include "state/QELModeState.h"
#include "platform/FolderPaths.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"

PreviewPreloadService& PreviewPreloadService::shared() {
  static PreviewPreloadService* instance = [] {
    auto* service = new PreviewPreloadService();
    // The browse state's clear step drops the preloaded previews.
    NotificationCenter::defaultCenter().addObserver(QELModeState::imageDataClearedNotification(), nullptr,
                                                    [service](const Notification&) { service->clearCache(); });
    return service;
  }();
  return *instance;
}

PreviewPreloadService::~PreviewPreloadService() {
  for (Preload& preload : m_loadingTasks) {
    preload.start->drop();
    preload.cancel.cancel();
  }
  // Joined panes are told nothing: their service is gone.
  m_joined.clear();
  m_deferred = nullptr;
}

QString PreviewPreloadService::key(const QString& folderPath, int index, const QString& fileName) {
  QString folder = folderPath;
  if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
  return folder + QString::number(index) + QLatin1Char('-') + fileName;
}

void PreviewPreloadService::preloadAdjacent(int currentIndex, const QStringList& files,
                                            const std::optional<QString>& folderPath,
                                            const std::optional<QByteArray>& bookmarkData,
                                            const std::optional<NavigationDirection>& direction) {
  if (!folderPath || files.isEmpty()) return;
  if (direction) recordNavigation(*direction);
  trimCache();

  QList<int> indices;
  if (direction == NavigationDirection::next)
    indices = {currentIndex + 1, currentIndex + 2};
  else if (direction == NavigationDirection::previous)
    indices = {currentIndex - 1, currentIndex - 2};
  else
    indices = {currentIndex + 1, currentIndex - 1};

  QStringList wanted;
  if (currentIndex >= 0 && currentIndex < files.size())
    wanted.append(key(*folderPath, currentIndex, files[currentIndex]));
  for (int i : indices)
    if (i >= 0 && i < files.size()) wanted.append(key(*folderPath, i, files[i]));
  m_wanted = wanted;

  // Loads for pictures the user has moved past would only hold memory: drop
  // them (one for the picture now selected may still help and stays).
  const QStringList loading = m_loadingTasks.keys();
  for (const QString& k : loading)
    if (!wanted.contains(k)) cancelLoad(k);

  // New preloads wait for the picture on screen: started beside it they
  // would take its share of the processor, and a held key passes them by.
  const quint64 generation = m_generation;
  m_deferred = [this, indices, files, folder = *folderPath, bookmarkData, generation] {
    if (generation != m_generation) return;  // cleared since
    for (int i : indices) {
      if (i < 0 || i >= files.size()) continue;
      const QString k = key(folder, i, files[i]);
      if (m_preloadCache.contains(k) || m_loadingTasks.contains(k)) continue;
      preloadImage(bookmarkData, folder, files[i], k);
    }
  };
  if (!m_current || m_current->isCancelled()) runDeferred();
}

void PreviewPreloadService::runDeferred() {
  m_current.reset();
  if (auto pass = std::exchange(m_deferred, nullptr)) pass();
}

void PreviewPreloadService::recordNavigation(NavigationDirection direction) {
  if (m_navigationHistory.size() >= maxHistorySize) m_navigationHistory.removeFirst();
  m_navigationHistory.append(direction);
}

void PreviewPreloadService::trimCache() {
  while (m_preloadCache.size() > maxCacheSize) forget(m_useOrder.first());
}

QImage PreviewPreloadService::preloadedImage(const QString& key) {
  const QImage image = m_preloadCache.value(key);
  if (!image.isNull()) touch(key);
  return image;
}

void PreviewPreloadService::store(const QString& key, const QImage& image, const QString& path,
                                  const std::optional<FileMoves::Identity>& content) {
  m_preloadCache.insert(key, image);
  m_sources.insert(key, {path, content});
  touch(key);
}

void PreviewPreloadService::touch(const QString& key) {
  m_useOrder.removeOne(key);
  m_useOrder.append(key);
}

void PreviewPreloadService::forget(const QString& key) {
  m_preloadCache.remove(key);
  m_sources.remove(key);
  m_useOrder.removeOne(key);
}

void PreviewPreloadService::preloadImage(const std::optional<QByteArray>& bookmarkData, const QString& folderPath,
                                         const QString& fileName, const QString& key) {
  // The bookmark and the folder are looked at on the worker, before the decode.
  const Preload preload{CancelToken(), std::make_shared<LoadStart>(), FolderPaths::fileIn(folderPath, fileName)};
  const quint64 generation = m_generation;
  QPointer<PreviewPreloadService> self(this);
  PreviewDecoder::load(
      {folderPath, fileName, bookmarkData, QString(), preload.start}, m_previewPixelSize,
      [self, key, generation](const PreviewDecoder::Result& result) {
        if (self) self->deliver(key, generation, result);
      },
      true, preload.cancel);
  m_loadingTasks.insert(key, preload);
}

void PreviewPreloadService::deliver(const QString& key, quint64 generation,
                                    const PreviewDecoder::Result& result) {
  if (generation != m_generation || !m_loadingTasks.contains(key)) return;  // cleared or superseded since
  const QString path = m_loadingTasks.take(key).path;
  for (const JoinCompletion& joined : m_joined.take(key)) joined(result, false);
  const QImage& image = result.image;
  // Unstamped, it could not be told from another content later: not kept.
  if (image.isNull() || !result.content) {
    forget(key);
    return;
  }
  store(key, image, path, result.content);
  // Never more than the bound, whatever arrives between two passes: the
  // least recently used first, the pictures around the selection last.
  int excess = int(m_preloadCache.size()) - maxCacheSize;
  for (bool evenWanted : {false, true}) {
    const QStringList keys = m_useOrder;
    for (const QString& k : keys) {
      if (excess <= 0) return;
      if (k == key || (!evenWanted && m_wanted.contains(k))) continue;
      forget(k);
      --excess;
    }
  }
}

void PreviewPreloadService::cancelLoad(const QString& key) {
  if (m_loadingTasks.contains(key)) {
    const Preload preload = m_loadingTasks.take(key);
    preload.start->drop();
    preload.cancel.cancel();
  }
  for (const JoinCompletion& joined : m_joined.take(key)) joined({}, true);
}

void PreviewPreloadService::clearCache() {
  const QStringList loading = m_loadingTasks.keys();
  for (const QString& k : loading) cancelLoad(k);
  m_preloadCache.clear();
  m_sources.clear();
  m_useOrder.clear();
  m_wanted.clear();
  ++m_generation;
}

void PreviewPreloadService::readAgain(const QString& path, const std::optional<FileMoves::Identity>& before,
                                      const std::optional<FileMoves::Identity>& after) {
  const QStringList kept = m_sources.keys();
  for (const QString& k : kept) {
    Source& source = m_sources[k];
    if (!FolderPaths::same(source.path, path)) continue;
    if (before && after && source.content == before)
      source.content = after;
    else
      forget(k);
  }
  // A decode begun before the change may have read the old content.
  const QStringList loading = m_loadingTasks.keys();
  for (const QString& k : loading)
    if (FolderPaths::same(m_loadingTasks.value(k).path, path)) cancelLoad(k);
  emit contentChanged(path);
}

void PreviewPreloadService::setPreviewPixelSize(int pixels) {
  pixels = std::max(pixels, 0);
  if (pixels == m_previewPixelSize) return;
  const bool larger = m_previewPixelSize > 0 && (pixels == 0 || pixels > m_previewPixelSize);
  m_previewPixelSize = pixels;
  if (larger) clearCache();
}

bool PreviewPreloadService::joinLoad(const QString& key, JoinCompletion completion) {
  if (!m_loadingTasks.contains(key)) return false;
  m_joined[key].append(std::move(completion));
  return true;
}

CancelToken PreviewPreloadService::load(const Request& request, LoadCompletion completion) {
  using Result = PreviewDecoder::Result;
  const CancelToken cancel;
  setPreviewPixelSize(request.pixelSize);
  const int side = m_previewPixelSize;
  const QString k = key(request.folderPath, request.index, request.fileName);
  m_current = cancel;
  QPointer<PreviewPreloadService> self(this);
  // Once this picture is in, the preloads that waited for it start.
  completion = [self, cancel, completion](const PreviewDecoder::Result& result, int decodedSide) {
    completion(result, decodedSide);
    if (self && self->m_current && self->m_current->flag() == cancel.flag()) self->runDeferred();
  };

  const QImage cached = preloadedImage(k);
  if (!cached.isNull()) {
    // Ready in memory: only the orientation is read from the file, off the
    // GUI thread (the file may have been turned since it was decoded), with
    // its stamp: other content than the picture was made from is decoded
    // anew, never shown as the old picture.
    const std::optional<FileMoves::Identity> madeFrom = m_sources.value(k).content;
    PreviewDecoder::readOrientation(
        FolderPaths::fileIn(request.folderPath, request.fileName), cancel,
        [self, k, cached, madeFrom, side, cancel, completion, request](
            std::optional<int> orientation, std::optional<FileMoves::Identity> content) {
          if (orientation && (!madeFrom || content != madeFrom)) {
            if (!self) return;
            if (self->m_preloadCache.value(k).cacheKey() == cached.cacheKey()) self->forget(k);
            self->decodeOwnCopy(request, side, cancel, completion);
            return;
          }
          Result result;
          if (orientation) {
            result.image = cached;
            result.orientation = *orientation;
            result.rotationAngle = PreviewDecoder::angle(*orientation);
            result.content = content;
          } else {
            Log::line(request.logPrefix + QStringLiteral("无法创建图像源: ") + request.fileName);
          }
          completion(result, side);
        });
    return cancel;
  }

  // Its preload is under way (the key pressed again before the preload
  // finished): wait for that decode instead of starting a second one. One
  // still queued on the preloads' lane is dropped: the pane's own lane is
  // never behind it. The drop is a claim its worker can no longer win, so
  // the picture is never decoded twice.
  if (auto preload = m_loadingTasks.constFind(k); preload != m_loadingTasks.cend() && preload->start->drop())
    cancelLoad(k);
  const bool joined = joinLoad(k, [self, cancel, request, side, completion](const Result& result, bool cancelled) {
    if (cancel.isCancelled()) return;
    if (!cancelled) {
      completion(result, side);
    } else if (self) {
      self->decodeOwnCopy(request, side, cancel, completion);
    }
  });
  if (!joined) decodeOwnCopy(request, side, cancel, completion);
  return cancel;
}

void PreviewPreloadService::decodeOwnCopy(const Request& request, int side, const CancelToken& cancel,
                                          const LoadCompletion& completion) {
  // The bookmark and the folder are looked at on the worker, before the decode.
  auto deliver = [side, completion](const PreviewDecoder::Result& result) { completion(result, side); };
  PreviewDecoder::load({request.folderPath, request.fileName, request.bookmarkData, request.logPrefix, nullptr}, side,
                       deliver, false, cancel, request.display);
}
