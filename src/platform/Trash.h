#pragma once
#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

// The freedesktop Trash: the home Trash under $XDG_DATA_HOME for items on the
// home's device, else the Trash at the top of the item's own volume
// ("$topdir/.Trash/$uid" when an administrator made ".Trash" sticky, else
// "$topdir/.Trash-$uid"). The ".trashinfo" is written whole and synced before
// the item moves, and the item moves by a rename that replaces nothing: a
// Trash that cannot take the item refuses with the reason. Nothing is ever
// copied across devices or deleted instead.
namespace Trash {

// Moves the item to the Trash; the path it got there (its name may differ).
// `error` gets a reason a person can act on, in Chinese.
std::optional<QString> moveToTrash(const QString& path, QString* error = nullptr);

// Moves exactly the trashed item at `trashPath` back to `targetPath`, never
// replacing an item there, and then removes its ".trashinfo". Only items
// inside a Trash "files" folder that have their info entry are accepted; the
// entry of an item gone from the Trash is removed with the refusal.
bool restore(const QString& trashPath, const QString& targetPath, QString* error = nullptr);

// The info entry of a trashed item ("<trash>/info/<name>.trashinfo"), or
// nothing when `trashPath` does not lie directly in a Trash "files" folder.
std::optional<QString> infoPathFor(const QString& trashPath);

// Where the trashed item at `trashPath` came from, as its info entry says:
// an absolute Path, or one relative to the volume's top folder (the folder
// that holds the Trash). Nothing when the entry is missing or names no path.
std::optional<QString> originalPath(const QString& trashPath);

// "$XDG_DATA_HOME/Trash".
QString homeTrashPath();

// Whether `folder` is the "files" folder of a Trash (the home Trash, or a
// volume's ".Trash-$uid" or ".Trash/$uid"): it holds trashed items only.
bool holdsItems(const QString& folder);

// The Trash the volume whose top folder is `topDir` offers the user (made
// when missing), or nothing with the errno in `err`.
std::optional<QString> topDirTrash(const QString& topDir, int* err = nullptr);

// Tests play a full disk: the info entry's bytes are written through this
// when set; it returns 0 or an errno value. Pass {} to restore the real one.
using InfoWriter = std::function<int(int fd, const QByteArray& bytes)>;
void setInfoWriter(InfoWriter writer);

}  // namespace Trash
