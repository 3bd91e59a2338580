#pragma once
#include <QString>
#include <optional>

// The freedesktop Trash: the home Trash under $XDG_DATA_HOME, or the
// ".Trash-$uid" of the item's volume. Nothing is ever deleted instead.
namespace Trash {

// Moves the item to the Trash; the path it got there (its name may differ).
std::optional<QString> moveToTrash(const QString& path, QString* error = nullptr);

// Moves exactly the trashed item at `trashPath` back to `targetPath`, never
// replacing an item there, and then removes its ".trashinfo". Only items
// inside a Trash "files" folder that have their info entry are accepted.
bool restore(const QString& trashPath, const QString& targetPath, QString* error = nullptr);

// The info entry of a trashed item ("<trash>/info/<name>.trashinfo"), or
// nothing when `trashPath` does not lie directly in a Trash "files" folder.
std::optional<QString> infoPathFor(const QString& trashPath);

// "$XDG_DATA_HOME/Trash".
QString homeTrashPath();

}  // namespace Trash
