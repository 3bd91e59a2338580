/*
 * Writes timing lines to the log while tracing is on; otherwise each reporting call returns at the
 * flag test. The two grid functions remember what each grid last reported and log against that,
 * while the decode and preview functions keep nothing between calls. To measure a decode, take
 * threadTimes() before it and hand the result to previewTimes() on the same thread, since both
 * readings are per-thread totals.
 */
#include "core/BenchTrace.h"

#include <QHash>
#include <QObject>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "platform/Log.h"

namespace {
QString benchTraceStamp() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return QStringLiteral("BENCH-TRACE ") +
         QString::number(std::chrono::duration<double, std::milli>(now).count(), 'f', 1);
}
}  // namespace

namespace BenchTrace {

bool enabled() {
  // Only presence counts, so a variable set to an empty value also turns tracing on.
  static const bool on = qEnvironmentVariableIsSet("QEL_BENCH_TRACE");
  return on;
}

void cellsInView(const QObject* grid, const QSet<QString>& visible) {
  if (!enabled()) return;
  static QHash<const QObject*, QSet<QString>> shown;
  auto it = shown.find(grid);
  if (it == shown.end()) {
    it = shown.insert(grid, {});
    // Without this removal, a later grid allocated at the same address would inherit the dead
    // one's cells.
    QObject::connect(grid, &QObject::destroyed, grid, [grid] { shown.remove(grid); });
  }
  int arrived = 0;
  // The set is replaced on each call, so a cell that left and came back counts again: {a, b} then
  // {b, c} logs 1.
  for (const QString& name : visible) arrived += it->contains(name) ? 0 : 1;
  *it = visible;
  if (arrived > 0) Log::line(benchTraceStamp() + QStringLiteral(" in-view %1").arg(arrived));
}

void cellsOwed(const QObject* grid, int owed) {
  if (!enabled()) return;
  static QHash<const QObject*, int> last;
  auto it = last.find(grid);
  if (it == last.end()) {
    // No real count is -1, so a grid's first call logs even when it owes 0.
    it = last.insert(grid, -1);
    QObject::connect(grid, &QObject::destroyed, grid, [grid] { last.remove(grid); });
  }
  if (*it == owed) return;
  *it = owed;
  Log::line(benchTraceStamp() + QStringLiteral(" owed %1").arg(owed));
}

void thumbnailDecoded(const QString& path) {
  if (!enabled()) return;
  Log::line(benchTraceStamp() + QStringLiteral(" thumbnail ") + path.section(QLatin1Char('/'), -1));
}

void previewStep(const char* step, const QString& fileName) {
  if (!enabled()) return;
  Log::line(benchTraceStamp() + QStringLiteral(" preview-") + QLatin1String(step) + QLatin1Char(' ') +
            fileName.section(QLatin1Char('/'), -1));
}

ThreadTimes threadTimes() {
  ThreadTimes times;
  if (!enabled()) return times;
  timespec cpu{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu) == 0) times.cpuMs = cpu.tv_sec * 1e3 + cpu.tv_nsec / 1e6;
  // The second field: ns this thread has waited on a run queue.
  if (FILE* f = std::fopen("/proc/thread-self/schedstat", "r")) {
    unsigned long long run = 0, wait = 0;
    // The first field is parsed only to reach the second; if the file can't be read, waitMs stays
    // 0.
    if (std::fscanf(f, "%llu %llu", &run, &wait) == 2) times.waitMs = double(wait) / 1e6;
    std::fclose(f);
  }
  return times;
}

void previewTimes(const QString& fileName, const ThreadTimes& begin) {
  if (!enabled()) return;
  const ThreadTimes now = threadTimes();
  Log::line(benchTraceStamp() + QStringLiteral(" preview-times ") + fileName.section(QLatin1Char('/'), -1) +
            QStringLiteral(" cpu %1 wait %2")
                .arg(now.cpuMs - begin.cpuMs, 0, 'f', 1)
                .arg(now.waitMs - begin.waitMs, 0, 'f', 1));
}

}  // namespace BenchTrace
