#pragma once
#include <vector>

#include "platform/FileMoves.h"

// A folder's vision index and summary follow our renames and moves of its
// pictures (grouping, prefix clean-up, split, a layer clean-up's folder
// moves): an entry renamed in its folder is renamed in the index, one moved
// to another folder goes to that folder's index (made when it has none), and
// a folder moved takes its files along, their place and stored paths with
// it. Moves into a Trash leave the index alone (the file comes back by its
// old path). Files are written atomically, and only over the file read
// (WriteBack), under the `_index` folder's lock other copies of QEL take: an
// index another program saved meanwhile is read again and the moves followed
// onto it. A folder without an index of its own (one naming its path) is left
// alone.
namespace VisionIndexMoves {

// Applies `moves` in order, blocking the calling thread (not the GUI thread).
void follow(const std::vector<FileMoves::Move>& moves);

// Listens to our moves from now on (once per process; later calls do
// nothing): each list is followed on a lane of its own, in order.
void install();
// True while moves heard are still being followed (tests, quitting).
bool busy();

}  // namespace VisionIndexMoves
