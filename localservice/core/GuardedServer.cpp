#include "localservice/core/GuardedServer.h"

#include "localservice/core/HttpDate.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace localservice {

namespace {
using Clock = std::chrono::steady_clock;

// How long a connection over a cap may take to show its whole request
// before it is refused.
constexpr int kOverCapGraceMs = 1000;
// A header is renamed before the library reads the head: this goes before its name.
constexpr std::string_view kAsidePrefix = "Qel-";
// Waits are cut into slices this long so a stopping server is not held up.
constexpr int kSliceMs = 200;
// What the waiting room reads at once.
constexpr std::size_t kRoomReadBytes = 64 * 1024;

// The body bytes the request this worker handles holds of the budget, and
// those the waiting room took for it before.
thread_local std::size_t t_reservedBody = 0;
thread_local std::size_t t_roomReserved = 0;
// Whether the connection this worker serves may take another request after
// the current one (set by the loop) and, once answered, whether it will.
thread_local bool t_mayKeep = false;
thread_local bool t_keep = false;
// The current request was answered from its head alone.
thread_local bool t_answeredFromHead = false;
// Only the head is checked (its body has not come); when nothing refuses it,
// it goes back to the waiting room and the answer made for the library is
// never sent.
thread_local bool t_headPass = false;
thread_local bool t_handBack = false;
// The head hook ran already, before "100 Continue" was sent.
thread_local bool t_headRan = false;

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

// The connection as the library's request parser sees it, starting with
// what the waiting room read. Every read waits at most the per-read time-out
// and never past the request's deadline; the request line is read a byte at
// a time, so reads are buffered.
class DeadlineStream final : public httplib::Stream {
 public:
  DeadlineStream(socket_t sock, int readTimeoutMs, int writeTimeoutMs, std::size_t headBytes,
                 std::function<bool()> stopping, const std::string& arrived, int spill = -1, std::size_t spilled = 0)
      : m_sock(sock),
        m_spill(spill),
        m_spillLeft(spill >= 0 ? spilled : 0),
        m_readTimeout(std::chrono::milliseconds(std::max(readTimeoutMs, 1))),
        m_writeTimeout(std::chrono::milliseconds(std::max(writeTimeoutMs, 1))),
        m_stopping(std::move(stopping)),
        m_buffer(std::max({headBytes, arrived.size(), std::size_t(4096)})),
        m_headBytes(std::max<std::size_t>(headBytes, 1)) {
    std::memcpy(m_buffer.data(), arrived.data(), arrived.size());
    m_end = arrived.size();
  }

  // Takes in the request's line and headers, counting the bytes as they
  // arrive. None of it is consumed.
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
  // The head readHead() found whole, and how many bytes after it are here.
  std::string_view head() const { return {m_buffer.data() + m_begin, m_head}; }
  std::size_t afterHead() const { return m_end - m_begin - m_head; }
  // Renames the head's `name` headers (named as the library matches them) to
  // "Qel-<name>", so that the library does not act on them.
  void setAside(std::string_view name) {
    const std::string_view prefix = kAsidePrefix;
    size_t at = std::string_view(m_buffer.data(), m_head).find('\n');
    while (at != std::string_view::npos && at + 1 < m_head) {
      const size_t line = at + 1;
      const std::string_view rest(m_buffer.data() + line, m_head - line);
      if (rest.size() > name.size() + 1 && rest[name.size()] == ':' && iequals(rest.substr(0, name.size()), name)) {
        if (m_buffer.size() < m_end + prefix.size()) m_buffer.resize(m_end + prefix.size());
        std::memmove(m_buffer.data() + line + prefix.size(), m_buffer.data() + line, m_end - line);
        std::memcpy(m_buffer.data() + line, prefix.data(), prefix.size());
        m_end += prefix.size();
        m_head += prefix.size();
      }
      at = std::string_view(m_buffer.data(), m_head).find('\n', line);
    }
  }
  // Whether bytes the waiting room kept aside were left unread.
  bool spillLeft() const { return m_spillLeft > 0; }
  // What has come and was not consumed.
  std::string rest() const { return std::string(m_buffer.data() + m_begin, m_end - m_begin); }
  // Muted, writes go nowhere: an answer made only for the library.
  void mute(bool muted) { m_muted = muted; }

  void startRequest(Clock::time_point deadline) { m_deadline = deadline; }

