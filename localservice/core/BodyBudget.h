#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace localservice {

// Room for request bodies being received, by their declared length, given
// out by a fair queue: max-min fairness over what each party holds, as a
// fair-queuing scheduler shares a link.
//
// A claim that fits is granted at once. One that does not waits in its
// party's queue (first come, first served within a party) until room is
// given to it: freed room goes to the waiting party that would hold least
// with its claim (the longest waiting among equals), and while that claim
// waits no other is let in. A party's fair share is the whole budget divided
// by the parties that hold or wait for room. A claim that keeps its party
// within its fair share is never left waiting behind holders beyond theirs:
// their latest claims are cut (told `cut`, the body given up) until it fits.
// So a party that holds no more than its fair share is never cut, and a
// newcomer asking for no more than that starts at once, however many parties
// hold what and however they take it, unless the room is in use for good
// (settled). A claim larger than the whole budget never fits.
//
// Thread-safe. What the budget decides for claims other than the one asked
// for is told through `tell`, outside its lock, on the thread whose call
// decided it.
class BodyBudget {
 public:
  using Claim = std::uint64_t;
  enum class News { granted, cut };
  using Tell = std::function<void(Claim claim, int who, News news)>;
  BodyBudget(std::size_t total, Tell tell);

  enum class Answer { granted, waiting, never };
  // A claim of `bytes` for `party` on behalf of `who` (told back with news
  // of it); `claim` is set unless the answer is `never`.
  Answer ask(const std::string& party, std::size_t bytes, int who, Claim* claim);
  // The claim's room is in use for good (its body is whole and being
  // handled): it can no longer be cut. False when it was cut already.
  bool settle(Claim claim);
  // Gives back what the claim holds, or ends its wait; nothing when it was cut.
  void give(Claim claim);

  std::size_t total() const { return m_total; }
  std::size_t free() const;
  std::size_t heldBy(const std::string& party) const;

 private:
  enum class State { waiting, held, settled };
  struct Entry {
    std::string party;
    std::size_t bytes = 0;
    int who = -1;
    State state = State::waiting;
  };
  struct Party {
    std::size_t held = 0;
    std::deque<Claim> waiting;   // oldest first
    std::vector<Claim> cuttable;  // held, not settled, oldest first
  };
  struct Told {
    Claim claim;
    int who;
    News news;
  };
  // Grants what may be granted, cutting where a fair claim needs it.
  void rebalance(std::vector<Told>& told);
  // Cuts cuttable claims of parties beyond `fair` (the one holding most
  // first, its latest claims first, while it still is) until `bytes` fit;
  // nothing when they would not.
  bool makeRoom(const std::string& asker, std::size_t bytes, std::size_t fair, std::vector<Told>& told);
  void grant(Claim claim, std::vector<Told>& told);
  void release(std::map<Claim, Entry>::iterator it);
  void tellAll(const std::vector<Told>& told) const;

  const std::size_t m_total;
  const Tell m_tell;
  mutable std::mutex m_mutex;
  std::size_t m_held = 0;
  Claim m_next = 1;
  std::map<Claim, Entry> m_claims;
  std::unordered_map<std::string, Party> m_parties;  // those that hold or wait
};

}  // namespace localservice
