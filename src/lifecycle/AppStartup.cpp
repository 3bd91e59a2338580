#include "lifecycle/AppStartup.h"

#include <QFileInfo>

#include "account/session/TokenStore.h"
#include "favourites/LocalDatabaseManager.h"
#include "platform/AtomicWrite.h"
#include "platform/Background.h"
#include "platform/FileAccess.h"
#include "platform/UserDefaults.h"
#include "platform/WorkerPools.h"

namespace AppStartup {

QStringList ownFolders() {
  QStringList folders;
  // From the stores' own paths, so a folder that moves moves here too.
  for (const QString& file :
       {UserDefaults::standardPath(), TokenStore::fallbackFilePath(), LocalDatabaseManager::defaultDatabasePath()}) {
    const QString folder = QFileInfo(file).absolutePath();
    if (!folders.contains(folder)) folders << folder;
  }
  return folders;
}

void removeStaleTemporariesInBackground() {
  // Dropped at quit: the next launch does it again.
  static QThreadPool* lane = WorkerPools::newSerialPool("StartupCleanup", WorkerPools::Queued::drop);
  Background::post(lane, [folders = ownFolders()] {
    for (const QString& folder : folders) FileAccess::removeStaleTemporaries(folder, AtomicWrite::isTemporaryName);
  });
}

}  // namespace AppStartup
