#include "services/navigation/CurrentDirectory.h"

#include <QPointer>

#include "app/state/QELModeState.h"
#include "platform/Dispatch.h"
#include "services/files/FileSystemService.h"

namespace CurrentDirectory {

namespace {

void listBaseDirectory(QELModeState& state) {
  const QString base = state.baseDirectory;
  const quint64 generation = state.beginDirectoryListing();
  QPointer<QELModeState> target(&state);
  FileSystemService().listSubfoldersAsync(base, &state, [target, generation](const QStringList& names) {
    if (target) target->applyDirectoryBaseList(names, generation);
  });
}

}  // namespace

void set(QELModeState& state, const QString& path) {
  QPointer<QELModeState> target(&state);
  Dispatch::mainAsync([target, path] {
    if (!target) return;
    target->currentDirectory = path;
    if (!target->updateNavigationState()) return;
    // Queued behind the baseDirectory assignment.
    Dispatch::mainAsync([target] {
      if (target) listBaseDirectory(*target);
    });
  });
}

}  // namespace CurrentDirectory
