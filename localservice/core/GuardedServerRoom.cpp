// The waiting room: one thread that reads every connection's request until
// it is whole, and sends what answers have left as their clients take it.
#include "localservice/core/GuardedServer.h"

#include "localservice/core/FairWorkers.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace localservice {

namespace {
// Waits are cut into slices this long so a stopping server is not held up.
constexpr int kRoomSliceMs = 200;
// What the waiting room reads at once.
constexpr std::size_t kRoomReadBytes = 64 * 1024;
// What it sends to one client at a turn, so a fast reader does not keep the
// others waiting.
constexpr std::size_t kRoomSendBytes = 1024 * 1024;
// What of a large body may wait in memory for its writer; beyond it the
// room reads no more of it until the writer catches up.
constexpr std::size_t kSpillWaitingBytes = 256 * 1024;
// What the room watches a connection for.
constexpr uint32_t kReading = EPOLLIN | EPOLLRDHUP;
constexpr uint32_t kSending = EPOLLOUT;
constexpr uint32_t kNothing = 0;

int roomMillisecondsUntil(ServerClock::time_point then, ServerClock::time_point now) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(then - now).count();
  return int(std::clamp<long long>(ms, 0, kRoomSliceMs));
}

bool watch(int poller, int op, int sock, uint32_t events) {
  epoll_event e{};
  e.events = events;
  e.data.fd = sock;
  return ::epoll_ctl(poller, op, sock, &e) == 0;
}
}  // namespace

void GuardedServer::park(Waiting waiting) {
  std::lock_guard lock(m_roomMutex);
  if (!m_room.joinable() && !m_roomClosing) {
    m_roomWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_room = std::thread([this] { runWaitingRoom(); });
  }
  m_arrivals.push_back(std::move(waiting));
  if (m_roomWake >= 0) ::eventfd_write(m_roomWake, 1);
}

void GuardedServer::startReading(Waiting& w, Clock::time_point now) const {
  const auto readTimeout = std::chrono::milliseconds(std::max(m_limits.readTimeoutMs, 1));
  // A body it was let to send: the request's deadline stands.
  if (w.headChecked) {
    w.readBy = now + readTimeout;
    return;
  }
  // The next request on a kept connection: within the idle time, and whole
  // within the deadline from its first byte.
  w.begun = !w.bytes.empty();
  w.deadline = now + std::chrono::milliseconds(w.begun ? std::max(m_limits.requestDeadlineMs, 1)
                                                        : std::max(m_limits.keepAliveIdleMs, 1));
  w.readBy = w.begun ? now + readTimeout : w.deadline;
}

GuardedServer::Clock::time_point GuardedServer::dueOf(const Waiting& w) {
  return w.out.empty() ? std::min(w.deadline, w.readBy) : std::min({w.sendBy, w.readBy, w.lookAt});
}

bool GuardedServer::pump(Waiting& w) {
  const ssize_t n = sendSome(w.sock, w.out, kRoomSendBytes);
  if (n > 0) w.readBy = Clock::now() + std::chrono::milliseconds(std::max(m_limits.readTimeoutMs, 1));
  if (w.out.empty()) closeFileOffRoom(w);
  clientTook(w);
  return n >= 0;
}

bool GuardedServer::clientTook(Waiting& w) {
  int queued = 0;
  if (::ioctl(w.sock, SIOCOUTQ, &queued) != 0) return false;
  const bool took = std::size_t(queued) < w.queuedBytes;
  w.queuedBytes = std::size_t(queued);
  return took;
}

