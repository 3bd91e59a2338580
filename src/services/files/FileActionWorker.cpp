#include "services/files/FileActionWorker.h"

#include <QThreadPool>

#include "platform/Blocking.h"
#include "platform/WorkerPools.h"

namespace FileActionWorker {

QThreadPool& pool() {
  static QThreadPool* worker = [] {
    QThreadPool* p = WorkerPools::newSerialPool("FileActions", WorkerPools::Queued::finish);
    p->setExpiryTimeout(-1);  // a held key's presses reuse one thread
    return p;
  }();
  return *worker;
}

bool waitForPending(int msecs) {
  Blocking::assertAllowed("FileActionWorker::waitForPending");
  return pool().waitForDone(msecs);
}

}  // namespace FileActionWorker
