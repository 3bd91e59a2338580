#include "platform/FileAccess.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringList>
#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/Blocking.h"
#include "platform/FileTags.h"
#include "platform/FolderListing.h"
#include "platform/Log.h"

namespace {

QMutex& hookMutex() {
  static QMutex m;
  return m;
}
FileAccess::AccessProbe& probeHook() {
  static FileAccess::AccessProbe p;
  return p;
}
std::optional<uid_t>& userHook() {
  static std::optional<uid_t> u;
  return u;
}

int accessResult(const QString& path, int mode) {
  Blocking::assertAllowed("FileAccess: access");
  const QByteArray p = QFile::encodeName(path);
  FileAccess::AccessProbe probe;
  {
    QMutexLocker lock(&hookMutex());
    probe = probeHook();
  }
  if (probe) return probe(p, mode);
  return ::access(p.constData(), mode) == 0 ? 0 : errno;
}

uid_t effectiveUser() {
  QMutexLocker lock(&hookMutex());
  return userHook().value_or(::geteuid());
}

// What a file system (by device) was found not to do: its later moves go
// straight to the fallback instead of asking again (on a card through FUSE
// each refusal is a round trip to the driver). A device number used again by
// a later mount only costs that mount the fallback, which replaces nothing
// either.
struct RenameRefusals {
  bool noReplace = false;
  bool links = false;
};
QMutex& renameRefusalsMutex() {
  static QMutex m;
  return m;
}
QHash<dev_t, RenameRefusals>& renameRefusals() {
  static QHash<dev_t, RenameRefusals> refusals;
  return refusals;
}

int renameNoReplace(const QByteArray& from, const QByteArray& to) {
  // The target folder's device, as cached: a folder whose entries just
  // changed would otherwise be asked of the driver again on every move.
  struct statx folder {};
  const qsizetype slash = to.lastIndexOf('/');
  const QByteArray folderPath = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : to.left(slash);
  const bool known = ::statx(AT_FDCWD, folderPath.constData(), AT_STATX_DONT_SYNC, 0, &folder) == 0;
  const dev_t device = makedev(folder.stx_dev_major, folder.stx_dev_minor);
  RenameRefusals refused;
  if (known) {
    QMutexLocker lock(&renameRefusalsMutex());
    refused = renameRefusals().value(device);
  }
  RenameRefusals found = refused;
  if (!refused.noReplace) {
    if (::syscall(SYS_renameat2, AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
      return 0;
    const int err = errno;
    if (err != EINVAL && err != ENOSYS) return err;
    found.noReplace = true;
  }
  // File systems without RENAME_NOREPLACE: a hard link fails on an existing
  // target; where links are not supported either, test first.
  if (!refused.links) {
    if (::link(from.constData(), to.constData()) == 0) {
      ::unlink(from.constData());
      return 0;
    }
    if (errno == EEXIST) return EEXIST;
    found.links = errno == EPERM || errno == ENOSYS || errno == EOPNOTSUPP;
  }
  struct stat st {};
  if (::lstat(to.constData(), &st) == 0) return EEXIST;
  if (::rename(from.constData(), to.constData()) != 0) return errno;
  // Only a move that then worked shows what the file system refuses.
  if (known && (found.noReplace != refused.noReplace || found.links != refused.links)) {
    QMutexLocker lock(&renameRefusalsMutex());
    renameRefusals().insert(device, found);
  }
  return 0;
}

void copyUserXattrs(int from, int to) {
  ssize_t size = ::flistxattr(from, nullptr, 0);
  if (size <= 0) return;
  QByteArray names(size, '\0');
  size = ::flistxattr(from, names.data(), size_t(names.size()));
  if (size <= 0) return;
  for (const QByteArray& name : names.left(size).split('\0')) {
    if (!name.startsWith("user.")) continue;
    const ssize_t len = ::fgetxattr(from, name.constData(), nullptr, 0);
    if (len < 0) continue;
    QByteArray value(len, '\0');
    if (::fgetxattr(from, name.constData(), value.data(), size_t(value.size())) < 0) continue;
    ::fsetxattr(to, name.constData(), value.constData(), size_t(value.size()), 0);
  }
}

}  // namespace

namespace FileAccess {

QString userReason(int err, const Volume& volume) {
  return volume.gone() ? QStringLiteral("存储卡已被移除") : userReason(err);
}

QString folderWriteRefusal(const QString& folder, int err, const Volume& volume) {
  if ((err == EACCES || err == EPERM || err == EROFS) && writeCheck(folder).block != WriteBlock::none)
    return QStringLiteral("文件夹“%1”不能写入（%2）").arg(folder, writeRefusal(folder, err));
  return userReason(err, volume);
}

Volume volumeOf(const QString& path) {
  Blocking::assertAllowed("FileAccess::volumeOf");
  struct stat st {};
  if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0) return {};
  return {st.st_dev, true};
}

bool Volume::gone() const {
  Blocking::assertAllowed("FileAccess::Volume::gone");
  if (!known) return false;
  // Every mount lists its device as "major:minor" in the third field; a
  // card pulled out, or unmounted lazily, leaves the table.
  QFile table(QStringLiteral("/proc/self/mountinfo"));
  if (!table.open(QIODevice::ReadOnly)) return false;
  const QByteArray wanted = QByteArray::number(major(device)) + ':' + QByteArray::number(minor(device));
  for (const QByteArray& line : table.readAll().split('\n')) {
    const QList<QByteArray> fields = line.split(' ');
    if (fields.size() > 2 && fields[2] == wanted) return false;
  }
  return true;
}

bool exists(const QString& path) {
  Blocking::assertAllowed("FileAccess::exists");
  struct stat st {};
  return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

bool isReadable(const QString& path) { return !path.isEmpty() && accessResult(path, R_OK) == 0; }
bool isWritable(const QString& path) { return !path.isEmpty() && accessResult(path, W_OK) == 0; }

Kind kindOf(const QString& path) {
  Blocking::assertAllowed("FileAccess::kindOf");
  struct stat st {};
  if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &st) != 0) return Kind::missing;
  if (S_ISLNK(st.st_mode)) return Kind::symlink;
  if (S_ISDIR(st.st_mode)) return Kind::directory;
  if (S_ISREG(st.st_mode)) return Kind::regularFile;
  return Kind::other;
}

bool ensureOwnerWritable(const QString& path, QString* error) {
  Blocking::assertAllowed("FileAccess::ensureOwnerWritable");
  auto fail = [&](const QString& why) {
    if (error) *error = why;
    return false;
  };
  const QByteArray p = QFile::encodeName(path);
  struct stat st {};
  if (path.isEmpty() || ::lstat(p.constData(), &st) != 0) return fail(userReason(path.isEmpty() ? ENOENT : errno));
  const int writeTest = accessResult(path, W_OK);
  if (writeTest == 0) return true;
  if (S_ISLNK(st.st_mode)) return fail(QStringLiteral("符号链接不做修改: %1").arg(path));
  if (writeTest == EROFS) return fail(userReason(EROFS));
  if (st.st_uid != effectiveUser()) return fail(userReason(EPERM));
  mode_t mode = (st.st_mode & 07777) | S_IWUSR;
  if (S_ISDIR(st.st_mode)) mode |= S_IXUSR;
  if (mode == (st.st_mode & 07777)) return fail(userReason(writeTest));
  if (::fchmodat(AT_FDCWD, p.constData(), mode, AT_SYMLINK_NOFOLLOW) != 0) return fail(userReason(errno));
  return true;
}

namespace {
// The immutable flag (chattr +i): nobody, root included, may change the entry.
bool isImmutable(const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  const bool set = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL);
  ::close(fd);
  return set;
}
}  // namespace

