#include "localservice/core/GuardedServer.h"

#include <httplib.h>

#include "localservice/core/DeadlineStream.h"
#include "localservice/core/FairWorkers.h"
#include "localservice/core/HttpDate.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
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
#include <memory>
#include <string_view>
#include <utility>

namespace localservice {

namespace {
// How long a connection over a cap may take to show its whole request
// before it is refused.
constexpr int kOverCapGraceMs = 1000;
// A header is renamed before the library reads the head: this goes before its name.
constexpr std::string_view kAsidePrefix = "Qel-";
// What the system may hold of a connection's answer beyond the service (it
// doubles this): the rest of a large answer stays with the room, under its
// deadline, rather than in the system's buffer at the client's pace.
constexpr int kSendBufferBytes = 128 * 1024;

// The party a family vouched for while checking the head this worker handles.
thread_local std::string t_vouched;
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
// A file the handler's answer ends with (answerFromFile).
struct HandlerFile {
  int fd = -1;
  off_t offset = 0;
  std::size_t length = 0;
};
thread_local HandlerFile t_answerFile;
thread_local DeadlineStream* t_stream = nullptr;

bool serverIequals(std::string_view a, std::string_view b) {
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
    if (serverIequals(item, token)) return true;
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

// The methods the library routes; it answers any other with an empty 400.
bool routedMethod(std::string_view head) {
  const std::string_view method = head.substr(0, head.find(' '));
  for (const std::string_view m : {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "PATCH"})
    if (method == m) return true;
  return false;
}

bool declaresBody(const httplib::Request& req) {
  return req.has_header("Transfer-Encoding") ||
         (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0");
}

// The server's own JSON for a refusal no family words.
std::string refusalJson(const char* message) {
  return std::string(R"({"success":false,"message":")") + message + R"(","error":")" + message + R"("})";
}

// An answer the server makes without the library, ending the connection:
// the server's JSON, or the body, its type and the headers of `worded` in its place.
std::string refusal(const char* statusLine, const char* message, bool retryLater,
                    const httplib::Response* worded = nullptr) {
  const std::string body = worded ? worded->body : refusalJson(message);
  std::string more;
  if (worded)
    for (const auto& [name, value] : worded->headers)
      if (!serverIequals(name, "Content-Type") && !serverIequals(name, "Content-Length") &&
          !serverIequals(name, "Connection") && !serverIequals(name, "Date"))
        more += name + ": " + value + "\r\n";
  return std::string("HTTP/1.1 ") + statusLine + "\r\nDate: " + httpdate::format(std::time(nullptr)) +
         "\r\nContent-Type: " + (worded ? worded->get_header_value("Content-Type") : std::string("application/json")) +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + (retryLater ? "Retry-After: 1\r\n" : "") +
         more + "Connection: close\r\n\r\n" + body;
}

std::string busy() { return refusal("429 Too Many Requests", "连接过多，请稍后再试", true); }

void closeConnection(socket_t sock, bool cut) {
  if (cut) {
    // Reset: the answer's bytes still queued are dropped, not sent on.
    const linger now{1, 0};
    ::setsockopt(sock, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  } else {
    ::shutdown(sock, SHUT_RDWR);
  }
  ::close(sock);
}

}  // namespace

// The library's server, whose accepted connections and requests the server
// takes over.
class GuardedServer::Library final : public httplib::Server {
 public:
  explicit Library(GuardedServer& owner) : m_owner(owner) {}
  bool stopping() const { return svr_sock_ == INVALID_SOCKET; }
  bool serveRequest(DeadlineStream& stream, bool closeAfter) {
    bool closed = false;
    return process_request(stream.stream(), closeAfter, closed, nullptr);
  }

 private:
  bool process_and_close_socket(socket_t sock) override { return m_owner.accepted(sock); }
  GuardedServer& m_owner;
};

// The accepted connections, and the workers the waiting room hands requests
// to while the server listens: once it shuts down, nothing more is handed on.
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
  // A connection whose request (or head) has come.
  void run(const std::string& party, std::function<void()> fn) { m_pool.run(party, std::move(fn)); }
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
  FairWorkers m_pool;
};

GuardedServer::GuardedServer(const Limits& limits)
    : m_limits(limits),
      m_bodies(limits.bodiesInFlightBytes,
               [this](BodyBudget::Claim claim, int sock, BodyBudget::News news) { budgetNews(claim, sock, news); }),
      m_smallBodies(limits.smallBodiesInFlightBytes,
                    [this](BodyBudget::Claim claim, int sock, BodyBudget::News news) { budgetNews(claim, sock, news); }),
      m_writers(std::make_unique<FairWorkers>(std::size_t(std::max(limits.bodyWriters, 1)))),
      m_readers(std::make_unique<FairWorkers>(std::size_t(std::max(limits.fileReaders, 1)))),
      m_closers(std::make_unique<FairWorkers>(std::size_t(std::max(limits.bodyWriters, 1)), FairWorkers::Cap::none)),
      m_library(std::make_unique<Library>(*this)) {
  // The C library reads the time zone file the first time it formats a
  // time, even for a Date in GMT: here, not on the room's thread.
  ::tzset();
  using Handled = httplib::Server::HandlerResponse;
  const std::size_t workers = std::size_t(std::max(limits.workers, 1));
  m_library->new_task_queue = [this, workers] { return new Workers(*this, workers); };
  m_library->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (t_headPass) return checkHead(req, res) ? Handled::Handled : Handled::Unhandled;
    if (t_headRan) return Handled::Unhandled;
    t_answeredFromHead = m_onHead && m_onHead(req, res);
    return t_answeredFromHead ? Handled::Handled : Handled::Unhandled;
  });
  // Before "100 Continue" the head is checked: a request refused from it is
  // told so at once, and never asked for its body.
  m_library->set_expect_100_continue_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (t_headPass) {
      checkHead(req, res);
      return res.status;
    }
    if (m_onHead && m_onHead(req, res)) {
      t_answeredFromHead = true;
      return res.status;
    }
    t_headRan = true;
    return 100;
  });
  m_library->set_post_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (t_handBack) return;
    if (t_stream && !t_stream->spillFault().empty()) bodyNotReadBack(req, res, t_stream->spillFault());
    // A HEAD's answer is its head alone.
    if (t_answerFile.fd >= 0 && req.method == "HEAD") ::close(std::exchange(t_answerFile, {}).fd);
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
  // Their last writes tell the room, which is gone: nothing waits for them.
  // The files still to close are closed.
  m_writers->shutdown();
  m_readers->shutdown();
  m_closers->shutdown();
  if (m_roomWake >= 0) ::close(m_roomWake);
}

