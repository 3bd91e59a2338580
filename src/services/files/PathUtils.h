#pragma once
#include <QString>
#include <functional>

// Folder access probe, path to the clipboard, folder and file in the file
// manager. Every caller goes through here, so each of its log lines and the
// user's word that no file manager answered come from one place.
namespace PathUtils {
bool checkFolderAccess();
void copyPathToPasteboard(const QString& path);
// False when no file manager answered; the user has then been told.
bool openInFinder(const QString& path);
bool revealInFinder(const QString& folderPath, const QString& fileName);
// The shell shows the user that nothing opened the path; until it sets one,
// the failure is only logged.
void setFileManagerUnavailableHandler(std::function<void(const QString& path)> handler);
void reportFileManagerUnavailable(const QString& path);
}  // namespace PathUtils