GuardedServer::Next GuardedServer::advance(Waiting& w, std::string* answer) {
  static thread_local std::vector<char> scratch(kRoomReadBytes);
  const std::size_t headBytes = std::max<std::size_t>(m_limits.headBytes, 1);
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
        // Once: the budget its body holds is given back to the party that took it.
        if (!w.headChecked) w.party = partyOf(head, w.address);
      } else if (w.bytes.size() >= headBytes) {
        *answer = refusalFor(w.bytes, "431 Request Header Fields Too Large", "请求头过大", false);
        return Next::refuse;
      }
    }
    if (w.spill && w.spill->error()) {
      errno = w.spill->error();
      *answer = cannotKeepBody(w.bytes);
      return Next::refuse;
    }
    const std::size_t have = w.bytes.size() + w.spilled;
    if (w.head) {
      const requesthead::Framing& f = w.framing;
      // Every body, of any size, comes here before a worker takes it; one
      // that ended early meets its handler, which says so. A transfer coding
      // is refused from the head. A large one is whole once it is written.
      if (f.chunked || have >= w.head + f.length || w.eof)
        return !w.spill || w.spill->settled() ? Next::whole : Next::pause;
      if (!w.headChecked) return Next::headPass;
      if (w.spill && w.spill->waiting() >= kSpillWaitingBytes) return Next::pause;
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
      if (w.served > 0) w.deadline = now + std::chrono::milliseconds(std::max(m_limits.requestDeadlineMs, 1));
    }
    w.readBy = now + std::chrono::milliseconds(std::max(m_limits.readTimeoutMs, 1));
    if (!w.spill) {
      w.bytes.append(scratch.data(), std::size_t(n));
    } else {
      // Written off this thread: the disk under it may be slow.
      w.spilled += std::size_t(n);
      if (w.spill->add(scratch.data(), std::size_t(n))) writeSpill(w.party, w.spill, w.sock);
    }
  }
}

bool GuardedServer::askRoom(Waiting& w, std::string* answer) {
  w.needsRoom = false;
  // Account and roll requests have room of their own: no upload holds them up.
  w.pool = w.framing.length <= m_limits.smallBodyBytes ? &m_smallBodies : &m_bodies;
  switch (w.pool->ask(w.party, w.framing.length, w.sock, &w.claim)) {
    case BodyBudget::Answer::never:
      w.pool = nullptr;
      *answer = refusalFor(w.bytes, "413 Payload Too Large", "请求体过大", false);
      return false;
    case BodyBudget::Answer::granted:
      startBody(w);
      return true;
    case BodyBudget::Answer::waiting:
      // Not read from (its client may wait for "100 Continue") until its
      // turn comes, or its deadline.
      w.queued = true;
      w.readBy = w.deadline;
      return true;
  }
  return true;
}

void GuardedServer::startBody(Waiting& w) {
  w.queued = false;
  // A body larger than a worker's buffer waits in a file, not in memory;
  // the file is made by the writer of its first bytes.
  if (w.framing.length > m_limits.waitedBodyBytes && !w.spill) w.spill = std::make_shared<BodySpill>();
  const auto now = Clock::now();
  if (w.framing.expectsContinue && !w.continued) {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    w.out.append(kContinue.data(), kContinue.size());
    w.continued = true;
    w.closeAfter = false;
    w.sendBy = w.out.dueBy(pace());
    w.readBy = now + std::chrono::milliseconds(std::max(m_limits.readTimeoutMs, 1));
    w.lookAt = now + std::chrono::milliseconds(kSendLookMs);
  } else {
    startReading(w, now);
  }
}

void GuardedServer::budgetNews(BodyBudget::Claim claim, int sock, BodyBudget::News news) {
  std::lock_guard lock(m_roomMutex);
  m_budgetNews.push_back({claim, sock, news});
  if (m_roomWake >= 0) ::eventfd_write(m_roomWake, 1);
}

