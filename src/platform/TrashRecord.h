#pragma once
#include <QString>
#include <QtGlobal>
#include <optional>

#include "platform/FileIdentity.h"

namespace Trash {

// What went into the Trash, as a restore checks it again: other programs
// take items out and put theirs in under the same name meanwhile.
struct Moved {
  QString originalPath;  // as the item's entry names it
  qint64 size = -1;      // -1: not known, not compared
  qint64 modifiedNs = 0;
  // The file itself, so one another program put back is known as ours even
  // after it changed in place since (our own rotation writes through it).
  std::optional<FileMoves::Identity> identity;
};

}  // namespace Trash
