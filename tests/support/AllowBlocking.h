#pragma once
// Tests that call the engine directly from their own main thread, which is a
// GUI thread and refuses blocking calls (platform/Blocking.h), say so:
//
//  - one test, or one part of it:
//      ScopedAllowBlockingForTesting allow;  // blocking allowed while it lives
//    e.g. a screen's test that makes its fixture through the engine, then
//    lets the screen run with the refusal back on; or one call of its own:
//      AllowBlocking::call([&] { return FileTags::readTags(path, tags); });
//  - a whole program of the engine's tests (it links no views), once in one
//    of its files, at namespace scope:
//      QEL_TESTS_BLOCK_ON_MAIN_THREAD("why, in a few words");
//    test_main then runs every test of the program inside one
//    ScopedAllowBlockingForTesting. A program that links the views cannot
//    declare it: test_main stops it, since its screens must not block.
#include <utility>

#include "platform/Blocking.h"

class ScopedAllowBlockingForTesting {
 public:
  ScopedAllowBlockingForTesting() = default;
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
