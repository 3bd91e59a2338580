#include "services/images/ThumbnailService.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QThreadPool>
#include <QWaitCondition>
#include <algorithm>
#include <atomic>
#include <set>

#include "core/BenchTrace.h"
#include "platform/Background.h"
#include "platform/Blocking.h"
#include "platform/Bookmark.h"
#include "platform/Dispatch.h"
#include "platform/FolderPaths.h"
#include "platform/ImageSource.h"
#include "platform/Log.h"
#include "platform/Processors.h"
#include "platform/WorkerPools.h"
#include "platform/WorkerPriority.h"
#include "services/files/FolderGone.h"
#include "services/images/ThumbnailCache.h"
#include "services/images/ThumbnailDecoders.h"

namespace {

void thumbnailLog(const QString& text) { Log::line(QStringLiteral("ImageLoaderService - ") + text); }

// The thumbnail lanes: their threads bound the generations running; a
// cancelled request waits in the queue where it costs nothing. Threads are
// lowered for good, so the work that must not be (the selected picture's, a
// screen whose pictures are the whole wait) has a lane of its own.
enum Lane {
  loweredLane,  // below the GUI thread: what views ask below it (the browse grids' cells and look-ahead)
  guiLane,      // the selected cell and the screens whose pictures are the whole wait
  laneCount
};

int laneThreads(int lane) { return ThumbnailService::concurrentGenerations(lane == loweredLane); }

QThreadPool* newLane(const char* name, int lane) {
  return WorkerPools::newPool(name, laneThreads(lane), WorkerPools::Queued::drop);
}

QThreadPool* thumbnailLane(int lane) {
  static QThreadPool* const lanes[laneCount] = {newLane("Thumbnails", loweredLane),
                                                newLane("ThumbnailsAtGuiPriority", guiLane)};
  return lanes[lane];
}

// Beside the selected picture's decode (WorkerPriority::ForegroundWork) the
// lanes begin one generation at a time, all lanes together: each more decode
// on another core costs it a tenth or more of its time, and one keeps the
// grid filling while a key is held.
constexpr int kGenerationsBesideForeground = 1;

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

// The file a grid cell reads, inside its folder's access: through the
// folder's bookmark when it resolves (a folder renamed since), else by its
// path.
class LocatedFile {
 public:
  explicit LocatedFile(const ThumbnailService::Request& r) : path(r.path) {
    if (r.folder.isEmpty()) return;
    std::optional<QString> resolved;
    if (r.folderBookmark) {
      QString why;
      if (auto found = Bookmark::resolve(*r.folderBookmark, &why))
        resolved = found->path;
      else
        Log::line(QStringLiteral("ImageThumbnailView - 解析书签数据失败: ") + why);
    }
    const QString folder = resolved.value_or(r.folder);
    if (Bookmark::startAccessing(folder)) {
      m_accessed = folder;
      QString name = r.path.startsWith(r.folder) ? r.path.mid(r.folder.size()) : r.path.section('/', -1);
      if (name.startsWith(QLatin1Char('/'))) name.remove(0, 1);
      path = FolderPaths::fileIn(folder, name);
    } else {
      Log::line(QStringLiteral("ImageThumbnailView - 无法访问文件夹，尝试直接路径访问"));
    }
  }
  ~LocatedFile() {
    if (!m_accessed.isEmpty()) Bookmark::stopAccessing(m_accessed);
  }
  LocatedFile(const LocatedFile&) = delete;
  LocatedFile& operator=(const LocatedFile&) = delete;

  QString path;

 private:
  QString m_accessed;
};

}  // namespace

QString ThumbnailShape::cacheTag() const {
  switch (kind) {
    case ThumbnailKind::gridCell: return {};
    case ThumbnailKind::flowCard: return QStringLiteral("@flowcard%1").arg(size.width());
    case ThumbnailKind::folderCover: return QStringLiteral("@flowcover%1").arg(size.width());
    case ThumbnailKind::favouriteFrame:
      return QStringLiteral("@fav-%1x%2-r%3").arg(size.width()).arg(size.height()).arg(cornerRadius);
    case ThumbnailKind::rollCover: return QStringLiteral("@rollcover");
  }
  return {};
}

