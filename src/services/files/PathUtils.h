#pragma once
#include <QString>
#include <QStringList>
#include <functional>

class QObject;

// Folder access probe, path to the clipboard, folder and file in the file
// manager. Every caller goes through here, so each of its log lines and the
// user's word that no file manager answered come from one place.
namespace PathUtils {
// Whether the home folder can be read, asked on a lane; `done` gets the
// answer on the GUI thread unless `context` is gone.
void checkFolderAccess(const QObject* context, std::function<void(bool accessible)> done);
void copyPathToPasteboard(const QString& path);
// False when nothing opened the path; the user has then been told.
bool openInFinder(const QString& path);
// The file manager is asked on a lane (Workspace): these return at once, and
// the user is told when none answered. Given `done`, the caller hears whether
// something showed the items (on the GUI thread, unless `context` is gone) and
// tells the user itself.
void revealInFinder(const QString& folderPath, const QString& fileName);
void revealPaths(const QStringList& paths);
void showFolder(const QString& path, const QObject* context = nullptr, std::function<void(bool shown)> done = {});
// The shell shows the user that nothing opened the path; until it sets one,
// the failure is only logged.
void setFileManagerUnavailableHandler(std::function<void(const QString& path)> handler);
void reportFileManagerUnavailable(const QString& path);
}  // namespace PathUtils
