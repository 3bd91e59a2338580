#include "localservice/core/StateLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>

namespace localservice {

StateLock::~StateLock() {
  if (m_fd >= 0) ::close(m_fd);
}

bool StateLock::acquire(const QString& stateDir, QString* error) {
  const auto fail = [&](const QString& why) {
    if (error) *error = why;
    return false;
  };
  if (!QDir().mkpath(stateDir)) return fail(QStringLiteral("cannot create the state folder %1").arg(stateDir));
  const QString path = QDir(stateDir).filePath(QLatin1String(kFileName));
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return fail(QStringLiteral("cannot open %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
  int rc;
  do rc = ::flock(fd, LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    // The holder wrote its process id, for the message.
    char pid[32] = {};
    const ssize_t n = ::pread(fd, pid, sizeof pid - 1, 0);
    ::close(fd);
    if (err != EWOULDBLOCK)
      return fail(QStringLiteral("cannot lock %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(err))));
    const QString holder = n > 0 ? QStringLiteral(" (process %1)").arg(QString::fromLatin1(pid, int(n)).trimmed())
                                 : QString();
    return fail(QStringLiteral("the state folder %1 is in use by another qel-localservice%2").arg(stateDir, holder));
  }
  const QByteArray self = QByteArray::number(qint64(::getpid())) + '\n';
  // Unwritten, only a second service's message misses it.
  const bool noted = ::ftruncate(fd, 0) == 0 && ::pwrite(fd, self.constData(), size_t(self.size()), 0) > 0;
  Q_UNUSED(noted);
  m_fd = fd;
  return true;
}

}  // namespace localservice