WriteCheck writeCheck(const QString& path) {
  WriteCheck check;
  check.err = path.isEmpty() ? ENOENT : accessResult(path, W_OK);
  if (check.err == 0) return check;
  struct stat st {};
  if (check.err == ENOENT || ::stat(QFile::encodeName(path).constData(), &st) != 0) {
    check.block = WriteBlock::missing;
    return check;
  }
  check.owner = st.st_uid;
  if (check.err == EROFS) check.block = WriteBlock::readOnlyFileSystem;
  else if (st.st_uid != effectiveUser()) check.block = WriteBlock::otherOwner;
  // The owner's write bit added would not open an immutable entry.
  else if ((check.immutable = isImmutable(path))) check.block = WriteBlock::other;
  else if (!(st.st_mode & S_IWUSR) || (S_ISDIR(st.st_mode) && !(st.st_mode & S_IXUSR))) check.block = WriteBlock::ownerBits;
  else check.block = WriteBlock::other;
  return check;
}

namespace {
// Another user's entry refusing: whose it is, and what the user may not do.
QString ownerRefusal(uid_t owner, const QString& what) {
  return QStringLiteral("它属于用户 %1，当前用户没有%2权限").arg(userName(owner), what);
}
}  // namespace

QString writeRefusal(const QString& path, int err) {
  const WriteCheck check = writeCheck(path);
  switch (check.block) {
    case WriteBlock::otherOwner:
      return ownerRefusal(check.owner, QStringLiteral("写入"));
    case WriteBlock::readOnlyFileSystem:
      return userReason(EROFS);
    case WriteBlock::other:
      if (check.immutable) return QStringLiteral("它被设为不可修改（不可变属性），任何用户都不能写入");
      break;
    case WriteBlock::none:
    case WriteBlock::missing:
    case WriteBlock::ownerBits:
      break;
  }
  return userReason(err ? err : check.err ? check.err : EACCES);
}

