#include "platform/FileMoves.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/Blocking.h"
#include "platform/FileSystemKind.h"
#include "platform/FolderListing.h"
#include "platform/ObserverList.h"

namespace FileMoves {

namespace {

ObserverList<std::vector<Move>>& observers() {
  static ObserverList<std::vector<Move>> list;
  return list;
}

}  // namespace

Token addObserver(Observer observer) { return observers().add(std::move(observer)); }

void removeObserver(Token token) { observers().remove(token); }

void tell(const std::vector<Move>& moves) {
  if (moves.empty()) return;
  observers().tell(moves);
}

QString followed(const QString& path, const QString& from, const QString& to) {
  if (from.isEmpty() || path.isEmpty()) return {};
  if (path == from) return to;
  const QString folder = from.endsWith(QLatin1Char('/')) ? from : from + QLatin1Char('/');
  if (!path.startsWith(folder)) return {};
  return (to.endsWith(QLatin1Char('/')) ? to : to + QLatin1Char('/')) + path.mid(folder.size());
}

namespace {

constexpr qint64 kDigestBlock = 64 * 1024;
constexpr qint64 kContentBlock = 1024 * 1024;
constexpr unsigned kStatMask = STATX_BASIC_STATS | STATX_BTIME;

bool statAt(int dirfd, const char* path, int flags, struct statx& sx) {
  return ::statx(dirfd, path, flags | AT_SYMLINK_NOFOLLOW, kStatMask, &sx) == 0;
}

Identity identityFrom(const struct statx& sx) {
  Identity id;
  id.device = (quint64(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
  id.inode = sx.stx_ino;
  if (sx.stx_mask & STATX_BTIME) id.born = qint64(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec;
  return id;
}

void stampFrom(const struct statx& sx, Identity& id) {
  id.size = qint64(sx.stx_size);
  id.modifiedNs = qint64(sx.stx_mtime.tv_sec) * 1000000000 + sx.stx_mtime.tv_nsec;
}

// Opened without following a link, never blocking on a pipe put at the name.
int openFile(const QString& path) {
  return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

// Birth time decides where it is known on both sides: a different one is
// another file; the same one proves it where numbers last.
enum class ByBirth { another, proven, undecided };
ByBirth byBirth(const Identity& recorded, const Identity& now, const QString& path) {
  if (recorded.born == 0 || now.born == 0) return ByBirth::undecided;
  if (recorded.born != now.born) return ByBirth::another;
  return FileSystemKind::keepsInodeNumbers(path) ? ByBirth::proven : ByBirth::undecided;
}

// Adds `length` bytes from `offset` to `hash`, read through `block`; false
// when the file was cut short meanwhile (nothing to compare then).
bool hashRange(int fd, qint64 offset, qint64 length, QByteArray& block, QCryptographicHash& hash) {
  while (length > 0) {
    const qint64 want = std::min<qint64>(length, block.size());
    qint64 done = 0;
    while (done < want) {
      const ssize_t n = ::pread(fd, block.data() + done, size_t(want - done), off_t(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += n;
    }
    hash.addData(QByteArrayView(block.constData(), want));
    offset += want;
    length -= want;
  }
  return true;
}

}  // namespace

QByteArray digestOf(int fd, qint64 size) {
  Blocking::assertAllowed("FileMoves::digestOf");
  if (fd < 0 || size < 0) return {};
  QCryptographicHash hash(QCryptographicHash::Sha256);
  QByteArray block(int(kDigestBlock), Qt::Uninitialized);
  const qint64 head = std::min(size, kDigestBlock);
  if (!hashRange(fd, 0, head, block, hash)) return {};
  const qint64 tail = std::min(size - head, kDigestBlock);
  if (tail > 0 && !hashRange(fd, size - tail, tail, block, hash)) return {};
  return hash.result();
}

QByteArray contentDigestOf(int fd, qint64 size) {
  Blocking::assertAllowed("FileMoves::contentDigestOf");
  if (fd < 0 || size < 0) return {};
  QCryptographicHash hash(QCryptographicHash::Sha256);
  QByteArray block(int(kContentBlock), Qt::Uninitialized);
  if (!hashRange(fd, 0, size, block, hash)) return {};
  return hash.result();
}

std::optional<Identity> identityOf(const QString& path, Content content) {
  Blocking::assertAllowed("FileMoves::identityOf");
  if (path.isEmpty()) return std::nullopt;
  const int fd = openFile(path);
  struct statx sx {};
  if (fd < 0) {
    // Not readable (a mode of 0): device, inode and birth only, so where
    // those prove nothing the record proves nothing either.
    if (!statAt(AT_FDCWD, QFile::encodeName(path).constData(), 0, sx) || !S_ISREG(sx.stx_mode)) return std::nullopt;
    return identityFrom(sx);
  }
  std::optional<Identity> id;
  if (statAt(fd, "", AT_EMPTY_PATH, sx) && S_ISREG(sx.stx_mode)) {
    id = identityFrom(sx);
    stampFrom(sx, *id);
    id->digest = digestOf(fd, id->size);
    // Only where the number and birth time cannot prove the file later.
    if (content == Content::whole && (id->born == 0 || !FileSystemKind::keepsInodeNumbers(fd)))
      id->content = contentDigestOf(fd, id->size);
  }
  ::close(fd);
  return id;
}

std::optional<Identity> stampOf(const QString& path) {
  Blocking::assertAllowed("FileMoves::stampOf");
  struct statx sx {};
  if (path.isEmpty() || ::statx(AT_FDCWD, QFile::encodeName(path).constData(), 0, kStatMask, &sx) != 0 ||
      !S_ISREG(sx.stx_mode))
    return std::nullopt;
  Identity id = identityFrom(sx);
  stampFrom(sx, id);
  return id;
}

std::optional<Identity> folderIdentityOf(const QString& path) {
  Blocking::assertAllowed("FileMoves::folderIdentityOf");
  struct statx sx {};
  if (path.isEmpty() || !statAt(AT_FDCWD, QFile::encodeName(path).constData(), 0, sx) || !S_ISDIR(sx.stx_mode))
    return std::nullopt;
  return identityFrom(sx);
}

bool isSameFile(const Identity& recorded, const QString& path) {
  Blocking::assertAllowed("FileMoves::isSameFile");
  struct statx sx {};
  if (recorded.inode == 0 || path.isEmpty() || !statAt(AT_FDCWD, QFile::encodeName(path).constData(), 0, sx) ||
      !S_ISREG(sx.stx_mode))
    return false;
  Identity now = identityFrom(sx);
  if (now.device != recorded.device || now.inode != recorded.inode) return false;
  switch (byBirth(recorded, now, path)) {
    case ByBirth::another: return false;
    case ByBirth::proven: return true;
    case ByBirth::undecided: break;
  }
  // Nothing recorded to compare: where the number is handed out again, a
  // record made before the content was proves nothing.
  if (recorded.size < 0 || recorded.digest.isEmpty() || recorded.content.isEmpty()) return false;
  stampFrom(sx, now);
  if (now.size != recorded.size || now.modifiedNs != recorded.modifiedNs) return false;
  // Read from the file looked at: the same device and inode, unchanged since.
  const int fd = openFile(path);
  if (fd < 0) return false;
  struct statx opened {};
  bool same = statAt(fd, "", AT_EMPTY_PATH, opened) && S_ISREG(opened.stx_mode);
  if (same) {
    Identity read = identityFrom(opened);
    stampFrom(opened, read);
    same = read.device == now.device && read.inode == now.inode && read.size == now.size &&
           read.modifiedNs == now.modifiedNs && digestOf(fd, read.size) == recorded.digest &&
           contentDigestOf(fd, read.size) == recorded.content;
  }
  ::close(fd);
  return same;
}

bool isSameFolder(const Identity& recorded, const QString& path) {
  const std::optional<Identity> now = folderIdentityOf(path);
  if (!now || recorded.inode == 0 || now->device != recorded.device || now->inode != recorded.inode) return false;
  return byBirth(recorded, *now, path) == ByBirth::proven;
}

namespace {

// The entry of `folder` that is `file`: looked for by `name` first, then
// among every file of the folder.
std::optional<QString> findIn(const QString& folder, const QString& name, const Identity& file, bool byName) {
  const QDir dir(folder);
  if (!name.isEmpty()) {
    const QString candidate = dir.filePath(name);
    if (isSameFile(file, candidate)) return candidate;
  }
  if (byName) return std::nullopt;
  const FolderListing::Listing listing = FolderListing::list(folder, {unsigned(FolderListing::Kind::file), false, true});
  for (const FolderListing::Entry& entry : listing.entries) {
    if (!entry.nameDecodes()) continue;
    const QString candidate = dir.filePath(entry.name);
    if (isSameFile(file, candidate)) return candidate;
  }
  return std::nullopt;
}

QStringList subfolders(const QString& folder) {
  QStringList out;
  const QDir dir(folder);
  for (const FolderListing::Entry& entry :
       FolderListing::list(folder, {unsigned(FolderListing::Kind::folder), false, false}).entries)
    if (entry.nameDecodes()) out << dir.filePath(entry.name);
  return out;
}

}  // namespace

std::optional<QString> findMoved(const QString& oldPath, const Identity& file) {
  if (file.inode == 0) return std::nullopt;
  const QFileInfo old(oldPath);
  const QString name = old.fileName();
  const QString folder = old.absolutePath();
  if (QFileInfo(folder).isDir()) {
    // Renamed in its folder, or moved into a folder inside it or beside it.
    if (auto found = findIn(folder, {}, file, false)) return found;
    // Into a folder inside it (a split), also under another name.
    for (const QString& sub : subfolders(folder))
      if (auto found = findIn(sub, name, file, false)) return found;
    const QString parent = QFileInfo(folder).absolutePath();
    if (parent == folder) return std::nullopt;
    for (const QString& sibling : subfolders(parent))
      if (sibling != folder)
        if (auto found = findIn(sibling, name, file, true)) return found;
    return std::nullopt;
  }
  // The folder went: renamed in place, the file in it under its name.
  const QString parent = QFileInfo(folder).absolutePath();
  if (parent == folder || !QFileInfo(parent).isDir()) return std::nullopt;
  for (const QString& sibling : subfolders(parent))
    if (auto found = findIn(sibling, name, file, true)) return found;
  return std::nullopt;
}

}  // namespace FileMoves
