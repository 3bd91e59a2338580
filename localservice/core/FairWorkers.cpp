#include "localservice/core/FairWorkers.h"

#include <algorithm>
#include <utility>

namespace localservice {

namespace {
// A party may run one more job only while it then holds at most a third of
// the threads that stay idle; a party that runs none may take any idle thread.
bool withinShare(std::size_t ownAfter, std::size_t idleAfter) { return ownAfter <= idleAfter / 3; }
}  // namespace

FairWorkers::FairWorkers(std::size_t threads, Cap cap) : m_threads(std::max<std::size_t>(threads, 1)), m_cap(cap) {
  for (std::size_t i = 0; i < m_threads; ++i) m_pool.emplace_back([this] { work(); });
}

FairWorkers::~FairWorkers() { shutdown(); }

void FairWorkers::run(const std::string& party, std::function<void()> job) {
  {
    std::lock_guard lock(m_mutex);
    Party& p = m_parties[party];
    if (p.jobs.empty()) m_waiting.push_back(party);
    p.jobs.push_back(std::move(job));
  }
  m_changed.notify_one();
}

void FairWorkers::shutdown() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_changed.notify_all();
  for (std::thread& t : m_pool)
    if (t.joinable()) t.join();
  m_pool.clear();
}

std::deque<std::string>::iterator FairWorkers::next() {
  if (m_running >= m_threads) return m_waiting.end();
  const std::size_t idleAfter = m_threads - m_running - 1;
  auto best = m_waiting.end();
  std::size_t fewest = 0;
  for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it) {
    const std::size_t running = m_parties[*it].running;
    if (m_cap == Cap::share && running > 0 && !withinShare(running + 1, idleAfter)) continue;
    if (best == m_waiting.end() || running < fewest) {
      best = it;
      fewest = running;
      if (running == 0) break;
    }
  }
  return best;
}

void FairWorkers::work() {
  std::unique_lock lock(m_mutex);
  for (;;) {
    // Stopping, the queued jobs still run: each holds a connection to close.
    auto turn = m_waiting.end();
    m_changed.wait(lock, [&] {
      turn = next();
      return turn != m_waiting.end() || (m_stopping && m_waiting.empty());
    });
    if (turn == m_waiting.end()) break;
    const std::string name = std::move(*turn);
    m_waiting.erase(turn);
    Party& party = m_parties[name];
    std::function<void()> job = std::move(party.jobs.front());
    party.jobs.pop_front();
    // Behind every other party waiting now.
    if (!party.jobs.empty()) m_waiting.push_back(name);
    ++party.running;
    ++m_running;
    lock.unlock();
    job();
    job = nullptr;  // what it held goes before the next turn
    lock.lock();
    --m_running;
    Party& after = m_parties[name];
    --after.running;
    if (after.jobs.empty() && after.running == 0) m_parties.erase(name);
    m_changed.notify_all();
  }
  m_changed.notify_all();
}

}  // namespace localservice
