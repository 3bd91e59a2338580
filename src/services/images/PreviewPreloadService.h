#pragma once
#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "app/state/ModeRecords.h"
#include "services/images/ImageLoaderService.h"

// Decodes the previews next to the selected image ahead of time so that the
// next selection shows from memory. Main thread only; the decoding runs on the
// image loader's preview pool.
//
// Keys name the folder, the position in the list and the file
// ("/photos/shoot/41-IMG_0042.JPG" for index 41), so a late result of one
// folder never stands in for a picture of another.
class PreviewPreloadService : public QObject {
  Q_OBJECT
 public:
  static PreviewPreloadService& shared();
  // Separate services are for tests; the application uses shared().
  explicit PreviewPreloadService(ImageLoaderService& loader = ImageLoaderService::shared());

  static QString key(const QString& folderPath, int index, const QString& fileName);

  // The ready preview for `key`, or a null image.
  QImage preloadedImage(const QString& key) const { return m_preloadCache.value(key); }
  const QHash<QString, QImage>& preloadCache() const { return m_preloadCache; }
  QStringList loadingKeys() const { return m_loadingTasks.keys(); }
  const QList<NavigationDirection>& navigationHistory() const { return m_navigationHistory; }

  const int maxHistorySize = 10;
  const int maxCacheSize = 6;
  const int preloadDistance = 1;

  // Called on every selection change with the browse state's imageFiles,
  // originalFolderPath, folderBookmarkData and lastNavigationDirection.
  void preloadAdjacent(int currentIndex, const QStringList& files, const std::optional<QString>& folderPath,
                       const std::optional<QByteArray>& bookmarkData,
                       const std::optional<NavigationDirection>& direction);
  void recordNavigation(NavigationDirection direction);
  void trimCache();
  void preloadImage(const std::optional<QByteArray>& bookmarkData, const QString& folderPath,
                    const QString& fileName, const QString& key);
  // Cancels every load and empties the cache; loads already running deliver
  // nothing.
  void clearCache();

  // The long side, in pixels, that previews are decoded at (0: full size,
  // the default). A larger size than before drops what was decoded smaller.
  void setPreviewPixelSize(int pixels);
  int previewPixelSize() const { return m_previewPixelSize; }
  // When a preload of `key` is running (the picture just became the
  // selection), `completion` gets its result as well, so the picture is not
  // decoded twice; with `cancelled` set when that load is dropped instead.
  // False when no load of `key` is running.
  using JoinCompletion = std::function<void(const ImageLoaderService::PreviewResult& result, bool cancelled)>;
  bool joinLoad(const QString& key, JoinCompletion completion);

  // Tests fill the cache directly.
  void insertForTesting(const QString& key, const QImage& image) { m_preloadCache.insert(key, image); }

 private:
  void deliver(const QString& key, quint64 generation, const ImageLoaderService::PreviewResult& result);
  void cancelLoad(const QString& key);

  ImageLoaderService& m_loader;
  QHash<QString, QImage> m_preloadCache;
  QHash<QString, std::shared_ptr<ImageLoaderService::PreviewTicket>> m_loadingTasks;
  QList<NavigationDirection> m_navigationHistory;
  QHash<QString, QList<JoinCompletion>> m_joined;
  QStringList m_wanted;  // the selection and its neighbours of the last pass
  int m_previewPixelSize = 0;
  quint64 m_generation = 0;
};
