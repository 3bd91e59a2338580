#pragma once
#include <QtGlobal>

// The processors the process may use and the time its threads spend on them.
namespace Processors {
// The cores this process may run on (its affinity mask, which `taskset` and
// containers narrow), at least 1.
int usable();
// The CPU time the calling thread has used so far, in nanoseconds.
qint64 threadCpuNanoseconds();
}  // namespace Processors
