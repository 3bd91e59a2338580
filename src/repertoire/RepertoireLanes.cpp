/*
 * Hands out three worker pools, each created on the first call and reused afterwards; opens and
 * writes are serial, and only writes finishes its queue at quit.
 */
#include "repertoire/RepertoireLanes.h"

#include "platform/WorkerPools.h"

namespace RepertoireLanes {

QThreadPool* reads() {
  static QThreadPool* pool = WorkerPools::newPool("repertoire-reads", 2, WorkerPools::Queued::drop);
  return pool;
}

QThreadPool* opens() {
  static QThreadPool* pool = WorkerPools::newSerialPool("repertoire-opens", WorkerPools::Queued::drop);
  return pool;
}

QThreadPool* writes() {
  static QThreadPool* pool = WorkerPools::newSerialPool("repertoire-writes", WorkerPools::Queued::finish);
  return pool;
}

}  // namespace RepertoireLanes
