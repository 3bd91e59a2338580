#pragma once
#include <httplib.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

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
// file's descriptor is owned.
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
  // When the whole answer must be out by; none before its first byte.
  ServerClock::time_point dueBy(const AnswerPace& pace) const;

  std::string bytes;
  std::size_t sent = 0;  // of `bytes`
  int file = -1;
  off_t fileAt = 0;
  std::size_t fileLeft = 0;
  std::size_t total = 0;  // the answer's bytes so far, sent or not
  ServerClock::time_point began{};
};

// Sends what the socket takes now, at most `most` bytes; the bytes sent, or
// -1 when the connection failed (or the file ended before its length).
ssize_t sendSome(int sock, Outgoing& out, std::size_t most);

// The connection as the library's request parser sees it, starting with
// what the waiting room read. Every read waits at most the per-read time-out
// and never past the request's deadline; the request line is read a byte at
// a time, so reads are buffered. Writes never wait on the client: what the
// socket does not take is kept for the waiting room to send, and a body
// made piece by piece waits, at the answer's pace, while much of it is kept,
// and ends at the answer's deadline however little of it was made.
class DeadlineStream final : public httplib::Stream {
 public:
  DeadlineStream(int sock, int readTimeoutMs, AnswerPace pace, std::size_t headBytes, std::function<bool()> stopping,
                 const std::string& arrived, int spill = -1, std::size_t spilled = 0);

  // Takes in the request's line and headers, counting the bytes as they
  // arrive. None of it is consumed.
  enum class Head { whole, tooLarge, incomplete };
  Head readHead();
  // The head readHead() found whole, and how many bytes after it are here.
  std::string_view head() const { return {m_buffer.data() + m_begin, m_head}; }
  std::size_t afterHead() const { return m_end - m_begin - m_head; }
  // Renames the head's `name` headers (named as the library matches them) to
  // `prefix` + name, so that the library does not act on them.
  void setAside(std::string_view name, std::string_view prefix);
  // Whether bytes the waiting room kept aside were left unread.
  bool spillLeft() const { return m_spillLeft > 0; }
  // What has come and was not consumed.
  std::string rest() const { return std::string(m_buffer.data() + m_begin, m_end - m_begin); }
  // Muted, writes go nowhere: an answer made only for the library.
  void mute(bool muted) { m_muted = muted; }
  void startRequest(ServerClock::time_point deadline) { m_deadline = deadline; }
  // The answer ends with a file's bytes, sent as the client takes them.
  void endWithFile(int fd, off_t offset, std::size_t length);
  // What the answer has yet to send, taken out of the stream.
  Outgoing takeOutgoing();

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return m_sock; }

 private:
  // Sends until no more than `most` bytes wait, at the answer's pace.
  bool drainTo(std::size_t most) const;
  ssize_t receive(char* into, std::size_t size);

  int m_sock;
  int m_spill;
  std::size_t m_spillLeft;
  off_t m_spillAt = 0;
  ServerClock::time_point m_deadline = ServerClock::now();
  ServerClock::duration m_readTimeout;
  AnswerPace m_pace;
  std::function<bool()> m_stopping;
  std::vector<char> m_buffer;
  size_t m_headBytes;
  size_t m_begin = 0;
  size_t m_end = 0;
  size_t m_head = 0;
  bool m_muted = false;
  mutable Outgoing m_out;  // is_writable() sends what waits
};

// The address of one end of a connection ("" when it cannot be told).
std::string addressOf(int sock, bool peer, int* port = nullptr);

}  // namespace localservice