struct ThumbnailService::Core {
  struct Waiter {
    CancelToken cancel;
    Arrival arrival;
    int lane = loweredLane;  // where it asked to be made
    int priority = 0;
    qint64 rank = 0;
  };
  // The requests of one file and shape.
  struct Entry {
    quint64 serial = 0;  // tells a turn of this entry from one of an earlier
    Request what;        // the first request's file and shape (its cancel unused)
    QList<Waiter> waiters;
    bool forced = false;
    bool isGenerating = false;
    // Index of the first waiter that must not get the running generation's
    // result: a forced request that came after the file was already read.
    int rerunFrom = -1;
    // The turn queued for it on each lane (priority -1: none), the most
    // urgent asked.
    struct Queued {
      int priority = -1;
      qint64 rank = 0;
      quint64 order = 0;
    } queued[laneCount];
    int priority = 0;
    qint64 rank = 0;  // the rank asked at `priority`
    int lane = loweredLane;  // the most urgent lane asked (a rerun's)
  };

  // A turn of an entry on a lane: most urgent first, then the highest rank,
  // then in the order asked.
  struct Turn {
    int priority;
    qint64 rank;
    quint64 order;
    QString key;
    quint64 serial;
    bool operator<(const Turn& o) const {
      if (priority != o.priority) return priority > o.priority;
      if (rank != o.rank) return rank > o.rank;
      return order < o.order;
    }
  };

  QMutex inFlightMutex;
  QHash<QString, Entry> inFlight;  // by cache key
  quint64 nextSerial = 0;
  // The order lives here, not in the lane's queue: a job takes the best turn
  // waiting when it runs (Qt hands work to an idle thread ahead of its
  // priority), and a turn whose requests were all cancelled is passed over.
  std::set<Turn> turns[laneCount];
  quint64 nextOrder = 0;
  // Generations running, and the jobs of each lane that found turns waiting
  // but gave way to the selected picture's decode: that many are posted
  // again when a generation or that decode ends.
  int running = 0;
  int parked[laneCount] = {0, 0};
  std::atomic<quint64> nextRollCover{0};

  QMutex statsMutex;
  qint64 statGenCount = 0;
  double statGenMsTotal = 0, statPropsMsTotal = 0, statMakeThumbMsTotal = 0, statNsImageMsTotal = 0;
  const int statPrintEvery = 100;

  std::atomic<int> generationsStarted{0};
  mutable QMutex timesMutex;
  GenerationTimes times;
  QMutex hookMutex;
  std::function<void(const QString&)> generationHook;

  QImage gridCell(const QString& path, bool force);
  QImage make(const Request& what, bool force);
  Result produce(const QString& key, const Request& what, bool force);
  void record(double whole, double props, double make, double object);
  // Queues a turn of `entry` on a lane unless a more urgent one or one as
  // urgent and of the same rank waits there; a turn of it queued there moves
  // (lock held). True when a job must be posted for it.
  bool queueTurn(const QString& key, Entry& entry, int lane, int priority, qint64 rank);
  // The parked jobs that may run now, taken (lock held): their count per lane.
  QList<int> takeParked();
  static void post(const std::weak_ptr<Core>& weak, int lane);
  // Posts `counts` jobs per lane from the GUI thread: a lane's new thread
  // takes its maker's nice value, and a worker may be lowered.
  static void postFromMain(const std::weak_ptr<Core>& weak, const QList<int>& counts);
  static void runWorker(const std::weak_ptr<Core>& weak, int lane);
  // Every service, so that the end of the selected picture's decode resumes
  // their parked jobs.
  static void enlist(const std::weak_ptr<Core>& core);
};

// The grid's thumbnail: at most 160 pixels, upright, in the form QPainter
// draws fastest, made here rather than in the paint event.
QImage ThumbnailService::Core::gridCell(const QString& path, bool force) {
  Blocking::assertAllowed("ThumbnailService: a grid cell made");
  BenchTrace::thumbnailDecoded(path);
  QElapsedTimer timer;
  timer.start();
  const QFileInfo info(path);
  if (!info.isFile() || !info.isReadable()) {
    thumbnailLog(QStringLiteral("无法创建图像源: ") + path);
    return {};
  }
  ImageSource source(path);
  const qint64 t1 = timer.nsecsElapsed();
  const ImageSource::Properties& props = source.properties();
  if (force)
    thumbnailLog(QStringLiteral("强制重载图像信息: %1x%2, EXIF方向: %3")
                  .arg(props.pixelWidth)
                  .arg(props.pixelHeight)
                  .arg(props.hasOrientation ? props.orientation : 1));
  const qint64 t2 = timer.nsecsElapsed();
  const QImage thumb = source.thumbnail(kThumbnailPixelSize, true);
  if (thumb.isNull()) {
    thumbnailLog(QStringLiteral("无法生成缩略图: ") + path);
    return {};
  }
  const qint64 t3 = timer.nsecsElapsed();
  const QImage image = thumb.convertToFormat(thumb.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                                     : QImage::Format_RGB32);
  const qint64 t4 = timer.nsecsElapsed();
  record(t4 / 1e6, (t2 - t1) / 1e6, (t3 - t2) / 1e6, (t4 - t3) / 1e6);
  return image;
}