httplib::Server& GuardedServer::library() { return *m_library; }

bool GuardedServer::stopping() const { return m_library->stopping(); }

void GuardedServer::vouch(const std::string& party) { t_vouched = party; }

std::string GuardedServer::rangeHeader(const httplib::Request& req) {
  return req.get_header_value(std::string(kAsidePrefix) + "Range");
}

std::optional<std::string> GuardedServer::sentHeader(const httplib::Request& req, const std::string& name) {
  if (req.has_header(name)) return req.get_header_value(name);
  if (!serverIequals(name, "Range") && !serverIequals(name, "Expect")) return std::nullopt;
  const std::string aside = std::string(kAsidePrefix) + name;
  if (req.has_header(aside)) return req.get_header_value(aside);
  return std::nullopt;
}

void GuardedServer::answerFromFile(httplib::Response& res, int fd, off_t offset, std::size_t length,
                                   const std::string& contentType) {
  if (t_answerFile.fd >= 0) ::close(t_answerFile.fd);
  t_answerFile = {fd, offset, length};
  res.body.clear();
  res.set_header("Content-Type", contentType);
  res.set_header("Content-Length", std::to_string(length));
}

std::optional<std::string> GuardedServer::familyRefusal(std::string_view request, const char* statusLine,
                                                        bool retryLater, const std::string& reason) const {
  // The path from a whole request line: "METHOD target HTTP/x".
  const std::string_view line = request.substr(0, request.find('\n'));
  const std::size_t space = line.find(' ');
  const std::size_t second = space == std::string_view::npos ? space : line.find(' ', space + 1);
  if (!m_onRefusal || second == std::string_view::npos) return std::nullopt;
  const std::string_view target = line.substr(space + 1, second - space - 1);
  httplib::Response res;
  res.status = std::atoi(statusLine);
  res.reason = reason;
  if (!m_onRefusal(httplib::detail::decode_url(std::string(target.substr(0, target.find('?'))), false), res))
    return std::nullopt;
  return refusal(statusLine, "", retryLater, &res);
}

std::string GuardedServer::refusalFor(std::string_view request, const char* statusLine, const char* message,
                                      bool retryLater) const {
  return familyRefusal(request, statusLine, retryLater).value_or(refusal(statusLine, message, retryLater));
}

std::string GuardedServer::cannotKeepBody(std::string_view request) const {
  const int err = errno;
  // A full disk is named as such, as when the state folder is full.
  const bool full = err == ENOSPC || err == EDQUOT || err == EFBIG;
  const std::string reason = full ? std::string("no space left on the server's disk for the request body")
                                  : "the server cannot keep the request body: " + std::string(std::strerror(err));
  const char* status = "500 Internal Server Error";
  return familyRefusal(request, status, false, reason)
      .value_or(refusal(status, full ? "服务器磁盘已满，无法接收请求体" : "服务器无法暂存请求体", false));
}