QString readRefusal(const QString& path, int err) {
  Blocking::assertAllowed("FileAccess::readRefusal");
  struct stat st {};
  const bool there = !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &st) == 0;
  if (!there) return userReason(err ? err : path.isEmpty() ? ENOENT : errno);
  // A folder is read by listing it and entering it.
  const int test = accessResult(path, S_ISDIR(st.st_mode) ? R_OK | X_OK : R_OK);
  if (!err) err = test ? test : EACCES;
  if (test != 0 && (err == EACCES || err == EPERM) && st.st_uid != effectiveUser())
    return ownerRefusal(st.st_uid, QStringLiteral("读取"));
  return userReason(err);
}

QString makeFolderRefusal(const QString& folder, int err) {
  QString parent = QFileInfo(folder).absolutePath();
  while (!QFileInfo(parent).isDir() && parent != QLatin1String("/")) parent = QFileInfo(parent).absolutePath();
  const QString why = err == EACCES || err == EPERM || err == EROFS ? writeRefusal(parent, err) : userReason(err);
  return QStringLiteral("无法在“%1”中创建文件夹“%2”（%3）").arg(parent, QDir(parent).relativeFilePath(folder), why);
}

QString userName(uid_t uid) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  QByteArray buffer(size > 0 ? int(size) : 16384, '\0');
  passwd entry {};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), size_t(buffer.size()), &found) == 0 && found && found->pw_name)
    return QString::fromLocal8Bit(found->pw_name);
  return QStringLiteral("uid %1").arg(uid);
}

bool moveNoReplace(const QString& source, const QString& target, QString* error, int* code) {
  Blocking::assertAllowed("FileAccess::moveNoReplace");
  const int err = renameNoReplace(QFile::encodeName(source), QFile::encodeName(target));
  if (code) *code = err;
  if (err == 0) {
    FileTags::fileMoved(source, target);
    return true;
  }
  if (error) *error = userReason(err);
  return false;
}

QString copyTemporaryName(const QString& fileName) {
  return QStringLiteral(".%1.qelcopy-%2-%3")
      .arg(fileName)
      .arg(qint64(::getpid()))
      .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
}

