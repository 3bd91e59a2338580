#pragma once

class QThreadPool;

// The one worker that changes the user's files for the culling keys and
// buttons: Trash moves, restores, rotations and colour labels run on it one
// after another, in the order they were asked for, so a label pressed before
// a delete reaches the file before it goes, and an undo follows its delete.
// A quit still finishes what was asked for (a write cut off would leave a
// file half done).
namespace FileActionWorker {

QThreadPool& pool();

// Blocks until everything queued has run (tests, shutdown); false on time-out.
bool waitForPending(int msecs = -1);

}  // namespace FileActionWorker
