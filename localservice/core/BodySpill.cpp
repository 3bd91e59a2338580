/*
 * Gathers body bytes in memory and writes them in batches to a temporary file without a name.
 * add() queues bytes and says when a writer is needed; writeSome() takes the queue, writes it
 * without the lock and says whether to run again. m_writing keeps this to one writer at a time,
 * provided writeSome() runs only when asked for.
 */
#include "localservice/core/BodySpill.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace localservice {

int BodySpill::openFile() {
  const char* folder = std::getenv("TMPDIR");
  const std::string dir = folder && *folder ? folder : "/tmp";
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    // File systems without unnamed files: a named one, gone at once.
    std::string path = dir + "/qel-body-XXXXXX";
    fd = ::mkostemp(path.data(), O_CLOEXEC);
    // mkostemp() has put the real name into `path`; once unlinked, the file lasts until its
    // descriptor closes.
    if (fd >= 0) ::unlink(path.c_str());
  }
  return fd;
}

BodySpill::~BodySpill() {
  if (m_fd >= 0) ::close(m_fd);
}

int BodySpill::fd() const {
  std::lock_guard lock(m_mutex);
  return m_fd;
}

bool BodySpill::add(const char* data, std::size_t size) {
  std::lock_guard lock(m_mutex);
  if (m_abandoned || m_error) return false;
  m_pending.append(data, size);
  return !std::exchange(m_writing, true);
}

bool BodySpill::writeSome() {
  std::string batch;
  off_t at = 0;
  int fd = -1;
  {
    std::lock_guard lock(m_mutex);
    if (m_abandoned || m_error) {
      m_pending.clear();
      m_writing = false;
      return false;
    }
    // Taken whole, so that add() never waits for the disk.
    batch.swap(m_pending);
    at = off_t(m_written);
    fd = m_fd;
  }
  int failed = 0;
  if (fd < 0) {
    // Only this writer's thread makes the file: another is asked only once this one is done.
    fd = openFile();
    if (fd < 0) failed = errno;
    std::lock_guard lock(m_mutex);
    m_fd = fd;
  }
  for (std::size_t done = 0; !failed && done < batch.size();) {
    const ssize_t n = ::pwrite(fd, batch.data() + done, batch.size() - done, at + off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that takes nothing would repeat forever, so it counts as a full disk.
      failed = n < 0 ? errno : ENOSPC;
      break;
    }
    done += std::size_t(n);
  }
  std::lock_guard lock(m_mutex);
  m_written += batch.size();
  m_error = failed;
  // Bytes that came meanwhile keep m_writing true, so add() asks for no second writer: after a
  // first batch of 3 bytes, the next starts at offset 3.
  m_writing = !failed && !m_abandoned && !m_pending.empty();
  if (!m_writing) m_pending.clear();
  return m_writing;
}

std::size_t BodySpill::waiting() const {
  std::lock_guard lock(m_mutex);
  // Leaves out a batch that writeSome() has already taken.
  return m_pending.size();
}

bool BodySpill::settled() const {
  std::lock_guard lock(m_mutex);
  return !m_writing;
}

int BodySpill::error() const {
  std::lock_guard lock(m_mutex);
  return m_error;
}

void BodySpill::abandon() {
  std::lock_guard lock(m_mutex);
  // A batch being written still finishes; writeSome() then clears m_writing itself.
  m_abandoned = true;
  m_pending.clear();
}

}  // namespace localservice
