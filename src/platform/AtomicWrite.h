#pragma once
#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>
#include <sys/types.h>

// The one way the application and its local service write a whole file.
//
// The bytes go to a new temporary file in the same folder; every write, the
// final size, fdatasync and close are checked, and only then is the temporary
// renamed over the name. On any failure the old file stays as it was and the
// temporary is removed. Qt's save-file class is not used: in Qt 6.4 its commit reports
// success when the buffered flush hits a full disk, leaving a short file.
//
// A symbolic link (or anything but a regular file) at the name is refused, so
// a planted link in a user's folder never redirects a write elsewhere.
namespace AtomicWrite {

struct Options {
  // Permission bits for a new file (the umask applies); a replaced file keeps
  // its own. Secrets pass 0600.
  mode_t newFileMode = 0666;
  // Forces the bits even on a replaced file (for secrets).
  bool forceMode = false;
};

// What a write of a file read before must hold to (WriteBack).
struct Guard {
  // Called once the bytes are on disk, at the last moment before the rename:
  // 0 lets it go on, an errno stops the write (the temporary goes, the name
  // keeps what it holds).
  std::function<int(QString* error)> beforeRename;
  // The rename never replaces an entry: one that appeared at the name since
  // fails the write with EEXIST.
  bool noReplace = false;
};

// On failure errno holds the cause (ELOOP for a link in the way).
bool write(const QString& path, const QByteArray& bytes, QString* error = nullptr, const Options& options = {});
bool write(const QString& path, const QByteArray& bytes, QString* error, const Options& options, const Guard& guard);

// Writes all `size` bytes to `fd` (at `offset`, or where it stands when
// negative), going on after short writes: 0 or the first error's errno.
int writeAll(int fd, const char* data, qint64 size, qint64 offset = -1);

// The hidden name a file has while it is written: "." + final name +
// ".qeltmp-" + the writing process's id + "-" + base-36 digits. A killed
// write leaves one behind. The older form, without the id, is recognised too.
QString temporaryName(const QString& fileName);
bool isTemporaryName(const QString& name);

// True when `path` itself is a symbolic link (it is not followed).
bool isSymlink(const QString& path);

}  // namespace AtomicWrite