void ThumbnailService::Core::record(double whole, double props, double make, double object) {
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

// The decoder of the request's kind.
QImage ThumbnailService::Core::make(const Request& what, bool force) {
  Blocking::assertAllowed("ThumbnailService: a thumbnail made");
  switch (what.shape.kind) {
    case ThumbnailKind::gridCell: {
      const LocatedFile file(what);
      if (!what.folder.isEmpty() && !QFileInfo::exists(file.path)) {
        thumbnailLog(QStringLiteral("文件不存在: ") + file.path);
        FolderGone::fileMissing(what.folder);
        return {};
      }
      return gridCell(file.path, force);
    }
    case ThumbnailKind::flowCard:
    case ThumbnailKind::folderCover: return ThumbnailDecoders::upright(what.path, what.shape.size.width());
    case ThumbnailKind::favouriteFrame:
      return ThumbnailDecoders::favouriteFrame(what.path, what.shape.size, what.shape.cornerRadius);
    case ThumbnailKind::rollCover: return ThumbnailDecoders::downloaded(what.encoded, what.path);
  }
  return {};
}

ThumbnailService::Result ThumbnailService::Core::produce(const QString& key, const Request& what, bool force) {
  Result result;
  // A roll cover is no file: never looked up or kept here.
  const bool onDisk = what.shape.kind != ThumbnailKind::rollCover;
  // Stamped before the read: contents changed while decoding miss next time.
  const ThumbnailCache::FileStamp stamp = onDisk ? ThumbnailCache::FileStamp::of(what.path) : ThumbnailCache::FileStamp{};
  if (!force && onDisk) {
    if (auto hit = ThumbnailCache::shared().image(key, stamp)) {
      result.image = hit->image;
      return result;
    }
  }
  ++generationsStarted;
  std::function<void(const QString&)> hook;
  {
    QMutexLocker lock(&hookMutex);
    hook = generationHook;
  }
  if (hook) hook(what.path);
  QElapsedTimer clock;
  clock.start();
  const qint64 cpuBefore = Processors::threadCpuNanoseconds();
  result.image = make(what, force);
  {
    const double cpuMs = (Processors::threadCpuNanoseconds() - cpuBefore) / 1e6;
    QMutexLocker lock(&timesMutex);
    ++times.generations;
    times.wallMs += clock.nsecsElapsed() / 1e6;
    times.cpuMs += cpuMs;
  }
  if (!result.image.isNull()) {
    // Kept even when every requester has gone meanwhile.
    if (stamp.isValid()) ThumbnailCache::shared().setImage(result.image, key, stamp, 0.0);
  } else if (stamp.isValid()) {
    ImageSource source(what.path);
    if (source.isValid() && source.exceedsPixelBudget())
      result.tooLarge = QSize(source.properties().pixelWidth, source.properties().pixelHeight);
  }
  return result;
}

bool ThumbnailService::Core::queueTurn(const QString& key, Entry& entry, int lane, int priority, qint64 rank) {
  Entry::Queued& queued = entry.queued[lane];
  if (queued.priority > priority || (queued.priority == priority && queued.rank == rank)) return false;
  // The job posted for the turn it had takes the new one.
  const bool moved =
      queued.priority >= 0 && turns[lane].erase(Turn{queued.priority, queued.rank, queued.order, {}, 0}) > 0;
  queued = {priority, rank, ++nextOrder};
  turns[lane].insert(Turn{priority, rank, queued.order, key, entry.serial});
  return !moved;
}

QList<int> ThumbnailService::Core::takeParked() {
  QList<int> counts(laneCount, 0);
  for (int l = 0; l < laneCount; ++l) {
    counts[l] = std::min(parked[l], laneThreads(l));
    parked[l] -= counts[l];
  }
  return counts;
}

void ThumbnailService::Core::post(const std::weak_ptr<Core>& weak, int lane) {
  if (WorkerPools::isShuttingDown()) return;
  Background::post(thumbnailLane(lane), [weak, lane] {
    if (lane == loweredLane) WorkerPriority::lowerCurrentThread();
    runWorker(weak, lane);
  });
}

void ThumbnailService::Core::postFromMain(const std::weak_ptr<Core>& weak, const QList<int>& counts) {
  if (std::all_of(counts.cbegin(), counts.cend(), [](int n) { return n == 0; })) return;
  Dispatch::mainAsync([weak, counts] {
    for (int l = 0; l < laneCount; ++l)
      for (int i = 0; i < counts[l]; ++i) post(weak, l);
  });
}

void ThumbnailService::Core::enlist(const std::weak_ptr<Core>& core) {
  static QMutex mutex;
  static QList<std::weak_ptr<Core>>* cores = [] {
    auto* list = new QList<std::weak_ptr<Core>>;
    WorkerPriority::onForegroundEnd([] {
      QList<std::weak_ptr<Core>> live;
      {
        QMutexLocker lock(&mutex);
        cores->erase(std::remove_if(cores->begin(), cores->end(), [](const auto& c) { return c.expired(); }),
                     cores->end());
        live = *cores;
      }
      for (const std::weak_ptr<Core>& weak : std::as_const(live)) {
        const std::shared_ptr<Core> c = weak.lock();
        if (!c) continue;
        QList<int> counts;
        {
          QMutexLocker lock(&c->inFlightMutex);
          counts = c->takeParked();
        }
        postFromMain(weak, counts);
      }
    });
    return list;
  }();
  QMutexLocker lock(&mutex);
  cores->append(core);
}

void ThumbnailService::Core::runWorker(const std::weak_ptr<Core>& weak, int lane) {
  passWorkerGate();
  std::shared_ptr<Core> core = weak.lock();
  if (!core) return;

  QString key;
  Request what;
  quint64 serial = 0;
  bool force = false;
  bool demoted = false;
  {
    QMutexLocker lock(&core->inFlightMutex);
    std::set<Turn>& turns = core->turns[lane];
    for (;;) {
      if (turns.empty()) break;
      // The selected picture is decoding: its turn stays queued and this
      // job is posted again when that decode or a generation ends. Read
      // under the lock that the decode's end takes to resume it.
      if (WorkerPriority::foregroundRunning() > 0 && core->running >= kGenerationsBesideForeground) {
        ++core->parked[lane];
        break;
      }
      // A picture whose preview is decoding is not decoded a second time
      // beside it (that would halve the preview's share of a processor on
      // a busy machine): its turn waits, the next one goes.
      auto next = turns.begin();
      if (WorkerPriority::foregroundRunning() > 0)
        next = std::find_if(turns.begin(), turns.end(), [&core](const Turn& t) {
          const auto entry = core->inFlight.constFind(t.key);
          return entry == core->inFlight.cend() || !WorkerPriority::foregroundOn(entry->what.path);
        });
      if (next == turns.end()) {
        ++core->parked[lane];
        break;
      }
      const Turn turn = *next;
      turns.erase(next);
      auto it = core->inFlight.find(turn.key);
      // Taken by its turn on another lane, or an earlier entry's turn.
      if (it == core->inFlight.end() || it->serial != turn.serial || it->isGenerating) continue;
      it->queued[lane] = {};
      it->waiters.erase(std::remove_if(it->waiters.begin(), it->waiters.end(),
                                       [](const Waiter& w) { return w.cancel.isCancelled(); }),
                        it->waiters.end());
      if (it->waiters.isEmpty()) {  // nobody wants it any more: no decode
        core->inFlight.erase(it);
        continue;
      }
      // The selection that asked for it here has moved on: what is left of
      // it waits below the GUI thread, never beside the selected picture.
      if (lane != loweredLane && std::all_of(it->waiters.cbegin(), it->waiters.cend(),
                                             [](const Waiter& w) { return w.lane == loweredLane; })) {
        int priority = -1;
        for (const Waiter& w : std::as_const(it->waiters))
          if (w.priority >= priority) {
            priority = w.priority;
            it->rank = w.rank;
          }
        it->priority = priority;
        it->lane = loweredLane;
        it->queued[lane] = {};
        demoted = core->queueTurn(turn.key, *it, loweredLane, priority, it->rank) || demoted;
        continue;
      }
      it->isGenerating = true;
      ++core->running;
      key = turn.key;
      serial = it->serial;
      what = it->what;
      force = it->forced;
      break;
    }
  }
  // Posted from the GUI thread, as a rerun is.
  if (demoted) postFromMain(weak, {1, 0});
  if (key.isEmpty()) return;

  const Result result = core->produce(key, what, force);

  QList<Arrival> arrivals;
  std::optional<int> rerunLane;
  QList<int> resumed;
  {
    QMutexLocker lock(&core->inFlightMutex);
    --core->running;
    resumed = core->takeParked();
    auto it = core->inFlight.find(key);
    if (it != core->inFlight.end() && it->serial == serial) {
      const int served = it->rerunFrom >= 0 ? it->rerunFrom : int(it->waiters.size());
      for (int i = 0; i < served; ++i)
        if (!it->waiters[i].cancel.isCancelled()) arrivals.append(it->waiters[i].arrival);
      if (it->rerunFrom >= 0) {
        Entry next;
        next.serial = ++core->nextSerial;
        next.what = it->what;
        next.waiters = it->waiters.mid(it->rerunFrom);
        next.forced = true;
        next.priority = it->priority;
        next.rank = it->rank;
        next.lane = it->lane;
        *it = next;
        if (core->queueTurn(key, *it, next.lane, next.priority, next.rank)) rerunLane = next.lane;
      } else {
        core->inFlight.erase(it);
      }
    }
  }
  if (rerunLane) ++resumed[*rerunLane];
  postFromMain(weak, resumed);
  for (const Arrival& arrival : std::as_const(arrivals)) arrival(result);
}

ThumbnailService& ThumbnailService::shared() {
  static ThumbnailService* instance = new ThumbnailService();
  return *instance;
}

ThumbnailService::ThumbnailService() : d(std::make_shared<Core>()) { Core::enlist(d); }
ThumbnailService::~ThumbnailService() = default;

QString ThumbnailService::cacheKey(const QString& path, const ThumbnailShape& shape) {
  return path + shape.cacheTag();
}

int ThumbnailService::generationsStarted() const { return d->generationsStarted.load(); }

ThumbnailService::GenerationTimes ThumbnailService::generationTimes() const {
  QMutexLocker lock(&d->timesMutex);
  return d->times;
}

int ThumbnailService::concurrentGenerations(bool belowGuiThread) {
  // More pictures at once than cores only slice them thinner; one slow file
  // (a large HEIC) never holds a lane alone.
  static const int perCore = std::max(2, Processors::usable());
  return belowGuiThread ? perCore : kGuiLaneGenerations;
}

void ThumbnailService::setWorkersSuspendedForTesting(bool suspended) {
  WorkerGate& gate = workerGate();
  QMutexLocker lock(&gate.mutex);
  gate.suspended = suspended;
  if (!suspended) gate.opened.wakeAll();
}

void ThumbnailService::setGenerationHookForTesting(std::function<void(const QString&)> hook) {
  QMutexLocker lock(&d->hookMutex);
  d->generationHook = std::move(hook);
}

void ThumbnailService::request(const Request& r, Arrival arrival) {
  if (WorkerPools::isShuttingDown() || r.cancel.isCancelled()) return;
  // Each roll cover its own generation: two bodies of one name may differ.
  const QString key = r.shape.kind == ThumbnailKind::rollCover
                          ? QStringLiteral("roll-cover-body:%1:").arg(++d->nextRollCover) + r.path
                          : cacheKey(r.path, r.shape);
  // The selected picture's thumbnail never waits on a lowered thread.
  const bool lowered = r.belowGuiThread && r.priority != Priority::selected;
  const int lane = lowered ? loweredLane : guiLane;
  const int priority = int(r.priority);
  bool start = false;
  {
    QMutexLocker lock(&d->inFlightMutex);
    auto it = d->inFlight.find(key);
    if (it == d->inFlight.end()) {
      Core::Entry entry;
      entry.serial = ++d->nextSerial;
      entry.what = r;
      entry.lane = lane;
      it = d->inFlight.insert(key, entry);
    }
    it->waiters.append(Core::Waiter{r.cancel, std::move(arrival), lane, priority, r.rank});
    it->forced = it->forced || r.force;
    // The running generation may have read the file before it changed.
    if (r.force && it->isGenerating && it->rerunFrom < 0) it->rerunFrom = int(it->waiters.size()) - 1;
    if (priority >= it->priority) it->rank = r.rank;
    it->priority = std::max(it->priority, priority);
    if (lane != loweredLane) it->lane = lane;
    // A generation running serves this request too; a queued one moves when
    // this request is more urgent or ranks it anew.
    start = !it->isGenerating && d->queueTurn(key, *it, lane, priority, r.rank);
  }
  if (start) Core::post(d, lane);
}
