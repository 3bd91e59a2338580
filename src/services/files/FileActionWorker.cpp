#include "services/files/FileActionWorker.h"

#include <QThreadPool>

#include "platform/Blocking.h"
#include "platform/WorkerPools.h"

namespace FileActionWorker {

QThreadPool& pool() {
  // One thread: a held key's presses run on it in order.
  static QThreadPool* worker = WorkerPools::newSerialPool("FileActions", WorkerPools::Queued::finish);
  return *worker;
}

bool waitForPending(int msecs) {
  Blocking::assertAllowed("FileActionWorker::waitForPending");
  return pool().waitForDone(msecs);
}

}  // namespace FileActionWorker
