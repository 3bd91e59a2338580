#pragma once
#include <QSet>
#include <QString>

class QObject;

// Log lines for the held-key benchmark on the real window (bench/window):
// with QEL_BENCH_TRACE set, the cells a grid brings into view and each
// thumbnail decode, stamped with the monotonic clock in ms, as
//   BENCH-TRACE <ms> in-view <new cells>
//   BENCH-TRACE <ms> thumbnail <file name>
//   BENCH-TRACE <ms> owed <cells on screen without their picture>
//   BENCH-TRACE <ms> preview-<step> <file name>
//   BENCH-TRACE <ms> preview-times <file name> cpu <ms> wait <ms>
// Without it each call is one test of a flag read once.
namespace BenchTrace {
bool enabled();
// The cells `grid` shows now (GUI thread): logs how many it did not show at
// its previous call.
void cellsInView(const QObject* grid, const QSet<QString>& visible);
// How many cells `grid` shows without their picture yet (GUI thread):
// logged when it changes, so a decode after the key's release can be told
// from one for a cell that had already left the screen.
void cellsOwed(const QObject* grid, int owed);
// A thumbnail decode of `path` begins (any thread).
void thumbnailDecoded(const QString& path);
// A step of the selected picture's way to the pane (any thread): asked,
// decode (begins on its worker), decode-end (on the worker), decoded (back
// on the GUI thread), painted, scaled (the display copy is in), so a slow
// last picture shows where its time went.
void previewStep(const char* step, const QString& fileName);
// The calling thread's processor time and its time waiting for a processor
// (on the run queue) so far, in ms; zeros when not enabled.
struct ThreadTimes {
  double cpuMs = 0;
  double waitMs = 0;
};
ThreadTimes threadTimes();
// What the selected picture's decode cost its worker since `begin`: what is
// neither is time it slept (a lock, the disk).
void previewTimes(const QString& fileName, const ThreadTimes& begin);
}  // namespace BenchTrace
