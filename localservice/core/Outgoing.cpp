/*
 * Queues an answer's bytes and at most one file, then sends them in pieces as the socket takes
 * them. Callers append the bytes and then the file; sendSome moves `sent`, `fileAt` and `fileLeft`
 * forward, so each call resumes where the last one stopped. `total` and `began` do not change as
 * bytes go out, and dueBy derives the deadline from them.
 */
#include "localservice/core/Outgoing.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace localservice {

Outgoing& Outgoing::operator=(Outgoing&& other) noexcept {
  if (this == &other) return *this;
  // The descriptor held so far would leak if it were overwritten unclosed.
  dropFile();
  bytes = std::move(other.bytes);
  sent = std::exchange(other.sent, 0);
  file = std::exchange(other.file, -1);
  fileAt = std::exchange(other.fileAt, 0);
  fileLeft = std::exchange(other.fileLeft, 0);
  total = std::exchange(other.total, 0);
  began = other.began;
  // A moved-from string has unspecified content, and `other` counts as empty only when its size
  // equals its `sent` of 0.
  other.bytes.clear();
  return *this;
}

void Outgoing::append(const char* data, std::size_t size) {
  if (total == 0) began = ServerClock::now();
  total += size;
  // What went out already is dropped before more is kept.
  if (sent == bytes.size()) {
    bytes.clear();
    sent = 0;
  }
  bytes.append(data, size);
}

void Outgoing::appendFile(int fd, off_t offset, std::size_t length) {
  dropFile();
  if (total == 0) began = ServerClock::now();
  total += length;
  file = fd;
  fileAt = offset;
  fileLeft = length;
}

void Outgoing::dropFile() {
  if (file >= 0) ::close(file);
  file = -1;
  fileLeft = 0;
}

int Outgoing::takeFile() {
  fileLeft = 0;
  return std::exchange(file, -1);
}

ServerClock::time_point Outgoing::dueBy(const AnswerPace& pace) const {
  // With the default pace and a total of 65536 bytes, this gives 10 s + 65536 / 32768 s = 12 s
  // after `began`. The floor of 1 avoids a division by zero.
  const auto perByte = std::chrono::milliseconds(1000) / double(std::max<std::size_t>(pace.leastBytesPerSecond, 1));
  return began + std::chrono::milliseconds(pace.baseMs) +
         std::chrono::duration_cast<ServerClock::duration>(perByte * double(total));
}

ssize_t sendSome(int sock, Outgoing& out, std::size_t most) {
  std::size_t done = 0;
  while (done < most && out.sent < out.bytes.size()) {
    const ssize_t n = ::send(sock, out.bytes.data() + out.sent, std::min(out.bytes.size() - out.sent, most - done),
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? ssize_t(done) : -1;
    out.sent += std::size_t(n);
    done += std::size_t(n);
  }
  // `most` ran out first: the file must not start while bytes that precede it are left.
  if (out.sent < out.bytes.size()) return ssize_t(done);
  out.bytes.clear();
  out.sent = 0;
  // The socket is non-blocking: the file goes as far as it takes now.
  while (done < most && out.fileLeft > 0) {
    // sendfile advances `fileAt` itself, so only `fileLeft` is counted down here.
    const ssize_t n = ::sendfile(sock, out.file, &out.fileAt, std::min(out.fileLeft, most - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? ssize_t(done) : -1;
    // A file cut short ends the connection: its length was promised.
    if (n == 0) return -1;
    out.fileLeft -= std::size_t(n);
    done += std::size_t(n);
  }
  return ssize_t(done);
}

std::string addressOf(int sock, bool peer, int* port) {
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
  // An address neither IPv4 nor IPv6 gives port 0 and empty text; a failed look-up leaves `*port`
  // untouched.
  if (port) *port = p;
  return text;
}

}  // namespace localservice
