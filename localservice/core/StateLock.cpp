/*
 * Makes the state folder, then takes an exclusive flock on a file in it without waiting. The lock
 * lives as long as the descriptor in `m_fd`, which the destructor closes. The file stays behind
 * afterwards, so its presence alone does not mean the folder is in use.
 */
#include "localservice/core/StateLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace localservice {

namespace {
// `path` and the folders above it, made where missing.
bool makeFolders(const std::string& path) {
  // The search starts at 1 to skip a leading slash: "/a/b" makes "/a", then "/a/b".
  for (std::size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
    const std::string part = path.substr(0, at);
    if (!part.empty() && ::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
    if (at == std::string::npos) break;
  }
  struct stat st {};
  // EEXIST also comes back for a plain file, so the result is checked to be a folder.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

StateLock::~StateLock() {
  if (m_fd >= 0) ::close(m_fd);
}

bool StateLock::acquire(const std::string& stateDir, std::string* error) {
  const auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (stateDir.empty() || !makeFolders(stateDir)) return fail("cannot create the state folder " + stateDir);
  const std::string path = stateDir + (stateDir.back() == '/' ? "" : "/") + kFileName;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail("cannot open " + path + ": " + std::strerror(errno));
  int rc;
  do rc = ::flock(fd, LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Saved first, since pread and close may change errno.
    const int err = errno;
    // The holder wrote its process id, for the message.
    char pid[32] = {};
    const ssize_t n = ::pread(fd, pid, sizeof pid - 1, 0);
    ::close(fd);
    if (err != EWOULDBLOCK) return fail("cannot lock " + path + ": " + std::strerror(err));
    std::string holder(pid, n > 0 ? std::size_t(n) : 0);
    while (!holder.empty() && (holder.back() == '\n' || holder.back() == ' ')) holder.pop_back();
    return fail("the state folder " + stateDir + " is in use by another qel-localservice" +
                (holder.empty() ? std::string() : " (process " + holder + ")"));
  }
  // Truncated first: "99" written over "12345" would otherwise leave stray digits behind it.
  const std::string self = std::to_string(::getpid()) + '\n';
  // Unwritten, only a second service's message misses it.
  const bool noted = ::ftruncate(fd, 0) == 0 && ::pwrite(fd, self.data(), self.size(), 0) > 0;
  (void)noted;
  m_fd = fd;
  return true;
}

}  // namespace localservice