  bool is_readable() const override {
    return waitFor(m_sock, POLLIN, std::min(m_deadline, Clock::now() + m_readTimeout), m_stopping);
  }
  bool is_writable() const override {
    return m_muted || waitFor(m_sock, POLLOUT, Clock::now() + m_writeTimeout, [] { return false; });
  }

  ssize_t read(char* ptr, size_t size) override {
    if (m_begin == m_end && m_spillLeft > 0) {
      // The body the waiting room kept aside comes before what follows it on the connection.
      ssize_t n;
      do n = ::pread(m_spill, m_buffer.data(), std::min(m_buffer.size(), m_spillLeft), m_spillAt);
      while (n < 0 && errno == EINTR);
      if (n <= 0) return -1;
      m_spillAt += n;
      m_spillLeft -= size_t(n);
      m_begin = 0;
      m_end = size_t(n);
    }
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
    if (m_muted) return ssize_t(size);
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
  int m_spill;
  std::size_t m_spillLeft;
  off_t m_spillAt = 0;
  Clock::time_point m_deadline = Clock::now();
  Clock::duration m_readTimeout;
  Clock::duration m_writeTimeout;
  std::function<bool()> m_stopping;
  std::vector<char> m_buffer;
  size_t m_headBytes;
  size_t m_begin = 0;
  size_t m_end = 0;
  size_t m_head = 0;
  bool m_muted = false;
};

thread_local DeadlineStream* t_stream = nullptr;

// An answer the server makes without the library, ending the connection:
// the server's JSON, or `worded` (a content type and a body) in its place.
std::string refusal(const char* statusLine, const char* message, bool retryLater,
                    const std::pair<std::string, std::string>* worded = nullptr) {
  const std::string body =
      worded ? worded->second
             : std::string(R"({"success":false,"message":")") + message + R"(","error":")" + message + R"("})";
  return std::string("HTTP/1.1 ") + statusLine + "\r\nDate: " + httpdate::format(std::time(nullptr)) +
         "\r\nContent-Type: " + (worded ? worded->first : std::string("application/json")) +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + (retryLater ? "Retry-After: 1\r\n" : "") +
         "Connection: close\r\n\r\n" + body;
}

std::string busy() { return refusal("429 Too Many Requests", "连接过多，请稍后再试", true); }

// Sent as it goes: a refusal is short, and a client that does not take it loses it.
void sendNow(socket_t sock, const std::string& answer) {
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

// An unnamed file in the temporary folder for a body too large to wait in
// memory; gone once closed.
int openBodySpill() {
  const char* folder = std::getenv("TMPDIR");
  const std::string dir = folder && *folder ? folder : "/tmp";
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string path = dir + "/qel-body-XXXXXX";
  fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(path.c_str());
  return fd;
}

bool writeBodySpill(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= size_t(n);
  }
  return true;
}

int millisecondsUntil(Clock::time_point then, Clock::time_point now) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(then - now).count();
  return int(std::clamp<long long>(ms, 0, kSliceMs));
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
  // The library's accepted connections: admitted or refused at once, on its
  // accept thread, before any of them waits for a worker.
  void enqueue(std::function<void()> fn) override { fn(); }
  // A connection whose request has come.
  void run(std::function<void()> fn) { m_pool.enqueue(std::move(fn)); }
  void shutdown() override {
    forget();
    m_pool.shutdown();
  }

 private:
  void forget() {
    std::lock_guard lock(m_server.m_roomMutex);
    if (m_server.m_workers == this) m_server.m_workers = nullptr;
    if (m_server.m_roomWake >= 0) ::eventfd_write(m_server.m_roomWake, 1);
  }
  GuardedServer& m_server;
  httplib::ThreadPool m_pool;
};

GuardedServer::GuardedServer(Bounds bounds) : m_bounds(bounds) {
  const std::size_t workers = std::size_t(std::max(bounds.workers, 1));
  new_task_queue = [this, workers] { return new Workers(*this, workers); };
  httplib::Server::set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (t_headPass) return checkHead(req, res);
    if (t_headRan) return HandlerResponse::Unhandled;
    const HandlerResponse answer = m_onHead ? m_onHead(req, res) : HandlerResponse::Unhandled;
    t_answeredFromHead = answer == HandlerResponse::Handled;
    return answer;
  });
  // Before "100 Continue" the head is checked: a request refused from it is
  // told so at once, and never asked for its body.
  httplib::Server::set_expect_100_continue_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (t_headPass) {
      checkHead(req, res);
      return res.status;
    }
    if (m_onHead && m_onHead(req, res) == HandlerResponse::Handled) {
      t_answeredFromHead = true;
      return res.status;
    }
    t_headRan = true;
    return 100;
  });
  httplib::Server::set_post_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (t_handBack) return;
    // An answer made before "100 Continue" is written without the library's
    // ranges step, which is where it states the length.
    if (!res.has_header("Content-Length") && !res.body.empty() && !res.content_provider_)
      res.set_header("Content-Length", std::to_string(res.body.size()));
    settleConnection(req, res);
    if (m_onAnswer) m_onAnswer(req, res);
    res.set_header("Date", httpdate::format(std::time(nullptr)));
  });
}

