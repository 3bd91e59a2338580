#pragma once
#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "state/ModeRecords.h"
#include "services/images/PreviewDecoder.h"

// Decodes the previews next to the selected image ahead of time so that the
// next selection shows from memory. Main thread only; the decoding runs on
// PreviewDecoder's preloads lane, below the selected picture's.
//
// Keys name the folder, the position in the list and the file
// ("/photos/shoot/41-IMG_0042.JPG" for index 41), so a late result of one
// folder never stands in for a picture of another. A kept preview is served
// only while its file still has the content it was decoded from (its stamp),
// so another program's save never shows as the old picture.
class PreviewPreloadService : public QObject {
  Q_OBJECT
 public:
  static PreviewPreloadService& shared();
  // Separate services are for tests; the application uses shared().
  PreviewPreloadService() = default;
  // Cancels its loads: those still queued never decode, those running stop
  // at their next cancel check, and none delivers (nothing here waits).
  ~PreviewPreloadService() override;

  static QString key(const QString& folderPath, int index, const QString& fileName);

  // The ready preview for `key`, or a null image. A preview found counts as
  // used: the cache lets the least recently used go first.
  QImage preloadedImage(const QString& key);
  const QHash<QString, QImage>& preloadCache() const { return m_preloadCache; }
  QStringList loadingKeys() const { return m_loadingTasks.keys(); }
  const QList<NavigationDirection>& navigationHistory() const { return m_navigationHistory; }

  const int maxHistorySize = 10;
  const int maxCacheSize = 6;
  const int preloadDistance = 1;

  // Called on every selection change with the browse state's imageFiles,
  // originalFolderPath, folderBookmarkData and lastNavigationDirection.
  // Loads of pictures no longer next to the selection stop at once; new
  // ones start when the pane's own load() has delivered (at once when none
  // is running).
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
  // The file at `path` holds other content than was read of it (a rotation,
  // another program's save): its kept previews go, its running preloads stop
  // (a pane that joined one decodes its own), and `contentChanged` tells the
  // panes. Where our own turn rewrote only its orientation from the content
  // `before` to `after`, a preview kept of `before` stays, standing for
  // `after` (the same pixels). GUI thread.
  void readAgain(const QString& path, const std::optional<FileMoves::Identity>& before = std::nullopt,
                 const std::optional<FileMoves::Identity>& after = std::nullopt);

  // The long side, in pixels, that previews are decoded at (0: full size,
  // the default). A larger size than before drops what was decoded smaller.
  void setPreviewPixelSize(int pixels);
  int previewPixelSize() const { return m_previewPixelSize; }
  // When a preload of `key` is running (the picture just became the
  // selection), `completion` gets its result as well, so the picture is not
  // decoded twice; with `cancelled` set when that load is dropped instead.
  // False when no load of `key` is running.
  using JoinCompletion = std::function<void(const PreviewDecoder::Result& result, bool cancelled)>;
  bool joinLoad(const QString& key, JoinCompletion completion);

  // The one way a preview pane gets its picture, at `pixelSize` (the long
  // side in device pixels), which the preloads then use too: from the cache,
  // else by joining the preload of it that is running, else decoded on its
  // own. `completion` runs on the main thread with the long side asked of the
  // decoder, unless the returned token is cancelled first (a newer
  // selection); cancelling also stops the pane's own decode.
  struct Request {
    QString folderPath;
    int index = -1;
    QString fileName;
    std::optional<QByteArray> bookmarkData;
    int pixelSize = 0;
    QString logPrefix;  // begins the log lines ("PreviewImageView - ")
    // The pane's area: a picture decoded for this request comes with its
    // display copy (one from the cache or a preload gets none).
    PreviewDecoder::Display display = {};
  };
  using LoadCompletion = std::function<void(const PreviewDecoder::Result& result, int decodedSide)>;
  CancelToken load(const Request& request, LoadCompletion completion);

  // Tests fill the cache directly (as the most recently used); without a
  // stamp the entry is never served.
  void insertForTesting(const QString& key, const QImage& image,
                        const std::optional<FileMoves::Identity>& content = std::nullopt, const QString& path = {}) {
    store(key, image, path, content);
  }

 signals:
  // After readAgain(path): a pane showing that file loads it again.
  void contentChanged(const QString& path);

 private:
  void deliver(const QString& key, quint64 generation, const PreviewDecoder::Result& result);
  void cancelLoad(const QString& key);
  void runDeferred();
  void decodeOwnCopy(const Request& request, int side, const CancelToken& cancel, const LoadCompletion& completion);
  void store(const QString& key, const QImage& image, const QString& path,
             const std::optional<FileMoves::Identity>& content);
  void touch(const QString& key);
  void forget(const QString& key);

  // A preload handed to the decoder; its worker claims `start` as it leaves
  // the queue, unless a drop claimed it first.
  struct Preload {
    CancelToken cancel;
    std::shared_ptr<LoadStart> start;
    QString path;
  };
  // What a kept preview was decoded from.
  struct Source {
    QString path;
    std::optional<FileMoves::Identity> content;
  };

  QHash<QString, QImage> m_preloadCache;
  QHash<QString, Source> m_sources;  // the cache's keys
  QStringList m_useOrder;  // the cache's keys, least recently used first
  QHash<QString, Preload> m_loadingTasks;
  QList<NavigationDirection> m_navigationHistory;
  QHash<QString, QList<JoinCompletion>> m_joined;
  QStringList m_wanted;  // the selection and its neighbours of the last pass
  int m_previewPixelSize = 0;
  std::optional<CancelToken> m_current;  // the pane's load, while it runs
  std::function<void()> m_deferred;  // the preloads that wait for it
  quint64 m_generation = 0;
};
