#pragma once

// The C allocator's settings for a process that makes and frees large
// pictures on many threads.
namespace Allocator {

struct Settings {
  // A few arenas shared by every thread instead of one per busy thread.
  bool sharedArenas = true;
  // Buffers of 128 KB or more always mapped on their own, so each goes back
  // to the system as it is freed (glibc otherwise raises the threshold after
  // the first large free and keeps later pictures in its arenas).
  bool fixedMmapThreshold = true;
};

// The process's settings: the defaults above, or for a measurement those
// named in QEL_BENCH_MALLOC ("arenas", "threshold", both comma-separated, or
// "none").
Settings chosen();

// Call first in main, before any thread starts.
void tuneForPictures();

}  // namespace Allocator
