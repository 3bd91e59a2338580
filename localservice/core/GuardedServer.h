#pragma once
#include <httplib.h>

#include <cstddef>
#include <map>
#include <mutex>
#include <string>

namespace localservice {

// The HTTP server with the bounds a slow client must not get past: each
// request (headers and body) must arrive within a whole-request deadline,
// however often a byte trickles in, and one client address holds at most a
// few connections at once. Beyond that cap only a request that has already
// arrived whole is served (every local client shares 127.0.0.1, so the app's
// own calls must still get through); the rest get 429 at once.
class GuardedServer : public httplib::Server {
 public:
  struct Bounds {
    int requestDeadlineMs = 10000;
    int readTimeoutMs = 5000;  // per read, within the deadline
    int connectionsPerAddress = 16;
    // Request bodies being received at once, by their declared length.
    std::size_t bodiesInFlightBytes = 256 * 1024 * 1024;
  };
  explicit GuardedServer(Bounds bounds) : m_bounds(bounds) {}

  // Called while a request's head is handled: holds `bytes` of the budget
  // for its body until the request is answered; false when they do not fit.
  bool reserveBody(std::size_t bytes);

 private:
  // Replaces the library's loop: one request per connection, read through a
  // stream that keeps the deadline.
  bool process_and_close_socket(socket_t sock) override;
  bool admit(const std::string& address, socket_t sock);
  void release(const std::string& address);

  Bounds m_bounds;
  std::mutex m_mutex;
  std::map<std::string, int> m_open;  // connections per client address
  std::size_t m_bodiesInFlight = 0;
};

}  // namespace localservice
