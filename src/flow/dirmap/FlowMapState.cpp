#include "flow/dirmap/FlowMapState.h"

#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include "flow/dirmap/FlowMapGenerator.h"

namespace {

// Scans: a few at once, at user-initiated priority.
QThreadPool& scanPool() {
  static QThreadPool* pool = [] {
    auto* p = new QThreadPool;
    p->setMaxThreadCount(2);
    p->setThreadPriority(QThread::NormalPriority);
    return p;
  }();
  return *pool;
}

// Cache rewrites after a refresh, one at a time in the order they were
// spliced, so the file ends as the tree on screen.
QThreadPool& writerPool() {
  static QThreadPool* pool = [] {
    auto* p = new QThreadPool;
    p->setMaxThreadCount(1);
    return p;
  }();
  return *pool;
}

}  // namespace

FlowMapState::FlowMapState(const QString& rootPath, QObject* parent) : QObject(parent), m_rootPath(rootPath) {}

bool FlowMapState::isTimerRunning() const { return m_timer && m_timer->isActive(); }

void FlowMapState::loadOrGenerate() {
  if (auto cached = FlowMapGenerator::readCache(m_rootPath)) {
    m_rootNode = std::move(*cached);
    ++m_treeRevision;
    emit changed();
    return;
  }
  generate();
}

void FlowMapState::generate() {
  if (m_isGenerating) return;
  m_isGenerating = true;
  m_elapsedSeconds = 0;
  m_progress = 0.0;
  startTimer();
  emit changed();
  QPointer<FlowMapState> self(this);
  const QString root = m_rootPath;
  scanPool().start([self, root] {
    const auto cacheFile = FlowMapGenerator::generateAndSave(root);
    QMetaObject::invokeMethod(
        qApp,
        [self, cacheFile] {
          if (self) self->finishGeneration(cacheFile);
        },
        Qt::QueuedConnection);
  });
}

void FlowMapState::startTimer() {
  stopTimer();
  m_timer = new QTimer(this);
  m_timer->setInterval(1000);
  connect(m_timer, &QTimer::timeout, this, &FlowMapState::timerTick);
  m_timer->start();
}

void FlowMapState::stopTimer() {
  if (!m_timer) return;
  m_timer->stop();
  m_timer->deleteLater();
  m_timer = nullptr;
}

void FlowMapState::timerTick() {
  m_elapsedSeconds += 1;
  if (m_isGenerating && m_progress < 0.9) m_progress += 0.05;
  emit changed();
}

void FlowMapState::finishGeneration(const std::optional<QString>& cacheFile) {
  stopTimer();
  m_isGenerating = false;
  m_progress = 1.0;
  // The new tree is shown as it was written, so screen and file agree.
  if (cacheFile) {
    if (auto tree = FlowMapGenerator::readCacheFile(*cacheFile)) {
      m_rootNode = std::move(*tree);
      ++m_treeRevision;
    }
  }
  emit changed();
}

void FlowMapState::refreshNode(const QString& path) {
  if (!m_rootNode) return;
  QPointer<FlowMapState> self(this);
  scanPool().start([self, path] {
    auto node = FlowMapGenerator::buildNode(path);
    if (!node) return;  // gone, or no folder: everything stays
    QMetaObject::invokeMethod(
        qApp,
        [self, path, node = std::move(*node)] {
          if (self) self->applyRefresh(path, node);
        },
        Qt::QueuedConnection);
  });
}

void FlowMapState::applyRefresh(const QString& path, const FlowMapNode& newNode) {
  if (!m_rootNode) return;
  // Spliced into the tree as it is now, so overlapping refreshes all count.
  FlowMapNode tree = m_rootNode->path == path ? newNode : replacingNode(*m_rootNode, path, newNode);
  m_rootNode = tree;
  ++m_treeRevision;
  emit changed();
  const QString root = m_rootPath;
  writerPool().start([root, tree = std::move(tree)] { FlowMapGenerator::writeCache(root, tree, false); });
}

FlowMapNode FlowMapState::replacingNode(const FlowMapNode& node, const QString& path, const FlowMapNode& newNode) {
  if (node.path == path) return newNode;
  FlowMapNode copy;
  copy.name = node.name;
  copy.path = node.path;
  copy.subdirectoryCount = node.subdirectoryCount;
  copy.fileCount = node.fileCount;
  copy.imageCount = node.imageCount;
  copy.videoCount = node.videoCount;
  copy.children.reserve(node.children.size());
  for (const FlowMapNode& child : node.children) copy.children.append(replacingNode(child, path, newNode));
  return copy;
}
