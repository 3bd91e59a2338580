#pragma once
#include <QImage>
#include <QSize>
#include <QString>

class QObject;
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "platform/CancelToken.h"

// Thumbnails (at most 160 pixels, upright) for the grid cells and previews
// (as stored, with the EXIF turn as an angle) for the large preview, decoded
// at the size the pane asks for.
// Every thumbnail of the grids, the flow's cards and the repertoire's
// waterfall is made here: one family of lanes (three generations at once
// each), in the order of the requests' priorities, one generation per file
// and size however many views ask, the results kept in the one
// ThumbnailCache (checked against the file's size and modification time,
// bounded by count and bytes). A request cancelled before its turn is
// dropped without a decode, and no generation ever waits for other work.
class ImageLoaderService {
 public:
  static constexpr int kThumbnailPixelSize = 160;
  static constexpr int kMaxConcurrentGenerations = 3;

  // Queue order: the selected picture, then what is on screen, then the
  // look-ahead (background).
  enum class ThumbnailPriority { background = 0, visible = 1, selected = 2 };

  // A null image means "none".
  using Completion = std::function<void(const QImage& image, double rotationAngle)>;

  struct Core;  // the tables; workers hold it weakly

  // One thumbnail asked for. The path with `cacheTag` names it in the cache
  // and joins the requests of the same file and size.
  struct ThumbnailRequest {
    QString path;
    ThumbnailPriority priority = ThumbnailPriority::visible;
    CancelToken cancel;
    // The file changed on disk: the cache is not asked, and a generation
    // already reading it is not joined.
    bool force = false;
    // Lowered below the GUI thread (WorkerPriority) unless false; the
    // selected picture's never is.
    bool belowGuiThread = true;
    // Another size or source than the grid's: how it is made from the path
    // (on a worker), and the tag its copy is cached under (starting with "@",
    // so that ThumbnailCache::removeImage drops it with the file).
    std::function<QImage(const QString& path)> make;
    QString cacheTag;
  };
  struct ThumbnailResult {
    QImage image;  // null when none could be made
    double rotationAngle = 0;
    QSize tooLarge;  // a failure whose stated size is over the pixel budget: that size
  };
  // Runs on the worker that made or found the thumbnail, unless the request
  // was cancelled first.
  using Arrival = std::function<void(const ThumbnailResult& result)>;

  // What requestThumbnail returns. Dropping it cancels nothing.
  struct ThumbnailRequestHandle {
    CancelToken token;
    // Keeps this request's completion from being called (if still pending).
    void cancel() const { token.cancel(); }
  };

  static ImageLoaderService& shared();
  // Separate loaders are for tests; the application uses shared().
  ImageLoaderService();
  ~ImageLoaderService();
  ImageLoaderService(const ImageLoaderService&) = delete;
  ImageLoaderService& operator=(const ImageLoaderService&) = delete;

  // Returns at once. Requests of a file and size already pending share its
  // generation (a more urgent one moves it forward); a forced request that
  // joins a generation already running gets a new generation of its own.
  void request(const ThumbnailRequest& request, Arrival arrival);
  // A 160-pixel thumbnail of `path`, answered on the main thread.
  std::shared_ptr<ThumbnailRequestHandle> requestThumbnail(const QString& path, bool force,
                                                           ThumbnailPriority priority, Completion completion);

  // Blocking; the generation itself.
  QImage generateThumbnail(const QString& path, bool force);
  // Blocking, on the calling thread; a missing file is logged and gives none.
  std::pair<QImage, double> loadThumbnailSync(const QString& path);

  // Full-size preview; the completion runs on the main thread with the angle
  // the view turns it by (180, 90 or -90 for orientations 3, 6 and 8, else
  // 0). The selected picture's loads have a lane of their own at the GUI
  // thread's priority; preloads pass `background` and go to a lane below it,
  // so that they never hold up the preview on screen.
  CancelToken loadPreview(const QString& path, Completion completion, bool background = false);

  // What a preview load delivers.
  struct PreviewResult {
    QImage image;  // as stored (not turned); null when there is none
    double rotationAngle = 0;
    // The picture's stated size is over ImageSource::pixelBudget(): it was
    // not decoded, and `pixelSize` says how large it claims to be.
    bool exceedsPixelBudget = false;
    QSize pixelSize;
    int orientation = 1;  // the EXIF value (1..8) read with the picture
  };
  using PreviewCompletion = std::function<void(const PreviewResult& result)>;
  // A preview at most `maxPixelSize` pixels on its long side (0: full size),
  // decoded at that size by the decoder itself where it can (a camera JPEG's
  // own preview of at least that size, JPEG DCT scaling, a large enough
  // embedded or HEIF preview), so a 24 MP file costs the memory and time of
  // the shown size. Cancelling the returned token drops a load not yet
  // begun and the delivery, and stops a decode already running.
  // A caller that has handed out a token already (a load that began by
  // waiting for another) passes it, so cancelling it stops this decode too.
  CancelToken loadScaledPreview(const QString& path, int maxPixelSize, PreviewCompletion completion,
                                bool background = false, CancelToken cancel = CancelToken());
  // The same for a path found on the worker, just before the decode (`locate`
  // may touch the disk: bookmarks, access checks); it runs only for a load
  // that leaves the queue uncancelled.
  CancelToken loadScaledPreviewAt(std::function<QString()> locate, int maxPixelSize, PreviewCompletion completion,
                                  bool background = false, CancelToken cancel = CancelToken());
  // The EXIF orientation (1..8, 1 when none is stated) of `path`, read from
  // its header on the preview pool ahead of the decodes; nothing when the
  // file is no picture. `completion` runs on the main thread unless `cancel`
  // is cancelled first.
  void readPreviewOrientation(const QString& path, const CancelToken& cancel,
                              std::function<void(std::optional<int> orientation)> completion);
  // `source` reduced to fit `size` (smooth), made on a worker for a pane that
  // redraws a large picture often; `done` gets it on the main thread unless
  // `context` is gone first.
  static void scaleForDisplay(const QObject* context, const QImage& source, QSize size,
                              std::function<void(const QImage& scaled)> done);
  // The decode itself, on the calling thread (the pool's workers, tests and
  // the benchmark).
  static PreviewResult decodePreview(const QString& path, int maxPixelSize,
                                     const std::atomic<bool>* cancel = nullptr);

  static double previewAngle(int orientation);

  // Preview decodes running on the pool at this moment (quitting waits for
  // them; its tests look).
  static int previewDecodesRunning();
  // Preview decodes begun in this process so far (tests: nothing is decoded twice).
  static int previewDecodesStarted();

  // Grid-size generations (requests without `make`, the blocking calls)
  // started by this loader, failed ones included.
  int generationsStarted() const;

  // Test hooks. While suspended, thumbnail workers wait before they look at
  // their entry (process-wide), so that a test queues requests behind them. The generation hook runs at the start of
  // every grid-size generation of this loader.
  static void setWorkersSuspendedForTesting(bool suspended);
  void setGenerationHookForTesting(std::function<void(const QString& path)> hook);

 private:
  std::shared_ptr<Core> d;
};
