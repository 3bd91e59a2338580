#pragma once
#include <QByteArray>
#include <QString>
#include <sys/types.h>
#include <optional>

// Folder bookmarks: a small binary property list {path, device, inode, born}
// that finds a folder again after a restart, also after it was renamed in
// place where the file system keeps its inode number and birth time.
namespace Bookmark {

std::optional<QByteArray> create(const QString& path);

struct Resolved {
  QString path;
  bool stale = false;  // never set: a found folder is used as it is
};
// The path when it still exists; else the folder under the old parent that is
// the same one (FileMoves::isSameFolder: device, inode and birth time, never an
// inode number alone; a bookmark made before the birth time was recorded has
// no such fallback); else nothing.
std::optional<Resolved> resolve(const QByteArray& data);
// The same, with why it failed in `errorDescription` (damaged data, or the
// folder's path with the system's "not found" text), for the log lines.
std::optional<Resolved> resolve(const QByteArray& data, QString* errorDescription);

// The device the folder lay on when the bookmark was made: a folder that
// cannot be found on a device no longer mounted went with its card.
std::optional<dev_t> device(const QByteArray& data);

// The path the bookmark was made for, read from its data alone (no disk).
std::optional<QString> recordedPath(const QByteArray& data);

// Scoped access. Always succeeds for a readable path; calls are counted so a
// leak of open scopes shows in tests.
bool startAccessing(const QString& path);
void stopAccessing(const QString& path);
int accessCount(const QString& path);

}  // namespace Bookmark
