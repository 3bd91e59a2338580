#include "localservice/core/LocalServer.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>

namespace localservice {

namespace {
bool iequals(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}
}  // namespace

std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return {};
}

bool RecordedRequest::hasHeader(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& kv) { return iequals(kv.first, name); });
}

LocalServer::LocalServer(ServiceContext context)
    : m_context(std::move(context)), m_server(std::make_unique<httplib::Server>()) {
  m_server->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest r{req.method, req.target, req.path, {}, {}};
    int status = 0;
    std::string body;
    if (!applyFault(r, &status, &body)) return httplib::Server::HandlerResponse::Unhandled;
    res.status = status;
    res.set_content(body, body.starts_with("{") || body.starts_with("[") ? "application/json" : "text/html");
    return httplib::Server::HandlerResponse::Handled;
  });
  // Recorded once answered, when the body has been read (faulted requests
  // are answered before it is).
  m_server->set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    RecordedRequest r{req.method, req.target, req.path, {}, req.body};
    for (const auto& [k, v] : req.headers) r.headers.emplace(k, v);
    std::lock_guard lock(m_mutex);
    m_requests.push_back(std::move(r));
  });
}

LocalServer::~LocalServer() { stop(); }

void LocalServer::addFamily(std::unique_ptr<ServiceFamily> family) {
  family->registerRoutes(*m_server, m_context);
  m_families.push_back(std::move(family));
}

int LocalServer::bind(int port) {
  m_port = port == 0 ? m_server->bind_to_any_port("127.0.0.1")
                     : (m_server->bind_to_port("127.0.0.1", port) ? port : -1);
  return m_port;
}

QString LocalServer::rootUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

bool LocalServer::serve() { return m_server->listen_after_bind(); }

void LocalServer::serveInBackground() {
  m_thread = std::thread([this] { m_server->listen_after_bind(); });
  while (!m_server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void LocalServer::stop() {
  if (m_server->is_running()) m_server->stop();
  if (m_thread.joinable()) m_thread.join();
}

void LocalServer::script(Fault fault) {
  std::lock_guard lock(m_mutex);
  m_faults.push_back(std::move(fault));
}

void LocalServer::clearFaults() {
  std::lock_guard lock(m_mutex);
  m_faults.clear();
}

std::vector<RecordedRequest> LocalServer::requests() const {
  std::lock_guard lock(m_mutex);
  return m_requests;
}

void LocalServer::clearRequests() {
  std::lock_guard lock(m_mutex);
  m_requests.clear();
}

bool LocalServer::applyFault(const RecordedRequest& request, int* status, std::string* body) {
  Fault hit;
  {
    std::lock_guard lock(m_mutex);
    auto it = std::find_if(m_faults.begin(), m_faults.end(), [&](const Fault& f) {
      return (f.method.empty() || f.method == request.method) && request.path.starts_with(f.pathPrefix);
    });
    if (it == m_faults.end()) return false;
    hit = *it;
    if (it->times > 0 && --it->times == 0) m_faults.erase(it);
  }
  if (hit.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(hit.delayMs));
  if (hit.status == 0) return false;
  *status = hit.status;
  *body = hit.body;
  return true;
}

}  // namespace localservice
