#pragma once
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

class QObject;

// The desktop's file manager and default applications.
namespace Workspace {
// Opens a file, folder or URL with its default application.
bool open(const QUrl& url);
bool openPath(const QString& path);

// What a request to the file manager answers: whether something showed the
// items. On the GUI thread, unless the context given is gone.
using Shown = std::function<void(bool shown)>;
// Shows the items selected in the file manager (FileManager1 over D-Bus);
// without one, or without its answer within 2 s, opens the folder of the
// first item. The bus is asked on a lane of its own: the caller never waits.
void revealInFileManager(const QStringList& paths, const QObject* context = nullptr, Shown done = {});
// Opens a file-manager window on the folder (FileManager1 over D-Bus);
// without one, opens the folder with its default application. Asked like
// revealInFileManager.
void showFolder(const QString& path, const QObject* context = nullptr, Shown done = {});
}  // namespace Workspace
