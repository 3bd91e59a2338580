#pragma once
#include <QObject>
#include <QString>
#include <functional>

class QMimeData;

// How the folder tools take a dropped folder: the first local file of the
// drag, and "is a folder" asked of the file system off the GUI thread (a
// trailing "/" proves nothing).
namespace FolderDrop {
// The first local file path a drag carries; empty when it carries none.
QString firstLocalPath(const QMimeData* mime);
// Calls `then(path)` on the GUI thread when `path` is an existing folder and
// `context` still lives; nothing otherwise.
void whenFolder(const QString& path, const QObject* context, std::function<void(const QString&)> then);
}  // namespace FolderDrop
