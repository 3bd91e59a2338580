#pragma once

// The C allocator's settings. glibc's own are kept: measured over the app's
// work (scripts/bench-allocator.sh), shared arenas and a fixed mmap
// threshold each lowered the peaks by 5-20 % but cost up to 45 % of the
// vision index's speed and 12-54 % on a held arrow's last picture. Both stay
// available for a measurement.
namespace Allocator {

struct Settings {
  // A few arenas shared by every thread instead of one per busy thread.
  bool sharedArenas = false;
  // Buffers of 128 KB or more always mapped on their own, so each goes back
  // to the system as it is freed (glibc otherwise raises the threshold after
  // the first large free and keeps later pictures in its arenas).
  bool fixedMmapThreshold = false;
};

// The process's settings: the defaults above, or for a measurement those
// named in QEL_BENCH_MALLOC ("arenas", "threshold", both comma-separated, or
// "none").
Settings chosen();

// Call first in main, before any thread starts.
void tuneForPictures();

}  // namespace Allocator
