#pragma once
#include <QtGlobal>

// What the vision layer's work takes in memory, for callers that size how
// many requests run side by side.
namespace vision {

// Measured peaks of an index run (bench/visionindex): the models and
// buffers shared by every worker, and what each worker adds (its text
// engine, detector networks and the pictures it holds).
constexpr qint64 kSharedFootprintBytes = 300LL << 20;
constexpr qint64 kWorkerFootprintBytes = 170LL << 20;

// MemAvailable of /proc/meminfo (a kernel table, read without disk access);
// -1 when it cannot be read.
qint64 availableMemoryBytes();

// While one is held, OpenCV's own thread team is off: a run that already
// keeps a worker per core (the folder index) would otherwise have every
// network call start a team of its own beside the other workers, and the
// cores are oversubscribed. The last one gone gives the team back.
class BatchThreads {
 public:
  BatchThreads();
  ~BatchThreads();
  BatchThreads(const BatchThreads&) = delete;
  BatchThreads& operator=(const BatchThreads&) = delete;
};

}  // namespace vision
