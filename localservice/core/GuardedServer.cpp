#include "localservice/core/GuardedServer.h"

#include "localservice/core/RequestHead.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

namespace localservice {

namespace {
using Clock = std::chrono::steady_clock;

// How long a connection over its address's cap may take to show a whole
// request head before it is refused (it waits without a worker).
constexpr int kOverCapGraceMs = 1000;
// A Range header is renamed before the library reads the head: this goes
// before its name.
constexpr std::string_view kRangeAsidePrefix = "Qel-";
// Waits are cut into slices this long so a stopping server is not held up.
constexpr int kSliceMs = 200;

// The body bytes the request this worker handles holds of the budget.
thread_local std::size_t t_reservedBody = 0;
// Whether the connection this worker serves may take another request after
// the current one (set by the loop) and, once answered, whether it will.
thread_local bool t_mayKeep = false;
thread_local bool t_keep = false;
// The current request was answered from its head alone.
thread_local bool t_answeredFromHead = false;

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

// Whether a Connection header value lists `token` (case does not matter).
bool listsToken(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    const size_t comma = value.find(',');
    std::string_view item = value.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (iequals(item, token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

bool clientKeepsConnection(const httplib::Request& req) {
  bool close = false, keepAlive = false;
  for (auto [it, end] = req.headers.equal_range("Connection"); it != end; ++it) {
    close = close || listsToken(it->second, "close");
    keepAlive = keepAlive || listsToken(it->second, "keep-alive");
  }
  if (close) return false;
  return req.version == "HTTP/1.1" || (req.version == "HTTP/1.0" && keepAlive);
}

// A body the library reads before routing (the others are left unread).
bool bodyReadForMethod(const std::string& method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE" || method == "PRI";
}

bool declaresBody(const httplib::Request& req) {
  return req.has_header("Transfer-Encoding") ||
         (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0");
}

std::string addressOf(socket_t sock, bool peer, int* port = nullptr) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  const int rc = peer ? ::getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &len)
                      : ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len);
  if (rc != 0) return {};
  char text[INET6_ADDRSTRLEN] = {};
  int p = 0;
  if (addr.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    p = ntohs(in->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&addr);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    p = ntohs(in6->sin6_port);
  }
  if (port) *port = p;
  return text;
}

// Waits for `events` until `until`, in slices, giving up when `stopping`.
bool waitFor(socket_t sock, short events, Clock::time_point until, const std::function<bool()>& stopping) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0 || stopping()) return false;
    pollfd p{sock, events, 0};
    const int n = ::poll(&p, 1, int(std::min<long long>(left, kSliceMs)));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// The connection as the library's request parser sees it. Every read waits
// at most the per-read time-out and never past the request's deadline; the
// request line is read a byte at a time, so reads are buffered.
class DeadlineStream final : public httplib::Stream {
 public:
  DeadlineStream(socket_t sock, int readTimeoutMs, int writeTimeoutMs, std::size_t headBytes,
                 std::function<bool()> stopping)
      : m_sock(sock),
        m_readTimeout(std::chrono::milliseconds(std::max(readTimeoutMs, 1))),
        m_writeTimeout(std::chrono::milliseconds(std::max(writeTimeoutMs, 1))),
        m_stopping(std::move(stopping)),
        m_buffer(std::max<std::size_t>(headBytes, 4096)),
        m_headBytes(std::max<std::size_t>(headBytes, 1)) {}

  // Takes in the next request's line and headers, counting the bytes as they
  // arrive: the library would keep any number of header lines, and a line of
  // any length until it ends. None of it is consumed.
  enum class Head { whole, tooLarge, incomplete };
  Head readHead() {
    if (m_begin > 0) {
      std::memmove(m_buffer.data(), m_buffer.data() + m_begin, m_end - m_begin);
      m_end -= m_begin;
      m_begin = 0;
    }
    for (;;) {
      m_head = requesthead::lengthOf(std::string_view(m_buffer.data(), std::min(m_end, m_headBytes)));
      if (m_head != std::string_view::npos) return Head::whole;
      if (m_end >= m_headBytes) return Head::tooLarge;
      if (!is_readable()) return Head::incomplete;
      ssize_t n;
      do n = ::recv(m_sock, m_buffer.data() + m_end, m_headBytes - m_end, 0);
      while (n < 0 && errno == EINTR);
      if (n <= 0) return Head::incomplete;
      m_end += size_t(n);
    }
  }
  // The head readHead() found whole.
  std::string_view head() const { return {m_buffer.data() + m_begin, m_head}; }
  // Renames the head's Range headers (named as the library matches them) to
  // "Qel-Range", so that the library does not read them.
  void setRangesAside() {
    const std::string_view prefix = kRangeAsidePrefix;
    size_t at = std::string_view(m_buffer.data(), m_head).find('\n');
    while (at != std::string_view::npos && at + 1 < m_head) {
      const size_t line = at + 1;
      const std::string_view rest(m_buffer.data() + line, m_head - line);
      if (rest.size() > 6 && rest[5] == ':' && iequals(rest.substr(0, 5), "Range")) {
        if (m_buffer.size() < m_end + prefix.size()) m_buffer.resize(m_end + prefix.size());
        std::memmove(m_buffer.data() + line + prefix.size(), m_buffer.data() + line, m_end - line);
        std::memcpy(m_buffer.data() + line, prefix.data(), prefix.size());
        m_end += prefix.size();
        m_head += prefix.size();
      }
      at = std::string_view(m_buffer.data(), m_head).find('\n', line);
    }
  }

