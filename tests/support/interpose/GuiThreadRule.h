#pragma once
// The GUI-thread rule held where the process meets the kernel.
//
// GuiThreadRule.cpp takes over the C library's file, process, sleep and wait
// calls, host name lookups, the event loop's poll, Qt's nested loops,
// semaphores and contended locks. On a thread that refuses blocking (platform/Blocking.h: the GUI
// thread outside its named scopes) such a call is refused as our own
// primitives refuse theirs, naming the call: with QEL_STRICT_THREADS=1 the
// program stops. What Qt and the system libraries do on that thread of their
// own accord (plugins, fonts, the display, the event loop's wait) is let
// through by where it is called from: the table kAllowed in GuiThreadRule.cpp
// lists each case and why. A loop or a wait for events is let through only
// where Qt asked for it, not where our code called a Qt function that runs one.
//
// It is compiled into every test program (tests/support/interpose/
// interpose.cmake), whose own code (fixtures, checks, waits) may block: the
// rule is the application's, whose libraries are linked into their own
// address range. Built alone as libqel-strict.so it is preloaded into the
// application (scripts/run.sh --strict), where every frame is the
// application's.
//
// The platform's Blocking attaches to it when the GUI thread is marked.
#include <sys/types.h>

namespace GuiThreadRule {
// Whether the rule is attached in this process (a GUI application exists).
bool attached();
// Whether thread `tid` is inside a call that may block now: what a test
// waits for before it lets that call return.
bool inACall(pid_t tid);
}  // namespace GuiThreadRule
