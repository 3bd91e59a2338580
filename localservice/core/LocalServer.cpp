#include "localservice/core/LocalServer.h"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "localservice/core/GuardedServer.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>

namespace localservice {

namespace {
bool iequals(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

// The declared body length; none when absent or not a number.
std::optional<std::size_t> contentLength(const httplib::Request& req) {
  if (!req.has_header("Content-Length")) return std::nullopt;
  const std::string v = req.get_header_value("Content-Length");
  std::size_t n = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return n;
}

// The methods whose requests the library reads a body for.
bool takesBody(const std::string& method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE" || method == "PRI";
}

// The hold of the request this worker serves (pre- and post-routing run on
// the same thread).
thread_local int t_holdReplyMs = 0;
// Whether this worker's request was held by a scripted delay and is not yet
// recorded.
thread_local bool t_delayed = false;

const char* contentTypeOf(const std::string& body) {
  return body.starts_with("{") || body.starts_with("[") ? "application/json" : "text/html";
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

LocalServer::LocalServer(ServiceContext context, Limits limits)
    : m_context(std::move(context)),
      m_limits(limits),
      m_server(std::make_unique<GuardedServer>(limits)) {
  httplib::Server& library = m_server->library();
  const int readMs = std::max(limits.readTimeoutMs, 1);
  library.set_read_timeout(readMs / 1000, (readMs % 1000) * 1000);
  // What the answers tell a client; the server's loop keeps the same bounds.
  library.set_keep_alive_timeout(std::max(limits.keepAliveIdleMs, 1000) / 1000);
  library.set_keep_alive_max_count(std::size_t(std::max(limits.requestsPerConnection, 1)));
  library.set_payload_max_length(limits.bodyBytes);
  // Not the library's default options: SO_REUSEPORT would let a second
  // service listen on the same port and take half of the requests.
  library.set_socket_options([this](socket_t sock) {
    const int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    m_listenSocket = sock;
  });

  // Refused from the head alone, with the whole request or while its body
  // has not come yet.
  const auto refusedFromHead = [this](const httplib::Request& req, httplib::Response& res) {
    // The library bounds only bodies of a declared length (one without is
    // read up to the close), so others are refused; a declared body above the
    // endpoint's limit is refused before a byte of it is read.
    if (req.has_header("Transfer-Encoding") || (takesBody(req.method) && !req.has_header("Content-Length"))) {
      refuse(req, res, 411, "请求须带 Content-Length");
      return true;
    }
    // The server refused lengths that are not plain digits from the head as
    // sent; one too large for a number is refused here.
    if (req.has_header("Content-Length") && !contentLength(req)) {
      refuse(req, res, 400, "请求的长度声明不正确");
      return true;
    }
    if (const auto length = contentLength(req); length && *length > bodyLimitFor(req.path)) {
      refuse(req, res, 413, "请求体过大");
      return true;
    }
    return false;
  };
  m_server->onFault([this](const std::string& what) {
    if (m_context.console) m_context.console(QStringLiteral("[server] ❌ ") + QString::fromStdString(what));
  });
  // The server's own refusals under a family's paths are in the family's form too.
  m_server->onRefusal([this](const std::string& path, httplib::Response& res) { return familyWords(path, res); });
  // The user a bearer token belongs to, as the first family that knows it says.
  m_server->onParty([this](const std::string& authorization) {
    for (const auto& f : m_families)
      if (std::string party = f->partyOf(authorization); !party.empty()) return party;
    return std::string();
  });
  const auto familyRefuses = [this](const httplib::Request& req, httplib::Response& res) {
    return std::any_of(m_families.begin(), m_families.end(), [&](const auto& f) { return f->refuseFromHead(req, res); });
  };
  // A method a family never serves is said before any other fault of the request.
  const auto methodRefused = [this](const httplib::Request& req, httplib::Response& res) {
    return !hasFault(req.method, req.path) &&
           std::any_of(m_families.begin(), m_families.end(), [&](const auto& f) { return f->refuseMethod(req, res); });
  };
  // A scripted fault answers in the families' place, once the request is
  // whole; its head is still checked for whose it is (the families vouch
  // for a signer as they check it), its refusal left unsaid.
  m_server->onHeadCheck([this, methodRefused, refusedFromHead, familyRefuses](const httplib::Request& req,
                                                                              httplib::Response& res) {
    if (methodRefused(req, res) || refusedFromHead(req, res)) return true;
    if (!hasFault(req.method, req.path)) return familyRefuses(req, res);
    httplib::Response unsaid;
    familyRefuses(req, unsaid);
    return false;
  });
  m_server->onHead([this, methodRefused, refusedFromHead, familyRefuses](const httplib::Request& req,
                                                                         httplib::Response& res) {
    t_holdReplyMs = 0;
    endDelayed();
    if (methodRefused(req, res) || refusedFromHead(req, res)) return true;
    // Its body's room, if it needed any, was given before its body was read.
    Fault hit;
    if (!applyFault(RecordedRequest{req.method, req.target, req.path, {}, {}}, &hit)) {
      t_holdReplyMs = hit.holdReplyMs;
      return familyRefuses(req, res);
    }
    res.status = hit.status;
    if (hit.dripMs <= 0 && !hit.endless) {
      res.set_content(hit.body, contentTypeOf(hit.body));
      return true;
    }
    std::string block = hit.body;
    if (hit.endless) {
      const std::string unit = hit.body.empty() ? std::string(" ") : hit.body;
      while (block.size() < 16 * 1024) block += unit;
    }
    auto sent = std::make_shared<std::size_t>(0);
    res.set_chunked_content_provider(
        contentTypeOf(hit.body), [this, hit, block, sent](std::size_t, httplib::DataSink& sink) {
          // The library's chunked writer never asks the stream itself: without
          // this a drip the compressor holds back would never meet its deadline.
          if (m_stopping || !sink.is_writable()) return false;
          if (hit.dripMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(hit.dripMs));
          if (hit.endless) return !m_stopping && sink.write(block.data(), hit.dripMs > 0 ? 1 : block.size());
          if (*sent >= block.size()) {
            sink.done();
            return true;
          }
          return !m_stopping && sink.write(block.data() + (*sent)++, 1);
        });
    return true;
  });
  // Recorded once answered, when the body has been read (faulted and refused
  // requests are answered before it is). Only the start of a body and of the
  // headers is kept, and only the latest requests.
  m_server->onAnswer([this](const httplib::Request& req, httplib::Response&) {
    RecordedRequest r{req.method, req.target, req.path, {}, req.body.substr(0, m_limits.recordedBodyBytes)};
    std::size_t headerBytes = 0;
    for (const auto& [k, v] : req.headers) {
      headerBytes += k.size() + v.size();
      if (headerBytes > m_limits.recordedHeaderBytes) break;
      r.headers.emplace(k, v);
    }
    {
      std::lock_guard lock(m_mutex);
      m_requests.push_back(std::move(r));
      while (m_requests.size() > m_limits.recordedRequests) m_requests.pop_front();
    }
    endDelayed();
    // Called before the answer is written: a held reply waits here.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(t_holdReplyMs);
    t_holdReplyMs = 0;
    while (!m_stopping && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
}

LocalServer::~LocalServer() {
  stop();
  // The waiting room outlives the listener and asks the families whose a
  // request is and how to word a refusal: it ends before they go.
  m_server.reset();
}

bool LocalServer::addFamily(std::unique_ptr<ServiceFamily> family, QString* error) {
  QString why;
  if (!family->load(m_context, &why)) {
    if (error) *error = why;
    return false;
  }
  family->registerRoutes(m_server->library(), m_context);
  std::size_t largest = m_limits.bodyBytes;
  for (BodyLimit limit : family->bodyLimits()) m_bodyLimits.push_back(limit);
  for (const BodyLimit& limit : m_bodyLimits) largest = std::max(largest, limit.bytes);
  // The library's own limit is the ceiling; each endpoint's own is checked
  // before its body is read.
  m_server->library().set_payload_max_length(largest);
  m_families.push_back(std::move(family));
  return true;
}

bool LocalServer::familyWords(const std::string& path, httplib::Response& res) const {
  return std::any_of(m_families.begin(), m_families.end(), [&](const auto& f) { return f->wordRefusal(path, res); });
}

void LocalServer::refuse(const httplib::Request& req, httplib::Response& res, int status, const std::string& message) const {
  res.status = status;
  if (familyWords(req.path, res)) return;
  res.set_content(R"({"success":false,"message":")" + message + R"(","error":")" + message + R"("})",
                  "application/json");
}

std::size_t LocalServer::bodyLimitFor(const std::string& path) const {
  std::size_t best = 0, limit = m_limits.bodyBytes;
  for (const BodyLimit& l : m_bodyLimits)
    if (path.starts_with(l.pathPrefix) && l.pathPrefix.size() >= best) {
      best = l.pathPrefix.size();
      limit = l.bytes;
    }
  return limit;
}

int LocalServer::bind(int port, QString* error) {
  m_listenSocket = -1;
  // The library would take the port modulo 65536 and listen elsewhere.
  if (port < 0 || port > 65535) {
    if (error) *error = QStringLiteral("%1 is no port (0 to 65535)").arg(port);
    return -1;
  }
  m_port = port == 0 ? m_server->library().bind_to_any_port("127.0.0.1")
                     : (m_server->library().bind_to_port("127.0.0.1", port) ? port : -1);
  if (m_port < 0) {
    // The library keeps no reason: a plain bind of the same address tells it.
    int why = 0;
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe >= 0) {
      const int yes = 1;
      ::setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(uint16_t(port));
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) why = errno;
      ::close(probe);
    }
    if (error)
      *error = why == EADDRINUSE ? QStringLiteral("port %1 on 127.0.0.1 is already in use").arg(port)
                                 : QStringLiteral("cannot listen on 127.0.0.1 port %1: %2")
                                       .arg(port)
                                       .arg(QString::fromLocal8Bit(std::strerror(why ? why : EINVAL)));
    return -1;
  }
  // The library listens with a queue of 5: a burst of connections would be
  // dropped and retried by the clients' kernels, seconds later. Listening
  // again only makes the queue longer.
  if (m_port > 0 && m_listenSocket >= 0) ::listen(m_listenSocket, SOMAXCONN);
  return m_port;
}

QString LocalServer::rootUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

bool LocalServer::serve() { return m_server->library().listen_after_bind(); }

void LocalServer::serveInBackground() {
  m_thread = std::thread([this] { m_server->library().listen_after_bind(); });
  while (!m_server->library().is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void LocalServer::stop() {
  m_stopping = true;  // ends endless and dripping replies, so the workers can be joined
  if (m_server->library().is_running()) m_server->library().stop();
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
  return {m_requests.begin(), m_requests.end()};
}

void LocalServer::clearRequests() {
  std::lock_guard lock(m_mutex);
  m_requests.clear();
}

namespace {
bool matches(const Fault& f, const std::string& method, const std::string& path) {
  return (f.method.empty() || f.method == method) && (f.wholePath ? path == f.pathPrefix : path.starts_with(f.pathPrefix));
}
}  // namespace

bool LocalServer::hasFault(const std::string& method, const std::string& path) const {
  std::lock_guard lock(m_mutex);
  return std::any_of(m_faults.begin(), m_faults.end(), [&](const Fault& f) { return matches(f, method, path); });
}

bool LocalServer::applyFault(const RecordedRequest& request, Fault* hit) {
  {
    std::lock_guard lock(m_mutex);
    auto it = std::find_if(m_faults.begin(), m_faults.end(),
                           [&](const Fault& f) { return matches(f, request.method, request.path); });
    if (it == m_faults.end()) return false;
    *hit = *it;
    if (it->times > 0 && --it->times == 0) m_faults.erase(it);
  }
  if (hit->delayMs > 0) {
    // Counted until it is recorded: its client may have given up long before.
    ++m_delayed;
    t_delayed = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(hit->delayMs));
  }
  return hit->status != 0;
}

void LocalServer::endDelayed() {
  if (!t_delayed) return;
  t_delayed = false;
  --m_delayed;
}

}  // namespace localservice
