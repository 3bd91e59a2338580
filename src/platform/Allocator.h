#pragma once

// The C allocator's settings for a process that makes and frees large
// pictures on many threads.
namespace Allocator {

// Call first in main, before any thread starts. glibc otherwise gives each
// busy thread an arena of its own, and after a large picture buffer is freed
// it raises the size from which buffers are mapped on their own, so the next
// pictures come from those arenas and stay resident there once freed: the
// process's peak grows with every lane that ever decoded. Here a few arenas
// are shared, and a buffer of 128 KB or more is always mapped on its own and
// goes back to the system as it is freed.
void tuneForPictures();

}  // namespace Allocator
