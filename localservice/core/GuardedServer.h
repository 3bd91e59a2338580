#pragma once
#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace localservice {

// The HTTP server with the bounds a slow client must not get past: each
// request (headers and body) must arrive within a whole-request deadline,
// however often a byte trickles in, and one client address holds at most a
// few connections at once. Beyond that cap only a request that has already
// arrived whole is served (every local client shares 127.0.0.1, so the app's
// own calls must still get through); the rest get 429. One whose request has
// not come yet waits for it a moment in a waiting room of its own, never on a
// worker: a flood of idle connections holds no worker from the others.
//
// A request's line and headers are read whole, up to a cap counted as the
// bytes arrive (431 beyond it), and framing a reader could take two ways
// (lengths that are not plain digits, two lengths, a length beside a
// transfer coding) is a 400 before anything else is read.
//
// Connections are kept (HTTP/1.1 keep-alive) for the next request while it
// comes within the idle time; requests on one connection are answered in
// order. A refused or failed request, or one whose body may not have been
// read to its end, closes its connection: nothing after it is read as a
// request.
//
// The library's reading of Range (416 for any header it cannot parse, parts
// past the end, wrong multipart totals) is kept from it: the header reaches
// the handlers only through rangeHeader().
class GuardedServer : public httplib::Server {
 public:
  struct Bounds {
    int requestDeadlineMs = 10000;
    int readTimeoutMs = 5000;  // per read, within the deadline
    int connectionsPerAddress = 16;
    // Request bodies being received at once, by their declared length.
    std::size_t bodiesInFlightBytes = 256 * 1024 * 1024;
    int idleMs = 3000;                // a kept connection with no next request is closed after it
    int requestsPerConnection = 100;  // then the connection is closed
    std::size_t headBytes = 32 * 1024;  // request line and headers together
    int workers = 64;
  };
  explicit GuardedServer(Bounds bounds);
  ~GuardedServer() override;

  // The Range header the client sent; empty when none.
  static std::string rangeHeader(const httplib::Request& req);

  // Called while a request's head is handled: holds `bytes` of the budget
  // for its body until the request is answered; false when they do not fit.
  bool reserveBody(std::size_t bytes);

  // The hooks run with every request's head, before its body is read (an
  // answer made here ends the connection when a body was declared), and
  // with every answer just before it is written: the library's pre- and
  // post-routing handlers, which the server keeps for its own use.
  using HeadHook = std::function<HandlerResponse(const httplib::Request&, httplib::Response&)>;
  void onHead(HeadHook hook) { m_onHead = std::move(hook); }
  void onAnswer(std::function<void(const httplib::Request&, httplib::Response&)> hook) { m_onAnswer = std::move(hook); }

 private:
  // Replaces the library's loop: requests read through a stream that keeps
  // each one's deadline, kept only as long as they may be.
  bool process_and_close_socket(socket_t sock) override;
  // Whether the connection may stay open after this answer; an answer that
  // ends it says so.
  void settleConnection(const httplib::Request& req, httplib::Response& res);
  using Clock = std::chrono::steady_clock;
  enum class Admission { refused, admitted, overCap, waiting };
  Admission admit(const std::string& address, socket_t sock);
  void release(const std::string& address);
  void serve(socket_t sock, const std::string& address, Clock::time_point accepted, Admission admission);

  // Connections over their address's cap whose request has not arrived yet.
  struct Waiting {
    socket_t sock;
    std::string address;
    Clock::time_point accepted;
  };
  void park(Waiting waiting);
  void runWaitingRoom();
  // Hands a connection whose request arrived to a worker.
  void dispatch(const Waiting& waiting);
  class Workers;

  Bounds m_bounds;
  HeadHook m_onHead;
  std::function<void(const httplib::Request&, httplib::Response&)> m_onAnswer;
  std::mutex m_mutex;
  std::map<std::string, int> m_open;  // connections per client address
  std::size_t m_bodiesInFlight = 0;

  std::mutex m_roomMutex;  // the members below
  Workers* m_workers = nullptr;  // while the server listens
  std::vector<Waiting> m_arrivals;
  std::thread m_room;
  int m_roomWake = -1;
  bool m_roomClosing = false;
};

}  // namespace localservice
