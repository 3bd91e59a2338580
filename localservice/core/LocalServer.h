#pragma once
#include <QString>
#include <atomic>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "localservice/core/ServiceFamily.h"

namespace localservice {

class GuardedServer;

// A scripted misbehaviour for tests: requests whose method matches (empty:
// any) and whose path begins with `pathPrefix` wait `delayMs`, then, when
// `status` is set, get that status and body instead of the real answer.
struct Fault {
  std::string method;
  std::string pathPrefix;
  int status = 0;
  std::string body;
  int delayMs = 0;
  int times = 1;  // -1: every matching request
  int dripMs = 0;        // sends the body one byte at a time, this far apart
  bool endless = false;  // sends the body again and again, never ending
  // With no `status`: the real answer is made (the work done), then held back
  // this long before it is sent: a reply the client gives up on.
  int holdReplyMs = 0;
  bool wholePath = false;  // the path must be `pathPrefix` itself
};

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent, still percent-encoded
  std::string path;    // decoded
  std::multimap<std::string, std::string> headers;
  std::string body;  // the first Limits::recordedBodyBytes only
  std::string header(const std::string& name) const;
  bool hasHeader(const std::string& name) const;
};

// What a run may hold at once: a client cannot make the server keep large
// bodies, and slow clients cannot take every worker.
struct Limits {
  std::size_t bodyBytes = 64 * 1024;  // per endpoint unless a family names its own
  int workers = 64;
  int readTimeoutMs = 5000;  // per pause; a body that stalls longer is answered 408
  // The whole request, headers and body, however often a byte trickles in.
  int requestDeadlineMs = 10000;
  // Connections one client address may keep waiting for their requests;
  // beyond them only a request that arrives whole within a second is
  // served, the others get 429. No waiting connection holds a worker.
  int connectionsPerAddress = 16;
  // The same for all addresses together; and the connections held at once
  // in any state, beyond which a new one is refused as it is accepted.
  int connections = 1024;
  int openConnections = 16384;
  // Bodies being received at once, by their declared length: a request that
  // would go past it gets 503 with Retry-After before its body is read.
  std::size_t bodiesInFlightBytes = 256 * 1024 * 1024;
  // What one party (a user at an address, or an address for requests no
  // family knows the credential of) may hold of the workers and of the
  // bodies' budget at once, so that another's turn comes at once.
  int workersPerParty = 16;
  std::size_t bodiesPerPartyBytes = 64 * 1024 * 1024;
  // An answer must be taken within the request deadline and a second more
  // for every this many bytes of it, with no pause longer than the per-read
  // time-out; it is sent as the client reads, without holding a worker.
  std::size_t leastAnswerBytesPerSecond = 32 * 1024;
  // A kept connection whose next request does not begin within this is
  // closed; after this many requests a connection is closed all the same.
  int keepAliveIdleMs = 3000;
  int requestsPerConnection = 100;
  // A request's line and headers together; 431 beyond.
  std::size_t headBytes = 32 * 1024;
  std::size_t recordedRequests = 256;
  std::size_t recordedBodyBytes = 4096;
  std::size_t recordedHeaderBytes = 4096;
};

// The small router core: one HTTP server on 127.0.0.1 that every service
// family registers its routes on, with the scripted faults and the request
// record the tests use.
class LocalServer {
 public:
  explicit LocalServer(ServiceContext context, Limits limits = {});
  ~LocalServer();

  // Loads the family's state and registers its routes; false (with the
  // reason) when its state cannot be used.
  bool addFamily(std::unique_ptr<ServiceFamily> family, QString* error = nullptr);
  template <typename T>
  T* family() const {
    for (const auto& f : m_families)
      if (auto* t = dynamic_cast<T*>(f.get())) return t;
    return nullptr;
  }

  // Binds 127.0.0.1 on `port` (0: any free port); returns the port, or -1
  // with the reason. A port another process listens on is refused, never shared.
  int bind(int port = 0, QString* error = nullptr);
  int port() const { return m_port; }
  QString rootUrl() const;
  // Serves until stop(); blocking, or on a thread of its own.
  bool serve();
  void serveInBackground();
  void stop();

  void script(Fault fault);
  void clearFaults();
  // The latest Limits::recordedRequests requests, oldest first.
  std::vector<RecordedRequest> requests() const;
  void clearRequests();
  // Requests a scripted delay holds, until they are answered and recorded:
  // one whose client gave up is recorded late, into the next test's record.
  int delayedRequests() const { return m_delayed; }

 private:
  bool applyFault(const RecordedRequest& request, Fault* hit);
  bool hasFault(const std::string& method, const std::string& path) const;
  void endDelayed();
  std::size_t bodyLimitFor(const std::string& path) const;
  // Words a refusal (its status set) in the form of the family whose path it is.
  bool familyWords(const std::string& path, httplib::Response& res) const;
  // A refusal in the form of the family whose path it is, JSON elsewhere.
  void refuse(const httplib::Request& req, httplib::Response& res, int status, const std::string& message) const;

  ServiceContext m_context;
  Limits m_limits;
  std::unique_ptr<GuardedServer> m_server;
  std::vector<std::unique_ptr<ServiceFamily>> m_families;
  std::vector<BodyLimit> m_bodyLimits;
  int m_port = -1;
  int m_listenSocket = -1;
  std::thread m_thread;
  std::atomic<bool> m_stopping = false;
  std::atomic<int> m_delayed = 0;
  mutable std::mutex m_mutex;
  std::vector<Fault> m_faults;
  std::deque<RecordedRequest> m_requests;
};

}  // namespace localservice
