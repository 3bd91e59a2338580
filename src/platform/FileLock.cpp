#include "platform/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QtGlobal>
#include <cerrno>

#include "platform/Blocking.h"
#include "platform/FileAccess.h"

namespace {
thread_local FileLock::WhileWaiting* t_whileWaiting = nullptr;
thread_local const std::function<void(const QString&)>* t_waiting = nullptr;

// Takes the lock on `fd`; 0 or the errno. A wait for another holder is told first.
int lockFd(int fd, FileLock::Wait wait, const QString& lockPath) {
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked == 0) return 0;
  if (errno != EWOULDBLOCK || wait == FileLock::Wait::tryOnly) return errno;
  if (t_waiting && *t_waiting) (*t_waiting)(QFileInfo(lockPath).absolutePath());
  do {
    locked = ::flock(fd, LOCK_EX);
  } while (locked != 0 && errno == EINTR);
  return locked == 0 ? 0 : errno;
}
}  // namespace

QString FileLock::lockPathOf(const QString& storePath) {
  const qsizetype slash = storePath.lastIndexOf(QLatin1Char('/'));
  const QString folder = slash < 0 ? QString() : storePath.left(slash + 1);
  const QString name = storePath.mid(slash + 1);
  return folder + (name.startsWith(QLatin1Char('.')) ? name : QLatin1Char('.') + name) + QStringLiteral(".lock");
}

FileLock::FileLock(const QString& storePath, Wait wait) : m_lockPath(lockPathOf(storePath)), m_asked(false) {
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
    const int err = lockFd(fd, wait, m_lockPath);
    if (err == ENOLCK || err == EINVAL || err == EOPNOTSUPP) {
      // A file system that keeps no such locks: nothing to wait for.
      m_fd = fd;
      return;
    }
    if (err != 0) {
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

FileLock::~FileLock() {
  // A writer that never asked would write without the lock: a fault of ours.
  if (!m_asked) qFatal("FileLock: the lock %s went unasked whether it was taken", qPrintable(m_lockPath));
  release();
}

FileLock::FileLock(FileLock&& other) noexcept
    : m_lockPath(std::move(other.m_lockPath)),
      m_fd(other.m_fd),
      m_busy(other.m_busy),
      m_error(other.m_error),
      m_asked(other.m_asked) {
  other.m_fd = -1;
  other.m_asked = true;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this == &other) return *this;
  if (!m_asked) qFatal("FileLock: the lock %s went unasked whether it was taken", qPrintable(m_lockPath));
  release();
  m_lockPath = std::move(other.m_lockPath);
  m_fd = other.m_fd;
  m_busy = other.m_busy;
  m_error = other.m_error;
  m_asked = other.m_asked;
  other.m_fd = -1;
  other.m_asked = true;
  return *this;
}

QString FileLock::refusal() const {
  if (held()) return {};
  const QString why = m_busy ? QStringLiteral("另一个 QEL 正在使用它") : FileAccess::userReason(m_error);
  return QStringLiteral("无法锁定 %1：%2").arg(m_lockPath, why);
}

FileLock::WhileWaiting::WhileWaiting(std::function<void(const QString& folder)> waiting)
    : m_waiting(std::move(waiting)), m_previous(t_whileWaiting) {
  t_whileWaiting = this;
  t_waiting = &m_waiting;
}

FileLock::WhileWaiting::~WhileWaiting() {
  t_whileWaiting = m_previous;
  t_waiting = m_previous ? &m_previous->m_waiting : nullptr;
}

void FileLock::release() {
  if (m_fd < 0) return;
  // Removed while still held: a waiter on it then finds it gone and takes a new one.
  ::unlink(QFile::encodeName(m_lockPath).constData());
  ::close(m_fd);
  m_fd = -1;
}
