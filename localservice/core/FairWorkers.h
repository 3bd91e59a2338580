#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace localservice {

// The server's workers, shared out by party (a credential's owner, or a
// client address): a party runs at most `perParty` jobs at once, and a free
// worker takes the next job of the party whose turn it is, so a party with a
// long queue never keeps another's job waiting behind it.
class FairWorkers {
 public:
  FairWorkers(std::size_t threads, std::size_t perParty);
  ~FairWorkers();
  FairWorkers(const FairWorkers&) = delete;
  FairWorkers& operator=(const FairWorkers&) = delete;

  void run(const std::string& party, std::function<void()> job);
  // Runs what is queued, then ends the threads.
  void shutdown();

 private:
  struct Party {
    std::deque<std::function<void()>> jobs;
    std::size_t running = 0;
    bool inTurn = false;  // listed in m_turns
  };
  void work();
  // Lists the party for a turn when it has a job and room to run it.
  void offerTurn(const std::string& name, Party& party);

  const std::size_t m_perParty;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::unordered_map<std::string, Party> m_parties;
  std::deque<std::string> m_turns;
  std::size_t m_running = 0;
  bool m_stopping = false;
  std::vector<std::thread> m_threads;
};

}  // namespace localservice
