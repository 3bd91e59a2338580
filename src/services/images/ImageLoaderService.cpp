#include "services/images/ImageLoaderService.h"

#include <QElapsedTimer>
#include <algorithm>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QThread>
#include <QThreadPool>
#include <QWaitCondition>
#include <set>
#include <vector>

#include "core/BenchTrace.h"
#include "platform/Background.h"
#include "platform/Dispatch.h"
#include "platform/ImageSource.h"
#include "platform/Log.h"
#include "platform/WorkerPools.h"
#include "platform/WorkerPriority.h"
#include "services/images/ThumbnailCache.h"

namespace {

void loaderLog(const QString& text) { Log::line(QStringLiteral("ImageLoaderService - ") + text); }

// The thumbnail lanes: their threads bound the generations running; a
// cancelled request waits in the queue where it costs nothing. Threads are
// lowered for good, so the work that must not be (the selected picture's, a
// screen whose pictures are the whole wait) has a lane of its own.
QThreadPool* thumbnailLane(bool belowGuiThread) {
  static QThreadPool* lowered = [] {
    QThreadPool* p = WorkerPools::newPool("Thumbnails", ImageLoaderService::kMaxConcurrentGenerations, WorkerPools::Queued::drop);
    p->setExpiryTimeout(30000);
    return p;
  }();
  static QThreadPool* normal = [] {
    QThreadPool* p = WorkerPools::newPool("ThumbnailsAtGuiPriority", ImageLoaderService::kMaxConcurrentGenerations,
                                          WorkerPools::Queued::drop);
    p->setExpiryTimeout(30000);
    return p;
  }();
  return belowGuiThread ? lowered : normal;
}

// The selected picture's decodes and the header reads ahead of them: a lane
// of their own, so that no preload or thumbnail is ever queued in front of
// them, and not lowered below the GUI thread (the picture shown is what the
// user waits for; beside busy processes a lowered thread gets a fraction of a
// core). Two threads: a superseded decode still stopping never holds up the
// next one.
QThreadPool* previewLane() {
  static QThreadPool* pool = [] {
    QThreadPool* p = WorkerPools::newPool("Previews", 2, WorkerPools::Queued::drop);
    p->setExpiryTimeout(30000);
    return p;
  }();
  return pool;
}

// Preloads: below the GUI thread and the selected picture's decodes.
QThreadPool* preloadPool() {
  static QThreadPool* pool = [] {
    QThreadPool* p = WorkerPools::newPool("Preloads", 2, WorkerPools::Queued::drop);
    p->setExpiryTimeout(30000);
    return p;
  }();
  return pool;
}

std::atomic<int> g_previewDecodesRunning{0};
std::atomic<int> g_previewDecodesStarted{0};

// The tokens of preview decodes running, so that quitting can stop them
// instead of waiting for them.
class RunningPreviewDecodes {
 public:
  static RunningPreviewDecodes& shared() {
    static RunningPreviewDecodes* running = [] {
      auto* r = new RunningPreviewDecodes;
      WorkerPools::onShutdown([r] { r->cancelAll(); });
      return r;
    }();
    return *running;
  }

  void add(const CancelToken& token) {
    QMutexLocker lock(&m_mutex);
    m_tokens.insert(token.flag(), token);
  }
  void remove(const CancelToken& token) {
    QMutexLocker lock(&m_mutex);
    m_tokens.remove(token.flag());
  }
  void cancelAll() {
    QMutexLocker lock(&m_mutex);
    for (const CancelToken& token : std::as_const(m_tokens)) token.cancel();
  }

 private:
  QMutex m_mutex;
  QHash<const void*, CancelToken> m_tokens;
};

int poolPriority(ImageLoaderService::ThumbnailPriority p) { return int(p); }

bool fileExists(const QString& path) { return QFileInfo::exists(path); }

struct WorkerGate {
  QMutex mutex;
  QWaitCondition opened;
  bool suspended = false;
};
WorkerGate& workerGate() {
  static WorkerGate* gate = [] {
    auto* g = new WorkerGate();
    // A quit never waits on a gate a test left closed.
    WorkerPools::onShutdown([g] {
      QMutexLocker lock(&g->mutex);
      g->suspended = false;
      g->opened.wakeAll();
    });
    return g;
  }();
  return *gate;
}
void passWorkerGate() {
  WorkerGate& gate = workerGate();
  QMutexLocker lock(&gate.mutex);
  while (gate.suspended) gate.opened.wait(&gate.mutex);
}

}  // namespace

