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

// Threads shared out by party: the user a request's credential proves it
// comes from, from whatever address, or a client address for requests
// without one. A party runs more jobs at once only while it holds at most a
// third of the threads left idle, one that runs none may take any idle
// thread, and a free thread takes the next job of the party running fewest
// (the longest waiting of those), so a party with a long queue never keeps
// another's job waiting behind it. Uncapped, a party may take any idle
// thread: only the order is fair (for jobs that hold up no one but their own
// party, such as closing its files).
//
// Room for bodies is shared otherwise, by BodyBudget's queue: a thread is
// held for a moment and freed by the job itself, a body's room for as long
// as its client takes to send it, so that room is shared by bytes held and
// may be cut from a holder, which a running job never is.
class FairWorkers {
 public:
  enum class Cap { share, none };
  explicit FairWorkers(std::size_t threads, Cap cap = Cap::share);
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
  };
  void work();
  // The waiting party whose job goes next; end() when none may run now.
  std::deque<std::string>::iterator next();

  const std::size_t m_threads;
  const Cap m_cap;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::unordered_map<std::string, Party> m_parties;
  std::deque<std::string> m_waiting;  // parties with a job queued, in the order they began to wait
  std::size_t m_running = 0;
  bool m_stopping = false;
  std::vector<std::thread> m_pool;
};

}  // namespace localservice
