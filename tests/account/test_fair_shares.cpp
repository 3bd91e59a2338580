// How the local service shares its bodies' room and its threads between
// parties: room goes by a fair queue, so however many hold some and however
// they took it, a party asking for no more than its fair share gets room at
// once, and nobody within theirs is cut for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <chrono>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "localservice/core/BodyBudget.h"
#include "localservice/core/FairWorkers.h"

using localservice::BodyBudget;
using localservice::FairWorkers;

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// A budget and what it told: the claims it granted later and those it cut.
struct Watched {
  explicit Watched(std::size_t total)
      : budget(total, [this](BodyBudget::Claim claim, int, BodyBudget::News news) {
          (news == BodyBudget::News::granted ? granted : cut).push_back(claim);
        }) {}
  // Asks and says whether the claim was granted at once.
  bool ask(const std::string& party, std::size_t bytes, BodyBudget::Claim* claim = nullptr) {
    BodyBudget::Claim c = 0;
    const bool now = budget.ask(party, bytes, 0, &c) == BodyBudget::Answer::granted;
    if (claim) *claim = c;
    return now;
  }
  BodyBudget budget;
  std::vector<BodyBudget::Claim> granted, cut;
};

}  // namespace

// Holders that took all there was, in whatever way: a newcomer asking for a
// 100 KB upload, or a 10 MiB picture beside eight holders (a fair share is
// then 256 MiB / 9), has it at once; what is cut for it is a claim of a
// party beyond its fair share, and no more than it needs.
TEST(FairShares, ANewcomerWithinItsShareGetsRoomAtOnceWhateverTheHoldersTook) {
  constexpr std::size_t kTotal = 256 * kMiB;
  struct Case {
    const char* what;
    int holders;
    std::size_t claim;  // each holder's claims are this large
    int claims;         // and it asks this many
    std::size_t newcomer;
  } cases[] = {
      {"one holder that took everything", 1, 32 * kMiB, 8, 100 * 1024},
      {"eight holders of two of the largest bodies", 8, 32 * kMiB, 2, 10 * kMiB},
      {"thirty greedy holders", 30, 32 * kMiB, 8, 100 * 1024},
      {"a hundred holders of 4 MiB", 100, 4 * kMiB, 4, 100 * 1024},
      {"a thousand holders of a small body each", 1000, 256 * 1024, 1, 100 * 1024},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Watched w(kTotal);
    std::map<BodyBudget::Claim, std::string> holderOf;
    for (int round = 0; round < k.claims; ++round)
      for (int h = 0; h < k.holders; ++h) {
        BodyBudget::Claim c = 0;
        w.ask("user:" + std::to_string(h), k.claim, &c);
        holderOf[c] = "user:" + std::to_string(h);
      }
    // Holders' claims cut while they took their shares from each other.
    const std::size_t cutBefore = w.cut.size();
    std::map<std::string, std::size_t> heldBefore;
    for (int h = 0; h < k.holders; ++h) heldBefore["user:" + std::to_string(h)] = w.budget.heldBy("user:" + std::to_string(h));
    const std::size_t freeBefore = w.budget.free();

    EXPECT_TRUE(w.ask("newcomer", k.newcomer));
    EXPECT_EQ(w.budget.heldBy("newcomer"), k.newcomer);
    const std::size_t fair = kTotal / (k.holders + 1);
    std::size_t freed = 0;
    for (std::size_t i = cutBefore; i < w.cut.size(); ++i) {
      const std::string& holder = holderOf.at(w.cut[i]);
      EXPECT_GT(heldBefore.at(holder), fair) << holder << " was cut within its share";
      freed += k.claim;
    }
    // Only what it needed.
    EXPECT_LT(freed, k.newcomer - std::min(k.newcomer, freeBefore) + k.claim);
    EXPECT_LE(kTotal - w.budget.free(), kTotal);
  }
}

