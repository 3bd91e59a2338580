#pragma once
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "localservice/core/Outgoing.h"

namespace httplib {
class Stream;
}  // namespace httplib

namespace localservice {

// The connection as the library's request parser sees it, starting with
// what the waiting room read. Every read waits at most the per-read time-out
// and never past the request's deadline; the request line is read a byte at
// a time, so reads are buffered. Writes never wait on the client: what the
// socket does not take is kept for the waiting room to send, and a body
// made piece by piece waits, at the answer's pace, while much of it is kept,
// and ends at the answer's deadline however little of it was made.
class DeadlineStream final {
 public:
  DeadlineStream(int sock, int readTimeoutMs, AnswerPace pace, std::size_t headBytes, std::function<bool()> stopping,
                 const std::string& arrived, int spill = -1, std::size_t spilled = 0);
  ~DeadlineStream();
  DeadlineStream(const DeadlineStream&) = delete;
  DeadlineStream& operator=(const DeadlineStream&) = delete;

  // What the library reads from and writes to.
  httplib::Stream& stream();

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
  // Why the bytes kept aside on the server's disk could not be read back;
  // empty while they could.
  const std::string& spillFault() const { return m_spillFault; }
  // What has come and was not consumed.
  std::string rest() const { return std::string(m_buffer.data() + m_begin, m_end - m_begin); }
  // Muted, writes go nowhere: an answer made only for the library.
  void mute(bool muted) { m_muted = muted; }
  void startRequest(ServerClock::time_point deadline) { m_deadline = deadline; }
  // The answer ends with a file's bytes, sent as the client takes them.
  void endWithFile(int fd, off_t offset, std::size_t length);
  // What the answer has yet to send, taken out of the stream.
  Outgoing takeOutgoing();
  // Writes all of `bytes` as an answer's (false when the connection failed).
  bool writeAll(const std::string& bytes);

  // As httplib::Stream has them.
  bool isReadable() const;
  bool isWritable() const;
  ssize_t read(char* ptr, size_t size);
  ssize_t write(const char* ptr, size_t size);
  int socket() const { return m_sock; }

 private:
  class Adapter;
  // Sends until no more than `most` bytes wait, at the answer's pace.
  bool drainTo(std::size_t most) const;
  ssize_t receive(char* into, std::size_t size);

  int m_sock;
  int m_spill;
  std::size_t m_spillLeft;
  off_t m_spillAt = 0;
  std::string m_spillFault;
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
  mutable Outgoing m_out;  // isWritable() sends what waits
  std::unique_ptr<Adapter> m_adapter;
};

}  // namespace localservice
