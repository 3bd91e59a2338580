#include "flow/dirmap/FlowMapState.h"

#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include "flow/dirmap/FlowMapGenerator.h"
#include "platform/Background.h"
#include "platform/WorkerPools.h"

namespace {

// Scans: a few at once, at user-initiated priority.
QThreadPool* scanPool() {
  static QThreadPool* pool = [] {
    QThreadPool* p = WorkerPools::newPool("FlowMapScan", 2, WorkerPools::Queued::drop);
    p->setThreadPriority(QThread::NormalPriority);
    return p;
  }();
  return pool;
}

// The cache file's reads and its rewrites after a refresh, one at a time in
// the order they were asked for: the file ends as the tree on screen, and a
// read sees the last rewrite. Never behind a long scan.
QThreadPool* cacheFilePool() {
  // A quit keeps the last refresh.
  static QThreadPool* pool = WorkerPools::newSerialPool("FlowMapWriter", WorkerPools::Queued::finish);
  return pool;
}

struct Generation {
  std::optional<FlowMapNode> tree;
  QString notice;
  bool partial = false;
};

struct Refresh {
  std::optional<FlowMapNode> node;
  bool truncated = false;
};

QString notSavedNotice(const QString& error) { return QStringLiteral("⚠️ 目录地图未能保存：") + error; }

QString tooManyFoldersNotice() {
  const int limit = FlowMapGenerator::folderLimit();
  return QStringLiteral("⚠️ 文件夹超过 %1 个，目录地图只列出前 %1 个，不保存").arg(limit);
}

}  // namespace

FlowMapState::FlowMapState(const QString& rootPath, QObject* parent) : QObject(parent), m_rootPath(rootPath) {}

bool FlowMapState::isTimerRunning() const { return m_timer && m_timer->isActive(); }

void FlowMapState::loadOrGenerate() {
  // Read on a worker: a folder on a slow card must not hold the window. A
  // tree that came meanwhile (a generation, a refresh) wins.
  const QString root = m_rootPath;
  const int revision = m_treeRevision;
  Background::run(
      cacheFilePool(), this, [root] { return FlowMapGenerator::readCache(root); },
      [this, revision](std::optional<FlowMapNode> cached) {
        if (m_isGenerating || m_treeRevision != revision) return;
        if (!cached) return generate();
        m_rootNode = std::move(*cached);
        ++m_treeRevision;
        emit changed();
      });
}

void FlowMapState::generate() {
  if (m_isGenerating) return;
  m_isGenerating = true;
  m_elapsedSeconds = 0;
  m_progress = 0.0;
  startTimer();
  emit changed();
  const QString root = m_rootPath;
  Background::run(
      scanPool(), this,
      [root] {
        FlowMapGenerator::Outcome outcome;
        const auto cacheFile = FlowMapGenerator::generateAndSave(root, &outcome);
        Generation result;
        // The new tree is shown as it was written, so screen and file agree; a
        // tree cut at the folder limit is shown as it is, never written.
        result.tree = cacheFile ? FlowMapGenerator::readCacheFile(*cacheFile) : outcome.partialTree;
        if (outcome.truncated)
          result.notice = tooManyFoldersNotice();
        else if (!outcome.writeError.isEmpty())
          result.notice = notSavedNotice(outcome.writeError);
        result.partial = outcome.truncated;
        return result;
      },
      [this](Generation result) { finishGeneration(std::move(result.tree), result.notice, result.partial); });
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

void FlowMapState::finishGeneration(std::optional<FlowMapNode> tree, const QString& notice, bool partial) {
  stopTimer();
  m_isGenerating = false;
  m_progress = 1.0;
  m_notice = notice;
  if (tree) {
    m_rootNode = std::move(*tree);
    m_treeIsPartial = partial;
    ++m_treeRevision;
  }
  emit changed();
}

void FlowMapState::setNotice(const QString& notice) {
  if (notice == m_notice) return;
  m_notice = notice;
  emit changed();
}

void FlowMapState::refreshNode(const QString& path) {
  if (!m_rootNode) return;
  Background::run(
      scanPool(), this,
      [path] {
        Refresh result;
        result.node = FlowMapGenerator::buildNode(path, &result.truncated);
        return result;
      },
      [this, path](const Refresh& result) {
        if (!result.node) return;  // gone, or no folder: everything stays
        applyRefresh(path, *result.node, result.truncated);
      });
}

void FlowMapState::applyRefresh(const QString& path, const FlowMapNode& newNode, bool truncated) {
  if (!m_rootNode) return;
  // Spliced into the tree as it is now, so overlapping refreshes all count.
  const bool wholeTree = m_rootNode->path == path;
  FlowMapNode tree = wholeTree ? newNode : replacingNode(*m_rootNode, path, newNode);
  m_rootNode = tree;
  m_treeIsPartial = truncated || (m_treeIsPartial && !wholeTree);
  ++m_treeRevision;
  if (m_treeIsPartial) m_notice = tooManyFoldersNotice();
  emit changed();
  if (m_treeIsPartial) return;  // the file keeps the last whole tree
  const QString root = m_rootPath;
  Background::run(
      cacheFilePool(), this,
      [root, tree = std::move(tree)] {
        QString error;
        return FlowMapGenerator::writeCache(root, tree, false, &error) ? QString() : notSavedNotice(error);
      },
      [this](const QString& notice) { setNotice(notice); });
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
