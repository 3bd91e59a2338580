#pragma once
#include <QString>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "localservice/core/ServiceFamily.h"

namespace httplib {
class Server;
}

namespace localservice {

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
};

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent, still percent-encoded
  std::string path;    // decoded
  std::multimap<std::string, std::string> headers;
  std::string body;
  std::string header(const std::string& name) const;
  bool hasHeader(const std::string& name) const;
};

// The small router core: one HTTP server on 127.0.0.1 that every service
// family registers its routes on, with the scripted faults and the request
// record the tests use.
class LocalServer {
 public:
  explicit LocalServer(ServiceContext context);
  ~LocalServer();

  void addFamily(std::unique_ptr<ServiceFamily> family);
  template <typename T>
  T* family() const {
    for (const auto& f : m_families)
      if (auto* t = dynamic_cast<T*>(f.get())) return t;
    return nullptr;
  }

  // Binds 127.0.0.1 on `port` (0: any free port); returns the port or -1.
  int bind(int port = 0);
  int port() const { return m_port; }
  QString rootUrl() const;
  // Serves until stop(); blocking, or on a thread of its own.
  bool serve();
  void serveInBackground();
  void stop();

  void script(Fault fault);
  void clearFaults();
  std::vector<RecordedRequest> requests() const;
  void clearRequests();

 private:
  bool applyFault(const RecordedRequest& request, int* status, std::string* body);

  ServiceContext m_context;
  std::unique_ptr<httplib::Server> m_server;
  std::vector<std::unique_ptr<ServiceFamily>> m_families;
  int m_port = -1;
  std::thread m_thread;
  mutable std::mutex m_mutex;
  std::vector<Fault> m_faults;
  std::vector<RecordedRequest> m_requests;
};

}  // namespace localservice
