/*
 * Reports the memory the system has to spare and counts running batches under one mutex. While
 * that count is above zero OpenCV is held to one thread.
 */
#include "platform/vision/VisionMemory.h"

#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <opencv2/core/utility.hpp>

#include "platform/vision/VisionSupport.h"

namespace vision {

qint64 availableMemoryBytes() {
  FILE* f = std::fopen("/proc/meminfo", "re");
  if (!f) return -1;
  qint64 bytes = -1;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    long long kb = 0;
    if (std::sscanf(line, "MemAvailable: %lld kB", &kb) == 1) {
      bytes = qint64(kb) * 1024;
      break;
    }
  }
  std::fclose(f);
  return bytes;
}

namespace {
std::mutex g_batchMutex;
int g_batches = 0;
int g_savedThreads = -1;
}  // namespace

BatchThreads::BatchThreads() {
  std::lock_guard lock(g_batchMutex);
  // Only the first batch saves the thread count; a second would save the 1 set here. With 8
  // threads and two overlapping batches, 8 returns when both are gone.
  if (g_batches++ == 0) {
    g_savedThreads = cv::getNumThreads();
    cv::setNumThreads(1);
  }
}

BatchThreads::~BatchThreads() {
  std::lock_guard lock(g_batchMutex);
  if (--g_batches == 0) cv::setNumThreads(g_savedThreads);
}

namespace detail {
void returnFreedMemory() { malloc_trim(0); }

bool batchRunning() {
  std::lock_guard lock(g_batchMutex);
  return g_batches > 0;
}
}  // namespace detail

}  // namespace vision