  // Each request on the connection has a deadline of its own.
  void startRequest(Clock::time_point deadline) { m_deadline = deadline; }
  // Whether the next request has begun to arrive within `idle` (bytes of a
  // pipelined one may already be buffered).
  bool nextRequestWithin(Clock::duration idle) const {
    return m_begin < m_end || waitFor(m_sock, POLLIN, Clock::now() + idle, m_stopping);
  }

  bool is_readable() const override {
    return waitFor(m_sock, POLLIN, std::min(m_deadline, Clock::now() + m_readTimeout), m_stopping);
  }
  bool is_writable() const override {
    return waitFor(m_sock, POLLOUT, Clock::now() + m_writeTimeout, [] { return false; });
  }

  ssize_t read(char* ptr, size_t size) override {
    if (m_begin == m_end) {
      if (!is_readable()) return -1;
      ssize_t n;
      do n = ::recv(m_sock, m_buffer.data(), m_buffer.size(), 0);
      while (n < 0 && errno == EINTR);
      if (n <= 0) return n;
      m_begin = 0;
      m_end = size_t(n);
    }
    const size_t n = std::min(size, m_end - m_begin);
    std::memcpy(ptr, m_buffer.data() + m_begin, n);
    m_begin += n;
    return ssize_t(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t n;
    do n = ::send(m_sock, ptr, size, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { ip = addressOf(m_sock, true, &port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { ip = addressOf(m_sock, false, &port); }
  socket_t socket() const override { return m_sock; }

 private:
  socket_t m_sock;
  Clock::time_point m_deadline = Clock::now();
  Clock::duration m_readTimeout;
  Clock::duration m_writeTimeout;
  std::function<bool()> m_stopping;
  std::vector<char> m_buffer;
  size_t m_headBytes;
  size_t m_begin = 0;
  size_t m_end = 0;
  size_t m_head = 0;
};

// Whether a whole request head is there, without taking it or waiting: a
// request sent whole at once is no slow client, one begun but not whole is.
enum class Arrived { whole, nothingYet, never };
Arrived headArrived(socket_t sock, std::size_t headBytes) {
  std::string peeked(headBytes, '\0');
  ssize_t n;
  do n = ::recv(sock, peeked.data(), peeked.size(), MSG_PEEK | MSG_DONTWAIT);
  while (n < 0 && errno == EINTR);
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? Arrived::nothingYet : Arrived::never;
  return n > 0 && requesthead::lengthOf(std::string_view(peeked.data(), size_t(n))) != std::string_view::npos
             ? Arrived::whole
             : Arrived::never;
}

// An answer the server makes without the library, ending the connection.
std::string refusal(const char* statusLine, const char* message, bool retryLater) {
  const std::string body =
      std::string(R"({"success":false,"message":")") + message + R"(","error":")" + message + R"("})";
  return std::string("HTTP/1.1 ") + statusLine + "\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n" + (retryLater ? "Retry-After: 1\r\n" : "") +
         "Connection: close\r\n\r\n" + body;
}

void refuseBusy(socket_t sock) {
  const std::string answer = refusal("429 Too Many Requests", "连接过多，请稍后再试", true);
  ::send(sock, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

void closeConnection(socket_t sock) {
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
}

bool sendAll(httplib::Stream& stream, const std::string& bytes) {
  for (size_t sent = 0; sent < bytes.size();) {
    const ssize_t n = stream.write(bytes.data() + sent, bytes.size() - sent);
    if (n <= 0) return false;
    sent += size_t(n);
  }
  return true;
}
}  // namespace

// The library's worker pool, known to the waiting room while the server
// listens: once it shuts down, nothing more is handed to it.
class GuardedServer::Workers final : public httplib::TaskQueue {
 public:
  Workers(GuardedServer& server, std::size_t count) : m_server(server), m_pool(count) {
    std::lock_guard lock(m_server.m_roomMutex);
    m_server.m_workers = this;
  }
  ~Workers() override { forget(); }
  void enqueue(std::function<void()> fn) override { m_pool.enqueue(std::move(fn)); }
  void shutdown() override {
    forget();
    m_pool.shutdown();
  }

 private:
  void forget() {
    std::lock_guard lock(m_server.m_roomMutex);
    if (m_server.m_workers == this) m_server.m_workers = nullptr;
  }
  GuardedServer& m_server;
  httplib::ThreadPool m_pool;
};

GuardedServer::GuardedServer(Bounds bounds) : m_bounds(bounds) {
  const std::size_t workers = std::size_t(std::max(bounds.workers, 1));
  new_task_queue = [this, workers] { return new Workers(*this, workers); };
  httplib::Server::set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    const HandlerResponse answer = m_onHead ? m_onHead(req, res) : HandlerResponse::Unhandled;
    t_answeredFromHead = answer == HandlerResponse::Handled;
    return answer;
  });
  httplib::Server::set_post_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    settleConnection(req, res);
    if (m_onAnswer) m_onAnswer(req, res);
  });
}

GuardedServer::~GuardedServer() {
  {
    std::lock_guard lock(m_roomMutex);
    m_roomClosing = true;
  }
  if (m_roomWake >= 0) ::eventfd_write(m_roomWake, 1);
  if (m_room.joinable()) m_room.join();
  if (m_roomWake >= 0) ::close(m_roomWake);
}

std::string GuardedServer::rangeHeader(const httplib::Request& req) {
  return req.get_header_value(std::string(kRangeAsidePrefix) + "Range");
}

GuardedServer::Admission GuardedServer::admit(const std::string& address, socket_t sock) {
  {
    std::lock_guard lock(m_mutex);
    int& open = m_open[address];
    if (open < std::max(m_bounds.connectionsPerAddress, 1)) {
      ++open;
      return Admission::admitted;
    }
  }
  switch (headArrived(sock, m_bounds.headBytes)) {
    case Arrived::whole: break;
    case Arrived::nothingYet: return Admission::waiting;
    case Arrived::never: return Admission::refused;
  }
  std::lock_guard lock(m_mutex);
  ++m_open[address];
  return Admission::overCap;
}

void GuardedServer::park(Waiting waiting) {
  std::lock_guard lock(m_roomMutex);
  if (!m_room.joinable()) {
    m_roomWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_room = std::thread([this] { runWaitingRoom(); });
  }
  m_arrivals.push_back(std::move(waiting));
  if (m_roomWake >= 0) ::eventfd_write(m_roomWake, 1);
}

void GuardedServer::runWaitingRoom() {
  const auto grace = std::chrono::milliseconds(kOverCapGraceMs);
  std::vector<Waiting> waiting;
  std::vector<pollfd> polled;
  for (;;) {
    bool closing = false;
    {
      std::lock_guard lock(m_roomMutex);
      closing = m_roomClosing;
      for (Waiting& w : m_arrivals) waiting.push_back(std::move(w));
      m_arrivals.clear();
    }
    const bool stopping = closing || svr_sock_ == INVALID_SOCKET;
    polled.assign(1, pollfd{m_roomWake, POLLIN, 0});
    auto timeout = std::chrono::milliseconds(kSliceMs);
    const auto now = Clock::now();
    for (const Waiting& w : waiting) {
      polled.push_back(pollfd{w.sock, POLLIN, 0});
      timeout = std::min(timeout, std::chrono::duration_cast<std::chrono::milliseconds>(w.accepted + grace - now));
    }
    if (!stopping) {
      // With nobody waiting only an arrival or the close wakes the room.
      const int ms = waiting.empty() && m_roomWake >= 0 ? -1 : int(std::max<long long>(timeout.count(), 0));
      const int n = ::poll(polled.data(), polled.size(), ms);
      if (n < 0)
        for (pollfd& p : polled) p.revents = 0;
      eventfd_t ignored;
      if (n > 0 && polled[0].revents && m_roomWake >= 0) ::eventfd_read(m_roomWake, &ignored);
    }
    const auto then = Clock::now();
    size_t kept = 0;
    for (size_t i = 0; i < waiting.size(); ++i) {
      Waiting& w = waiting[i];
      const Arrived arrived =
          stopping ? Arrived::never
                   : (polled[i + 1].revents ? headArrived(w.sock, m_bounds.headBytes) : Arrived::nothingYet);
      if (arrived == Arrived::whole) {
        dispatch(w);
      } else if (arrived == Arrived::never || then >= w.accepted + grace) {
        refuseBusy(w.sock);
        closeConnection(w.sock);
      } else {
        waiting[kept++] = std::move(w);
      }
    }
    waiting.resize(kept);
    if (closing) return;
  }
}

void GuardedServer::dispatch(const Waiting& waiting) {
  {
    std::lock_guard lock(m_mutex);
    ++m_open[waiting.address];
  }
  {
    std::lock_guard lock(m_roomMutex);
    if (m_workers) {
      m_workers->enqueue([this, waiting] { serve(waiting.sock, waiting.address, waiting.accepted, Admission::overCap); });
      return;
    }
  }
  release(waiting.address);
  closeConnection(waiting.sock);
}

void GuardedServer::settleConnection(const httplib::Request& req, httplib::Response& res) {
  // An error answer may come before the body was read (or part of it), an
  // answer from the head alone leaves the body unread, and so does a method
  // whose body the library skips: what follows on the connection is no request.
  const bool unreadBody = declaresBody(req) && (t_answeredFromHead || !bodyReadForMethod(req.method));
  t_keep = t_mayKeep && res.status < 400 && !unreadBody && clientKeepsConnection(req);
  if (!t_keep) {
    // The library may have said so already; the answer says it once.
    res.headers.erase("Keep-Alive");
    res.headers.erase("Connection");
    res.set_header("Connection", "close");
  }
}

void GuardedServer::release(const std::string& address) {
  std::lock_guard lock(m_mutex);
  const auto it = m_open.find(address);
  if (it != m_open.end() && --it->second <= 0) m_open.erase(it);
}

bool GuardedServer::reserveBody(std::size_t bytes) {
  std::lock_guard lock(m_mutex);
  if (bytes > m_bounds.bodiesInFlightBytes || m_bodiesInFlight > m_bounds.bodiesInFlightBytes - bytes) return false;
  m_bodiesInFlight += bytes;
  t_reservedBody += bytes;
  return true;
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
  const auto accepted = Clock::now();
  const std::string address = addressOf(sock, true);
  const Admission admission = admit(address, sock);
  if (admission == Admission::waiting) {
    park(Waiting{sock, address, accepted});
    return true;
  }
  if (admission == Admission::refused) {
    refuseBusy(sock);
    closeConnection(sock);
    return false;
  }
  serve(sock, address, accepted, admission);
  return true;
}

void GuardedServer::serve(socket_t sock, const std::string& address, Clock::time_point accepted, Admission admission) {
  const auto requestDeadline = std::chrono::milliseconds(std::max(m_bounds.requestDeadlineMs, 1));
  // The first request's time runs from the accept, the wait to be admitted included.
  const auto firstDeadline = accepted + requestDeadline;
  // An answer goes out as its head and then its body: on a kept connection
  // Nagle would hold the body until the client's delayed ACK of the head.
  const int on = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  const int writeMs = int(write_timeout_sec_ * 1000 + write_timeout_usec_ / 1000);
  const auto stopping = [this] { return svr_sock_ == INVALID_SOCKET; };
  DeadlineStream stream(sock, m_bounds.readTimeoutMs, writeMs, m_bounds.headBytes, stopping);
  // A connection let in over its address's cap gets one answer.
  const int most = admission == Admission::overCap ? 1 : std::max(m_bounds.requestsPerConnection, 1);
  const auto idle = std::chrono::milliseconds(std::max(m_bounds.idleMs, 1));
  for (int served = 0; served < most && !stopping(); ++served) {
    if (served > 0 && !stream.nextRequestWithin(idle)) break;
    stream.startRequest(served == 0 ? firstDeadline : Clock::now() + requestDeadline);
    // Refused from the head as it came: nothing more is read from the connection.
    const DeadlineStream::Head head = stream.readHead();
    if (head == DeadlineStream::Head::tooLarge) {
      sendAll(stream, refusal("431 Request Header Fields Too Large", "请求头过大", false));
      break;
    }
    if (head == DeadlineStream::Head::whole && !requesthead::framingProblem(stream.head()).empty()) {
      sendAll(stream, refusal("400 Bad Request", "请求的长度声明不正确", false));
      break;
    }
    if (head == DeadlineStream::Head::whole) stream.setRangesAside();
    t_reservedBody = 0;
    t_mayKeep = served + 1 < most;
    t_keep = false;
    t_answeredFromHead = false;
    // The library's own reading of the client's Connection header is case
    // sensitive; whether the connection stays is settled with the answer.
    bool libraryWouldClose = false;
    const bool answered = process_request(stream, !t_mayKeep, libraryWouldClose, nullptr);
    {
      std::lock_guard lock(m_mutex);
      m_bodiesInFlight -= t_reservedBody;
      t_reservedBody = 0;
    }
    if (!answered || !t_keep) break;
  }
  release(address);
  closeConnection(sock);
}

}  // namespace localservice