struct ImageLoaderService::Core {
  struct Waiter {
    CancelToken cancel;
    Arrival arrival;
    bool lowered = true;  // may wait for a thread below the GUI thread
    int priority = 0;
  };
  // The requests of one file and size.
  struct Entry {
    quint64 serial = 0;  // tells a turn of this entry from one of an earlier
    QString path;
    std::function<QImage(const QString&)> make;
    QList<Waiter> waiters;
    bool forced = false;
    bool isGenerating = false;
    // Index of the first waiter that must not get the running generation's
    // result: a forced request that came after the file was already read.
    int rerunFrom = -1;
    // The most urgent job posted for it on each lane (-1: none).
    int postedLowered = -1, postedNormal = -1;
    int priority = 0;
    bool belowGuiThread = true;
  };

  // A turn of an entry on a lane: most urgent first, then in the order asked.
  struct Turn {
    int priority;
    quint64 order;
    QString key;
    quint64 serial;
    bool operator<(const Turn& o) const {
      return priority != o.priority ? priority > o.priority : order < o.order;
    }
  };

  QMutex inFlightMutex;
  QHash<QString, Entry> inFlight;  // by cache key
  quint64 nextSerial = 0;
  // The order lives here, not in the lane's queue: a job takes the best turn
  // waiting when it runs (Qt hands work to an idle thread ahead of its
  // priority), and a turn whose requests were all cancelled is passed over.
  std::set<Turn> turns[2];  // lowered, normal
  quint64 nextOrder = 0;

  QMutex statsMutex;
  qint64 statGenCount = 0;
  double statGenMsTotal = 0, statPropsMsTotal = 0, statMakeThumbMsTotal = 0, statNsImageMsTotal = 0;
  const int statPrintEvery = 100;

  std::atomic<int> generationsStarted{0};
  std::function<void(const QString&)> generationHook;

  QImage generate(const QString& path, bool force);
  ThumbnailResult produce(const QString& key, const QString& path, const std::function<QImage(const QString&)>& make,
                          bool force);
  void record(double whole, double props, double make, double object);
  // Queues a turn of `entry` on a lane unless one as urgent waits there
  // (lock held); true when a job must be posted for it.
  bool queueTurn(const QString& key, Entry& entry, bool belowGuiThread, int priority);
  static void post(const std::weak_ptr<Core>& weak, bool belowGuiThread);
  static void runWorker(const std::weak_ptr<Core>& weak, bool belowGuiThread);
};

QImage ImageLoaderService::Core::generate(const QString& path, bool force) {
  ++generationsStarted;
  if (generationHook) generationHook(path);
  BenchTrace::thumbnailDecoded(path);
  QElapsedTimer timer;
  timer.start();
  const QFileInfo info(path);
  if (!info.isFile() || !info.isReadable()) {
    loaderLog(QStringLiteral("无法创建图像源: ") + path);
    return {};
  }
  ImageSource source(path);
  const qint64 t1 = timer.nsecsElapsed();
  const ImageSource::Properties& props = source.properties();
  if (force)
    loaderLog(QStringLiteral("强制重载图像信息: %1x%2, EXIF方向: %3")
            .arg(props.pixelWidth)
            .arg(props.pixelHeight)
            .arg(props.hasOrientation ? props.orientation : 1));
  const qint64 t2 = timer.nsecsElapsed();
  const QImage thumb = source.thumbnail(kThumbnailPixelSize, true);
  if (thumb.isNull()) {
    loaderLog(QStringLiteral("无法生成缩略图: ") + path);
    return {};
  }
  const qint64 t3 = timer.nsecsElapsed();
  // The form QPainter draws fastest, made here rather than in the paint event.
  const QImage image = thumb.convertToFormat(thumb.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                                     : QImage::Format_RGB32);
  const qint64 t4 = timer.nsecsElapsed();
  record(t4 / 1e6, (t2 - t1) / 1e6, (t3 - t2) / 1e6, (t4 - t3) / 1e6);
  return image;
}