GuardedServer::~GuardedServer() {
  {
    std::lock_guard lock(m_roomMutex);
    m_roomClosing = true;
  }
  if (m_roomWake >= 0) ::eventfd_write(m_roomWake, 1);
  if (m_room.joinable()) m_room.join();
  for (Waiting& w : m_arrivals) finish(w);
  if (m_roomWake >= 0) ::close(m_roomWake);
}

std::string GuardedServer::rangeHeader(const httplib::Request& req) {
  return req.get_header_value(std::string(kAsidePrefix) + "Range");
}

std::optional<std::string> GuardedServer::sentHeader(const httplib::Request& req, const std::string& name) {
  if (req.has_header(name)) return req.get_header_value(name);
  if (!iequals(name, "Range") && !iequals(name, "Expect")) return std::nullopt;
  const std::string aside = std::string(kAsidePrefix) + name;
  if (req.has_header(aside)) return req.get_header_value(aside);
  return std::nullopt;
}

std::string GuardedServer::refusalFor(std::string_view request, const char* statusLine, const char* message,
                                      bool retryLater) const {
  // The path from a whole request line: "METHOD target HTTP/x".
  const std::string_view line = request.substr(0, request.find('\n'));
  const std::size_t space = line.find(' ');
  const std::size_t second = space == std::string_view::npos ? space : line.find(' ', space + 1);
  if (!m_onRefusal || second == std::string_view::npos) return refusal(statusLine, message, retryLater);
  const std::string_view target = line.substr(space + 1, second - space - 1);
  httplib::Response res;
  res.status = std::atoi(statusLine);
  if (!m_onRefusal(httplib::detail::decode_url(std::string(target.substr(0, target.find('?'))), false), res))
    return refusal(statusLine, message, retryLater);
  const std::pair<std::string, std::string> worded{res.get_header_value("Content-Type"), res.body};
  return refusal(statusLine, message, retryLater, &worded);
}

httplib::Server::HandlerResponse GuardedServer::checkHead(const httplib::Request& req, httplib::Response& res) {
  if (m_onHeadCheck && m_onHeadCheck(req, res) == HandlerResponse::Handled) {
    t_answeredFromHead = true;
    return HandlerResponse::Handled;
  }
  // Nothing refuses it: back to the waiting room for its body. This answer
  // is only for the library and is never sent.
  t_handBack = true;
  if (t_stream) t_stream->mute(true);
  res.status = 204;
  return HandlerResponse::Handled;
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
  const auto now = Clock::now();
  Waiting w;
  w.sock = sock;
  w.address = addressOf(sock, true);
  bool refused = false;
  {
    std::lock_guard lock(m_mutex);
    if (m_held >= std::max(m_bounds.openConnections, 1)) {
      refused = true;
    } else {
      ++m_held;
      int& open = m_open[w.address];
      w.graced = open >= std::max(m_bounds.connectionsPerAddress, 1) || m_full >= std::max(m_bounds.connections, 1);
      ++open;
      if (!w.graced) ++m_full;
    }
  }
  if (refused) {
    sendNow(sock, busy());
    closeConnection(sock);
    return false;
  }
  // An answer goes out as its head and then its body: on a kept connection
  // Nagle would hold the body until the client's delayed ACK of the head.
  const int on = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // The first request's time runs from the accept.
  w.deadline = now + std::chrono::milliseconds(w.graced ? kOverCapGraceMs : std::max(m_bounds.requestDeadlineMs, 1));
  w.readBy = w.graced ? w.deadline : now + std::chrono::milliseconds(std::max(m_bounds.readTimeoutMs, 1));
  park(std::move(w));
  return true;
}

