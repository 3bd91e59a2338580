#include "platform/AtomicWrite.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/Blocking.h"
#include "platform/FileAccess.h"

namespace AtomicWrite {
namespace {

QString reason(int err) { return FileAccess::userReason(err); }

bool fail(QString* error, const QString& text, int err) {
  if (error) *error = text;
  errno = err;  // callers that report an errno get the cause, not a cleanup's
  return false;
}

// 0 or the errno. Where the file system has no RENAME_NOREPLACE, a look first.
int renameNoReplace(const QByteArray& from, const QByteArray& to) {
  if (::syscall(SYS_renameat2, AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  struct stat st {};
  if (::lstat(to.constData(), &st) == 0) return EEXIST;
  return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
}

}  // namespace

int writeAll(int fd, const char* data, qint64 size, qint64 offset) {
  qint64 done = 0;
  while (done < size) {
    const ssize_t n = offset < 0 ? ::write(fd, data + done, size_t(size - done))
                                 : ::pwrite(fd, data + done, size_t(size - done), off_t(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    done += n;
  }
  return 0;
}

QString temporaryName(const QString& fileName) {
  return QStringLiteral(".%1.qeltmp-%2-%3")
      .arg(fileName)
      .arg(qint64(::getpid()))
      .arg(QString::number(QRandomGenerator::global()->generate(), 36));
}

bool isTemporaryName(const QString& name) {
  static const QRegularExpression temporary(QStringLiteral("^\\..+\\.qeltmp-(?:[1-9][0-9]{0,8}-)?[0-9a-z]+$"));
  return temporary.match(name).hasMatch();
}

bool isSymlink(const QString& path) {
  Blocking::assertAllowed("AtomicWrite::isSymlink");
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool write(const QString& path, const QByteArray& bytes, QString* error, const Options& options) {
  return write(path, bytes, error, options, Guard());
}

bool write(const QString& path, const QByteArray& bytes, QString* error, const Options& options, const Guard& guard) {
  Blocking::assertAllowed("AtomicWrite::write");
  const QFileInfo info(path);
  const QByteArray target = QFile::encodeName(info.absoluteFilePath());
  const QByteArray folder = QFile::encodeName(info.absolutePath());
  const QString shown = info.absoluteFilePath();

  struct stat old {};
  const bool exists = ::lstat(target.constData(), &old) == 0;
  if (exists && S_ISLNK(old.st_mode))
    return fail(error, QStringLiteral("“%1” 是符号链接，拒绝写入").arg(shown), ELOOP);
  if (exists && !S_ISREG(old.st_mode))
    return fail(error, QStringLiteral("“%1” 不是普通文件，拒绝写入").arg(shown), EISDIR);

  // O_EXCL never follows or reuses an existing name, so the temporary is ours.
  QByteArray temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = folder + "/" + QFile::encodeName(temporaryName(info.fileName()));
    fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, options.newFileMode);
    if (fd < 0 && errno != EEXIST) {
      const int err = errno;
      return fail(error, QStringLiteral("无法在 %1 创建文件：%2").arg(info.absolutePath(), reason(err)), err);
    }
  }
  if (fd < 0) return fail(error, QStringLiteral("无法在 %1 创建临时文件").arg(info.absolutePath()), EEXIST);

  auto abandon = [&](int err, const QString& what) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.constData());
    return fail(error, QStringLiteral("%1 %2：%3").arg(what, shown, reason(err)), err);
  };

  if (options.forceMode) {
    if (::fchmod(fd, options.newFileMode) != 0) return abandon(errno, QStringLiteral("无法设置权限"));
  } else if (exists) {
    ::fchmod(fd, old.st_mode & 07777);  // keep the replaced file's bits; failure leaves the new defaults
  }

  if (const int err = writeAll(fd, bytes.constData(), bytes.size())) return abandon(err, QStringLiteral("无法写入"));
  // fdatasync, as Qt's save-file class does: the bytes are on disk before the rename. The
  // folder itself is not synced; settings are saved on every change, some on
  // every arrow press, and the rename is ordered after the data anyway.
  if (::fdatasync(fd) != 0) return abandon(errno, QStringLiteral("无法写入"));
  struct stat written {};
  if (::fstat(fd, &written) != 0) return abandon(errno, QStringLiteral("无法写入"));
  if (written.st_size != bytes.size()) return abandon(EIO, QStringLiteral("写入不完整"));
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return abandon(errno, QStringLiteral("无法写入"));

  // A link may have been planted while we wrote: refuse it rather than replace it.
  if (isSymlink(path)) {
    ::unlink(temp.constData());
    return fail(error, QStringLiteral("“%1” 是符号链接，拒绝写入").arg(shown), ELOOP);
  }
  if (guard.beforeRename) {
    QString why;
    if (const int err = guard.beforeRename(&why)) {
      ::unlink(temp.constData());
      return fail(error, why, err);
    }
  }
  if (guard.noReplace) {
    if (const int err = renameNoReplace(temp, target)) {
      ::unlink(temp.constData());
      return fail(error, err == EEXIST ? QStringLiteral("“%1” 已被其他程序创建").arg(shown)
                                       : QStringLiteral("无法保存 %1：%2").arg(shown, reason(err)),
                  err);
    }
    return true;
  }
  if (::rename(temp.constData(), target.constData()) != 0) return abandon(errno, QStringLiteral("无法保存"));
  return true;
}

}  // namespace AtomicWrite