void ImageLoaderService::Core::record(double whole, double props, double make, double object) {
  QMutexLocker lock(&statsMutex);
  ++statGenCount;
  statGenMsTotal += whole;
  statPropsMsTotal += props;
  statMakeThumbMsTotal += make;
  statNsImageMsTotal += object;
  if (statGenCount % statPrintEvery == 0) {
    const double n = double(statGenCount);
    Log::line(QString::asprintf("PERF-SUMMARY-ITHUMB: N=%lld avgTotal=%.1f ms, avgProps=%.1f ms, avgMake=%.1f ms, avgNS=%.1f ms",
                                statGenCount, statGenMsTotal / n, statPropsMsTotal / n, statMakeThumbMsTotal / n,
                                statNsImageMsTotal / n));
  }
}

bool ImageLoaderService::Core::queueTurn(const QString& key, Entry& entry, bool belowGuiThread, int priority) {
  int& posted = belowGuiThread ? entry.postedLowered : entry.postedNormal;
  if (posted >= priority) return false;
  posted = priority;
  turns[belowGuiThread ? 0 : 1].insert(Turn{priority, ++nextOrder, key, entry.serial});
  return true;
}

void ImageLoaderService::Core::post(const std::weak_ptr<Core>& weak, bool belowGuiThread) {
  if (WorkerPools::isShuttingDown()) return;
  Background::post(thumbnailLane(belowGuiThread), [weak, belowGuiThread] {
    if (belowGuiThread) WorkerPriority::lowerCurrentThread();
    runWorker(weak, belowGuiThread);
  });
}

ImageLoaderService::ThumbnailResult ImageLoaderService::Core::produce(
    const QString& key, const QString& path, const std::function<QImage(const QString&)>& make, bool force) {
  ThumbnailResult result;
  // Stamped before the read: contents changed while decoding miss next time.
  const ThumbnailCache::FileStamp stamp = ThumbnailCache::FileStamp::of(path);
  if (!force) {
    if (auto hit = ThumbnailCache::shared().image(key, stamp)) {
      result.image = hit->image;
      result.rotationAngle = hit->rotationAngle;
      return result;
    }
  }
  result.image = make ? make(path) : generate(path, force);
  if (!result.image.isNull()) {
    // Kept even when every requester has gone meanwhile.
    if (stamp.isValid()) ThumbnailCache::shared().setImage(result.image, key, stamp, 0.0);
  } else if (stamp.isValid()) {
    ImageSource source(path);
    if (source.isValid() && source.exceedsPixelBudget())
      result.tooLarge = QSize(source.properties().pixelWidth, source.properties().pixelHeight);
  }
  return result;
}

