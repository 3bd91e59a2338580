/*
 * Shares a fixed number of bytes among parties through numbered claims that wait, are held or are
 * settled. ask() and give() change the books under the lock and then run rebalance(), which lets
 * waiting claims in one by one and has makeRoom() cut others where the fair share allows it.
 * Decisions gather in a Told list that tellAll() delivers once the lock is gone.
 */
#include "localservice/core/BodyBudget.h"

#include <algorithm>
#include <tuple>
#include <utility>

namespace localservice {

BodyBudget::BodyBudget(std::size_t total, Tell tell) : m_total(total), m_tell(std::move(tell)) {}

BodyBudget::Answer BodyBudget::ask(const std::string& party, std::size_t bytes, int who, Claim* claim) {
  // Refused before it gets a number, so *claim stays untouched; queued, it could never fit and
  // might hold up the others.
  if (bytes > m_total) return Answer::never;
  std::vector<Told> told;
  Answer answer = Answer::waiting;
  {
    std::lock_guard lock(m_mutex);
    // Numbers only grow, so the smaller of two claims has waited longer; rebalance() breaks ties
    // by that.
    const Claim c = m_next++;
    *claim = c;
    m_claims.emplace(c, Entry{party, bytes, who, State::waiting});
    m_parties[party].waiting.push_back(c);
    rebalance(told);
    // Its own grant is the answer, not news.
    const auto mine = std::find_if(told.begin(), told.end(), [&](const Told& t) { return t.claim == c; });
    if (mine != told.end() && mine->news == News::granted) {
      answer = Answer::granted;
      told.erase(mine);
    }
  }
  tellAll(told);
  return answer;
}

bool BodyBudget::settle(Claim claim) {
  std::lock_guard lock(m_mutex);
  const auto it = m_claims.find(claim);
  if (it == m_claims.end()) return false;
  if (it->second.state == State::held) {
    it->second.state = State::settled;
    // Out of cuttable, the claim can no longer be picked by makeRoom(); its bytes count as held
    // until give().
    std::vector<Claim>& cuttable = m_parties[it->second.party].cuttable;
    cuttable.erase(std::find(cuttable.begin(), cuttable.end(), claim));
  }
  return true;
}

void BodyBudget::give(Claim claim) {
  std::vector<Told> told;
  {
    std::lock_guard lock(m_mutex);
    const auto it = m_claims.find(claim);
    if (it == m_claims.end()) return;
    release(it);
    // Ending a mere wait can let others in too: that claim may have been holding up the queue, and
    // one party fewer raises the fair share.
    rebalance(told);
  }
  tellAll(told);
}

std::size_t BodyBudget::free() const {
  std::lock_guard lock(m_mutex);
  return m_total - m_held;
}

std::size_t BodyBudget::heldBy(const std::string& party) const {
  std::lock_guard lock(m_mutex);
  const auto it = m_parties.find(party);
  return it == m_parties.end() ? 0 : it->second.held;
}

void BodyBudget::rebalance(std::vector<Told>& told) {
  for (;;) {
    if (m_parties.empty()) return;
    // Waiting parties count too. With a total of 100, A holding 40 + 40 and B asking for 30, fair
    // is 50: 20 are free, 10 are missing, A's latest 40 is cut and B gets in, leaving 70 held.
    const std::size_t fair = m_total / m_parties.size();
    // Room goes to the waiting party that would hold least with its next
    // claim (max-min), the longest waiting among equals; while that claim
    // waits, none after it is let in. So claims within their fair shares
    // come first, and room is cut for them only from parties beyond theirs:
    // a claim let in is never cut for one after it in the same turn.
    std::tuple<std::size_t, Claim, const std::string*> first{};
    for (const auto& [name, p] : m_parties)
      if (!p.waiting.empty()) {
        const std::tuple<std::size_t, Claim, const std::string*> next{
            p.held + m_claims.at(p.waiting.front()).bytes, p.waiting.front(), &name};
        // Claim numbers are unique, so the comparison never gets as far as the name pointers.
        if (!std::get<2>(first) || next < first) first = next;
      }
    const auto& [after, claim, name] = first;
    if (!name) return;
    const std::size_t bytes = m_claims.at(claim).bytes;
    if (bytes > m_total - m_held && (after > fair || !makeRoom(*name, bytes, fair, told))) return;
    grant(claim, told);
  }
}

bool BodyBudget::makeRoom(const std::string& asker, std::size_t bytes, std::size_t fair, std::vector<Told>& told) {
  // Called only when `bytes` exceeds the free room; otherwise this subtraction would wrap around.
  const std::size_t need = bytes - (m_total - m_held);
  // Planned first: nothing is cut unless the cuts make room enough.
  struct Left {
    std::size_t held;
    std::size_t claims;  // cuttable ones not planned yet, from the oldest
  };
  std::unordered_map<std::string, Left> left;
  std::vector<Claim> plan;
  for (std::size_t freed = 0; freed < need;) {
    const std::string* victim = nullptr;
    Left* most = nullptr;
    for (const auto& [name, p] : m_parties) {
      if (name == asker) continue;
      // A party's figures are copied once, so later rounds see the cuts already planned; map
      // elements stay put, so `most` survives further insertions.
      Left& l = left.try_emplace(name, Left{p.held, p.cuttable.size()}).first->second;
      if (l.held <= fair || l.claims == 0) continue;
      if (!most || l.held > most->held) {
        most = &l;
        victim = &name;
      }
    }
    if (!most) return false;
    const Claim claim = m_parties.at(*victim).cuttable[--most->claims];
    const std::size_t size = m_claims.at(claim).bytes;
    most->held -= size;
    freed += size;
    plan.push_back(claim);
  }
  for (const Claim claim : plan) {
    const auto it = m_claims.find(claim);
    // Noted before release(), which erases the entry that `who` is read from.
    told.push_back({claim, it->second.who, News::cut});
    release(it);
  }
  return true;
}

void BodyBudget::grant(Claim claim, std::vector<Told>& told) {
  Entry& e = m_claims.at(claim);
  Party& p = m_parties.at(e.party);
  e.state = State::held;
  p.waiting.erase(std::find(p.waiting.begin(), p.waiting.end(), claim));
  p.held += e.bytes;
  p.cuttable.push_back(claim);
  m_held += e.bytes;
  told.push_back({claim, e.who, News::granted});
}

void BodyBudget::release(std::map<Claim, Entry>::iterator it) {
  const Entry& e = it->second;
  const auto owner = m_parties.find(e.party);
  Party& p = owner->second;
  if (e.state == State::waiting) {
    p.waiting.erase(std::find(p.waiting.begin(), p.waiting.end(), it->first));
  } else {
    p.held -= e.bytes;
    m_held -= e.bytes;
    // A settled claim has left cuttable already, so not finding it is normal.
    if (const auto c = std::find(p.cuttable.begin(), p.cuttable.end(), it->first); c != p.cuttable.end())
      p.cuttable.erase(c);
  }
  // A party with nothing held or waiting must go, or it would shrink everyone's fair share.
  if (p.held == 0 && p.waiting.empty()) m_parties.erase(owner);
  m_claims.erase(it);
}

void BodyBudget::tellAll(const std::vector<Told>& told) const {
  if (!m_tell) return;
  // m_mutex is not held here, so a listener may call back into the budget.
  for (const Told& t : told) m_tell(t.claim, t.who, t.news);
}

}  // namespace localservice
