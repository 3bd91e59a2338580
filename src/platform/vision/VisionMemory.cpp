#include "platform/vision/VisionMemory.h"

#include <cstdio>
#include <cstring>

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

}  // namespace vision