void ImageLoaderService::Core::runWorker(const std::weak_ptr<Core>& weak, bool belowGuiThread) {
  passWorkerGate();
  std::shared_ptr<Core> core = weak.lock();
  if (!core) return;

  QString key, path;
  quint64 serial = 0;
  std::function<QImage(const QString&)> make;
  bool force = false;
  bool demoted = false;
  {
    QMutexLocker lock(&core->inFlightMutex);
    std::set<Turn>& turns = core->turns[belowGuiThread ? 0 : 1];
    for (;;) {
      if (turns.empty()) break;
      const Turn turn = *turns.begin();
      turns.erase(turns.begin());
      auto it = core->inFlight.find(turn.key);
      // Taken by its turn on the other lane, or an earlier entry's turn.
      if (it == core->inFlight.end() || it->serial != turn.serial || it->isGenerating) continue;
      it->waiters.erase(std::remove_if(it->waiters.begin(), it->waiters.end(),
                                       [](const Waiter& w) { return w.cancel.isCancelled(); }),
                        it->waiters.end());
      if (it->waiters.isEmpty()) {  // nobody wants it any more: no decode
        core->inFlight.erase(it);
        continue;
      }
      // The selection that asked for it here has moved on: what is left of
      // it waits below the GUI thread, never beside the selected picture.
      if (!belowGuiThread && std::all_of(it->waiters.cbegin(), it->waiters.cend(),
                                         [](const Waiter& w) { return w.lowered; })) {
        int priority = 0;
        for (const Waiter& w : std::as_const(it->waiters)) priority = std::max(priority, w.priority);
        it->priority = priority;
        it->belowGuiThread = true;
        it->postedNormal = -1;
        demoted = core->queueTurn(turn.key, *it, true, priority) || demoted;
        continue;
      }
      it->isGenerating = true;
      key = turn.key;
      serial = it->serial;
      path = it->path;
      make = it->make;
      force = it->forced;
      break;
    }
  }
  // Posted from the GUI thread, as a rerun is.
  if (demoted) Dispatch::mainAsync([weak] { post(weak, true); });
  if (key.isEmpty()) return;

  const ThumbnailResult result = core->produce(key, path, make, force);

  QList<Arrival> arrivals;
  std::optional<bool> rerunLowered;
  {
    QMutexLocker lock(&core->inFlightMutex);
    auto it = core->inFlight.find(key);
    if (it != core->inFlight.end() && it->serial == serial) {
      const int served = it->rerunFrom >= 0 ? it->rerunFrom : int(it->waiters.size());
      for (int i = 0; i < served; ++i)
        if (!it->waiters[i].cancel.isCancelled()) arrivals.append(it->waiters[i].arrival);
      if (it->rerunFrom >= 0) {
        Entry next;
        next.serial = ++core->nextSerial;
        next.path = it->path;
        next.make = it->make;
        next.waiters = it->waiters.mid(it->rerunFrom);
        next.forced = true;
        next.priority = it->priority;
        next.belowGuiThread = it->belowGuiThread;
        *it = next;
        if (core->queueTurn(key, *it, next.belowGuiThread, next.priority)) rerunLowered = next.belowGuiThread;
      } else {
        core->inFlight.erase(it);
      }
    }
  }
  // Posted from the GUI thread: a lane's new thread takes its maker's nice
  // value, and this one may be lowered.
  if (rerunLowered) Dispatch::mainAsync([weak, below = *rerunLowered] { post(weak, below); });
  for (const Arrival& arrival : std::as_const(arrivals)) arrival(result);
}

ImageLoaderService& ImageLoaderService::shared() {
  static ImageLoaderService* instance = new ImageLoaderService();
  return *instance;
}

ImageLoaderService::ImageLoaderService() : d(std::make_shared<Core>()) {}
ImageLoaderService::~ImageLoaderService() = default;

int ImageLoaderService::generationsStarted() const { return d->generationsStarted.load(); }

void ImageLoaderService::setWorkersSuspendedForTesting(bool suspended) {
  WorkerGate& gate = workerGate();
  QMutexLocker lock(&gate.mutex);
  gate.suspended = suspended;
  if (!suspended) gate.opened.wakeAll();
}

void ImageLoaderService::setGenerationHookForTesting(std::function<void(const QString&)> hook) {
  d->generationHook = std::move(hook);
}

void ImageLoaderService::request(const ThumbnailRequest& r, Arrival arrival) {
  if (WorkerPools::isShuttingDown() || r.cancel.isCancelled()) return;
  const QString key = r.path + r.cacheTag;
  // The selected picture's thumbnail never waits on a lowered thread.
  const bool lowered = r.belowGuiThread && r.priority != ThumbnailPriority::selected;
  const int priority = poolPriority(r.priority);
  bool start = false;
  {
    QMutexLocker lock(&d->inFlightMutex);
    auto it = d->inFlight.find(key);
    if (it == d->inFlight.end()) {
      Core::Entry entry;
      entry.serial = ++d->nextSerial;
      entry.path = r.path;
      entry.make = r.make;
      it = d->inFlight.insert(key, entry);
    }
    it->waiters.append(Core::Waiter{r.cancel, std::move(arrival), lowered, priority});
    it->forced = it->forced || r.force;
    // The running generation may have read the file before it changed.
    if (r.force && it->isGenerating && it->rerunFrom < 0) it->rerunFrom = int(it->waiters.size()) - 1;
    it->priority = std::max(it->priority, priority);
    it->belowGuiThread = it->belowGuiThread && lowered;
    // A generation running serves this request too; a queued one is moved
    // forward by a second job when this request is more urgent.
    start = !it->isGenerating && d->queueTurn(key, *it, lowered, priority);
  }
  if (start) Core::post(d, lowered);
}

