#include "roll/client/RollIdFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>

#include "platform/AtomicWrite.h"
#include "platform/Blocking.h"
#include "platform/FileAccess.h"

namespace RollIdFile {

namespace {

// Far more than any id with blanks around it; a card's stray large file is not read whole.
constexpr qint64 kMaxBytes = 64 * 1024;

QMutex& hookLock() {
  static QMutex lock;
  return lock;
}
std::function<void(const QString&)>& hook() {
  static std::function<void(const QString&)> h;
  return h;
}
std::function<void(const QString&)>& waitingHook() {
  static std::function<void(const QString&)> h;
  return h;
}

qint64 nanoseconds(const struct timespec& t) { return qint64(t.tv_sec) * 1000000000LL + t.tv_nsec; }

// Up to `cap` bytes of the regular file at `path` (none when it is not one).
std::optional<QByteArray> readUpTo(const QByteArray& path, qint64 cap, struct stat* st) {
  const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  QByteArray bytes(cap, Qt::Uninitialized);
  qint64 got = 0;
  bool ok = ::fstat(fd, st) == 0 && S_ISREG(st->st_mode);
  while (ok && got < cap) {
    const ssize_t n = ::read(fd, bytes.data() + got, size_t(cap - got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    got += n;
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  bytes.truncate(got);
  return bytes;
}

// The name still shows the file `seen` read, unchanged: the same file, size
// and time, and (the time's ticks being coarse) the same bytes.
bool stillTheFileRead(const QByteArray& path, const Seen& seen) {
  struct stat now {};
  const std::optional<QByteArray> bytes = readUpTo(path, kMaxBytes + 1, &now);
  return bytes && *bytes == seen.bytes && quint64(now.st_dev) == seen.device && quint64(now.st_ino) == seen.inode &&
         qint64(now.st_size) == seen.size && nanoseconds(now.st_mtim) == seen.modifiedNs;
}

bool readBack(const QString& path, const QByteArray& bytes, QString* error) {
  QFile back(path);
  if (back.open(QIODevice::ReadOnly) && back.read(kMaxBytes) == bytes) return true;
  if (error) *error = QStringLiteral("读回的内容与 RollId 不一致");
  return false;
}

}  // namespace

QString Lock::lockPath(const QString& rollIdFilePath) { return rollIdFilePath + QStringLiteral(".lock"); }

std::unique_ptr<Lock> Lock::take(const QString& rollIdFilePath, QString* why, int waitMs) {
  Blocking::assertAllowed("RollIdFile::Lock::take");
  const QByteArray path = QFile::encodeName(lockPath(rollIdFilePath));
  const auto started = std::chrono::steady_clock::now();
  bool told = false;
  for (;;) {
    // Never through a link planted at the name.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
      if (why) *why = FileAccess::userReason(errno);
      return nullptr;
    }
    int err = 0;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      err = errno;
      if (err == EINTR) continue;
      if (err != EWOULDBLOCK) break;
      if (!std::exchange(told, true)) {
        QMutexLocker locked(&hookLock());
        if (waitingHook()) waitingHook()(rollIdFilePath);
      }
      if (std::chrono::steady_clock::now() - started > std::chrono::milliseconds(waitMs)) {
        ::close(fd);
        if (why) *why = QStringLiteral("另一个 QEL 正在为此文件夹申请或写入 RollId，请稍后再试");
        return nullptr;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      err = 0;
    }
    // A file system that keeps no such locks: nothing to wait for.
    if (err == ENOLCK || err == EINVAL || err == EOPNOTSUPP) return std::unique_ptr<Lock>(new Lock(fd, path));
    if (err != 0) {
      ::close(fd);
      if (why) *why = FileAccess::userReason(err);
      return nullptr;
    }
    // The holder before removes the file as it lets go: the lock counts only
    // on the file the name still shows, else it is taken again on the new one.
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) == 0 && ::lstat(path.constData(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
      return std::unique_ptr<Lock>(new Lock(fd, path));
    ::close(fd);
  }
}

Lock::~Lock() {
  // Removed while still held, so no file is left beside the user's pictures.
  if (!m_path.isEmpty()) ::unlink(m_path.constData());
  if (m_fd >= 0) ::close(m_fd);  // the lock goes with the descriptor
}

Seen read(const QString& path) {
  Blocking::assertAllowed("RollIdFile::read");
  Seen seen;
  const QByteArray p = QFile::encodeName(path);
  struct stat st {};
  if (::lstat(p.constData(), &st) != 0) return seen;
  seen.present = true;
  // Only a regular file is opened: a pipe left at the name would wait for a writer.
  if (!S_ISREG(st.st_mode)) return seen;
  seen.regularFile = true;
  const int fd = ::open(p.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return seen;
  seen.held = std::shared_ptr<int>(new int(fd), [](int* f) {
    ::close(*f);
    delete f;
  });
  struct stat held {};
  if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) return seen;
  seen.device = quint64(held.st_dev);
  seen.inode = quint64(held.st_ino);
  seen.size = qint64(held.st_size);
  seen.modifiedNs = nanoseconds(held.st_mtim);
  QByteArray bytes(kMaxBytes + 1, Qt::Uninitialized);
  qint64 got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::pread(fd, bytes.data() + got, size_t(bytes.size() - got), got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return seen;
    if (n == 0) break;
    got += n;
  }
  bytes.truncate(got);
  seen.tooLarge = got > kMaxBytes;
  seen.bytes = std::move(bytes);
  seen.readable = true;
  return seen;
}

QString changedText() { return QStringLiteral("RollId 文件已被其他程序修改，未覆盖"); }

Written write(const QString& path, const QString& rollId, const Seen& seen, QString* error) {
  Blocking::assertAllowed("RollIdFile::write");
  {
    QMutexLocker locked(&hookLock());
    if (hook()) hook()(path);
  }
  const QByteArray bytes = rollId.toUtf8();
  const QByteArray p = QFile::encodeName(path);
  if (seen.present) {
    // Over the very file read, unchanged since; anything else is another program's.
    if (!seen.readable || !stillTheFileRead(p, seen)) {
      if (error) *error = changedText();
      return Written::changed;
    }
    if (!AtomicWrite::write(path, bytes, error)) return Written::failed;
    return readBack(path, bytes, error) ? Written::ok : Written::failed;
  }
  // None was there: the new file appears only where there still is none.
  const QFileInfo target(path);
  const QString temporary = target.dir().filePath(AtomicWrite::temporaryName(target.fileName()));
  if (!AtomicWrite::write(temporary, bytes, error)) return Written::failed;
  int code = 0;
  if (!FileAccess::moveNoReplace(temporary, path, error, &code)) {
    QFile::remove(temporary);
    if (code == EEXIST) {
      if (error) *error = changedText();
      return Written::changed;
    }
    return Written::failed;
  }
  return readBack(path, bytes, error) ? Written::ok : Written::failed;
}

void setWaitingForTesting(std::function<void(const QString& rollIdFilePath)> h) {
  QMutexLocker locked(&hookLock());
  waitingHook() = std::move(h);
}

void setBeforeWriteForTesting(std::function<void(const QString& path)> h) {
  QMutexLocker locked(&hookLock());
  hook() = std::move(h);
}

}  // namespace RollIdFile
