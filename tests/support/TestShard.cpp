/*
 * Turns this process's share into an explicit gtest filter: one counter runs over the registered
 * tests across all suites, and the full names that fall to the share are joined with colons.
 */
#include "TestShard.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace TestShard {

bool narrow() {
  const char* value = std::getenv("QEL_TEST_SHARD");
  if (!value) return true;
  const std::string shard = value;
  ::unsetenv("QEL_TEST_SHARD");
  int index = 0;
  int count = 0;
  char rest = 0;
  // The trailing %c makes sscanf return 3 for input such as 2/3x, so only a bare pair of numbers
  // passes.
  if (std::sscanf(shard.c_str(), "%d/%d%c", &index, &count, &rest) != 2 || count < 1 || index < 1 ||
      index > count) {
    std::fprintf(stderr, "QEL_TEST_SHARD=%s: expected i/n with 1 <= i <= n\n", shard.c_str());
    return false;
  }
  if (::testing::GTEST_FLAG(filter) != "*") {
    std::fprintf(stderr, "QEL_TEST_SHARD=%s with --gtest_filter=%s: give one or the other\n", shard.c_str(),
                 ::testing::GTEST_FLAG(filter).c_str());
    return false;
  }
  const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
  std::string filter;
  int k = 0;
  for (int s = 0; s < unit.total_test_suite_count(); ++s) {
    const ::testing::TestSuite& suite = *unit.GetTestSuite(s);
    for (int t = 0; t < suite.total_test_count(); ++t, ++k) {
      // With 2/3, count is 3 and index - 1 is 1, so k = 1, 4, 7 are kept.
      if (k % count != index - 1) continue;
      filter += (filter.empty() ? "" : ":") + std::string(suite.name()) + '.' + suite.GetTestInfo(t)->name();
    }
  }
  // A share with no test runs none (an empty filter would run them all).
  ::testing::GTEST_FLAG(filter) = filter.empty() ? "-*" : filter;
  return true;
}

}  // namespace TestShard