std::shared_ptr<ImageLoaderService::ThumbnailRequestHandle> ImageLoaderService::requestThumbnail(
    const QString& path, bool force, ThumbnailPriority priority, Completion completion) {
  auto handle = std::make_shared<ThumbnailRequestHandle>();
  ThumbnailRequest r;
  r.path = path;
  r.priority = priority;
  r.cancel = handle->token;
  r.force = force;
  request(r, [cancel = handle->token, completion = std::move(completion)](const ThumbnailResult& result) {
    Dispatch::mainAsync([cancel, completion, image = result.image, angle = result.rotationAngle] {
      if (!cancel.isCancelled() && completion) completion(image, angle);
    });
  });
  return handle;
}

QImage ImageLoaderService::generateThumbnail(const QString& path, bool force) { return d->generate(path, force); }

std::pair<QImage, double> ImageLoaderService::loadThumbnailSync(const QString& path) {
  if (!fileExists(path)) {
    loaderLog(QStringLiteral("文件不存在: ") + path);
    return {QImage(), 0.0};
  }
  return {d->generate(path, false), 0.0};
}

int ImageLoaderService::previewDecodesRunning() { return g_previewDecodesRunning.load(); }
int ImageLoaderService::previewDecodesStarted() { return g_previewDecodesStarted.load(); }

double ImageLoaderService::previewAngle(int orientation) {
  switch (orientation) {
    case 3: return 180.0;
    case 6: return 90.0;
    case 8: return -90.0;
    default: return 0.0;
  }
}

CancelToken ImageLoaderService::loadPreview(const QString& path, Completion completion, bool background) {
  return loadScaledPreview(
      path, 0,
      [completion = std::move(completion)](const PreviewResult& r) {
        if (completion) completion(r.image, r.rotationAngle);
      },
      background);
}

namespace {

// The long side to ask a JPEG decode for: that of the smallest DCT scale
// (n/8) whose picture is still at least `wanted`. The reader takes its scale
// from the size asked and shrinks what it decoded to that size in a second
// pass over every pixel. Where the scale is 1/8, 2/8 or 4/8 and divides both
// sides evenly, the size asked is the decoded size itself and that pass is
// skipped; otherwise a pixel under it, so that the reader's own rounding
// does not step up to the next scale. 0: no reduced decode helps.
int jpegDecodeSide(QSize size, int wanted) {
  const qint64 longSide = std::max(size.width(), size.height()), shortSide = std::min(size.width(), size.height());
  for (int n = 1; n < 8; ++n) {
    if (longSide * n / 8 < wanted) continue;
    const bool exact = 8 % n == 0 && longSide * n % 8 == 0 && shortSide * n % 8 == 0;
    return exact ? int(longSide * n / 8) : std::max(wanted, int(longSide * n / 8) - 1);
  }
  return 0;
}

}  // namespace

ImageLoaderService::PreviewResult ImageLoaderService::decodePreview(const QString& path, int maxPixelSize,
                                                                    const std::atomic<bool>* cancel) {
  PreviewResult result;
  ImageSource source(path);
  if (!source.isValid()) {
    loaderLog(QStringLiteral("无法创建预览图片源: ") + path);
    return result;
  }
  source.setCancelFlag(cancel);
  const ImageSource::Properties& props = source.properties();
  result.orientation = props.hasOrientation ? props.orientation : 1;
  result.rotationAngle = previewAngle(result.orientation);
  const bool cancelledBefore = cancel && cancel->load();
  const int longSide = std::max(props.pixelWidth, props.pixelHeight);
  QImage image;
  if (!cancelledBefore && maxPixelSize > 0 && longSide > maxPixelSize) {
    // A camera's own preview of the shown size costs a tenth of the
    // picture's reduced decode.
    if (source.format() == ImageFormat::jpeg) image = source.cameraPreview(maxPixelSize);
    const int side = source.format() == ImageFormat::jpeg
                         ? jpegDecodeSide(QSize(props.pixelWidth, props.pixelHeight), maxPixelSize)
                         : maxPixelSize;
    if (image.isNull() && side > 0 && !(cancel && cancel->load())) image = source.thumbnail(side, false);
    // Readers that hold the whole picture refuse a reduced copy above their
    // share of the budget; the plain decode has the whole budget.
    if (image.isNull() && !(cancel && cancel->load()) && !source.exceedsPixelBudget()) image = source.image(false);
  } else if (!cancelledBefore) {
    image = source.image(false);
  }
  if (cancel && cancel->load()) return result;
  if (image.isNull()) {
    if (source.exceedsPixelBudget()) {
      result.exceedsPixelBudget = true;
      result.pixelSize = QSize(props.pixelWidth, props.pixelHeight);
    } else {
      loaderLog(QStringLiteral("无法加载预览图片: ") + path);
    }
    return result;
  }
  if (maxPixelSize > 0 && std::max(image.width(), image.height()) > maxPixelSize)
    image = image.scaled(QSize(maxPixelSize, maxPixelSize), Qt::KeepAspectRatio, Qt::SmoothTransformation);
  result.image = image;
  return result;
}

