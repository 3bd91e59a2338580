#pragma once
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QFile>
#include <QString>

namespace TestSupport {

// A file or folder made immutable (chattr +i) while this lives: nobody, its
// owner and root included, may change it. Only root may set the flag, and
// only where the file system keeps it (ext4, xfs, btrfs, tmpfs); `ok()`
// tells. Made in a refusal test's `prepare` (as root) and kept by the test
// until the ordinary user's run is over, so the flag goes before the sandbox.
class Immutable {
 public:
  explicit Immutable(const QString& path) : m_path(path) { m_ok = set(true); }
  ~Immutable() {
    if (m_ok) set(false);
  }
  Immutable(const Immutable&) = delete;
  Immutable& operator=(const Immutable&) = delete;
  bool ok() const { return m_ok; }

 private:
  bool set(bool on) {
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
  }
  QString m_path;
  bool m_ok = false;
};

}  // namespace TestSupport
