#pragma once
#include <QSet>
#include <QString>

class QObject;

// Log lines for the held-key benchmark on the real window (bench/window):
// with QEL_BENCH_TRACE set, the cells a grid brings into view and each
// thumbnail decode, stamped with the monotonic clock in ms, as
//   BENCH-TRACE <ms> in-view <new cells>
//   BENCH-TRACE <ms> thumbnail <file name>
// Without it each call is one test of a flag read once.
namespace BenchTrace {
bool enabled();
// The cells `grid` shows now (GUI thread): logs how many it did not show at
// its previous call.
void cellsInView(const QObject* grid, const QSet<QString>& visible);
// A thumbnail decode of `path` begins (any thread).
void thumbnailDecoded(const QString& path);
}  // namespace BenchTrace