void GuardedServer::bodyNotReadBack(const httplib::Request& req, httplib::Response& res, const std::string& why) const {
  // Whatever the handler made of a body that seemed to end early, the bytes
  // had all come: the client is not to blame.
  const std::string reason = "the server cannot read back the request body it kept on its disk: " + why;
  if (m_onFault) m_onFault(req.method + " " + req.path + ": " + reason);
  res.status = 500;
  res.headers.clear();
  res.body.clear();
  res.reason = reason;
  if (!m_onRefusal || !m_onRefusal(req.path, res)) res.set_content(refusalJson("服务器无法读回暂存的请求体"), "application/json");
}

std::string GuardedServer::partyOf(std::string_view head, const std::string& address) const {
  const std::string authorization = requesthead::fieldValue(head, "Authorization");
  // A user's requests are one party from any address: spreading them over
  // addresses gets no more of what is shared.
  const std::string who = m_onParty && !authorization.empty() ? m_onParty(authorization) : std::string();
  return who.empty() ? "@" + address : who;
}

AnswerPace GuardedServer::pace() const {
  return {std::max(m_limits.requestDeadlineMs, 1), std::max(m_limits.readTimeoutMs, 1),
          std::max<std::size_t>(m_limits.leastAnswerBytesPerSecond, 1)};
}

bool GuardedServer::checkHead(const httplib::Request& req, httplib::Response& res) {
  if (m_onHeadCheck && m_onHeadCheck(req, res)) {
    t_answeredFromHead = true;
    return true;
  }
  // Nothing refuses it: back to the waiting room for its body. This answer
  // is only for the library and is never sent.
  t_handBack = true;
  if (t_stream) t_stream->mute(true);
  res.status = 204;
  return true;
}

bool GuardedServer::accepted(int sock) {
  const auto now = Clock::now();
  Waiting w;
  w.sock = sock;
  w.address = addressOf(sock, true);
  bool refused = false;
  {
    std::lock_guard lock(m_mutex);
    if (m_held >= std::max(m_limits.openConnections, 1)) {
      refused = true;
    } else {
      ++m_held;
      int& open = m_open[w.address];
      w.graced = open >= std::max(m_limits.connectionsPerAddress, 1) || m_full >= std::max(m_limits.connections, 1);
      ++open;
      if (!w.graced) ++m_full;
    }
  }
  if (refused) {
    sendNow(sock, busy());
    closeConnection(sock, false);
    return false;
  }
  // An answer goes out as its head and then its body: on a kept connection
  // Nagle would hold the body until the client's delayed ACK of the head.
  const int on = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &kSendBufferBytes, sizeof kSendBufferBytes);
  // Nothing waits on the socket itself: the room and the workers wait on poll.
  ::fcntl(sock, F_SETFL, ::fcntl(sock, F_GETFL) | O_NONBLOCK);
  // The first request's time runs from the accept.
  w.deadline = now + std::chrono::milliseconds(w.graced ? kOverCapGraceMs : std::max(m_limits.requestDeadlineMs, 1));
  w.readBy = w.graced ? w.deadline : now + std::chrono::milliseconds(std::max(m_limits.readTimeoutMs, 1));
  park(std::move(w));
  return true;
}

void GuardedServer::dispatch(Waiting waiting, Pass pass) {
  {
    std::lock_guard lock(m_roomMutex);
    if (m_workers) {
      // Shared: a job must be copyable, and the connection is not.
      auto held = std::make_shared<Waiting>(std::move(waiting));
      m_workers->run(held->party, [this, held, pass] { serve(std::move(*held), pass); });
      return;
    }
  }
  finish(waiting);
}

void GuardedServer::finish(Waiting& w, bool cut) {
  if (w.sock >= 0) closeConnection(w.sock, cut);
  w.sock = -1;
  releaseBody(w);
  closeFileOffRoom(w);
  w.out = Outgoing();
  std::lock_guard lock(m_mutex);
  --m_held;
  if (!w.graced) --m_full;
  const auto it = m_open.find(w.address);
  if (it != m_open.end() && --it->second <= 0) m_open.erase(it);
}

