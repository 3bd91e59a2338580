#include "localservice/core/DeadlineStream.h"

#include <httplib.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

#include "localservice/core/RequestHead.h"

namespace localservice {

namespace {
// Waits are cut into slices this long so a stopping server is not held up.
constexpr int kStreamSliceMs = 200;
// What a worker keeps of an answer made piece by piece that the client does
// not take yet; beyond it, it waits for the client before the next piece.
constexpr std::size_t kHeldAnswerBytes = 256 * 1024;

bool streamIequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

// Waits for `events` until `until`, in slices, giving up when `stopping`.
bool streamWait(int sock, short events, ServerClock::time_point until, const std::function<bool()>& stopping) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - ServerClock::now()).count();
    if (left <= 0 || (stopping && stopping())) return false;
    pollfd p{sock, events, 0};
    const int n = ::poll(&p, 1, int(std::min<long long>(left, kStreamSliceMs)));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}
}  // namespace

// What the library sees: the stream's reads and writes under its names.
class DeadlineStream::Adapter final : public httplib::Stream {
 public:
  explicit Adapter(DeadlineStream& owner) : m_owner(owner) {}
  bool is_readable() const override { return m_owner.isReadable(); }
  bool is_writable() const override { return m_owner.isWritable(); }
  ssize_t read(char* ptr, size_t size) override { return m_owner.read(ptr, size); }
  ssize_t write(const char* ptr, size_t size) override { return m_owner.write(ptr, size); }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = addressOf(m_owner.socket(), true, &port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = addressOf(m_owner.socket(), false, &port);
  }
  socket_t socket() const override { return m_owner.socket(); }

 private:
  DeadlineStream& m_owner;
};

DeadlineStream::DeadlineStream(int sock, int readTimeoutMs, AnswerPace pace, std::size_t headBytes,
                               std::function<bool()> stopping, const std::string& arrived, int spill,
                               std::size_t spilled)
    : m_sock(sock),
      m_spill(spill),
      m_spillLeft(spill >= 0 ? spilled : 0),
      m_readTimeout(std::chrono::milliseconds(std::max(readTimeoutMs, 1))),
      m_pace(pace),
      m_stopping(std::move(stopping)),
      m_buffer(std::max({headBytes, arrived.size(), std::size_t(4096)})),
      m_headBytes(std::max<std::size_t>(headBytes, 1)),
      m_adapter(std::make_unique<Adapter>(*this)) {
  std::memcpy(m_buffer.data(), arrived.data(), arrived.size());
  m_end = arrived.size();
}

DeadlineStream::~DeadlineStream() = default;

httplib::Stream& DeadlineStream::stream() { return *m_adapter; }

ssize_t DeadlineStream::receive(char* into, std::size_t size) {
  // The socket is non-blocking: a wake-up with nothing to read waits again.
  for (;;) {
    if (!isReadable()) return -1;
    const ssize_t n = ::recv(m_sock, into, size, 0);
    if (n >= 0) return n;
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
  }
}

DeadlineStream::Head DeadlineStream::readHead() {
  if (m_begin > 0) {
    std::memmove(m_buffer.data(), m_buffer.data() + m_begin, m_end - m_begin);
    m_end -= m_begin;
    m_begin = 0;
  }
  for (;;) {
    m_head = requesthead::lengthOf(std::string_view(m_buffer.data(), std::min(m_end, m_headBytes)));
    if (m_head != std::string_view::npos) return Head::whole;
    if (m_end >= m_headBytes) return Head::tooLarge;
    const ssize_t n = receive(m_buffer.data() + m_end, m_headBytes - m_end);
    if (n <= 0) return Head::incomplete;
    m_end += size_t(n);
  }
}

void DeadlineStream::setAside(std::string_view name, std::string_view prefix) {
  size_t at = std::string_view(m_buffer.data(), m_head).find('\n');
  while (at != std::string_view::npos && at + 1 < m_head) {
    const size_t line = at + 1;
    const std::string_view rest(m_buffer.data() + line, m_head - line);
    if (rest.size() > name.size() + 1 && rest[name.size()] == ':' && streamIequals(rest.substr(0, name.size()), name)) {
      if (m_buffer.size() < m_end + prefix.size()) m_buffer.resize(m_end + prefix.size());
      std::memmove(m_buffer.data() + line + prefix.size(), m_buffer.data() + line, m_end - line);
      std::memcpy(m_buffer.data() + line, prefix.data(), prefix.size());
      m_end += prefix.size();
      m_head += prefix.size();
    }
    at = std::string_view(m_buffer.data(), m_head).find('\n', line);
  }
}

