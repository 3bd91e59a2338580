#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>

namespace localservice {

using ServerClock = std::chrono::steady_clock;

// How slowly an answer may go out: its whole time is `baseMs` and a
// second for every `leastBytesPerSecond` of it, counted from its first byte,
// and no pause without progress may last longer than `pauseMs`.
struct AnswerPace {
  int baseMs = 10000;
  int pauseMs = 5000;
  std::size_t leastBytesPerSecond = 32 * 1024;
};

// What an answer still has to send, at the client's pace: the bytes that did
// not fit the socket, then a file's bytes sent straight from the file. The
// file's descriptor is owned: its owner takes it out (takeFile) to close it
// where a close may wait on a disk; one left is closed with the Outgoing.
struct Outgoing {
  Outgoing() = default;
  Outgoing(Outgoing&& other) noexcept { *this = std::move(other); }
  Outgoing& operator=(Outgoing&& other) noexcept;
  Outgoing(const Outgoing&) = delete;
  Outgoing& operator=(const Outgoing&) = delete;
  ~Outgoing() { dropFile(); }

  bool empty() const { return sent == bytes.size() && fileLeft == 0; }
  std::size_t pending() const { return bytes.size() - sent + fileLeft; }
  void append(const char* data, std::size_t size);
  // The answer ends with `length` bytes of `fd` from `offset`.
  void appendFile(int fd, off_t offset, std::size_t length);
  void dropFile();
  // The file's descriptor, sent or not, given up to the caller (-1: none).
  int takeFile();
  // When the whole answer must be out by; none before its first byte.
  ServerClock::time_point dueBy(const AnswerPace& pace) const;

  std::string bytes;
  std::size_t sent = 0;  // of `bytes`
  int file = -1;
  off_t fileAt = 0;
  std::size_t fileLeft = 0;  // still to send; the file stays open until it is taken or dropped
  std::size_t total = 0;     // the answer's bytes so far, sent or not
  ServerClock::time_point began{};
};

// Sends what the socket takes now, at most `most` bytes; the bytes sent, or
// -1 when the connection failed (or the file ended before its length).
ssize_t sendSome(int sock, Outgoing& out, std::size_t most);

// The address of one end of a connection ("" when it cannot be told).
std::string addressOf(int sock, bool peer, int* port = nullptr);

}  // namespace localservice