// Freed room goes to the waiting party that would hold least with it, not
// to the one that asked first; within a party, claims go in the order they came.
TEST(FairShares, FreedRoomGoesToThePartyThatHoldsLeast) {
  Watched w(100 * kMiB);
  BodyBudget::Claim a1 = 0, b1 = 0, a2 = 0, a3 = 0, c1 = 0;
  // Room in use for good: nothing is cut here.
  ASSERT_TRUE(w.ask("a", 50 * kMiB, &a1));
  ASSERT_TRUE(w.ask("b", 50 * kMiB, &b1));
  ASSERT_TRUE(w.budget.settle(a1));
  ASSERT_TRUE(w.budget.settle(b1));
  EXPECT_FALSE(w.ask("a", 30 * kMiB, &a2));
  EXPECT_FALSE(w.ask("a", 10 * kMiB, &a3));
  EXPECT_FALSE(w.ask("c", 40 * kMiB, &c1));
  EXPECT_TRUE(w.granted.empty());
  w.budget.give(b1);
  EXPECT_EQ(w.granted, (std::vector<BodyBudget::Claim>{c1}));
  w.budget.give(a1);
  EXPECT_EQ(w.granted, (std::vector<BodyBudget::Claim>{c1, a2, a3}));
  EXPECT_TRUE(w.cut.empty());

  // Neither within its share: the smaller goes first.
  Watched v(100 * kMiB);
  BodyBudget::Claim all = 0, larger = 0, smaller = 0;
  ASSERT_TRUE(v.ask("h", 100 * kMiB, &all));
  ASSERT_TRUE(v.budget.settle(all));
  EXPECT_FALSE(v.ask("d", 60 * kMiB, &larger));
  EXPECT_FALSE(v.ask("e", 55 * kMiB, &smaller));
  v.budget.give(all);
  EXPECT_EQ(v.granted, (std::vector<BodyBudget::Claim>{smaller}));
}

// Room in use for good (a body whole and being stored) is never cut: a
// newcomer waits for it instead. A claim given back after it was cut, or
// after its wait ended, frees nothing twice; one larger than all never fits.
TEST(FairShares, SettledRoomIsNeverCutAndNothingIsGivenBackTwice) {
  Watched w(100 * kMiB);
  BodyBudget::Claim held = 0, settled = 0, waiting = 0, newcomer = 0;
  ASSERT_TRUE(w.ask("a", 60 * kMiB, &held));
  ASSERT_TRUE(w.ask("a", 40 * kMiB, &settled));
  ASSERT_TRUE(w.budget.settle(settled));
  EXPECT_FALSE(w.ask("a", 10 * kMiB, &waiting));
  // The claim held may be cut, the settled one not: 60 MiB are cut for 50,
  // and the 10 left go to the claim that waited (its party then holds its share).
  EXPECT_TRUE(w.ask("b", 50 * kMiB, &newcomer));
  EXPECT_EQ(w.cut, (std::vector<BodyBudget::Claim>{held}));
  EXPECT_EQ(w.granted, (std::vector<BodyBudget::Claim>{waiting}));
  EXPECT_FALSE(w.budget.settle(held));
  w.budget.give(held);
  EXPECT_EQ(w.budget.free(), 0u);
  w.budget.give(waiting);
  w.budget.give(waiting);
  w.budget.give(settled);
  EXPECT_EQ(w.budget.free(), 50 * kMiB);
  // A newcomer beside holders whose room is all settled waits for it.
  BodyBudget::Claim big = 0, late = 0;
  ASSERT_TRUE(w.ask("c", 50 * kMiB, &big));
  ASSERT_TRUE(w.budget.settle(big));
  ASSERT_TRUE(w.budget.settle(newcomer));
  EXPECT_FALSE(w.ask("d", 10 * kMiB, &late));
  w.budget.give(big);
  EXPECT_EQ(w.granted, (std::vector<BodyBudget::Claim>{waiting, late}));
  EXPECT_EQ(w.cut.size(), 1u);
  // While a claim within its share waits for settled room, what is free is
  // kept for it, not given to one beyond its share.
  ASSERT_TRUE(w.budget.settle(late));
  BodyBudget::Claim stored = 0, fair = 0, beyond = 0;
  ASSERT_TRUE(w.ask("g", 35 * kMiB, &stored));
  ASSERT_TRUE(w.budget.settle(stored));
  EXPECT_FALSE(w.ask("f", 20 * kMiB, &fair));
  EXPECT_FALSE(w.ask("b", 5 * kMiB, &beyond));
  w.budget.give(stored);
  EXPECT_EQ(w.granted, (std::vector<BodyBudget::Claim>{waiting, late, fair, beyond}));
  BodyBudget::Claim never = 0;
  EXPECT_EQ(w.budget.ask("e", 100 * kMiB + 1, 0, &never), BodyBudget::Answer::never);
}

