/*
 * Lists one directory level through POSIX calls, keeping each name's raw bytes beside its decoded
 * text. The path-based calls meet in listBytes, which opens the folder, while listAt duplicates a
 * descriptor the caller already holds. Both hand the result to read, which owns that descriptor
 * from then on and closes it on every way out. Failures travel as an errno value inside the
 * Listing.
 */
#include "platform/FolderListing.h"

#include "platform/Blocking.h"
#include "platform/FileAccess.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace FolderListing {
namespace {

Kind kindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return Kind::file;
  if (S_ISDIR(mode)) return Kind::folder;
  if (S_ISLNK(mode)) return Kind::link;
  return Kind::other;
}

// Reads the directory open at `fd`, from its start when `rewind`, and closes it.
Listing read(int fd, const Options& options, bool rewind = false) {
  Listing out;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    // Saved before close, which may overwrite errno. A failed fdopendir does not take over the
    // descriptor, so it is closed here.
    out.error = errno;
    ::close(fd);
    return out;
  }
  if (rewind) ::rewinddir(dir);
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // cleared each round because the fstatat calls below may set it.
    errno = 0;
    const dirent* d = ::readdir(dir);
    if (!d) {
      out.error = errno;
      break;
    }
    const char* n = d->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    if (n[0] == '.' && !options.hidden) continue;
    Kind kind = Kind::other;
    switch (d->d_type) {
      case DT_REG: kind = Kind::file; break;
      case DT_DIR: kind = Kind::folder; break;
      case DT_LNK: kind = Kind::link; break;
      // Some file systems report no type, so the entry itself is examined; if that fails other
      // than by ENOENT, it stays listed as other.
      case DT_UNKNOWN: {
        struct stat st {};
        if (::fstatat(fd, n, &st, AT_SYMLINK_NOFOLLOW) == 0)
          kind = kindOfMode(st.st_mode);
        else if (errno == ENOENT)
          continue;  // gone since it was read
        break;
      }
      default: break;
    }
    Kind target = kind;
    if (kind == Kind::link) {
      struct stat st {};
      target = ::fstatat(fd, n, &st, 0) == 0 ? kindOfMode(st.st_mode) : Kind::link;
    }
    // With kinds = 2 (folder), a link to a folder has kind 4 and target 2: it passes when links
    // are followed (2 & 2) and is dropped otherwise (2 & 4 = 0).
    if (!(options.kinds & unsigned(options.followLinks ? target : kind))) continue;
    const QByteArray raw(n);
    out.entries.append({QFile::decodeName(raw), raw, kind, target});
  }
  ::closedir(dir);
  return out;
}

}  // namespace

bool Entry::nameDecodes() const { return QFile::encodeName(name) == rawName; }

QString Listing::errorText() const { return error ? FileAccess::userReason(error) : QString(); }

QStringList Listing::names() const {
  QStringList out;
  out.reserve(entries.size());
  for (const Entry& e : entries) out << e.name;
  return out;
}

Listing list(const QString& folder, const Options& options) {
  if (folder.isEmpty()) return {{}, ENOENT};
  return listBytes(QFile::encodeName(folder), options);
}

Listing listBytes(const QByteArray& folder, const Options& options) {
  Blocking::assertAllowed("FolderListing::list");
  if (folder.isEmpty()) return {{}, ENOENT};
  const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {{}, errno};
  return read(fd, options);
}

bool holdsUndecodable(const QString& folder, const QString& name) {
  if (name.isEmpty()) return false;
  const Listing listing = list(folder, everything());
  return std::any_of(listing.entries.cbegin(), listing.entries.cend(),
                     [&name](const Entry& e) { return e.name == name && !e.nameDecodes(); });
}

Listing listAt(int folderFd, const Options& options) {
  Blocking::assertAllowed("FolderListing::listAt");
  // closedir in read closes only this duplicate. The rewind matters because an earlier listing
  // leaves the shared position at the end.
  const int fd = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return {{}, errno};
  return read(fd, options, true);
}

void sortByName(QList<Entry>& entries, Qt::CaseSensitivity cs) {
  std::stable_sort(entries.begin(), entries.end(),
                   [cs](const Entry& a, const Entry& b) { return a.name.compare(b.name, cs) < 0; });
}

}  // namespace FolderListing