CancelToken ImageLoaderService::loadScaledPreview(const QString& path, int maxPixelSize, PreviewCompletion completion,
                                                  bool background, CancelToken cancel) {
  return loadScaledPreviewAt([path] { return path; }, maxPixelSize, std::move(completion), background,
                             std::move(cancel));
}

CancelToken ImageLoaderService::loadScaledPreviewAt(std::function<QString()> locate, int maxPixelSize,
                                                    PreviewCompletion completion, bool background,
                                                    CancelToken cancel) {
  if (WorkerPools::isShuttingDown()) {
    cancel.cancel();
    return cancel;
  }
  auto deliver = [cancel, completion = std::move(completion)](const PreviewResult& result) {
    Dispatch::mainAsync([cancel, completion, result] {
      if (!cancel.isCancelled() && completion) completion(result);
    });
  };
  auto decode = [cancel, locate = std::move(locate), maxPixelSize, deliver, background] {
    if (background)
      WorkerPriority::lowerCurrentThread();
    else
      WorkerPriority::keepSharedPoolAtNormalPriority();  // before this decode's scale splits onto it
    if (cancel.isCancelled()) return;  // superseded before it started
    const QString path = locate();
    if (!fileExists(path)) {
      loaderLog(QStringLiteral("预览图片文件不存在: ") + path);
      deliver(PreviewResult());
      return;
    }
    RunningPreviewDecodes::shared().add(cancel);
    ++g_previewDecodesRunning;
    ++g_previewDecodesStarted;
    const PreviewResult result = decodePreview(path, maxPixelSize, cancel.flag());
    --g_previewDecodesRunning;
    RunningPreviewDecodes::shared().remove(cancel);
    if (cancel.isCancelled()) return;
    if (!background) BenchTrace::previewStep("decode-end", path);
    deliver(result);
  };
  if (background)
    Background::post(preloadPool(), std::move(decode));
  else
    Background::post(previewLane(), std::move(decode), 1);
  return cancel;
}

void ImageLoaderService::readPreviewOrientation(const QString& path, const CancelToken& cancel,
                                                std::function<void(std::optional<int>)> completion) {
  if (WorkerPools::isShuttingDown()) {
    cancel.cancel();
    return;
  }
  // Only a header: ahead of the decodes, so a picture from the cache shows at once.
  Background::post(previewLane(), [cancel, path, completion = std::move(completion)] {
        if (cancel.isCancelled()) return;
        std::optional<int> orientation;
        ImageSource source(path);
        if (source.isValid()) {
          const ImageSource::Properties& props = source.properties();
          orientation = props.hasOrientation ? props.orientation : 1;
        }
        Dispatch::mainAsync([cancel, completion, orientation] {
          if (!cancel.isCancelled() && completion) completion(orientation);
        });
  }, 2);
}

void ImageLoaderService::scaleForDisplay(const QObject* context, const QImage& source, QSize size,
                                         std::function<void(const QImage&)> done) {
  Background::run(
      previewLane(), context, [source, size] { return source.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation); },
      [done = std::move(done)](const QImage& scaled) { done(scaled); });
}
