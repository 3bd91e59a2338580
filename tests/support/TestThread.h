#pragma once
// The engine's tests that call it directly run on a thread of their own, the
// tests' thread, while the program's main thread stays the GUI thread and
// refuses blocking as the application's does. A program says so once, in one
// of its files, at namespace scope:
//
//     QEL_TESTS_DRIVE_THE_ENGINE_OFF_THE_GUI_THREAD;
//
// test_main then runs its tests on the tests' thread. The GUI thread runs
// what is queued for it (the engine's answers, Dispatch's blocks) only while
// that thread waits (TestSupport::waitUntil, spin): the two never run at
// once, so a test reads what an answer wrote without a race, and an
// answer's handler that would block stops the test as it would the window.
// Objects a test makes live on the tests' thread: a program whose objects
// must live on the GUI thread (a session's timers, children an answer makes
// there) cannot declare it, nor can one that links the views.
#include <functional>

namespace TestThread {

// Whether this program declared it.
bool declared();
bool declare();

// From the main thread: runs `tests` on the tests' thread and answers its
// requests until it returns; gives back what it gave.
int run(const std::function<int()>& tests);

// Whether the calling thread is the tests' thread.
bool isTestsThread();

// From the tests' thread: the GUI thread runs what is queued for it for up to
// `ms` milliseconds, and this thread waits until it has. Elsewhere: nothing.
void letGuiThreadRun(int ms);

// While it lives, what the GUI thread runs for the tests' thread may block
// there: for one test that reaches an answer of the engine that still blocks
// the GUI thread, named in `why`, until that answer moves to a lane. The
// tests' own calls are unchanged; never made for a whole program.
class KnownGuiThreadBlock {
 public:
  explicit KnownGuiThreadBlock(const char* why);
  ~KnownGuiThreadBlock();
  KnownGuiThreadBlock(const KnownGuiThreadBlock&) = delete;
  KnownGuiThreadBlock& operator=(const KnownGuiThreadBlock&) = delete;
};

}  // namespace TestThread

#define QEL_TESTS_DRIVE_THE_ENGINE_OFF_THE_GUI_THREAD \
  [[maybe_unused]] static const bool qelTestsDriveTheEngineOffTheGuiThread = TestThread::declare()
