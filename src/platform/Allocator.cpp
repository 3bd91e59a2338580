#include "platform/Allocator.h"

#include <malloc.h>

namespace Allocator {

void tuneForPictures() {
#if defined(__GLIBC__)
  mallopt(M_ARENA_MAX, 2);
  // Setting it also stops glibc from raising it by itself.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

}  // namespace Allocator