std::string GuardedServer::busyFor(std::string_view request) const {
  return refusalFor(request, "503 Service Unavailable", "服务器繁忙，请稍后再试", true);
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
  const auto leave = [&](std::unordered_map<int, Waiting>::iterator it) {
    ::epoll_ctl(poller, EPOLL_CTL_DEL, it->first, nullptr);
    Waiting w = std::move(it->second);
    waiting.erase(it);
    return w;
  };
  const auto step = [&](std::unordered_map<int, Waiting>::iterator it, uint32_t events) {
    // A connection not read from while its body is written or waits for
    // room: a client gone meanwhile is let go now, not at its deadline.
    if ((it->second.paused || it->second.queued) && (events & (EPOLLHUP | EPOLLERR))) {
      Waiting w = leave(it);
      return finish(w);
    }
    if (it->second.queued) return;
    if (!it->second.out.empty()) {
      // Its answer first: the next request is read once the last one is out.
      if (!pump(it->second) || (it->second.out.empty() && it->second.closeAfter)) {
        Waiting w = leave(it);
        return finish(w);
      }
      if (!it->second.out.empty()) {
        nextDue = std::min(nextDue, dueOf(it->second));
        return;
      }
      startReading(it->second, Clock::now());
      if (!watch(poller, EPOLL_CTL_MOD, it->first, kReading)) {
        Waiting w = leave(it);
        return finish(w);
      }
    }
    std::string answer;
    const Next next = advance(it->second, &answer);
    if (next == Next::pause && !it->second.paused) {
      if (!watch(poller, EPOLL_CTL_MOD, it->first, kNothing)) {
        Waiting w = leave(it);
        return finish(w);
      }
      it->second.paused = true;
    }
    if (next == Next::wait || next == Next::pause) {
      nextDue = std::min(nextDue, dueOf(it->second));
      return;
    }
    Waiting w = leave(it);
    // Its room was cut from it before its body was whole: told to come back.
    if (next == Next::whole && w.claim && !w.pool->settle(w.claim)) {
      sendNow(w.sock, busyFor(w.bytes));
      return finish(w);
    }
    if (next == Next::headPass || next == Next::whole) return dispatch(std::move(w), next == Next::headPass ? Pass::head : Pass::whole);
    if (next == Next::refuse) sendNow(w.sock, answer);
    finish(w);
  };

  std::vector<epoll_event> events(256);
  for (;;) {
    std::vector<Waiting> arrivals;
    std::vector<int> written;
    std::vector<BudgetNews> news;
    bool closing = false;
    {
      std::lock_guard lock(m_roomMutex);
      closing = m_roomClosing;
      arrivals.swap(m_arrivals);
      written.swap(m_spillsWritten);
      news.swap(m_budgetNews);
    }
    if (closing || stopping() || poller < 0) {
      // Nobody will serve them.
      for (auto& [sock, w] : waiting) finish(w);
      waiting.clear();
      for (Waiting& w : arrivals) finish(w);
      nextDue = Clock::time_point::max();
      if (closing) break;
      pollfd wake{m_roomWake, POLLIN, 0};
      if (::poll(&wake, 1, kRoomSliceMs) > 0) {
        eventfd_t ignored;
        ::eventfd_read(m_roomWake, &ignored);
      }
      continue;
    }
    // Connections that ended before these arrived are let go first: their
    // places count for the new ones.
    // Arrivals and bodies written since the last turn were taken above: they
    // must not wait out a time-out (their wake-up was spent on that turn).
    const int timeout = !arrivals.empty() || !written.empty() || !news.empty() ? 0
                        : waiting.empty()                      ? -1
                                                               : roomMillisecondsUntil(nextDue, Clock::now());
    const int n = ::epoll_wait(poller, events.data(), int(events.size()), timeout);
    for (int i = 0; i < n; ++i) {
      const int sock = events[size_t(i)].data.fd;
      if (sock == m_roomWake) {
        eventfd_t ignored;
        ::eventfd_read(m_roomWake, &ignored);
        continue;
      }
      if (const auto it = waiting.find(sock); it != waiting.end()) step(it, events[size_t(i)].events);
    }
    // Bodies written meanwhile: read on, or handed to a worker, or refused.
    for (const int sock : written) {
      const auto it = waiting.find(sock);
      if (it == waiting.end() || !it->second.out.empty()) continue;
      if (it->second.paused) {
        if (!watch(poller, EPOLL_CTL_MOD, sock, kReading)) {
          Waiting w = leave(it);
          finish(w);
          continue;
        }
        it->second.paused = false;
      }
      step(it, 0);
    }
    // Room granted to bodies that waited for it, or cut from holders beyond
    // their fair shares.
    for (const BudgetNews& told : news) {
      const auto it = waiting.find(told.sock);
      if (it == waiting.end() || it->second.claim != told.claim) continue;
      if (told.news == BodyBudget::News::cut) {
        Waiting w = leave(it);
        sendNow(w.sock, busyFor(w.bytes));
        finish(w);
        continue;
      }
      if (!it->second.queued) continue;
      startBody(it->second);
      if (!watch(poller, EPOLL_CTL_MOD, told.sock, it->second.out.empty() ? kReading : kSending)) {
        Waiting w = leave(it);
        finish(w);
        continue;
      }
      step(it, 0);
    }
    for (Waiting& w : arrivals) {
      if (w.graced && !w.begun && w.served == 0) admitAgain(w);
      std::string answer;
      if (w.needsRoom && !askRoom(w, &answer)) {
        sendNow(w.sock, answer);
        finish(w);
        continue;
      }
      if (!watch(poller, EPOLL_CTL_ADD, w.sock, w.queued ? kNothing : w.out.empty() ? kReading : kSending)) {
        finish(w);
        continue;
      }
      // What came with it, or meanwhile, may be its whole request already;
      // what its answer left may go at once.
      const auto it = waiting.insert_or_assign(w.sock, std::move(w)).first;
      if (it->second.queued)
        nextDue = std::min(nextDue, dueOf(it->second));
      else
        step(it, 0);
    }
    const auto now = Clock::now();
    if (now < nextDue) continue;
    nextDue = Clock::time_point::max();
    for (auto it = waiting.begin(); it != waiting.end();) {
      Waiting& due = it->second;
      // A pause in sending while the client still reads what was sent is
      // none. Looked at often: what its system takes in after its last read
      // must not count as a read at the end of the pause.
      if (!due.out.empty() && now >= due.lookAt) {
        if (clientTook(due)) due.readBy = now + std::chrono::milliseconds(std::max(m_limits.readTimeoutMs, 1));
        due.lookAt = now + std::chrono::milliseconds(kSendLookMs);
      }
      if (now < dueOf(due)) {
        nextDue = std::min(nextDue, dueOf(due));
        ++it;
        continue;
      }
      const auto next = std::next(it);
      Waiting w = leave(it);
      it = next;
      // An answer its client did not take in time ends there. Over a cap:
      // told to come back. A head whose body never had room, or whose body
      // the disk kept back (not all written, or not read on until it was), is
      // told to come back; one whose body stopped coming that its time ran
      // out. A request never begun, or cut off in its head, ends without an
      // answer.
      const bool keptBack = w.queued || (w.spill && (w.paused || !w.spill->settled()));
      if (w.out.empty() && w.graced)
        sendNow(w.sock, refusalFor(w.bytes, "429 Too Many Requests", "连接过多，请稍后再试", true));
      else if (w.out.empty() && (w.head || w.queued) && keptBack)
        sendNow(w.sock, busyFor(w.bytes));
      else if (w.out.empty() && w.head)
        sendNow(w.sock, refusalFor(w.bytes, "408 Request Timeout", "请求超时", false));
      finish(w, !w.out.empty());
    }
  }
  if (poller >= 0) ::close(poller);
}

void GuardedServer::writeSpill(const std::string& party, std::shared_ptr<BodySpill> spill, int sock) {
  m_writers->run(party, [this, party, spill, sock] {
    const bool more = spill->writeSome();
    {
      std::lock_guard lock(m_roomMutex);
      m_spillsWritten.push_back(sock);
      if (m_roomWake >= 0) ::eventfd_write(m_roomWake, 1);
    }
    // Behind the other parties' writes.
    if (more) writeSpill(party, spill, sock);
  });
}

void GuardedServer::admitAgain(Waiting& w) {
  std::lock_guard lock(m_mutex);
  const auto it = m_open.find(w.address);
  const int others = it == m_open.end() ? 0 : it->second - 1;
  if (others >= std::max(m_limits.connectionsPerAddress, 1) || m_full >= std::max(m_limits.connections, 1)) return;
  w.graced = false;
  ++m_full;
  const auto now = Clock::now();
  w.deadline = now + std::chrono::milliseconds(std::max(m_limits.requestDeadlineMs, 1));
  w.readBy = now + std::chrono::milliseconds(std::max(m_limits.readTimeoutMs, 1));
}

}  // namespace localservice
