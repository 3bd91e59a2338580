/*
 * Opens a regular file, reads it through a kept descriptor and writes it back only while the path
 * still leads to the same unchanged file. Opening records the file's stat as a stamp, and the
 * reads add hashed ranges where that stamp may be too coarse. In-place writes and removal run the
 * hook and then the check first, while a replacement hands both to AtomicWrite to run just before
 * its rename. In-place writes then take a new stamp, so several can follow one open; replacing or
 * removing closes the file.
 */
#include "platform/WriteBack.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QHashFunctions>
#include <mutex>

#include "platform/Blocking.h"
#include "platform/FileAccess.h"

namespace WriteBack {
namespace {

std::mutex& hookMutex() {
  static std::mutex m;
  return m;
}
std::function<void(const QString&)>& hookSlot() {
  static std::function<void(const QString&)> hook;
  return hook;
}

// The hook is copied under the lock and called after it is released. The mutex is not recursive,
// so a hook that called setBeforeWriteHook while it was held would deadlock.
void runHook(const QString& path) {
  std::function<void(const QString&)> hook;
  {
    std::lock_guard lock(hookMutex());
    hook = hookSlot();
  }
  if (hook) hook(path);
}

bool sameTime(const struct timespec& a, const struct timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

QString changedText() { return QStringLiteral("文件已被其他程序修改"); }

void setBeforeWriteHook(std::function<void(const QString& path)> hook) {
  std::lock_guard lock(hookMutex());
  hookSlot() = std::move(hook);
}

File::~File() { close(); }

File::File(File&& other) noexcept
    : m_read(std::move(other.m_read)), m_path(std::move(other.m_path)), m_fd(other.m_fd), m_absent(other.m_absent),
      m_error(other.m_error),
      m_stamp(other.m_stamp) {
  // Without this both objects would close the same descriptor number, the second time perhaps
  // after it had been reused for another file.
  other.m_fd = -1;
  other.m_absent = false;
}

File& File::operator=(File&& other) noexcept {
  // Moving onto itself must stop here, because close() would drop the very descriptor being moved.
  if (this == &other) return *this;
  close();
  m_read = std::move(other.m_read);
  m_path = std::move(other.m_path);
  m_fd = other.m_fd;
  m_absent = other.m_absent;
  m_error = other.m_error;
  m_stamp = other.m_stamp;
  other.m_fd = -1;
  other.m_absent = false;
  return *this;
}

// Leaves the path, the error and the stamp in place, so errorText() still works after a failed
// replace or remove. Setting the descriptor to -1 makes repeated calls harmless.
void File::close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_absent = false;
  m_read.clear();
}

bool File::open(const QString& path, Access access, Missing missing) {
  Blocking::assertAllowed("WriteBack::File::open");
  close();
  m_path = path;
  m_error = 0;
  m_stamp = {};
  // Non-blocking, so a pipe put at the name is refused below instead of waiting for a writer.
  const int flags = (access == Access::readWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
  const int fd = ::open(QFile::encodeName(path).constData(), flags);
  if (fd < 0) {
    m_error = errno;
    // Only a missing name can be held as absent; other failures, such as a refused permission,
    // still fail the open. The stamp stays zeroed, so size() gives 0 for an absent file.
    if (m_error == ENOENT && missing == Missing::hold) {
      m_absent = true;
      m_error = 0;
      return true;
    }
    return false;
  }
  struct stat st {};
  const int looked = ::fstat(fd, &st) == 0 ? 0 : errno;
  if (looked || !S_ISREG(st.st_mode)) {
    // Whatever opens but is not a regular file, be it a folder, a pipe or a device, is reported as
    // EISDIR.
    m_error = looked ? looked : EISDIR;
    ::close(fd);
    return false;
  }
  m_fd = fd;
  m_stamp = st;
  return true;
}

bool File::readAll(QByteArray* out) {
  Blocking::assertAllowed("WriteBack::File::readAll");
  out->clear();
  if (m_fd < 0) {
    m_error = m_absent ? ENOENT : EBADF;
    return false;
  }
  QByteArray bytes;
  bytes.reserve(qsizetype(m_stamp.st_size));
  char buffer[64 * 1024];
  // Reads until pread returns 0 rather than stopping at the stamped size, which only sets the
  // reservation. Each call passes its own offset, so the descriptor's file position plays no part.
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(m_fd, buffer, sizeof buffer, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      m_error = errno;
      return false;
    }
    if (n == 0) break;
    bytes.append(buffer, n);
    at += n;
  }
  noteRead(0, bytes);
  *out = std::move(bytes);
  return true;
}

bool File::read(qint64 offset, qint64 size, QByteArray* out) {
  Blocking::assertAllowed("WriteBack::File::read");
  out->clear();
  if (m_fd < 0) {
    m_error = m_absent ? ENOENT : EBADF;
    return false;
  }
  QByteArray bytes(qsizetype(size), Qt::Uninitialized);
  qint64 done = 0;
  while (done < size) {
    const ssize_t n = ::pread(m_fd, bytes.data() + done, size_t(size - done), off_t(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      m_error = errno;
      return false;
    }
    if (n == 0) break;
    done += n;
  }
  // A range running past the end gives fewer bytes without an error: 50 bytes asked at offset 100
  // of a 120-byte file return 20, and noteRead records a range of 20.
  bytes.truncate(qsizetype(done));
  noteRead(offset, bytes);
  *out = std::move(bytes);
  return true;
}

void File::noteRead(qint64 offset, const QByteArray& bytes) {
  // A clock of whole seconds (FAT, exFAT) keeps a same-size save within the
  // second from the stamp; a finer one shows it.
  if (m_stamp.st_mtim.tv_nsec != 0) return;
  // Only the hash is kept, not the bytes, so a large read costs little memory until the check
  // reads the range again.
  m_read.push_back({offset, bytes.size(), qHash(bytes)});
}

int File::sameBytes() const {
  for (const ReadRange& range : m_read) {
    QByteArray now(qsizetype(range.size), Qt::Uninitialized);
    qint64 done = 0;
    while (done < range.size) {
      const ssize_t n = ::pread(m_fd, now.data() + done, size_t(range.size - done), off_t(range.offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) break;
      done += n;
    }
    // A range that now ends early counts as a change, just like a different hash.
    if (done != range.size || qHash(now) != range.hash) return kChangedElsewhere;
  }
  return 0;
}

int File::check() const {
  Blocking::assertAllowed("WriteBack::File::check");
  if (!isOpen()) return EBADF;
  struct stat now {};
  // lstat does not follow links, so a link put at the name shows its own inode and fails the
  // identity comparison below.
  if (::lstat(QFile::encodeName(m_path).constData(), &now) != 0) {
    if (errno == ENOENT) return m_absent ? 0 : kChangedElsewhere;
    return errno;
  }
  if (m_absent) return kChangedElsewhere;  // something appeared at the name
  struct stat held {};
  if (::fstat(m_fd, &held) != 0) return errno;
  // Identity is taken from the name, size and time from the descriptor. A file renamed over the
  // path has another inode and is caught here, even if its size and time match.
  if (now.st_dev != m_stamp.st_dev || now.st_ino != m_stamp.st_ino) return kChangedElsewhere;
  if (held.st_size != m_stamp.st_size || !sameTime(held.st_mtim, m_stamp.st_mtim)) return kChangedElsewhere;
  // Comes last because it reads from disk; with no ranges noted it returns 0 at once.
  return sameBytes();
}

QString File::errorText() const {
  return m_error ? QStringLiteral("%1：%2").arg(m_path, FileAccess::userReason(m_error)) : QString();
}

// Always returns false, so a caller can record the error and leave in one statement. Both out
// pointers may be null.
bool File::failed(int err, QString* error, int* code, const QString& what) {
  m_error = err;
  if (code) *code = err;
  if (error)
    *error = err == kChangedElsewhere ? QStringLiteral("“%1” %2").arg(m_path, changedText())
                                      : QStringLiteral("%1 %2：%3").arg(what, m_path, FileAccess::userReason(err));
  return false;
}

// Returns 0 when the write may go ahead; otherwise the errno, already stored by failed(). The hook
// runs before the check so that a change it makes is seen.
int File::checkBeforeWrite(QString* error, int* code) {
  runHook(m_path);
  const int err = check();
  if (err) failed(err, error, code, QStringLiteral("无法写入"));
  return err;
}

// Without a new stamp, our own write would have moved the modification time and the next check
// would answer kChangedElsewhere.
bool File::restamp() {
  struct stat st {};
  if (::fstat(m_fd, &st) != 0) return false;
  m_stamp = st;
  m_read.clear();  // what we wrote is the file to compare with now
  return true;
}

bool File::patch(qint64 offset, const QByteArray& bytes, QString* error, int* code) {
  Blocking::assertAllowed("WriteBack::File::patch");
  if (code) *code = 0;
  // An absent file has no descriptor to write through, so patch and rewrite fail with ENOENT; only
  // replace can create it.
  if (m_fd < 0) return failed(m_absent ? ENOENT : EBADF, error, code, QStringLiteral("无法写入"));
  if (checkBeforeWrite(error, code)) return false;
  if (const int err = AtomicWrite::writeAll(m_fd, bytes.constData(), bytes.size(), offset))
    return failed(err, error, code, QStringLiteral("无法写入"));
  if (::fsync(m_fd) != 0) return failed(errno, error, code, QStringLiteral("无法写入"));
  restamp();
  return true;
}

bool File::rewrite(const QByteArray& bytes, QString* error, int* code) {
  Blocking::assertAllowed("WriteBack::File::rewrite");
  if (code) *code = 0;
  if (m_fd < 0) return failed(m_absent ? ENOENT : EBADF, error, code, QStringLiteral("无法写入"));
  if (checkBeforeWrite(error, code)) return false;
  if (const int err = AtomicWrite::writeAll(m_fd, bytes.constData(), bytes.size(), 0))
    return failed(err, error, code, QStringLiteral("无法写入"));
  // Cuts off what is left of a longer old content: 60 bytes written over a 100-byte file would
  // otherwise keep its last 40.
  if (::ftruncate(m_fd, off_t(bytes.size())) != 0 || ::fsync(m_fd) != 0)
    return failed(errno, error, code, QStringLiteral("无法写入"));
  restamp();
  return true;
}

bool File::replace(const QByteArray& bytes, QString* error, int* code, const AtomicWrite::Options& options) {
  Blocking::assertAllowed("WriteBack::File::replace");
  if (code) *code = 0;
  if (!isOpen()) return failed(EBADF, error, code, QStringLiteral("无法写入"));
  AtomicWrite::Guard guard;
  guard.beforeRename = [this](QString* why) { return checkBeforeWrite(why, nullptr); };
  // Covers the moment between the check and the rename: a file that appears then must not be
  // overwritten, and the resulting EEXIST becomes kChangedElsewhere below.
  guard.noReplace = m_absent;
  QString why;
  const bool ok = AtomicWrite::write(m_path, bytes, &why, options, guard);
  // Read before close(), which may itself change errno; EIO stands in when errno is 0, so a
  // failure never carries code 0.
  const int err = ok ? 0 : (errno ? errno : EIO);
  close();
  if (ok) return true;
  // Something appeared at a name held as absent: another program's file.
  m_error = err == EEXIST ? kChangedElsewhere : err;
  if (code) *code = m_error;
  if (error) *error = m_error == kChangedElsewhere ? QStringLiteral("“%1” %2").arg(m_path, changedText()) : why;
  return false;
}

bool File::remove(QString* error, int* code) {
  Blocking::assertAllowed("WriteBack::File::remove");
  if (code) *code = 0;
  // Nothing was there to remove, so this succeeds without running the hook or the check.
  if (m_absent) {
    close();
    return true;
  }
  if (m_fd < 0) return failed(EBADF, error, code, QStringLiteral("无法删除"));
  if (checkBeforeWrite(error, code)) return false;
  // A name that vanished after the check counts as removed, since the result is the one asked for.
  const bool ok = ::unlink(QFile::encodeName(m_path).constData()) == 0 || errno == ENOENT;
  const int err = ok ? 0 : errno;
  close();
  return ok || failed(err, error, code, QStringLiteral("无法删除"));
}

}  // namespace WriteBack
