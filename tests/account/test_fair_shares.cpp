// How the local service shares its bodies' budget and its threads between
// parties: however many hold some, a party that holds nothing gets room.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "localservice/core/BodyBudget.h"
#include "localservice/core/FairWorkers.h"

using localservice::BodyBudget;
using localservice::FairWorkers;

namespace {

// Takes `step` bytes for `party` until the budget says no; what it got.
std::size_t takeAll(BodyBudget& budget, const std::string& party, std::size_t step) {
  std::size_t got = 0;
  while (budget.take(party, step)) got += step;
  return got;
}

}  // namespace

TEST(FairShares, ABudgetLeavesRoomForANewcomerWhateverItsHoldersTook) {
  constexpr std::size_t kTotal = 256 * 1024 * 1024;
  constexpr std::size_t kMiB = 1024 * 1024;
  struct Case {
    const char* what;
    int holders;
    std::size_t step;  // each holder takes this much at a time
    bool greedy;       // as often as the budget lets it, or once
  } cases[] = {
      {"one holder", 1, 32 * kMiB, true},
      {"four holders of the largest bodies", 4, 32 * kMiB, true},
      {"sixteen holders of a megabyte at a time", 16, kMiB, true},
      {"a thousand holders of a small body each", 1000, 16 * 1024, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    BodyBudget budget(kTotal);
    std::size_t first = 0;
    for (int i = 0; i < k.holders; ++i) {
      const std::string party = "user:" + std::to_string(i);
      const std::size_t got = k.greedy ? takeAll(budget, party, k.step) : budget.take(party, k.step) ? k.step : 0;
      if (i == 0) first = got;
      EXPECT_GT(got, 0u) << i;
    }
    // Alone, a quarter of all.
    EXPECT_LE(first, kTotal / 4);
    // A newcomer's 100 KB upload fits, and so does the next one's.
    EXPECT_TRUE(budget.take("newcomer", 100 * 1024));
    EXPECT_TRUE(budget.take("another", 100 * 1024));
  }
}

// Parties whose jobs all wait (a slow disk, a held answer) never take every
// thread: a party that runs nothing gets one at once.
TEST(FairShares, ThreadsLeaveOneForANewcomerWhileOthersWait) {
  for (const int parties : {1, 4}) {
    SCOPED_TRACE(parties);
    std::atomic<bool> release = false;
    std::atomic<int> started = 0;
    std::atomic<bool> newcomerRan = false;
    {
      FairWorkers pool(64);
      for (int p = 0; p < parties; ++p)
        for (int i = 0; i < 100; ++i)
          pool.run("user:" + std::to_string(p), [&] {
            ++started;
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          });
      // The waiting jobs hold the threads they may have.
      const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (started < 16 && std::chrono::steady_clock::now() < guard)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      pool.run("newcomer", [&] { newcomerRan = true; });
      while (!newcomerRan && std::chrono::steady_clock::now() < guard)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      EXPECT_TRUE(newcomerRan);
      EXPECT_LT(started, 64);
      release = true;
    }
    EXPECT_EQ(started, parties * 100);
  }
}
