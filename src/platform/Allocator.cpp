/*
 * Reads the allocator switches from the environment and applies them through mallopt, on glibc
 * builds only; with no switch named, mallopt is not called.
 */
#include "platform/Allocator.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>

namespace Allocator {

Settings chosen() {
  Settings settings;
  const char* named = std::getenv("QEL_BENCH_MALLOC");
  if (named == nullptr || *named == '\0') return settings;
  // A substring search: "arenas,threshold" sets both switches, "none" matches neither.
  settings.sharedArenas = std::strstr(named, "arenas") != nullptr;
  settings.fixedMmapThreshold = std::strstr(named, "threshold") != nullptr;
  return settings;
}

void tuneForPictures() {
#if defined(__GLIBC__)
  const Settings settings = chosen();
  if (settings.sharedArenas) mallopt(M_ARENA_MAX, 2);
  // Setting it also stops glibc from raising it by itself.
  if (settings.fixedMmapThreshold) mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

}  // namespace Allocator
