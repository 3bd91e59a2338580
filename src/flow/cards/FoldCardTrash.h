#pragma once
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>

#include "flow/cards/FoldCardDeleteHistoryManager.h"

// Folder cards to the Trash and back: the one place that moves them, for the
// flow's delete and restore keys and the hotkeys that reach them. The moves
// run on a worker, one after another (a folder on another disk is copied);
// the history and the caller learn the outcome on the main queue.
namespace FoldCardTrash {

// Moves a folder to the Trash; the path it got there, or none (the error is
// logged, and given in `why`). `moved` gets what a restore checks. Any thread.
std::optional<QString> moveFolderToTrash(const QUrl& folder, Trash::Moved* moved = nullptr,
                                         QString* why = nullptr);
struct RestoreOutcome {
  bool restored = false;  // the folder is in its place (also when another tool put it back)
  // Not restored, and no later try can do better (the item left the Trash,
  // another program's item or folder took its place): the record leaves the
  // history so the next restore reaches the older ones.
  bool movesOn = false;
  QString why;  // for the person, when not restored
};
// Brings back exactly the trashed item the delete recorded, to its old path,
// never over something that is there now. The item is known by what the
// delete recorded: the folder's device, inode and birth time where the file
// system keeps them, else its size and time. A folder standing at the old
// path is taken for ours, put back by another tool, only when proven so;
// any other is another program's, and the record moves on. Any thread.
RestoreOutcome restoreFolderFromTrash(const FoldCardDeleteHistoryManager::DeletedFolderInfo& info);

// What a delete of folders did: how many moved, and for each folder that
// stayed, its name and why ("文件夹“Day 1”未能移到回收站：…").
struct DeleteOutcome {
  int moved = 0;
  QStringList refused;
};
// Moves every folder; each one moved goes into `history` (newest first).
// Nothing is recorded for a folder that stayed. Dropped when `history` is
// gone first.
void deleteFolders(const QList<QUrl>& folders, FoldCardDeleteHistoryManager* history,
                   std::function<void(const DeleteOutcome&)> done);
// Restores the history's newest record that no earlier restore has taken
// yet; on success (or when it moves on) it leaves the history, on another
// failure it stays for a later try. The record taken, whose restore `done`
// reports later; none, and no call of `done`, when nothing is left to take.
std::optional<FoldCardDeleteHistoryManager::DeletedFolderInfo> restoreNewest(
    FoldCardDeleteHistoryManager* history, std::function<void(const RestoreOutcome&)> done);

// Waits until every move queued so far has run; their outcomes are then
// queued on the main queue (tests).
void waitForMoves();

}  // namespace FoldCardTrash
