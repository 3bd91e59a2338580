#pragma once
#include <QByteArray>
#include <QtGlobal>

// The record of a file's identity, kept by the stores that follow a file
// (FileMoves has what reads and compares it).
namespace FileMoves {

// What tells a file apart from another of the same name: what another
// program's rename or move keeps. Device and inode prove it only with the
// birth time on a file system that keeps inode numbers for a file's life
// (FileSystemKind); elsewhere (FUSE, FAT and exFAT cards, network file
// systems) the number may go to another file after a remount or a delete, so
// a file must also match what was recorded of its content.
struct Identity {
  quint64 device = 0;
  quint64 inode = 0;
  qint64 born = 0;  // nanoseconds since 1970; 0 where the file system keeps none
  // What was recorded of the content: size -1 when nothing was (an older
  // record), and such a record proves nothing where the number does not.
  qint64 size = -1;
  qint64 modifiedNs = 0;
  QByteArray digest;  // of its first and last blocks (digestOf)
  // SHA-256 of the whole content, recorded where device and inode cannot
  // prove the file (identityOf with Content::whole): a picture retouched in
  // the middle keeps its size, time, head and tail. Empty: not recorded, and
  // such a record proves nothing there.
  QByteArray content;
  bool operator==(const Identity&) const = default;
};

}  // namespace FileMoves
