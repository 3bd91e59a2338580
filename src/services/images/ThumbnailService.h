#pragma once
#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "platform/CancelToken.h"

// The pictures the screens show of a file, other than the large preview.
// A view names what it wants; the thumbnail service picks how it is made.
enum class ThumbnailKind {
  gridCell,        // at most 160 pixels, upright: the browse modes' grids
  flowCard,        // upright, `size` pixels on the long side: the flow's cards
  folderCover,     // upright, `size` pixels on the long side: the flow's folder cards
  favouriteFrame,  // filling a frame of `size`, corners rounded by `cornerRadius` pixels
  rollCover,       // a roll's cover as downloaded (the request's `encoded` bytes)
};

struct ThumbnailShape {
  ThumbnailKind kind = ThumbnailKind::gridCell;
  QSize size;  // the long side as width and height alike, or the frame
  double cornerRadius = 0;

  static ThumbnailShape gridCell() { return {}; }
  static ThumbnailShape flowCard(int pixels) { return {ThumbnailKind::flowCard, QSize(pixels, pixels), 0}; }
  static ThumbnailShape folderCover(int pixels) { return {ThumbnailKind::folderCover, QSize(pixels, pixels), 0}; }
  static ThumbnailShape favouriteFrame(QSize frame, double cornerRadius) {
    return {ThumbnailKind::favouriteFrame, frame, cornerRadius};
  }
  static ThumbnailShape rollCover() { return {ThumbnailKind::rollCover, QSize(), 0}; }

  // What the cache keeps the picture under beside the file's path: nothing
  // for a grid cell, else "@" and the shape, so that
  // ThumbnailCache::removeImage drops every size of a file with it.
  QString cacheTag() const;
  bool operator==(const ThumbnailShape&) const = default;
};

// Every thumbnail of the grids, the flow's cards and covers, the repertoire's
// waterfall and the roll covers is made here: one family of lanes
// ("Thumbnails", lowered below the GUI thread; "ThumbnailsAtGuiPriority" for
// the selected picture and the screens whose pictures are the whole wait),
// concurrentGenerations() at once each, in the order of the requests'
// priorities and ranks, one generation per file and shape however many views
// ask, the results kept
// in the one ThumbnailCache (checked against the file's size and modification
// time). A request cancelled before its turn is dropped without a decode.
// While the selected picture decodes (WorkerPriority::ForegroundWork) the
// lanes begin one generation at a time: the others keep their turn in the
// queue, no thread waits, and they begin when it or a generation ends.
class ThumbnailService {
 public:
  static constexpr int kThumbnailPixelSize = 160;
  // Generations at once on the lane at the GUI thread's priority (the
  // selected picture, the flow's cards): beside busy processes more threads
  // only split the process's share into slower cards, and a card still on its
  // way when it leaves the screen is never seen.
  static constexpr int kGuiLaneGenerations = 3;
  // Generations at once on a lane: below the GUI thread (the browse grids,
  // the favourites) one per core the process may run on, at least two;
  // at the GUI thread's priority kGuiLaneGenerations.
  static int concurrentGenerations(bool belowGuiThread = true);

  // Queue order: the selected picture, then what is on screen, then the
  // look-ahead (background).
  enum class Priority { background = 0, visible = 1, selected = 2 };

  struct Request {
    QString path;  // the file; a roll cover's label
    ThumbnailShape shape;
    Priority priority = Priority::visible;
    // Within a priority the higher rank goes first, then the order asked.
    // The flow ranks a card by how long it will stay on screen; the grids
    // leave 0 and are served in the order they ask. Asked again at the same
    // priority with another rank, a queued request takes the new one.
    qint64 rank = 0;
    CancelToken cancel;
    // The file changed on disk: the cache is not asked, and a generation
    // already reading it is not joined.
    bool force = false;
    // Lowered below the GUI thread (WorkerPriority) unless false; the
    // selected picture's never is.
    bool belowGuiThread = true;
    // A grid cell's folder (`path` lies in it) and its bookmark: the file is
    // read in the folder the bookmark finds (renamed since), inside its
    // access. The other kinds read `path` as given.
    QString folder;
    std::optional<QByteArray> folderBookmark;
    QByteArray encoded;  // a roll cover's downloaded bytes
  };
  struct Result {
    QImage image;    // null when none could be made
    QSize tooLarge;  // a failure whose stated size is over the pixel budget: that size
  };
  // How the picture reaches the requester, not how it is made: runs on the
  // lane's worker that made or found the picture, unless the request was
  // cancelled first, and hands the result on to the requester's thread (a
  // FrameBatch, the main queue) with at most a file's header read beside it.
  using Arrival = std::function<void(const Result& result)>;

  struct Core;  // the tables; workers hold it weakly

  static ThumbnailService& shared();
  // Separate services are for tests; the application uses shared().
  ThumbnailService();
  ~ThumbnailService();
  ThumbnailService(const ThumbnailService&) = delete;
  ThumbnailService& operator=(const ThumbnailService&) = delete;

  // Returns at once. Requests of a file and shape already pending share its
  // generation (a more urgent one moves it forward); a forced request that
  // joins a generation already running gets a new generation of its own.
  void request(const Request& request, Arrival arrival);

  // Where the picture of `path` in `shape` is kept in the ThumbnailCache.
  static QString cacheKey(const QString& path, const ThumbnailShape& shape);

  // Generations started by this service (cache misses, failed ones included).
  int generationsStarted() const;
  // The generations ended so far and their time, on the clock and on their
  // threads' CPU: a worker's share of a core while it makes pictures.
  struct GenerationTimes {
    int generations = 0;
    double wallMs = 0;
    double cpuMs = 0;
  };
  GenerationTimes generationTimes() const;

  // Test hooks. While suspended, thumbnail workers wait before they look at
  // their entry (process-wide), so that a test queues requests behind them.
  // The generation hook runs on the worker at the start of every generation
  // of this service.
  static void setWorkersSuspendedForTesting(bool suspended);
  void setGenerationHookForTesting(std::function<void(const QString& path)> hook);

 private:
  std::shared_ptr<Core> d;
};
