#include "lifecycle/AppShutdown.h"

#include "favourites/LocalDatabaseManager.h"
#include "platform/Blocking.h"
#include "platform/UserDefaults.h"
#include "platform/WorkerPools.h"
#include "roll/session/RollSyncRuns.h"

namespace AppShutdown {

void finish() {
  // The windows are gone: what is left is waiting for the lanes and the disk.
  const Blocking::QuitScope quitting;
  // Runs the quit's wait left going stop, so their index passes end too.
  RollSyncRuns::finishSharedAtQuit();
  WorkerPools::shutdown();
  // Nothing writes favourites any more: the database file takes its log in.
  LocalDatabaseManager::closeShared();
  // Last: the drained work may have changed settings.
  UserDefaults::standard().flush();
}

}  // namespace AppShutdown
