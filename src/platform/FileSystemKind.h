#pragma once
#include <QString>

// What a file system keeps of a file's identity. On some a file's inode
// number lasts as long as the file (with its birth time, it tells the file
// from a later one that took the number); on others (FUSE, FAT and exFAT,
// network file systems, unions) the number is handed out again after a
// remount or while the file lives, so device and inode prove nothing there
// and a file must be matched by what was recorded of its content.
namespace FileSystemKind {

// Whether the file system holding `path` (a link itself is not followed;
// the folder it lies in is asked when it names nothing) is one known to keep
// a file's inode number for its whole life: ext2/3/4, btrfs, xfs, tmpfs,
// f2fs, zfs, bcachefs. False for every other, and when it cannot be asked.
bool keepsInodeNumbers(const QString& path);
// The same for an open descriptor.
bool keepsInodeNumbers(int fd);
// The same for a `statfs` type (f_type).
bool keepsInodeNumbersOfType(long type);

}  // namespace FileSystemKind
