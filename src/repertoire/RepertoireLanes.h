#pragma once

class QThreadPool;

// The repertoire's own workers, so its disk work never waits in Qt's pool.
namespace RepertoireLanes {

// Checks, listings and sizes of bundles and folders: dropped at quit.
QThreadPool* reads();
// Bundles being opened: read one after another, so they open in the order
// asked; dropped at quit.
QThreadPool* opens();
// New bundles, category folders and renames: one after another, in the order
// asked, and finished at quit.
QThreadPool* writes();

}  // namespace RepertoireLanes