void GuardedServer::park(Waiting waiting) {
  std::lock_guard lock(m_roomMutex);
  if (!m_room.joinable() && !m_roomClosing) {
    m_roomWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_room = std::thread([this] { runWaitingRoom(); });
  }
  m_arrivals.push_back(std::move(waiting));
  if (m_roomWake >= 0) ::eventfd_write(m_roomWake, 1);
}

GuardedServer::Next GuardedServer::advance(Waiting& w, std::string* answer) {
  static thread_local std::vector<char> scratch(kRoomReadBytes);
  const std::size_t headBytes = std::max<std::size_t>(m_bounds.headBytes, 1);
  for (;;) {
    if (!w.head) {
      const std::size_t length = requesthead::lengthOf(std::string_view(w.bytes).substr(0, headBytes));
      if (length != std::string_view::npos) {
        const std::string_view head(w.bytes.data(), length);
        // Refused from the head as it came: nothing more is read from the connection.
        if (!requesthead::fieldProblem(head).empty()) {
          *answer = refusalFor(w.bytes, "400 Bad Request", "请求头格式不正确", false);
          return Next::refuse;
        }
        if (!requesthead::framingProblem(head).empty()) {
          *answer = refusalFor(w.bytes, "400 Bad Request", "请求的长度声明不正确", false);
          return Next::refuse;
        }
        w.head = length;
        w.framing = requesthead::framingOf(head);
      } else if (w.bytes.size() >= headBytes) {
        *answer = refusalFor(w.bytes, "431 Request Header Fields Too Large", "请求头过大", false);
        return Next::refuse;
      }
    }
    const std::size_t have = w.bytes.size() + w.spilled;
    if (w.head) {
      const requesthead::Framing& f = w.framing;
      // Every body, of any size, comes here before a worker takes it; one
      // that ended early meets its handler, which says so. A transfer coding
      // is refused from the head.
      if (f.chunked || have >= w.head + f.length || w.eof) return Next::whole;
      if (!w.headChecked) return Next::headPass;
    } else if (w.eof) {
      return Next::drop;
    }
    const std::size_t wanted = (w.head ? w.head + w.framing.length : headBytes) - have;
    ssize_t n;
    do n = ::recv(w.sock, scratch.data(), std::min(wanted, scratch.size()), MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? Next::wait : Next::drop;
    if (n == 0) {
      w.eof = true;
      continue;
    }
    const auto now = Clock::now();
    if (!w.begun) {
      w.begun = true;
      // A later request on a kept connection has its time from its first byte.
      if (w.served > 0) w.deadline = now + std::chrono::milliseconds(std::max(m_bounds.requestDeadlineMs, 1));
    }
    w.readBy = now + std::chrono::milliseconds(std::max(m_bounds.readTimeoutMs, 1));
    if (w.spill < 0) {
      w.bytes.append(scratch.data(), std::size_t(n));
    } else if (writeBodySpill(w.spill, scratch.data(), std::size_t(n))) {
      w.spilled += std::size_t(n);
    } else {
      *answer = refusalFor(w.bytes, "503 Service Unavailable", "服务器繁忙，请稍后再试", true);
      return Next::refuse;
    }
  }
}

void GuardedServer::runWaitingRoom() {
  const int poller = ::epoll_create1(EPOLL_CLOEXEC);
  if (poller >= 0 && m_roomWake >= 0) {
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.fd = m_roomWake;
    ::epoll_ctl(poller, EPOLL_CTL_ADD, m_roomWake, &wake);
  }
  std::unordered_map<int, Waiting> waiting;  // by socket
  auto nextDue = Clock::time_point::max();
  const auto dueOf = [](const Waiting& w) { return std::min(w.deadline, w.readBy); };
  const auto leave = [&](std::unordered_map<int, Waiting>::iterator it) {
    ::epoll_ctl(poller, EPOLL_CTL_DEL, it->first, nullptr);
    Waiting w = std::move(it->second);
    waiting.erase(it);
    return w;
  };
  const auto step = [&](std::unordered_map<int, Waiting>::iterator it) {
    std::string answer;
    const Next next = advance(it->second, &answer);
    if (next == Next::wait) {
      nextDue = std::min(nextDue, dueOf(it->second));
      return;
    }
    Waiting w = leave(it);
    if (next == Next::headPass || next == Next::whole) return dispatch(std::move(w), next == Next::headPass ? Pass::head : Pass::whole);
    if (next == Next::refuse) sendNow(w.sock, answer);
    finish(w);
  };

  std::vector<epoll_event> events(256);
  for (;;) {
    std::vector<Waiting> arrivals;
    bool closing = false;
    {
      std::lock_guard lock(m_roomMutex);
      closing = m_roomClosing;
      arrivals.swap(m_arrivals);
    }
    if (closing || stopping() || poller < 0) {
      // Nobody will serve them.
      for (auto& [sock, w] : waiting) finish(w);
      waiting.clear();
      for (Waiting& w : arrivals) finish(w);
      nextDue = Clock::time_point::max();
      if (closing) break;
      pollfd wake{m_roomWake, POLLIN, 0};
      if (::poll(&wake, 1, kSliceMs) > 0) {
        eventfd_t ignored;
        ::eventfd_read(m_roomWake, &ignored);
      }
      continue;
    }
    // Connections that ended before these arrived are let go first: their
    // places count for the new ones.
    const int timeout = !arrivals.empty() ? 0 : waiting.empty() ? -1 : millisecondsUntil(nextDue, Clock::now());
    const int n = ::epoll_wait(poller, events.data(), int(events.size()), timeout);
    for (int i = 0; i < n; ++i) {
      const int sock = events[size_t(i)].data.fd;
      if (sock == m_roomWake) {
        eventfd_t ignored;
        ::eventfd_read(m_roomWake, &ignored);
        continue;
      }
      if (const auto it = waiting.find(sock); it != waiting.end()) step(it);
    }
    for (Waiting& w : arrivals) {
      if (w.graced && !w.begun && w.served == 0) admitAgain(w);
      epoll_event e{};
      e.events = EPOLLIN | EPOLLRDHUP;
      e.data.fd = w.sock;
      if (::epoll_ctl(poller, EPOLL_CTL_ADD, w.sock, &e) != 0) {
        finish(w);
        continue;
      }
      // What came with it, or meanwhile, may be its whole request already.
      step(waiting.insert_or_assign(w.sock, std::move(w)).first);
    }
    const auto now = Clock::now();
    if (now < nextDue) continue;
    nextDue = Clock::time_point::max();
    for (auto it = waiting.begin(); it != waiting.end();) {
      if (now < dueOf(it->second)) {
        nextDue = std::min(nextDue, dueOf(it->second));
        ++it;
        continue;
      }
      const auto next = std::next(it);
      Waiting w = leave(it);
      it = next;
      // Over a cap: told to come back. A head whose body stopped coming is
      // told its time ran out; a request never begun, or cut off in its
      // head, ends without an answer.
      if (w.graced)
        sendNow(w.sock, refusalFor(w.bytes, "429 Too Many Requests", "连接过多，请稍后再试", true));
      else if (w.head)
        sendNow(w.sock, refusalFor(w.bytes, "408 Request Timeout", "请求超时", false));
      finish(w);
    }
  }
  if (poller >= 0) ::close(poller);
}

void GuardedServer::admitAgain(Waiting& w) {
  std::lock_guard lock(m_mutex);
  const auto it = m_open.find(w.address);
  const int others = it == m_open.end() ? 0 : it->second - 1;
  if (others >= std::max(m_bounds.connectionsPerAddress, 1) || m_full >= std::max(m_bounds.connections, 1)) return;
  w.graced = false;
  ++m_full;
  const auto now = Clock::now();
  w.deadline = now + std::chrono::milliseconds(std::max(m_bounds.requestDeadlineMs, 1));
  w.readBy = now + std::chrono::milliseconds(std::max(m_bounds.readTimeoutMs, 1));
}

void GuardedServer::dispatch(Waiting waiting, Pass pass) {
  {
    std::lock_guard lock(m_roomMutex);
    if (m_workers) {
      m_workers->run([this, waiting, pass]() mutable { serve(std::move(waiting), pass); });
      return;
    }
  }
  finish(waiting);
}

void GuardedServer::finish(Waiting& w) {
  if (w.sock >= 0) closeConnection(w.sock);
  w.sock = -1;
  dropSpill(w);
  std::lock_guard lock(m_mutex);
  --m_held;
  if (!w.graced) --m_full;
  const auto it = m_open.find(w.address);
  if (it != m_open.end() && --it->second <= 0) m_open.erase(it);
  m_bodiesInFlight -= w.reserved;
  w.reserved = 0;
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

void GuardedServer::dropSpill(Waiting& w) {
  if (w.spill >= 0) ::close(w.spill);
  w.spill = -1;
  w.spilled = 0;
}

bool GuardedServer::takeBody(std::size_t bytes) {
  std::lock_guard lock(m_mutex);
  if (bytes > m_bounds.bodiesInFlightBytes || m_bodiesInFlight > m_bounds.bodiesInFlightBytes - bytes) return false;
  m_bodiesInFlight += bytes;
  return true;
}

bool GuardedServer::reserveBody(std::size_t bytes) {
  // What the waiting room took for this body is this body's.
  if (t_roomReserved >= bytes) {
    t_roomReserved -= bytes;
    t_reservedBody += bytes;
    return true;
  }
  if (!takeBody(bytes)) return false;
  t_reservedBody += bytes;
  return true;
}

void GuardedServer::serve(Waiting w, Pass pass) {
  const int writeMs = int(write_timeout_sec_ * 1000 + write_timeout_usec_ / 1000);
  DeadlineStream stream(w.sock, m_bounds.readTimeoutMs, writeMs, m_bounds.headBytes, [this] { return stopping(); },
                        w.bytes, pass == Pass::whole ? w.spill : -1, w.spilled);
  w.bytes.clear();
  stream.startRequest(w.deadline);
  if (stopping() || stream.readHead() != DeadlineStream::Head::whole) return finish(w);
  stream.setAside("Range");
  // A client told "100 Continue" before, or whose body came without it, is not told again.
  if (pass == Pass::whole && w.framing.expectsContinue && (w.continued || stream.afterHead() >= w.framing.length))
    stream.setAside("Expect");
  const std::string head(stream.head());
  t_reservedBody = 0;
  t_roomReserved = std::exchange(w.reserved, 0);
  t_mayKeep = !w.graced && w.served + 1 < std::max(m_bounds.requestsPerConnection, 1);
  t_keep = false;
  t_answeredFromHead = false;
  t_headPass = pass == Pass::head;
  t_handBack = false;
  t_headRan = false;
  t_stream = &stream;
  // The library's own reading of the client's Connection header is case
  // sensitive; whether the connection stays is settled with the answer.
  bool libraryWouldClose = false;
  const bool answered = process_request(stream, !t_mayKeep, libraryWouldClose, nullptr);
  t_stream = nullptr;
  stream.mute(false);
  const bool handBack = t_handBack;
  t_handBack = false;
  t_headPass = false;
  {
    std::lock_guard lock(m_mutex);
    m_bodiesInFlight -= t_reservedBody + t_roomReserved;
    t_reservedBody = t_roomReserved = 0;
  }
  const auto now = Clock::now();
  if (handBack && !stopping()) {
    // The room holds its body's share of the budget while it comes.
    if (!takeBody(w.framing.length)) {
      sendAll(stream, refusalFor(head, "503 Service Unavailable", "服务器繁忙，请稍后再试", true));
      return finish(w);
    }
    w.reserved = w.framing.length;
    // A body larger than a worker's buffer waits in a file, not in memory.
    if (w.framing.length > m_bounds.waitedBodyBytes && (w.spill = openBodySpill()) < 0) {
      sendAll(stream, refusalFor(head, "503 Service Unavailable", "服务器繁忙，请稍后再试", true));
      return finish(w);
    }
    if (w.framing.expectsContinue && !w.continued) {
      if (!sendAll(stream, "HTTP/1.1 100 Continue\r\n\r\n")) return finish(w);
      w.continued = true;
    }
    w.bytes = head + stream.rest();
    w.head = 0;
    w.headChecked = true;
    w.readBy = now + std::chrono::milliseconds(std::max(m_bounds.readTimeoutMs, 1));
    return park(std::move(w));
  }
  const bool bodyLeft = stream.spillLeft();
  dropSpill(w);
  if (!answered || !t_keep || bodyLeft || stopping()) return finish(w);
  // Between requests a kept connection waits in the room too.
  w.bytes = stream.rest();
  ++w.served;
  w.head = 0;
  w.framing = {};
  w.headChecked = w.continued = false;
  w.begun = !w.bytes.empty();
  const int waitMs = w.begun ? std::max(m_bounds.requestDeadlineMs, 1) : std::max(m_bounds.idleMs, 1);
  w.deadline = now + std::chrono::milliseconds(waitMs);
  w.readBy = w.begun ? now + std::chrono::milliseconds(std::max(m_bounds.readTimeoutMs, 1)) : w.deadline;
  park(std::move(w));
}

}  // namespace localservice
