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

#include "localservice/core/Limits.h"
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
