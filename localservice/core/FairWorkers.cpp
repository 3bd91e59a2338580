#include "localservice/core/FairWorkers.h"

#include <algorithm>
#include <utility>

namespace localservice {

FairWorkers::FairWorkers(std::size_t threads, std::size_t perParty) : m_perParty(std::max<std::size_t>(perParty, 1)) {
  for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) m_threads.emplace_back([this] { work(); });
}

FairWorkers::~FairWorkers() { shutdown(); }

void FairWorkers::run(const std::string& party, std::function<void()> job) {
  {
    std::lock_guard lock(m_mutex);
    Party& p = m_parties[party];
    p.jobs.push_back(std::move(job));
    offerTurn(party, p);
  }
  m_changed.notify_one();
}

void FairWorkers::shutdown() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_changed.notify_all();
  for (std::thread& t : m_threads)
    if (t.joinable()) t.join();
  m_threads.clear();
}

void FairWorkers::offerTurn(const std::string& name, Party& party) {
  if (party.inTurn || party.jobs.empty() || party.running >= m_perParty) return;
  party.inTurn = true;
  m_turns.push_back(name);
}

void FairWorkers::work() {
  std::unique_lock lock(m_mutex);
  for (;;) {
    // Stopping, the queued jobs still run: each holds a connection to close.
    m_changed.wait(lock, [this] { return !m_turns.empty() || (m_stopping && m_running == 0); });
    if (m_turns.empty()) break;
    const std::string name = std::move(m_turns.front());
    m_turns.pop_front();
    Party& party = m_parties[name];
    party.inTurn = false;
    std::function<void()> job = std::move(party.jobs.front());
    party.jobs.pop_front();
    ++party.running;
    ++m_running;
    // Behind every other party waiting now.
    offerTurn(name, party);
    lock.unlock();
    job();
    job = nullptr;  // what it held goes before the next turn
    lock.lock();
    --m_running;
    Party& after = m_parties[name];
    --after.running;
    offerTurn(name, after);
    if (after.jobs.empty() && after.running == 0) m_parties.erase(name);
    m_changed.notify_all();
  }
  m_changed.notify_all();
}

}  // namespace localservice