void GuardedServer::releaseBody(Waiting& w) {
  BodyBudget* pool = std::exchange(w.pool, nullptr);
  BodyBudget::Claim claim = std::exchange(w.claim, 0);
  w.needsRoom = w.queued = false;
  w.spilled = 0;
  w.paused = false;
  if (!w.spill) {
    if (claim) pool->give(claim);
    return;
  }
  w.spill->abandon();
  // Held, not to be cut, until the file is gone; room cut already is not the body's.
  if (claim && !pool->settle(claim)) claim = 0;
  m_closers->run(w.party, [spill = std::move(w.spill), pool, claim]() mutable {
    spill.reset();
    if (claim) pool->give(claim);
  });
}

void GuardedServer::sendNow(int sock, const std::string& answer) {
  ::send(sock, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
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

void GuardedServer::closeFileOffRoom(Waiting& w) {
  // A read in flight may hold it still: whichever lets it go last closes it.
  w.fileWait = false;
  if (auto file = w.out.takeFile()) m_closers->run(w.party, [file = std::move(file)]() mutable { file.reset(); });
}

void GuardedServer::serve(Waiting w, Pass pass) {
  DeadlineStream stream(w.sock, m_limits.readTimeoutMs, pace(), m_limits.headBytes, [this] { return stopping(); },
                        w.bytes, pass == Pass::whole && w.spill ? w.spill->fd() : -1, w.spilled);
  w.bytes.clear();
  stream.startRequest(w.deadline);
  if (stopping() || stream.readHead() != DeadlineStream::Head::whole) return finish(w);
  // A method the library does not route gets its 400, unless the family of
  // the path words a 405.
  if (!routedMethod(stream.head()))
    if (const auto refused = familyRefusal(stream.head(), "405 Method Not Allowed", false)) {
      stream.writeAll(*refused);
      return handOver(std::move(w), stream, false);
    }
  stream.setAside("Range", kAsidePrefix);
  // A client told "100 Continue" before, or whose body came without it, is not told again.
  if (pass == Pass::whole && w.framing.expectsContinue && (w.continued || stream.afterHead() >= w.framing.length))
    stream.setAside("Expect", kAsidePrefix);
  const std::string head(stream.head());
  t_vouched.clear();
  t_mayKeep = !w.graced && w.served + 1 < std::max(m_limits.requestsPerConnection, 1);
  t_keep = false;
  t_answeredFromHead = false;
  t_headPass = pass == Pass::head;
  t_handBack = false;
  t_headRan = false;
  t_stream = &stream;
  // The library's own reading of the client's Connection header is case
  // sensitive; whether the connection stays is settled with the answer.
  const bool answered = m_library->serveRequest(stream, !t_mayKeep);
  t_stream = nullptr;
  stream.mute(false);
  const bool handBack = t_handBack;
  t_handBack = false;
  t_headPass = false;
  // The file goes after the head the library wrote.
  if (const HandlerFile file = std::exchange(t_answerFile, {}); file.fd >= 0) {
    if (answered && !handBack)
      stream.endWithFile(file.fd, file.offset, file.length);
    else
      ::close(file.fd);
  }
  const bool bodyLeft = stream.spillLeft();
  // From here the request is the party's its head proved: its body's room
  // and turns, and its answer's file reads and close, whatever its address.
  if (const std::string vouched = std::exchange(t_vouched, {}); !vouched.empty()) w.party = vouched;
  // The body's room, held while it was handled, is given back (once its file is closed).
  releaseBody(w);
  if (handBack && !stopping()) {
    w.needsRoom = true;
    w.bytes = head + stream.rest();
    w.head = 0;
    w.headChecked = true;
    return handOver(std::move(w), stream, true);
  }
  const bool keep = answered && t_keep && !bodyLeft;
  if (keep) {
    // Between requests a kept connection waits in the room too.
    w.bytes = stream.rest();
    ++w.served;
    w.head = 0;
    w.framing = {};
    w.headChecked = w.continued = false;
  }
  handOver(std::move(w), stream, keep);
}

void GuardedServer::handOver(Waiting w, DeadlineStream& stream, bool keep) {
  w.out = stream.takeOutgoing();
  // An answer that cannot be sent whole ends its connection.
  if (w.out.broken) return finish(w, true);
  // A file sent whole already is closed now, not with the connection.
  if (w.out.empty()) closeFileOffRoom(w);
  w.closeAfter = !keep;
  if (stopping() || (!keep && w.out.empty())) return finish(w);
  const auto now = Clock::now();
  if (w.out.empty()) {
    startReading(w, now);
  } else {
    w.sendBy = w.out.dueBy(pace());
    w.readBy = now + std::chrono::milliseconds(std::max(m_limits.readTimeoutMs, 1));
    w.lookAt = now + std::chrono::milliseconds(kSendLookMs);
  }
  park(std::move(w));
}

}  // namespace localservice
