#pragma once
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

namespace localservice {

// A large request body's bytes, beyond those read with its head, in an
// unnamed file of the temporary folder. The waiting room hands over what it
// reads and a writer's thread writes it, so a slow disk under the temporary
// folder holds up only the bodies that go to it, never the room that answers
// everyone.
class BodySpill {
 public:
  // A new file; null, with errno set, when the folder has none to give.
  static std::shared_ptr<BodySpill> open();
  explicit BodySpill(int fd) : m_fd(fd) {}
  ~BodySpill();
  BodySpill(const BodySpill&) = delete;
  BodySpill& operator=(const BodySpill&) = delete;

  int fd() const { return m_fd; }
  // Keeps bytes read for the body until they are written; true when a
  // writer must be asked to write them (none is on it yet).
  bool add(const char* data, std::size_t size);
  // Writes what was handed over so far, on a writer's thread; true when
  // more came meanwhile and the writer must be asked again.
  bool writeSome();
  // The bytes handed over and not written yet.
  std::size_t waiting() const;
  // Whether every byte handed over is written (or the writing failed).
  bool settled() const;
  // Why a write failed (an errno value); 0 while none has.
  int error() const;
  // Nobody will read the body: what is still to write is dropped.
  void abandon();

 private:
  const int m_fd;
  mutable std::mutex m_mutex;
  std::string m_pending;
  std::size_t m_written = 0;
  bool m_writing = false;  // a writer was asked and has not finished
  bool m_abandoned = false;
  int m_error = 0;
};

}  // namespace localservice
