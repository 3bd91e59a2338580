#pragma once
#include <QImage>
#include <QSize>
#include <QString>
#include <QUuid>

class QObject;
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

// Thumbnails (at most 160 pixels, upright) for the grid cells and previews
// (as stored, with the EXIF turn as an angle) for the large preview, decoded
// at the size the pane asks for.
// The asynchronous way runs three thumbnail generations at once on a lane of
// its own; a synchronous load runs on its caller's pool, bounded by that
// pool's threads. Each way shares one generation per file path, and no
// generation ever waits for other work.
// Every result of an asynchronous call is delivered on the main thread.
class ImageLoaderService {
 public:
  static constexpr int kThumbnailPixelSize = 160;
  static constexpr int kMaxConcurrentGenerations = 3;

  enum class ThumbnailPriority { userInitiated = 0, utility = 1, background = 2 };

  // A null image means "none".
  using Completion = std::function<void(const QImage& image, double rotationAngle)>;

  struct Core;  // the tables; workers hold it weakly

  // What an asynchronous request returns. Dropping it cancels nothing.
  struct ThumbnailRequestHandle {
    QUuid id;
    QString path;
    std::weak_ptr<Core> service;
    // Keeps this request's completion from being called (if still pending).
    void cancel() const;
  };

  // A preview load; cancel() drops work not yet started and the delivery.
  class PreviewTicket {
   public:
    void cancel() { m_cancelled = true; }
    bool isCancelled() const { return m_cancelled; }
    // The decoder watches this and stops reading once it is set.
    const std::atomic<bool>* cancelFlag() const { return &m_cancelled; }
    // Set by the worker when the load leaves the queue.
    void markStarted() { m_started = true; }
    bool hasStarted() const { return m_started; }

   private:
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_started{false};
  };

  static ImageLoaderService& shared();
  // Separate loaders are for tests; the application uses shared().
  ImageLoaderService();
  ~ImageLoaderService();
  ImageLoaderService(const ImageLoaderService&) = delete;
  ImageLoaderService& operator=(const ImageLoaderService&) = delete;

  // Returns at once; the completion runs later on the main thread unless the
  // request is cancelled first. Requests for a path that is already pending
  // share its generation. A forced request (after the file changed on disk)
  // that joins a generation already running gets a new generation of its own.
  std::shared_ptr<ThumbnailRequestHandle> requestThumbnail(const QString& path, bool force,
                                                           ThumbnailPriority priority, Completion completion);
  void cancelRequest(const QUuid& id, const QString& path);

  // Blocking; the generation itself.
  QImage generateThumbnail(const QString& path, bool force);

  // What a load that joined another gets, on the thread that made it.
  using Joined = std::function<void(const std::pair<QImage, double>& result)>;
  // Generates on the calling thread unless a synchronous load of the same
  // path is running: then returns nothing at once, and `joined` gets that
  // load's result when it ends (never a wait for it). Without `joined` it
  // generates beside the other. Stores nothing.
  std::optional<std::pair<QImage, double>> loadThumbnailOrJoin(const QString& path, Joined joined);
  std::pair<QImage, double> loadThumbnailSync(const QString& path);

  // Full-size preview; the completion runs on the main thread with the angle
  // the view turns it by (180, 90 or -90 for orientations 3, 6 and 8, else
  // 0). The selected picture's loads have a lane of their own at the GUI
  // thread's priority; preloads pass `background` and go to a lane below it,
  // so that they never hold up the preview on screen.
  std::shared_ptr<PreviewTicket> loadPreview(const QString& path, Completion completion, bool background = false);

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
  // the shown size. Cancelling the ticket also stops
  // a decode already running.
  // A caller that has handed out `ticket` already (a load that began by
  // waiting for another) passes it, so cancelling it stops this decode too.
  std::shared_ptr<PreviewTicket> loadScaledPreview(const QString& path, int maxPixelSize,
                                                   PreviewCompletion completion, bool background = false,
                                                   std::shared_ptr<PreviewTicket> ticket = nullptr);
  // The same for a path found on the worker, just before the decode (`locate`
  // may touch the disk: bookmarks, access checks).
  std::shared_ptr<PreviewTicket> loadScaledPreviewAt(std::function<QString()> locate, int maxPixelSize,
                                                     PreviewCompletion completion, bool background = false,
                                                     std::shared_ptr<PreviewTicket> ticket = nullptr);
  // The EXIF orientation (1..8, 1 when none is stated) of `path`, read from
  // its header on the preview pool ahead of the decodes; nothing when the
  // file is no picture. `completion` runs on the main thread unless `ticket`
  // is cancelled first.
  void readPreviewOrientation(const QString& path, const std::shared_ptr<PreviewTicket>& ticket,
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

  // Thumbnail generations started by this loader, failed ones included.
  int generationsStarted() const;

  // Test hooks. While suspended, asynchronous workers wait before they look
  // at their entry (process-wide). The generation hook runs at the start of
  // every generation of this loader.
  static void setWorkersSuspendedForTesting(bool suspended);
  void setGenerationHookForTesting(std::function<void(const QString& path)> hook);

 private:
  std::shared_ptr<Core> d;
};
