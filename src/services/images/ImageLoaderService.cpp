#include "services/images/ImageLoaderService.h"

#include <QElapsedTimer>
#include <algorithm>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QThread>
#include <QThreadPool>
#include <QWaitCondition>
#include <vector>

#include "platform/Background.h"
#include "platform/Dispatch.h"
#include "platform/ImageSource.h"
#include "platform/Log.h"
#include "platform/WorkerPools.h"
#include "platform/WorkerPriority.h"
#include "services/images/ThumbnailCache.h"

namespace {

void loaderLog(const QString& text) { Log::line(QStringLiteral("ImageLoaderService - ") + text); }

// Workers of the asynchronous thumbnail way: their count bounds the
// generations running; cancelled requests wait in the queue where they cost
// nothing.
QThreadPool* thumbnailLane() {
  static QThreadPool* pool = [] {
    QThreadPool* p = WorkerPools::newPool("Thumbnails", ImageLoaderService::kMaxConcurrentGenerations, WorkerPools::Queued::drop);
    p->setExpiryTimeout(30000);
    return p;
  }();
  return pool;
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

// The tickets of previews handed to the pool, so that quitting can stop the
// decodes already running instead of waiting for them.
class LiveTickets {
 public:
  static LiveTickets& shared() {
    static LiveTickets* tickets = [] {
      auto* t = new LiveTickets;
      WorkerPools::onShutdown([t] { t->cancelAll(); });
      return t;
    }();
    return *tickets;
  }

  void add(const std::shared_ptr<ImageLoaderService::PreviewTicket>& ticket) {
    QMutexLocker lock(&m_mutex);
    if (m_tickets.size() >= 64)
      m_tickets.erase(std::remove_if(m_tickets.begin(), m_tickets.end(), [](const auto& t) { return t.expired(); }),
                      m_tickets.end());
    m_tickets.push_back(ticket);
  }

  void cancelAll() {
    QMutexLocker lock(&m_mutex);
    for (const auto& weak : m_tickets)
      if (auto ticket = weak.lock()) ticket->cancel();
    m_tickets.clear();
  }

 private:
  QMutex m_mutex;
  std::vector<std::weak_ptr<ImageLoaderService::PreviewTicket>> m_tickets;
};

int poolPriority(ImageLoaderService::ThumbnailPriority p) {
  switch (p) {
    case ImageLoaderService::ThumbnailPriority::userInitiated: return 2;
    case ImageLoaderService::ThumbnailPriority::utility: return 1;
    case ImageLoaderService::ThumbnailPriority::background: return 0;
  }
  return 0;
}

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
  struct AsyncRequest {
    QUuid id;
    Completion completion;
  };
  struct AsyncEntry {
    QList<AsyncRequest> requests;
    QSet<QUuid> cancelled;
    bool forced = false;
    bool isGenerating = false;
    // Index of the first request that must not get the running generation's
    // result: a forced request that came after the file was already read.
    int rerunFrom = -1;
  };

  QMutex inFlightMutex;
  // Synchronous loads running, by path: the callers that joined each.
  QHash<QString, QList<Joined>> inFlight;
  QHash<QString, AsyncEntry> asyncInflight;

  QMutex statsMutex;
  qint64 statGenCount = 0;
  double statGenMsTotal = 0, statPropsMsTotal = 0, statMakeThumbMsTotal = 0, statNsImageMsTotal = 0;
  const int statPrintEvery = 100;

  std::atomic<int> generationsStarted{0};
  std::function<void(const QString&)> generationHook;

  QImage generate(const QString& path, bool force);
  void record(double whole, double props, double make, double object);
  static void submitWorker(const std::weak_ptr<Core>& weak, const QString& path, bool force,
                           ThumbnailPriority priority);
  static void runWorker(const std::weak_ptr<Core>& weak, const QString& path);
};

QImage ImageLoaderService::Core::generate(const QString& path, bool force) {
  ++generationsStarted;
  if (generationHook) generationHook(path);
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

void ImageLoaderService::Core::submitWorker(const std::weak_ptr<Core>& weak, const QString& path, bool force,
                                            ThumbnailPriority priority) {
  Q_UNUSED(force);  // the entry's own flag decides when the generation starts
  if (WorkerPools::isShuttingDown()) return;
  Background::post(thumbnailLane(), [weak, path] {
    WorkerPriority::lowerCurrentThread();
    runWorker(weak, path);
  }, poolPriority(priority));
}

void ImageLoaderService::Core::runWorker(const std::weak_ptr<Core>& weak, const QString& path) {
  passWorkerGate();
  std::shared_ptr<Core> core = weak.lock();
  if (!core) return;

  bool force = false;
  {
    QMutexLocker lock(&core->inFlightMutex);
    auto it = core->asyncInflight.find(path);
    if (it == core->asyncInflight.end()) return;
    bool anyLive = false;
    for (const AsyncRequest& r : it->requests) anyLive = anyLive || !it->cancelled.contains(r.id);
    if (!anyLive) {
      core->asyncInflight.erase(it);
      return;
    }
    it->isGenerating = true;
    force = it->forced;
  }

  const QImage image = core->generate(path, force);

  QList<Completion> completions;
  bool rerun = false;
  {
    QMutexLocker lock(&core->inFlightMutex);
    auto it = core->asyncInflight.find(path);
    if (it != core->asyncInflight.end()) {
      const int served = it->rerunFrom >= 0 ? it->rerunFrom : int(it->requests.size());
      for (int i = 0; i < served; ++i)
        if (!it->cancelled.contains(it->requests[i].id)) completions.append(it->requests[i].completion);
      if (it->rerunFrom >= 0) {
        AsyncEntry next;
        next.requests = it->requests.mid(it->rerunFrom);
        for (const AsyncRequest& r : next.requests)
          if (it->cancelled.contains(r.id)) next.cancelled.insert(r.id);
        next.forced = true;
        *it = next;
        rerun = true;
      } else {
        core->asyncInflight.erase(it);
      }
    }
  }
  if (rerun) submitWorker(core, path, true, ThumbnailPriority::userInitiated);
  if (!completions.isEmpty()) {
    Dispatch::mainAsync([completions, image] {
      for (const Completion& c : completions) c(image, 0.0);
    });
  }
}

void ImageLoaderService::ThumbnailRequestHandle::cancel() const {
  std::shared_ptr<Core> core = service.lock();
  if (!core) return;
  QMutexLocker lock(&core->inFlightMutex);
  auto it = core->asyncInflight.find(path);
  if (it != core->asyncInflight.end()) it->cancelled.insert(id);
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

std::shared_ptr<ImageLoaderService::ThumbnailRequestHandle> ImageLoaderService::requestThumbnail(
    const QString& path, bool force, ThumbnailPriority priority, Completion completion) {
  auto handle = std::make_shared<ThumbnailRequestHandle>();
  handle->id = QUuid::createUuid();
  handle->path = path;
  handle->service = d;

  bool start = false;
  {
    QMutexLocker lock(&d->inFlightMutex);
    auto it = d->asyncInflight.find(path);
    if (it != d->asyncInflight.end()) {
      it->requests.append(Core::AsyncRequest{handle->id, std::move(completion)});
      it->forced = it->forced || force;
      // The running generation may have read the file before it changed.
      if (force && it->isGenerating && it->rerunFrom < 0) it->rerunFrom = int(it->requests.size()) - 1;
    } else {
      Core::AsyncEntry entry;
      entry.requests.append(Core::AsyncRequest{handle->id, std::move(completion)});
      entry.forced = force;
      d->asyncInflight.insert(path, entry);
      start = true;
    }
  }
  if (start) Core::submitWorker(d, path, force, priority);
  return handle;
}

void ImageLoaderService::cancelRequest(const QUuid& id, const QString& path) {
  QMutexLocker lock(&d->inFlightMutex);
  auto it = d->asyncInflight.find(path);
  if (it != d->asyncInflight.end()) it->cancelled.insert(id);
}

QImage ImageLoaderService::generateThumbnail(const QString& path, bool force) { return d->generate(path, force); }

std::pair<QImage, double> ImageLoaderService::loadThumbnailSync(const QString& path) {
  return *loadThumbnailOrJoin(path, {});
}

std::optional<std::pair<QImage, double>> ImageLoaderService::loadThumbnailOrJoin(const QString& path, Joined joined) {
  if (!fileExists(path)) {
    loaderLog(QStringLiteral("文件不存在: ") + path);
    return std::pair<QImage, double>{QImage(), 0.0};
  }
  bool leader = false;
  {
    QMutexLocker lock(&d->inFlightMutex);
    auto it = d->inFlight.find(path);
    if (it == d->inFlight.end()) {
      d->inFlight.insert(path, {});
      leader = true;
    } else if (joined) {
      it->append(std::move(joined));
      return std::nullopt;
    }
  }
  const QImage image = d->generate(path, false);
  if (leader) {
    QList<Joined> followers;
    {
      QMutexLocker lock(&d->inFlightMutex);
      followers = d->inFlight.take(path);
    }
    for (const Joined& follower : std::as_const(followers)) follower({image, 0.0});
  }
  return std::pair<QImage, double>{image, 0.0};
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

std::shared_ptr<ImageLoaderService::PreviewTicket> ImageLoaderService::loadPreview(const QString& path,
                                                                                   Completion completion,
                                                                                   bool background) {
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

std::shared_ptr<ImageLoaderService::PreviewTicket> ImageLoaderService::loadScaledPreview(const QString& path,
                                                                                         int maxPixelSize,
                                                                                         PreviewCompletion completion,
                                                                                         bool background,
                                                                                         std::shared_ptr<PreviewTicket> ticket) {
  return loadScaledPreviewAt([path] { return path; }, maxPixelSize, std::move(completion), background,
                             std::move(ticket));
}

std::shared_ptr<ImageLoaderService::PreviewTicket> ImageLoaderService::loadScaledPreviewAt(
    std::function<QString()> locate, int maxPixelSize, PreviewCompletion completion, bool background,
    std::shared_ptr<PreviewTicket> ticket) {
  if (!ticket) ticket = std::make_shared<PreviewTicket>();
  if (WorkerPools::isShuttingDown()) {
    ticket->cancel();
    return ticket;
  }
  auto deliver = [ticket, completion = std::move(completion)](const PreviewResult& result) {
    Dispatch::mainAsync([ticket, completion, result] {
      if (!ticket->isCancelled() && completion) completion(result);
    });
  };
  LiveTickets::shared().add(ticket);
  auto decode = [ticket, locate = std::move(locate), maxPixelSize, deliver, background] {
    if (background)
      WorkerPriority::lowerCurrentThread();
    else
      WorkerPriority::keepSharedPoolAtNormalPriority();  // before this decode's scale splits onto it
    if (ticket->isCancelled()) return;  // superseded before it started
    ticket->markStarted();
    const QString path = locate();
    if (!fileExists(path)) {
      loaderLog(QStringLiteral("预览图片文件不存在: ") + path);
      deliver(PreviewResult());
      return;
    }
    ++g_previewDecodesRunning;
    ++g_previewDecodesStarted;
    const PreviewResult result = decodePreview(path, maxPixelSize, ticket->cancelFlag());
    --g_previewDecodesRunning;
    if (ticket->isCancelled()) return;
    deliver(result);
  };
  if (background)
    Background::post(preloadPool(), std::move(decode));
  else
    Background::post(previewLane(), std::move(decode), 1);
  return ticket;
}

void ImageLoaderService::readPreviewOrientation(const QString& path, const std::shared_ptr<PreviewTicket>& ticket,
                                                std::function<void(std::optional<int>)> completion) {
  if (WorkerPools::isShuttingDown()) {
    ticket->cancel();
    return;
  }
  // Only a header: ahead of the decodes, so a picture from the cache shows at once.
  Background::post(previewLane(), [ticket, path, completion = std::move(completion)] {
        if (ticket->isCancelled()) return;
        std::optional<int> orientation;
        ImageSource source(path);
        if (source.isValid()) {
          const ImageSource::Properties& props = source.properties();
          orientation = props.hasOrientation ? props.orientation : 1;
        }
        Dispatch::mainAsync([ticket, completion, orientation] {
          if (!ticket->isCancelled() && completion) completion(orientation);
        });
  }, 2);
}

void ImageLoaderService::scaleForDisplay(const QObject* context, const QImage& source, QSize size,
                                         std::function<void(const QImage&)> done) {
  Background::run(
      previewLane(), context, [source, size] { return source.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation); },
      [done = std::move(done)](const QImage& scaled) { done(scaled); });
}
