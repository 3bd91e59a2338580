#pragma once
#include <QString>
#include <QtGlobal>
#include <functional>
#include <optional>
#include <vector>

#include "platform/FileIdentity.h"

// The one notice of our own renames and moves (FileAccess::moveNoReplace):
// every store that keys what it knows of a picture by its path or name
// listens here, so it follows the file as its labels do. The moves of one
// operation (a FileTags::Batch: grouping, prefix clean-up, split, ...) come
// as one list when the operation ends; a lone move comes at once. Observers
// run on the moving thread, after the moves, in the order they were made:
// one that has disk work to do posts it to a lane of its own.
namespace FileMoves {

struct Move {
  QString source;
  QString target;
  // The target lies in a Trash: the file is gone from view but keeps what
  // is known of it under its old path, for a restore by any tool.
  bool intoTrash = false;
};

using Observer = std::function<void(const std::vector<Move>& moves)>;
using Token = quint64;
Token addObserver(Observer observer);
void removeObserver(Token token);

// Tells every observer (called by FileTags when a move or a batch of them is done).
void tell(const std::vector<Move>& moves);

// `path` is `from` or lies inside it: the path it has after `from` moved to `to`.
// Empty when the move does not concern it.
QString followed(const QString& path, const QString& from, const QString& to);

// What identityOf reads of the content: the first and last blocks only, or
// also the whole file where device and inode cannot prove it (what a store
// that follows a file needs: it reads the whole file there, workers only).
enum class Content { ends, whole };
// The regular file at `path` (a link is not followed), with its size, time
// and digests read from the same open file; none when there is none.
std::optional<Identity> identityOf(const QString& path, Content content = Content::ends);
// What the disk tells of the file `path` names (a link followed) without
// reading it: device, inode, birth, size and modification time, no digest. A
// rewrite in place or another file saved over the name changes it. None when
// there is no regular file.
std::optional<Identity> stampOf(const QString& path);
// The folder at `path` (a link is not followed): device, inode and birth time
// only, for a folder's content is not what it is.
std::optional<Identity> folderIdentityOf(const QString& path);
// Whether the file at `path` is the one `recorded`: the same device and inode,
// and either the same birth time on a file system that keeps inode numbers,
// or the same size, time, digest and whole content. Reads the candidate's
// first and last blocks only when device and inode agree and the birth time
// cannot decide, and the whole of it only when those agree too.
bool isSameFile(const Identity& recorded, const QString& path);
// The same for a folder: only device, inode and birth time on a file system
// that keeps inode numbers prove one; anywhere else nothing does.
bool isSameFolder(const Identity& recorded, const QString& path);
// The digest of a file's first and last blocks (64 KiB each), as recorded.
QByteArray digestOf(int fd, qint64 size);
// The digest of a file's whole content, `size` bytes; empty when it could not
// all be read.
QByteArray contentDigestOf(int fd, qint64 size);

// Where the file that was at `oldPath` went when another program moved it
// (or while we did not listen): renamed in its folder, moved into a folder
// inside it (under any name) or beside it, or its folder renamed in place. None when it is
// not found there (deleted, or taken further away). Reads a few folders:
// workers only.
std::optional<QString> findMoved(const QString& oldPath, const Identity& file);

}  // namespace FileMoves
