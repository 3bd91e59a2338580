#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "platform/TrashRecord.h"

// The freedesktop Trash: the home Trash under $XDG_DATA_HOME for items on the
// home's device, else the Trash at the top of the item's own volume
// ("$topdir/.Trash/$uid" when an administrator made ".Trash" sticky, else
// "$topdir/.Trash-$uid"). The ".trashinfo" is written whole and synced before
// the item moves, and the item moves by a rename that replaces nothing: a
// Trash that cannot take the item refuses with the reason. Nothing is ever
// copied across devices or deleted instead.
namespace Trash {

// Moves the item to the Trash; the path it got there (its name may differ).
// `error` gets a reason a person can act on, in Chinese; `moved`, what a
// later restore checks.
std::optional<QString> moveToTrash(const QString& path, QString* error = nullptr, Moved* moved = nullptr);

// Moves exactly the trashed item at `trashPath` back to `targetPath`, never
// replacing an item there, and then removes its ".trashinfo". Only items
// inside a Trash "files" folder whose entry still names `expected`'s path,
// and whose size and modification time are still `expected`'s, are taken:
// anything else there is another program's and stays with its entry.
// `gone` is set when the item we moved is no longer in the Trash (taken
// back, removed, or its name reused), so no later try can bring it back; an
// entry of ours describing nothing goes with that refusal.
bool restore(const QString& trashPath, const QString& targetPath, const Moved& expected, QString* error = nullptr,
             bool* gone = nullptr);
// For callers that kept no record: the item must have come from `targetPath`.
bool restore(const QString& trashPath, const QString& targetPath, QString* error = nullptr);

// The info entry of a trashed item ("<trash>/info/<name>.trashinfo"), or
// nothing when `trashPath` does not lie directly in a Trash "files" folder.
std::optional<QString> infoPathFor(const QString& trashPath);

// Where the trashed item at `trashPath` came from, as its info entry says:
// an absolute Path, or one relative to the volume's top folder (the folder
// that holds the Trash). Nothing when the entry is missing, names no path,
// or names a relative one that leads out of the top folder.
std::optional<QString> originalPath(const QString& trashPath);
// The same for an entry's bytes, of an item in `trashPath`'s Trash.
std::optional<QString> originalPathIn(const QByteArray& entry, const QString& trashPath);

// Where `folder` (a folder that exists) lies inside the Trash of its volume:
// for every trashed folder that came from `folder` or from a folder holding
// it, the folder inside that item that was `folder`. What a file trashed
// before its folder left in the folder is found there when the file comes
// back alone. Only folder items are looked into.
QStringList formerPlacesOf(const QString& folder);

// "$XDG_DATA_HOME/Trash".
QString homeTrashPath();

// Whether `folder` is the "files" folder of a Trash (the home Trash, or a
// volume's ".Trash-$uid" or ".Trash/$uid"): it holds trashed items only.
bool holdsItems(const QString& folder);

// The Trash the volume whose top folder is `topDir` offers the user (made
// when missing), or nothing with the errno in `err` and, in `why`, the
// folder that refused with the reason.
std::optional<QString> topDirTrash(const QString& topDir, int* err = nullptr, QString* why = nullptr);

// Tests play a full disk: the info entry's bytes are written through this
// when set; it returns 0 or an errno value. Pass {} to restore the real one.
using InfoWriter = std::function<int(int fd, const QByteArray& bytes)>;
void setInfoWriter(InfoWriter writer);

}  // namespace Trash
