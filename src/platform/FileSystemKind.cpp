#include "platform/FileSystemKind.h"

#include <sys/stat.h>
#include <sys/statfs.h>

#include <QFile>
#include <QFileInfo>

#include "platform/Blocking.h"

namespace FileSystemKind {

namespace {
// f_type values (linux/magic.h; zfs and bcachefs from their own sources).
constexpr long kExt = 0xEF53;
constexpr long kBtrfs = 0x9123683E;
constexpr long kXfs = 0x58465342;
constexpr long kTmpfs = 0x01021994;
constexpr long kF2fs = 0xF2F52010;
constexpr long kZfs = 0x2FC12FC1;
constexpr long kBcachefs = 0xCA451A4E;
}  // namespace

bool keepsInodeNumbersOfType(long type) {
  // f_type is signed on some targets: compare its low 32 bits.
  switch (static_cast<unsigned long>(type) & 0xFFFFFFFFul) {
    case static_cast<unsigned long>(kExt):
    case static_cast<unsigned long>(kBtrfs):
    case static_cast<unsigned long>(kXfs):
    case static_cast<unsigned long>(kTmpfs):
    case static_cast<unsigned long>(kF2fs):
    case static_cast<unsigned long>(kZfs):
    case static_cast<unsigned long>(kBcachefs):
      return true;
    default:
      return false;
  }
}

bool keepsInodeNumbers(int fd) {
  Blocking::assertAllowed("FileSystemKind::keepsInodeNumbers");
  struct statfs fs {};
  return fd >= 0 && ::fstatfs(fd, &fs) == 0 && keepsInodeNumbersOfType(long(fs.f_type));
}

bool keepsInodeNumbers(const QString& path) {
  Blocking::assertAllowed("FileSystemKind::keepsInodeNumbers");
  if (path.isEmpty()) return false;
  // statfs follows a link: a link, or a name with nothing there, is asked of its folder.
  QByteArray asked = QFile::encodeName(path);
  struct stat st {};
  if (::lstat(asked.constData(), &st) != 0 || S_ISLNK(st.st_mode))
    asked = QFile::encodeName(QFileInfo(path).absolutePath());
  struct statfs fs {};
  return ::statfs(asked.constData(), &fs) == 0 && keepsInodeNumbersOfType(long(fs.f_type));
}

}  // namespace FileSystemKind
