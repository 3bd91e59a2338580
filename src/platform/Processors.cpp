/*
 * Asks the kernel for the calling thread's affinity mask and CPU clock, with a fallback when a
 * call fails.
 */
#include "platform/Processors.h"

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <thread>

int Processors::usable() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  // hardware_concurrency may return 0 when the count is unknown.
  return std::max(1, int(std::thread::hardware_concurrency()));
}

qint64 Processors::threadCpuNanoseconds() {
  timespec t{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return 0;
  return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}