// Random asks, gives and settles of many parties: the room held is always
// what the granted claims add up to, never more than all; only claims held
// and not settled are cut, each of a party beyond its fair share; and a
// party within its share never waits while room is free.
TEST(FairShares, RandomTakingKeepsTheAccountsAndTheShares) {
  constexpr std::size_t kTotal = 64 * kMiB;
  std::mt19937 random(20240607);
  struct Known {
    std::string party;
    std::size_t bytes;
    bool held = false;
    bool settled = false;
  };
  std::map<BodyBudget::Claim, Known> known;
  BodyBudget* budget = nullptr;
  std::vector<std::string> faults;
  // A fair share as the call began: within a call it only grows, as parties
  // whose claims are all cut leave.
  std::size_t fairAtCall = 0;
  const auto heldBy = [&](const std::string& party) {
    std::size_t sum = 0;
    for (const auto& [c, k] : known)
      if (k.held && k.party == party) sum += k.bytes;
    return sum;
  };
  const auto activeParties = [&] {
    std::set<std::string> parties;
    for (const auto& [c, k] : known) parties.insert(k.party);
    return parties.size();
  };
  BodyBudget b(kTotal, [&](BodyBudget::Claim claim, int, BodyBudget::News news) {
    Known& k = known.at(claim);
    if (news == BodyBudget::News::granted) {
      if (k.held) faults.push_back("granted twice");
      k.held = true;
      return;
    }
    if (!k.held || k.settled) faults.push_back("cut a claim not held, or settled");
    // Its party was beyond its fair share before the cut (the claims cut
    // together are told one after another).
    if (heldBy(k.party) <= fairAtCall) faults.push_back("cut a party within its fair share");
    known.erase(claim);
  });
  budget = &b;
  for (int step = 0; step < 6000 && faults.empty(); ++step) {
    const int what = int(random() % 10);
    if (what < 5 || known.empty()) {
      const std::string party = "user:" + std::to_string(random() % 12);
      const std::size_t bytes = (random() % 2 ? 1 + random() % (64 * 1024) : 1 + random() % (16 * kMiB));
      BodyBudget::Claim c = 0;
      known[0] = {party, bytes};  // its party asks while the call runs: kept under 0 meanwhile
      fairAtCall = kTotal / activeParties();
      const auto answer = budget->ask(party, bytes, 0, &c);
      Known k = known.at(0);
      known.erase(0);
      k.held = answer == BodyBudget::Answer::granted;
      known[c] = k;
      // Freed room goes first to the waiting party that would hold least
      // with its next claim: when that is this one, within its share, and
      // it fits, it does not wait.
      std::map<std::string, BodyBudget::Claim> fronts;
      for (const auto& [id, other] : known)
        if (!other.held && !fronts.count(other.party)) fronts[other.party] = id;
      std::pair<std::size_t, BodyBudget::Claim> first{SIZE_MAX, 0};
      for (const auto& [p, id] : fronts) first = std::min(first, {heldBy(p) + known.at(id).bytes, id});
      if (!k.held && first.second == c && first.first <= kTotal / activeParties() && bytes <= budget->free())
        faults.push_back("the first claim, within its share, waits while room is free");
    } else {
      auto it = known.begin();
      std::advance(it, random() % known.size());
      if (what < 7 && it->second.held && !it->second.settled) {
        it->second.settled = budget->settle(it->first);
      } else {
        const BodyBudget::Claim c = it->first;
        known.erase(it);
        fairAtCall = activeParties() ? kTotal / activeParties() : kTotal;
        budget->give(c);
      }
    }
    std::size_t held = 0;
    for (const auto& [c, k] : known) held += k.held ? k.bytes : 0;
    if (held > kTotal) faults.push_back("more held than there is");
    if (kTotal - budget->free() != held) faults.push_back("the room held is not what the claims add up to");
  }
  for (const std::string& f : faults) ADD_FAILURE() << f;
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
