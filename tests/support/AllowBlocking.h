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
//  - the session programs not yet moved there (browse_session, flow_session,
//    window_session, state_model) still declare, once, at namespace scope:
//      QEL_TESTS_BLOCK_ON_MAIN_THREAD("why, in a few words");
//    test_main then runs every test of the program inside one
//    ScopedAllowBlockingForTesting. A program that links the views cannot
//    declare it. No other program may: this goes once they are moved.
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

// What QEL_TESTS_BLOCK_ON_MAIN_THREAD records, for test_main; empty when undeclared.
const char*& programDeclaration();
inline bool declare(const char* why) {
  programDeclaration() = why;
  return true;
}
}  // namespace AllowBlocking

#define QEL_TESTS_BLOCK_ON_MAIN_THREAD(why) \
  [[maybe_unused]] static const bool qelTestsBlockOnMainThread = AllowBlocking::declare(why)

