#include "platform/FileMoves.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <utility>

#include "platform/Blocking.h"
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

std::optional<Identity> identityOf(const QString& path) {
  if (path.isEmpty()) return std::nullopt;
  Blocking::assertAllowed("FileMoves::identityOf");
  struct statx sx {};
  if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME,
              &sx) != 0 ||
      !S_ISREG(sx.stx_mode))
    return std::nullopt;
  Identity id;
  id.device = (quint64(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
  id.inode = sx.stx_ino;
  if (sx.stx_mask & STATX_BTIME) id.born = qint64(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec;
  return id;
}

bool sameFile(const Identity& recorded, const Identity& now) {
  if (recorded.inode == 0 || recorded.device != now.device || recorded.inode != now.inode) return false;
  return recorded.born == 0 || now.born == 0 || recorded.born == now.born;
}

namespace {

// The entry of `folder` that is `file`: looked for by `name` first, then
// among every file of the folder.
std::optional<QString> findIn(const QString& folder, const QString& name, const Identity& file, bool byName) {
  const QDir dir(folder);
  if (!name.isEmpty()) {
    const QString candidate = dir.filePath(name);
    if (const auto id = identityOf(candidate); id && sameFile(file, *id)) return candidate;
  }
  if (byName) return std::nullopt;
  const FolderListing::Listing listing = FolderListing::list(folder, {unsigned(FolderListing::Kind::file), false, true});
  for (const FolderListing::Entry& entry : listing.entries) {
    if (!entry.nameDecodes()) continue;
    const QString candidate = dir.filePath(entry.name);
    if (const auto id = identityOf(candidate); id && sameFile(file, *id)) return candidate;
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
