/*
 * Opens, removes and stores files by single names relative to open folder descriptors, so that
 * below the root no symbolic link is followed. An upload goes through Incoming in a fixed order:
 * open makes a temporary in the staging folder, append and setNote fill it, finish syncs and
 * closes it, and commit renames it into place. A failure in append, finish or commit removes the
 * temporary, as does destruction before a commit. Failures leave their cause in errno, which fail
 * also words for the caller.
 */
#include "localservice/objectstore/ObjectFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <QFile>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>

namespace localservice::objectfiles {

namespace {
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

QString reason(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

bool fail(QString* error, const QString& text, int err) {
  if (error) *error = text + QStringLiteral(": ") + reason(err);
  // Set last, because building the message or an earlier clean-up may have changed errno.
  errno = err;
  return false;
}

// One name inside a folder: no separators, no "." or "..".
bool plainName(const QByteArray& name) {
  return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\0');
}
}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = other.release();
  }
  return *this;
}

Fd::~Fd() {
  if (m_fd >= 0) ::close(m_fd);
}

int Fd::release() {
  const int fd = m_fd;
  m_fd = -1;
  return fd;
}

Fd openRoot(const QString& path) {
  return Fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

Fd openFolder(int folder, const QStringList& parts, bool create) {
  // Works on a duplicate, so the caller's descriptor stays open; with no parts, that duplicate is
  // the result.
  Fd current(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
  for (const QString& part : parts) {
    if (!current.valid()) break;
    const QByteArray name = QFile::encodeName(part);
    if (!plainName(name)) {
      errno = EINVAL;
      return Fd();
    }
    int next = ::openat(current.get(), name.constData(), kFolderFlags);
    if (next < 0 && errno == ENOENT && create) {
      // EEXIST means someone else made the folder in between; the open below then decides whether
      // it is usable.
      if (::mkdirat(current.get(), name.constData(), 0700) != 0 && errno != EEXIST) return Fd();
      next = ::openat(current.get(), name.constData(), kFolderFlags);
    }
    // The assignment closes the parent folder. A failed open leaves `current` invalid, and the
    // next round or the return passes that on.
    current = Fd(next);
  }
  return current;
}

Fd openObject(int folder, const QString& name) {
  const QByteArray encoded = QFile::encodeName(name);
  if (!plainName(encoded)) {
    errno = EINVAL;
    return Fd();
  }
  // O_NONBLOCK: a planted fifo must not hold the reader.
  Fd fd(::openat(folder, encoded.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  // O_NOFOLLOW refuses links, but folders, fifos and devices can still open, so the type is
  // checked on the descriptor itself.
  if (fd.valid() && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) {
    errno = EISDIR;
    return Fd();
  }
  return fd;
}

bool isObject(int folder, const QString& name) {
  const QByteArray encoded = QFile::encodeName(name);
  struct stat st {};
  return plainName(encoded) && ::fstatat(folder, encoded.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(st.st_mode);
}

bool removeTree(int folder, const QString& name) {
  const QByteArray encoded = QFile::encodeName(name);
  if (!plainName(encoded)) {
    errno = EINVAL;
    return false;
  }
  struct stat st {};
  // A name already gone counts as removed. A link is looked at itself, so it is unlinked below and
  // its target left alone.
  if (::fstatat(folder, encoded.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(folder, encoded.constData(), 0) == 0 || errno == ENOENT;

  const int fd = ::openat(folder, encoded.constData(), kFolderFlags);
  if (fd < 0) return false;
  DIR* dir = ::fdopendir(fd);  // takes the descriptor
  if (!dir) {
    ::close(fd);
    return false;
  }
  // The names are collected before anything is deleted, since removing entries during readdir may
  // make it miss some.
  QStringList entries;
  while (const dirent* entry = ::readdir(dir)) {
    const QByteArray child(entry->d_name);
    if (child != "." && child != "..") entries << QFile::decodeName(child);
  }
  bool ok = true;
  // The call stands before `&& ok` so that the remaining children are still removed after one
  // fails.
  for (const QString& child : entries) ok = removeTree(::dirfd(dir), child) && ok;
  ::closedir(dir);
  return ok && (::unlinkat(folder, encoded.constData(), AT_REMOVEDIR) == 0 || errno == ENOENT);
}

QByteArray note(int fd, const char* name) {
  char value[256];
  // A missing attribute, an empty one and one longer than 256 bytes all come back as an empty
  // array.
  const ssize_t n = ::fgetxattr(fd, name, value, sizeof value);
  return n > 0 ? QByteArray(value, qsizetype(n)) : QByteArray();
}

bool setNote(int fd, const char* name, const QByteArray& value) {
  return ::fsetxattr(fd, name, value.constData(), size_t(value.size()), 0) == 0;
}

Incoming::~Incoming() {
  if (!m_committed) abandon();
}

void Incoming::abandon() {
  // Closes the file if it is still open. The name is cleared below, so a second call does nothing.
  m_file = Fd();
  if (!m_name.isEmpty()) ::unlinkat(m_staging, m_name.constData(), 0);
  m_name.clear();
}

bool Incoming::open(QString* error) {
  // O_EXCL never follows or reuses an existing name, so the temporary is ours.
  for (int attempt = 0; attempt < 16 && !m_file.valid(); ++attempt) {
    m_name = "incoming-" + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
    m_file = Fd(::openat(m_staging, m_name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!m_file.valid() && errno != EEXIST) {
      const int err = errno;
      // No file of ours has this name, so it must not stay for abandon to unlink.
      m_name.clear();
      return fail(error, QStringLiteral("cannot create a temporary"), err);
    }
  }
  if (m_file.valid()) return true;
  // The last name tried belongs to someone else's file; keeping it would let abandon delete that
  // file.
  m_name.clear();
  return fail(error, QStringLiteral("cannot create a temporary"), EEXIST);
}

bool Incoming::append(const char* data, std::size_t size, QString* error) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(m_file.get(), data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Taken before abandon, whose close and unlink may change errno. A write that returns 0 sets
      // none, so it counts as EIO.
      const int err = n < 0 ? errno : EIO;
      abandon();
      return fail(error, QStringLiteral("cannot write"), err);
    }
    done += std::size_t(n);
    m_written += n;
  }
  return true;
}

void Incoming::setNote(const char* name, const QByteArray& value) {
  if (m_file.valid()) objectfiles::setNote(m_file.get(), name, value);
}

bool Incoming::finish(qint64 expected, QString* error) {
  const auto failed = [&](int err, const QString& what) {
    abandon();
    return fail(error, what, err);
  };
  // Compares the bytes appended with the promised length; the size on disk is checked separately
  // below.
  if (m_written != expected) return failed(EIO, QStringLiteral("incomplete body"));
  // On disk before the rename, and as long as it should be.
  if (::fdatasync(m_file.get()) != 0) return failed(errno, QStringLiteral("cannot write"));
  struct stat written {};
  if (::fstat(m_file.get(), &written) != 0) return failed(errno, QStringLiteral("cannot write"));
  if (written.st_size != expected) return failed(EIO, QStringLiteral("short write"));
  // Released first, so the destructor does not close the same number again. `m_name` stays, as
  // commit still needs it to rename the file.
  if (::close(m_file.release()) != 0) return failed(errno, QStringLiteral("cannot write"));
  return true;
}

bool Incoming::commit(int folder, const QString& name, QString* error) {
  const QByteArray target = QFile::encodeName(name);
  const auto failed = [&](int err, const QString& what) {
    abandon();
    return fail(error, what, err);
  };
  if (!plainName(target)) return failed(EINVAL, QStringLiteral("invalid name"));
  struct stat old {};
  // The access time is left as it is; only the modification time is set.
  timespec modified[2] = {{0, UTIME_OMIT}, {}};
  ::clock_gettime(CLOCK_REALTIME, &modified[1]);
  if (::fstatat(folder, target.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(old.st_mode)) return failed(ELOOP, QStringLiteral("a link is in the way"));
    if (!S_ISREG(old.st_mode)) return failed(EISDIR, QStringLiteral("not a regular file"));
    // A replacement is dated at least a whole second later than what it replaces, even if the
    // clock went back. With the old file at 1000.7 s and the clock at 1000.9 s, it gets 1001.0 s.
    if (old.st_mtim.tv_sec >= modified[1].tv_sec) modified[1] = {old.st_mtim.tv_sec + 1, 0};
  }
  // Done before the rename, so the object never appears under its final name with another time.
  if (::utimensat(m_staging, m_name.constData(), modified, AT_SYMLINK_NOFOLLOW) != 0)
    return failed(errno, QStringLiteral("cannot store"));
  // The rename replaces an old object in one step, so a reader opens either the old file or the
  // complete new one. Both folders must be on one file system, or it fails.
  if (::renameat(m_staging, m_name.constData(), folder, target.constData()) != 0)
    return failed(errno, QStringLiteral("cannot store"));
  // From here the destructor leaves things alone, as the temporary's name is gone.
  m_committed = true;
  return true;
}

}  // namespace localservice::objectfiles
