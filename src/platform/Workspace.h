#pragma once
#include <QString>
#include <QStringList>
#include <QUrl>

// The desktop's file manager and default applications.
namespace Workspace {
// Opens a file, folder or URL with its default application.
bool open(const QUrl& url);
bool openPath(const QString& path);
// Shows the items selected in the file manager (FileManager1 over D-Bus);
// without one, opens the folder of the first item. False when nothing did.
bool revealInFileManager(const QStringList& paths);
// Opens a file-manager window on the folder (FileManager1 over D-Bus);
// without one, opens the folder with its default application. False when
// nothing did.
bool showFolder(const QString& path);
}  // namespace Workspace
