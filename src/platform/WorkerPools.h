#pragma once
#include <functional>

class QThreadPool;

// The background pools that live as long as the process, drained in one
// place before the application object goes. A worker still running while Qt
// tears itself down paints into freed state (the GUI thread pool that
// QImage::scaled uses, image plugins), so quitting waits for every one.
//
// The shell calls shutdown() once the windows are gone; it also runs from the
// application object's destructor (a post routine), so any process that owns
// a QApplication drains its pools the same way.
namespace WorkerPools {

enum class Queued {
  drop,    // work not yet started is thrown away at quit (decodes, scans)
  finish,  // work not yet started still runs (file writes, lookups others wait on)
};

// Registers a pool for the drain. Pools owned by an object that waits for
// them in its own destructor need not register.
void adopt(QThreadPool* pool, Queued queued);

// A named pool of `threads` workers that lives as long as the process,
// adopted. Callers keep it in a function-local static.
QThreadPool* newPool(const char* name, int threads, Queued queued);
// The same, not adopted: for an owner that deletes it (Background::OwnedPool).
// Every pool's threads stay once made: a thread that ended when idle is made
// again by the next start, which first waits for its end, on the GUI thread too.
QThreadPool* newUnadoptedPool(const char* name, int threads);
// One thread: its jobs run one after another in the order they were started
// (writes that must land in order, loads where only the newest matters).
inline QThreadPool* newSerialPool(const char* name, Queued queued) { return newPool(name, 1, queued); }

// Runs at the start of shutdown(), before the queues are cleared: stops
// running work early (cancel flags). Hooks are never removed; they must be
// safe to run at any time.
void onShutdown(std::function<void()> cancelRunningWork);

// Cancels, drops or finishes queued work, and waits until every registered
// pool (and Qt's global pool) is idle. While it waits, blocks that workers
// send to the main thread still run, so a worker waiting for one finishes.
// Runs once; later calls return at once.
void shutdown();

// True from the start of shutdown(): services start no new work.
bool isShuttingDown();

}  // namespace WorkerPools
