/*
 * Builds the facts in one blocking call and wraps that same call for a background worker, which
 * hands the result to the caller's callback.
 */
#include "settings/SystemFacts.h"

#include <QSysInfo>

#include "platform/Background.h"
#include "platform/HostName.h"
#include "platform/WorkerPools.h"

namespace SystemFacts {

Facts read() {
  return {QSysInfo::prettyProductName() + QStringLiteral(" · Linux ") + QSysInfo::kernelVersion(),
          HostName::localizedName()};
}

void readInBackground(const QObject* context, std::function<void(const Facts&)> done) {
  // Static, so repeated calls share one pool.
  static QThreadPool* lane = WorkerPools::newSerialPool("SystemFacts", WorkerPools::Queued::drop);
  Background::run(lane, context, [] { return read(); }, std::move(done));
}

}  // namespace SystemFacts
