#pragma once
// What the benchmark programs share besides their pictures: a private home,
// waiting on the event loop, medians and the peak memory of the process.
#include <QHash>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <functional>

namespace BenchSupport {

// Points HOME and the XDG folders into `sandbox` and picks the offscreen
// platform unless one is set; call before the application object exists.
void usePrivateHome(const QTemporaryDir& sandbox);

// Runs the event loop until `done` or `ms` have passed; false on time-out.
bool spinUntil(const std::function<bool()>& done, int ms);

double medianOf(QList<double> values);

// The decode floor the browsing benchmarks compare with: milliseconds of one
// `djpeg -scale 1/4 -outfile /dev/null FILE`, process start included.
double djpegQuarterMs(const QString& file);

// A size of this process from the kernel's status table ("VmHWM", "VmRSS",
// "RssAnon" ...), in MB; 0 when it cannot be read.
double statusMegabytes(const char* field);
// The peak resident size of this process (VmHWM).
inline double peakMegabytes() { return statusMegabytes("VmHWM"); }

// CPU seconds (user and system) of each live thread of this process, summed
// by thread name (a pool's threads share theirs).
QHash<QString, double> threadCpuSeconds();

// Marks a moment in a system-call trace: a failing access(2) of
// "/qel-bench-mark-<name>" made from the calling thread. scripts/bench-gui-fs.sh
// counts the GUI thread's file system calls between "begin" and "end".
void markTrace(const char* name);

}  // namespace BenchSupport
