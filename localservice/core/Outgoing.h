#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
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

// An open file an answer's bytes are read from. It is closed by its last
// holder, which must be a thread that may wait on its disk (a close may sync).
class AnswerFile {
 public:
  explicit AnswerFile(int fd) : m_fd(fd) {}
  ~AnswerFile();
  AnswerFile(const AnswerFile&) = delete;
  AnswerFile& operator=(const AnswerFile&) = delete;
  int fd() const { return m_fd; }

 private:
  int m_fd;
};

// What of an answer's file is read into memory at once for the room, which
// sends from memory only, so that none of its sends waits on the file's disk.
constexpr std::size_t kAnswerPartBytes = 128 * 1024;

// What an answer still has to send, at the client's pace: bytes in memory,
// then a file's bytes, sent straight from the file by the worker that made
// the answer and, for what the socket did not take then, read a part at a
// time into memory for the waiting room to send. The file is shared with a
// read of it in flight; its owner takes it out (takeFile) to let it go where
// a close may wait on a disk.
struct Outgoing {
  Outgoing() = default;
  Outgoing(Outgoing&& other) noexcept { *this = std::move(other); }
  Outgoing& operator=(Outgoing&& other) noexcept;
  Outgoing(const Outgoing&) = delete;
  Outgoing& operator=(const Outgoing&) = delete;
  ~Outgoing() = default;

  bool empty() const { return sent == bytes.size() && fileLeft == 0; }
  std::size_t pending() const { return bytes.size() - sent + fileLeft; }
  // Of those, the bytes in memory, ready to send.
  std::size_t ready() const { return bytes.size() - sent; }
  void append(const char* data, std::size_t size);
  // The answer ends with `length` bytes of `fd` (taken over) from `offset`.
  void appendFile(int fd, off_t offset, std::size_t length);
  // The file's next bytes, read elsewhere from where it stood (fileAt).
  void tookFromFile(std::string part);
  void dropFile();
  // The file, sent or not, given up to the caller (none: null).
  std::shared_ptr<AnswerFile> takeFile();
  // When the whole answer must be out by; none before its first byte.
  ServerClock::time_point dueBy(const AnswerPace& pace) const;

  std::string bytes;
  std::size_t sent = 0;  // of `bytes`
  std::shared_ptr<AnswerFile> file;
  off_t fileAt = 0;
  std::size_t fileLeft = 0;  // still to read; the file stays open until it is taken or dropped
  std::uint64_t reading = 0;  // a read of its next part in flight (its number), 0 when none
  bool broken = false;       // the file could not be read: the answer cannot be sent whole
  std::size_t total = 0;     // the answer's bytes so far, sent or not
  ServerClock::time_point began{};
};

// `size` bytes of `fd` from `at`, appended to `into`; false when the read
// failed or the file ended first.
bool readPart(int fd, off_t at, std::size_t size, std::string* into);

// Sends what the socket takes now of the bytes in memory, at most `most`;
// the bytes sent, or -1 when the connection failed.
ssize_t sendSome(int sock, Outgoing& out, std::size_t most);
// Sends what the socket takes now of the file, once nothing is left in
// memory, straight from the file (no copy held): the bytes sent, or -1 when
// the connection failed or the file ended early. It may wait on the file's
// disk: for a worker, never the room.
ssize_t sendFromFile(int sock, Outgoing& out, std::size_t most);

// The address of one end of a connection ("" when it cannot be told).
std::string addressOf(int sock, bool peer, int* port = nullptr);

}  // namespace localservice
