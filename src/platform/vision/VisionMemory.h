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

}  // namespace vision
