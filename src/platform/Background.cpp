#include "platform/Background.h"

#include <QThreadPool>

namespace Background {

void startOn(QThreadPool* pool, std::function<void()> task, int priority) {
  if (Q_UNLIKELY(!pool)) qFatal("Background: work started without a pool (name a WorkerPools lane or an OwnedPool)");
  pool->start(std::move(task), priority);
}

OwnedPool::OwnedPool(int threads, const char* name) : m_pool(std::make_unique<QThreadPool>()) {
  m_pool->setMaxThreadCount(threads);
  if (name) m_pool->setObjectName(QString::fromLatin1(name));
}

OwnedPool::~OwnedPool() {
  m_pool->clear();
  m_pool->waitForDone();
}

int OwnedPool::threads() const { return m_pool->maxThreadCount(); }
void OwnedPool::dropQueued() const { m_pool->clear(); }
void OwnedPool::waitForDone() const { m_pool->waitForDone(); }

}  // namespace Background
