#include "platform/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>

#include "platform/Blocking.h"

QString FileLock::lockPathOf(const QString& storePath) {
  const qsizetype slash = storePath.lastIndexOf(QLatin1Char('/'));
  const QString folder = slash < 0 ? QString() : storePath.left(slash + 1);
  const QString name = storePath.mid(slash + 1);
  return folder + (name.startsWith(QLatin1Char('.')) ? name : QLatin1Char('.') + name) + QStringLiteral(".lock");
}

FileLock::FileLock(const QString& storePath, Wait wait) : m_lockPath(lockPathOf(storePath)) {
  Blocking::assertAllowed("FileLock: a store's lock taken");
  const QByteArray path = QFile::encodeName(m_lockPath);
  // A holder removes the file as it lets go: a lock taken on a file no longer
  // at the name is no lock, so it is taken again on the new one.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0666);
    if (fd < 0) {
      m_error = errno;
      return;
    }
    int locked;
    do {
      locked = ::flock(fd, LOCK_EX | (wait == Wait::tryOnly ? LOCK_NB : 0));
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      const int err = errno;
      ::close(fd);
      if (err == EWOULDBLOCK) m_busy = true;
      else m_error = err;
      return;
    }
    struct stat held {}, named {};
    if (::fstat(fd, &held) == 0 && ::lstat(path.constData(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      m_fd = fd;
      return;
    }
    ::close(fd);
  }
  m_error = EAGAIN;
}

FileLock::~FileLock() { release(); }

FileLock::FileLock(FileLock&& other) noexcept
    : m_lockPath(std::move(other.m_lockPath)), m_fd(other.m_fd), m_busy(other.m_busy), m_error(other.m_error) {
  other.m_fd = -1;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this == &other) return *this;
  release();
  m_lockPath = std::move(other.m_lockPath);
  m_fd = other.m_fd;
  m_busy = other.m_busy;
  m_error = other.m_error;
  other.m_fd = -1;
  return *this;
}

void FileLock::release() {
  if (m_fd < 0) return;
  // Removed while still held: a waiter on it then finds it gone and takes a new one.
  ::unlink(QFile::encodeName(m_lockPath).constData());
  ::close(m_fd);
  m_fd = -1;
}
