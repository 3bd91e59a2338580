#include "app/lifecycle/AppShutdown.h"

#include "platform/UserDefaults.h"
#include "platform/WorkerPools.h"

namespace AppShutdown {

void finish() {
  WorkerPools::shutdown();
  // Last: the drained work may have changed settings.
  UserDefaults::standard().flush();
}

}  // namespace AppShutdown