void DeadlineStream::endWithFile(int fd, off_t offset, std::size_t length) {
  if (m_muted) {
    ::close(fd);
    return;
  }
  // Its pages are asked for now, so that the next parts' reads find them.
  ::posix_fadvise(fd, offset, off_t(length), POSIX_FADV_WILLNEED);
  m_out.appendFile(fd, offset, length);
  // What the socket takes now goes straight from the file here, on the
  // worker; the rest is read by the threads that read answers' files, as the
  // client takes it, and the room sends it from memory.
  if (sendFromFile(m_sock, m_out, m_out.fileLeft) < 0) m_out.broken = true;
}

Outgoing DeadlineStream::takeOutgoing() { return std::move(m_out); }

bool DeadlineStream::isReadable() const {
  return streamWait(m_sock, POLLIN, std::min(m_deadline, ServerClock::now() + m_readTimeout), m_stopping);
}

bool DeadlineStream::drainTo(std::size_t most) const {
  auto progressBy = ServerClock::now() + std::chrono::milliseconds(std::max(m_pace.pauseMs, 1));
  while (m_out.pending() > most) {
    const ssize_t n = sendSome(m_sock, m_out, m_out.pending() - most);
    if (n < 0) return false;
    if (n > 0) progressBy = ServerClock::now() + std::chrono::milliseconds(std::max(m_pace.pauseMs, 1));
    if (m_out.pending() > most && !streamWait(m_sock, POLLOUT, std::min(progressBy, m_out.dueBy(m_pace)), m_stopping))
      return false;
  }
  return true;
}

bool DeadlineStream::isWritable() const {
  if (m_muted) return true;
  // A body made piece by piece keeps to the answer's deadline even when its
  // pieces give the socket nothing (a compressor holding a drip back), or
  // its worker would be held for as long as it goes on, client gone or not.
  if (m_out.total > 0 && ServerClock::now() >= m_out.dueBy(m_pace)) return false;
  return drainTo(kHeldAnswerBytes);
}

ssize_t DeadlineStream::read(char* ptr, size_t size) {
  if (m_begin == m_end && m_spillLeft > 0) {
    // The body the waiting room kept aside comes before what follows it on the connection.
    ssize_t n;
    do n = ::pread(m_spill, m_buffer.data(), std::min(m_buffer.size(), m_spillLeft), m_spillAt);
    while (n < 0 && errno == EINTR);
    // The server's disk failed it, not the client: the bytes were all there.
    if (n < 0) m_spillFault = std::strerror(errno);
    if (n == 0) m_spillFault = "its file ends before the bytes written to it";
    if (n <= 0) return -1;
    m_spillAt += n;
    m_spillLeft -= size_t(n);
    m_begin = 0;
    m_end = size_t(n);
  }
  if (m_begin == m_end) {
    const ssize_t n = receive(m_buffer.data(), m_buffer.size());
    if (n <= 0) return n;
    m_begin = 0;
    m_end = size_t(n);
  }
  const size_t n = std::min(size, m_end - m_begin);
  std::memcpy(ptr, m_buffer.data() + m_begin, n);
  m_begin += n;
  return ssize_t(n);
}

ssize_t DeadlineStream::write(const char* ptr, size_t size) {
  // A body the handler made whole is held already: what the socket does not
  // take waits for the room. A body made piece by piece waits for the client
  // before each piece, so it is never held whole: its provider asks
  // sink.is_writable(), which comes here (isWritable), as the library does not.
  if (m_muted) return ssize_t(size);
  m_out.append(ptr, size);
  return sendSome(m_sock, m_out, m_out.pending()) < 0 ? -1 : ssize_t(size);
}

bool DeadlineStream::writeAll(const std::string& bytes) {
  for (size_t sent = 0; sent < bytes.size();) {
    const ssize_t n = write(bytes.data() + sent, bytes.size() - sent);
    if (n <= 0) return false;
    sent += size_t(n);
  }
  return true;
}

}  // namespace localservice
