/*
 * Serves the histogram panel: a folder and file name go in, published counts, tone, curves and
 * timings come out. loadHistogram() records the path as current, puts it in a mutex-guarded queue
 * and starts a pool job if none is running. The job loops over the queue, computes outside the
 * lock and hands each stage back to the model. Each hand-back compares its path with m_currentPath
 * before it publishes, so a slow result cannot replace the data of a picture chosen later.
 */
#include "analysis/histogram/HistogramOverlayViewModel.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <chrono>

#include "platform/Background.h"
#include "platform/Log.h"
#include "platform/WorkerPools.h"
#include "platform/WorkerPriority.h"

// The running job and the one request waiting behind it; a newer request
// replaces the waiting one, so a held arrow key costs at most two decodes.
struct HistogramOverlayViewModel::Queue {
  // Guards the three members below, which the GUI thread and the worker both use.
  QMutex mutex;
  std::optional<QString> pending;
  // Set under the same lock that fills `pending` and cleared under the lock that finds it empty,
  // so a request cannot slip in between the job's last look and its end.
  bool running = false;
  ComputeV01a compute = [](const QString& path, int bins) { return computeHistogramV01a(path, bins); };
};

namespace {

using Clock = std::chrono::steady_clock;

QThreadPool* histogramPool() {
  // Built on the first call and shared by all view models.
  static QThreadPool* pool = WorkerPools::newSerialPool("Histogram", WorkerPools::Queued::drop);
  return pool;
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

HistogramOverlayViewModel::HistogramOverlayViewModel(QObject* parent)
    : Observable(parent), m_queue(std::make_shared<Queue>()) {}

HistogramOverlayViewModel::~HistogramOverlayViewModel() {
  // The job holds its own reference to the queue, so the mutex stays valid for it after this
  // object is gone. A computation under way runs to its end.
  QMutexLocker lock(&m_queue->mutex);
  m_queue->pending.reset();  // nobody is left to show it
}

void HistogramOverlayViewModel::setComputeFunction(ComputeV01a fn) {
  QMutexLocker lock(&m_queue->mutex);
  // Takes effect with the next path the job picks up; one already being computed keeps the
  // function it copied.
  m_queue->compute = std::move(fn);
}

void HistogramOverlayViewModel::loadHistogram(const std::optional<QString>& folderPath,
                                              const std::optional<QString>& fileName) {
  const bool noFolder = !folderPath || folderPath->isEmpty();
  if (noFolder || !fileName) {
    // With no current path, the hand-backs of a computation still under way match nothing and
    // publish nothing.
    m_currentPath.reset();
    {
      QMutexLocker lock(&m_queue->mutex);
      m_queue->pending.reset();  // its result would be dropped anyway
    }
    const QString message = noFolder ? QStringLiteral("未加载文件夹") : QStringLiteral("未选择图像");
    Background::onMain(this, [this, message] {
      histogramV01a = std::nullopt;
      histogramV01b = std::nullopt;
      errorMessage = message;
      isLoading = false;
    });
    return;
  }

  const QString path = QDir(*folderPath).filePath(*fileName);
  // A picture that could not be read leaves histogramV01a empty, so asking for it again starts a
  // new attempt.
  if (m_currentPath == path && histogramV01a.get()) return;     // shown
  if (m_isCurrentlyLoading && m_currentPath == path) return;    // on its way

  m_currentPath = path;
  m_isCurrentlyLoading = true;
  isLoading = true;
  errorMessage = std::nullopt;
  loadTimeV01a = std::nullopt;
  loadTimeV01b = std::nullopt;

  std::shared_ptr<Queue> queue = m_queue;
  {
    QMutexLocker lock(&queue->mutex);
    // While A is computed, a request for B and then C leaves only C here; B is never decoded.
    queue->pending = path;
    if (queue->running) return;  // the running job takes it next
    queue->running = true;
  }
  // The worker touches the model only through hand-backs that drop once it is gone.
  Background::post(histogramPool(), [queue, deliver = Background::Delivery(this), self = this] {
    WorkerPriority::lowerCurrentThread();  // a held arrow key keeps the GUI thread first
    for (;;) {
      QString job;
      ComputeV01a compute;
      {
        QMutexLocker lock(&queue->mutex);
        // Looking for work and clearing `running` share one lock with the test in loadHistogram():
        // a new request is either seen here or finds `running` false and posts a new job.
        if (!queue->pending || WorkerPools::isShuttingDown()) {
          queue->pending.reset();
          queue->running = false;
          return;
        }
        job = *queue->pending;
        queue->pending.reset();
        // Copied so that the computation runs without the lock; otherwise loadHistogram() would
        // block the GUI thread for a whole decode.
        compute = queue->compute;
      }
      const QString name = QFileInfo(job).fileName();
      const QByteArray nameUtf8 = name.toUtf8();

      const auto startA = Clock::now();
      const std::optional<HistogramData> result = compute(job, kBinCount);
      const double timeA = secondsSince(startA);
      Log::line(QString::asprintf("PERF-HISTOGRAM: v01a=%.3fs, peakValue=%d (%s)", timeA,
                                  result ? int(result->maxValue) : 0, nameUtf8.constData()));
      // Queued before the v01b or failure hand-back, so it is always handled first.
      deliver([self, job, result, timeA] { self->handBackV01a(job, result, timeA); });
      if (!result) {
        deliver([self, job] { self->handBackFailure(job); });
        // An unreadable picture ends only its own round; the loop goes on to the path waiting
        // behind it.
        continue;
      }
      const auto startB = Clock::now();
      HistogramEnhancedData enhanced = computeHistogramV01b(result->red, result->green, result->blue, result->maxValue);
      const double timeB = secondsSince(startB);
      Log::line(QString::asprintf("PERF-HISTOGRAM: v01b=%.3fs, peakValue=%d (%s)", timeB, int(result->maxValue),
                                  nameUtf8.constData()));
      deliver([self, job, enhanced = std::move(enhanced), timeB] { self->handBackV01b(job, enhanced, timeB); });
    }
  });
}

void HistogramOverlayViewModel::handBackV01a(const QString& path, const std::optional<HistogramData>& result,
                                             double seconds) {
  if (m_currentPath != path) {
    m_isCurrentlyLoading = false;
    return;
  }
  histogramV01a = result;
  loadTimeV01a = seconds;
  if (result) {
    toneType = classifyTone(result->red, result->green, result->blue);
    return;  // still loading until v01b is in
  }
  toneType = std::nullopt;
  isLoading = false;
  m_isCurrentlyLoading = false;
  errorMessage = QStringLiteral("无法读取直方图数据");
}

void HistogramOverlayViewModel::handBackV01b(const QString& path, const HistogramEnhancedData& result, double seconds) {
  if (m_currentPath != path) {
    m_isCurrentlyLoading = false;
    return;
  }
  // Curves and time go in before isLoading falls, so an observer reacting to that flag finds them
  // in place.
  histogramV01b = result;
  loadTimeV01b = seconds;
  isLoading = false;
  m_isCurrentlyLoading = false;
}

// Follows a handBackV01a() with an empty result, which has already cleared the counts and set the
// message.
void HistogramOverlayViewModel::handBackFailure(const QString& path) {
  if (m_currentPath != path) {
    m_isCurrentlyLoading = false;
    return;
  }
  isLoading = false;
  m_isCurrentlyLoading = false;
}
