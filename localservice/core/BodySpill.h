#pragma once
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

namespace localservice {

// A large request body's bytes, beyond those read with its head, in an
// unnamed file of the temporary folder. The waiting room hands over what it
// reads and a writer's thread writes it, the file made with the first write,
// so a slow disk under the temporary folder holds up only the bodies that go
// to it, never the room that answers everyone. The file closes with the
// spill: its owner lets the last reference go on a writer's thread too (a
// file system that syncs on close makes a close wait).
class BodySpill {
 public:
  BodySpill() = default;
  ~BodySpill();
  BodySpill(const BodySpill&) = delete;
  BodySpill& operator=(const BodySpill&) = delete;

  // The file, once written to (-1 before); read once the spill is settled.
  int fd() const;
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
  // Why the file could not be made or written (an errno value); 0 while
  // nothing failed.
  int error() const;
  // Nobody will read the body: what is still to write is dropped.
  void abandon();

 private:
  // A new file in the temporary folder: -1, with errno set, when it has none to give.
  static int openFile();

  mutable std::mutex m_mutex;
  int m_fd = -1;  // set by the writer, under the lock
  std::string m_pending;
  std::size_t m_written = 0;
  bool m_writing = false;  // a writer was asked and has not finished
  bool m_abandoned = false;
  int m_error = 0;
};

}  // namespace localservice
