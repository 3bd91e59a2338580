#pragma once
#include <QString>
#include <QtGlobal>

namespace Trash {

// What went into the Trash, as a restore checks it again: other programs
// take items out and put theirs in under the same name meanwhile.
struct Moved {
  QString originalPath;  // as the item's entry names it
  qint64 size = -1;      // -1: not known, not compared
  qint64 modifiedNs = 0;
};

}  // namespace Trash