bool isCopyTemporaryName(const QString& name) {
  static const QRegularExpression temporary(QStringLiteral("^\\..+\\.qelcopy-(?:[1-9][0-9]{0,8}-)?[0-9a-f]{8}$"));
  return temporary.match(name).hasMatch();
}

std::optional<qint64> temporaryOwner(const QString& name) {
  static const QRegularExpression owner(QStringLiteral("\\.qel(?:copy|tmp)-([1-9][0-9]{0,8})-[0-9a-z]+$"));
  const QRegularExpressionMatch m = owner.match(name);
  if (!m.hasMatch()) return std::nullopt;
  return m.captured(1).toLongLong();
}

namespace {
// Gone for certain only when the kernel says there is no such process; one we
// may not signal (EPERM) is alive.
bool processIsGone(qint64 pid) {
  return pid > 0 && pid <= std::numeric_limits<pid_t>::max() && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}
}  // namespace

bool removeStaleTemporary(const QString& path, bool (*isOurs)(const QString& name)) {
  Blocking::assertAllowed("FileAccess::removeStaleTemporary");
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  if (!isOurs || !isOurs(path.mid(slash + 1))) return false;
  const QByteArray p = QFile::encodeName(path);
  struct stat st {};
  if (::lstat(p.constData(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const auto owner = temporaryOwner(path.mid(slash + 1));
  const bool ownerGone = owner && processIsGone(*owner);
  const qint64 idle = QDateTime::currentSecsSinceEpoch() - qint64(st.st_mtim.tv_sec);
  if ((!ownerGone && idle <= kStaleTemporarySeconds) || ::unlink(p.constData()) != 0) return false;
  Log::line(QStringLiteral("🧹 删除中断留下的临时文件: ") + path);
  return true;
}

int removeStaleTemporaries(const QString& folder, bool (*isOurs)(const QString& name)) {
  Blocking::assertAllowed("FileAccess::removeStaleTemporaries");
  QStringList names;
  for (const FolderListing::Entry& entry : FolderListing::list(folder, FolderListing::everything()).entries)
    if (entry.isHidden()) names << entry.name;  // ours are all hidden
  const QString base = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
  int removed = 0;
  for (const QString& name : std::as_const(names))
    if (removeStaleTemporary(base + name, isOurs)) ++removed;
  return removed;
}

bool copyFileNoReplace(const QString& source, const QString& target, QString* error) {
  return copyFileNoReplace(source, target, CopyOptions{}, error);
}

namespace {

// Copies in chunks so a long copy can report progress and be cancelled.
// The kernel copies when it can (no user-space buffer, as cp does); a
// read hook, or a pair of file systems the kernel cannot copy between,
// takes the read/write loop. `atSource` tells a failed read from the rest.
int copyContents(int in, int out, const FileAccess::CopyOptions& options, qint64& copied, bool& atSource) {
  constexpr size_t chunk = 8 << 20;
  copied = 0;
  atSource = false;
  ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
  bool kernel = !options.read;
  while (kernel) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, chunk, 0);
    if (n == 0) return 0;
    if (n < 0) {
      const int err = errno;
      if (err == EINTR) continue;
      if (copied == 0 && (err == EXDEV || err == ENOSYS || err == EINVAL || err == EOPNOTSUPP)) {
        kernel = false;
        break;
      }
      // The kernel's copy does not say which side failed: a read of the
      // next byte does.
      char probe;
      if (::pread(in, &probe, 1, copied) < 0) {
        atSource = true;
        return errno;
      }
      return err;
    }
    copied += n;
    if (options.progress && !options.progress(copied)) return ECANCELED;
  }
  QByteArray buffer(1 << 20, Qt::Uninitialized);
  for (;;) {
    const ssize_t n = options.read ? options.read(in, buffer.data(), size_t(buffer.size()))
                                   : ::read(in, buffer.data(), size_t(buffer.size()));
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      atSource = true;
      return errno;
    }
    for (ssize_t written = 0; written < n;) {
      const ssize_t w = ::write(out, buffer.constData() + written, size_t(n - written));
      if (w < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      written += w;
    }
    copied += n;
    if (options.progress && !options.progress(copied)) return ECANCELED;
  }
}

}  // namespace

bool copyFileNoReplace(const QString& source, const QString& target, const CopyOptions& options, QString* error,
                       CopyFailure* failure) {
  Blocking::assertAllowed("FileAccess::copyFileNoReplace");
  auto fail = [&](int err, bool atSource = false) {
    if (error) *error = userReason(err);
    if (failure) *failure = {atSource, err};
    return false;
  };
  const QByteArray src = QFile::encodeName(source);
  const QByteArray dst = QFile::encodeName(target);
  struct stat st {};
  if (::lstat(dst.constData(), &st) == 0) return fail(EEXIST);

  const int in = ::open(src.constData(), O_RDONLY | O_CLOEXEC | (options.followSourceLink ? 0 : O_NOFOLLOW));
  if (in < 0) return fail(errno, true);
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = S_ISREG(st.st_mode) ? errno : EINVAL;
    ::close(in);
    return fail(err, true);
  }

  const QFileInfo targetInfo(target);
  const QByteArray tempName = QFile::encodeName(copyTemporaryName(targetInfo.fileName()));
  const QByteArray temp = QFile::encodeName(targetInfo.absolutePath()) + '/' + tempName;
  // The temporary is made in the folder held here and taken away through it:
  // a card pulled out mid-copy leaves its path leading nowhere, while the
  // held folder still reaches the card's file system until it is gone.
  const int folder = ::open(QFile::encodeName(targetInfo.absolutePath()).constData(),
                            O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) {
    const int err = errno;
    ::close(in);
    return fail(err);
  }
  const mode_t mode = options.keepMode ? (st.st_mode & 0777) : 0666;  // the umask applies either way
  const int out = ::openat(folder, tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (out < 0) {
    const int err = errno;
    ::close(in);
    ::close(folder);
    return fail(err);
  }

  qint64 copied = 0;
  bool atSource = false;
  int err = copyContents(in, out, options, copied, atSource);
  // A source that shrank while it was read (a card pulled, a file rewritten)
  // would give a short copy under the final name.
  bool shortCopy = false;
  if (!err && copied < qint64(st.st_size)) {
    shortCopy = true;
    err = EIO;
  }
  if (!err) {
    copyUserXattrs(in, out);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
    if (options.syncBeforeRename && ::fsync(out) != 0 && errno != EINVAL) err = errno;
  }
  ::close(in);
  if (::close(out) != 0 && !err) err = errno;
  if (!err) err = renameNoReplace(temp, dst);
  if (!err) FileTags::fileCopied(source, target);
  if (err) ::unlinkat(folder, tempName.constData(), 0);  // our own temporary file
  ::close(folder);
  if (err) {
    if (shortCopy) {
      if (error)
        *error = QStringLiteral("复制不完整：源文件在复制时变短（%1 / %2 字节）").arg(copied).arg(qint64(st.st_size));
      if (failure) *failure = {true, 0};
      return false;
    }
    return fail(err, atSource);
  }
  return true;
}

bool sameContents(const QString& a, const QString& b) {
  Blocking::assertAllowed("FileAccess::sameContents");
  QFile fa(a), fb(b);
  if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly)) return false;
  if (fa.size() != fb.size()) return false;
  while (!fa.atEnd()) {
    if (fa.read(1 << 20) != fb.read(1 << 20)) return false;
  }
  return true;
}

void setAccessProbe(AccessProbe probe) {
  QMutexLocker lock(&hookMutex());
  probeHook() = std::move(probe);
}

void setEffectiveUser(std::optional<uid_t> uid) {
  QMutexLocker lock(&hookMutex());
  userHook() = uid;
}

}  // namespace FileAccess
