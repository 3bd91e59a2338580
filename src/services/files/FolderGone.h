#pragma once
#include <QString>
#include <QtGlobal>
#include <functional>

// A folder listed on screen found gone by a worker that read one of its files
// (a preview, a thumbnail, a label key): another program moved or deleted it.
// Whoever shows that folder loads it again, so the window says it went instead
// of keeping a grid of files that are not on disk. Observers run on the
// worker that found it: one that touches the state posts to its thread.
namespace FolderGone {

using Observer = std::function<void(const QString& folder)>;
using Token = quint64;
Token addObserver(Observer observer);
void removeObserver(Token token);

// A file of `folder` was not found: tells the observers when the folder itself
// is not there either. Looks at the disk: workers only.
void fileMissing(const QString& folder);

}  // namespace FolderGone
