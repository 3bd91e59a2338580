#pragma once
// A test whose own main thread is the GUI thread, which refuses blocking
// calls (platform/Blocking.h), says where it means one there:
//
//  - one test, or one part of it:
//      ScopedAllowBlockingForTesting allow;  // blocking allowed while it lives
//    e.g. a screen's test that makes its fixture through the engine, then
//    lets the screen run with the refusal back on; or one call of its own:
//      AllowBlocking::call([&] { return FileTags::readTags(path, tags); });
//  - a program of the engine's tests that calls it directly runs them on a
//    thread that is not the GUI thread instead (TestThread.h).
//  - no program allows blocking program-wide: the session programs, whose
//    sessions live on the GUI thread, say each of the test's own calls.
#include <utility>

#include "platform/Blocking.h"

class ScopedAllowBlockingForTesting {
 public:
  // User-provided, so a fixture may hold a const one.
  ScopedAllowBlockingForTesting() {}
  ScopedAllowBlockingForTesting(const ScopedAllowBlockingForTesting&) = delete;
  ScopedAllowBlockingForTesting& operator=(const ScopedAllowBlockingForTesting&) = delete;

 private:
  Blocking::detail::Allowance m_allowance;
};

namespace AllowBlocking {
// Runs `f` with blocking allowed, and gives back what it gives.
template <typename F>
decltype(auto) call(F&& f) {
  ScopedAllowBlockingForTesting allow;
  return std::forward<F>(f)();
}
}  // namespace AllowBlocking
