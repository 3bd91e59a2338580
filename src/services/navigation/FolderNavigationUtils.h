#pragma once
#include <QString>
#include <QStringList>
#include <functional>

class QELModeState;

enum class FolderNavigationDirection { next, previous };

// Moves the browse state to the next or previous folder: through the sibling
// folders of the base folder and, below a folder with sub-folders, through its
// image-holding leaf folders (deep mode). Navigations run one after another:
// each reads the browse state on the main thread, looks at the folders on a
// worker and writes the state on the main thread; no worker waits for the
// main thread. `done` runs on the main thread when the move has finished
// (the new folder's listing is back).
namespace FolderNavigationUtils {

void navigate(FolderNavigationDirection direction, QELModeState& state, std::function<void()> done = {});
// Loads one folder into the browse state (access check, grant and repair first).
void navigateToDirectory(const QString& path, QELModeState& state, std::function<void()> done = {});

QString directionName(FolderNavigationDirection direction);

// Leaf folders below `path` (no visible sub-folders) that hold at least one
// image (one whose name cannot be listed too), depth first, siblings in name
// order. Blocking; any thread.
QStringList collectImageLeafFolders(const QString& path);
bool hasSubfolders(const QString& path);

}  // namespace FolderNavigationUtils
