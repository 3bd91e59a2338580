/*
 * Sets the state's folder on the main queue and, when updateNavigationState reports true, lists
 * the base directory's subfolders one queue turn later.
 */
#include "services/navigation/CurrentDirectory.h"

#include "state/QELModeState.h"
#include "platform/Background.h"
#include "services/files/FileSystemService.h"

namespace CurrentDirectory {

namespace {

void listBaseDirectory(QELModeState& state) {
  const QString base = state.baseDirectory;
  // Taken before the listing starts and carried along with it, so applyDirectoryBaseList can tell
  // which request the names answer.
  const quint64 generation = state.beginDirectoryListing();
  FileSystemService().listSubfoldersAsync(base, &state, [&state, generation](const QStringList& names) {
    state.applyDirectoryBaseList(names, generation);
  });
}

}  // namespace

void set(QELModeState& state, const QString& path) {
  Background::onMain(&state, [&state, path] {
    state.currentDirectory = path;
    if (!state.updateNavigationState()) return;
    // Queued behind the baseDirectory assignment.
    Background::onMain(&state, [&state] { listBaseDirectory(state); });
  });
}

}  // namespace CurrentDirectory
