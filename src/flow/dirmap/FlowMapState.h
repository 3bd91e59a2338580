#pragma once
#include <QObject>
#include <QString>
#include <optional>

#include "flow/dirmap/FlowMapNode.h"

class QTimer;

// The directory map of one root folder as shown: read from the cache file,
// or generated in the background with a time-driven progress value, and
// single folders rebuilt on request. Lives on the GUI thread; the scans run
// on a pool and come back through the event loop.
class FlowMapState : public QObject {
  Q_OBJECT
 public:
  explicit FlowMapState(const QString& rootPath, QObject* parent = nullptr);

  QString rootPath() const { return m_rootPath; }
  const std::optional<FlowMapNode>& rootNode() const { return m_rootNode; }
  int treeRevision() const { return m_treeRevision; }  // grows with every new tree
  bool isGenerating() const { return m_isGenerating; }
  int elapsedSeconds() const { return m_elapsedSeconds; }
  double progress() const { return m_progress; }
  bool isTimerRunning() const;
  // What the map must tell the user (the cache could not be written, the
  // tree was cut at the folder limit); empty when all is well.
  QString notice() const { return m_notice; }

  // The cache when it reads, else a full generation; the cache is read on a
  // worker, so the tree (or the generation) comes through the event loop.
  void loadOrGenerate();
  // A full generation unless one runs.
  void generate();
  // Rebuilds one folder's subtree (the root's path rebuilds everything),
  // splices it into the current tree and rewrites the cache compactly.
  void refreshNode(const QString& path);
  // The map left the screen: the timer stops; background work runs on.
  void stopTimer();

  // `node` with the subtree at `path` replaced by `newNode`; every other node
  // keeps its fields and gets a new id.
  static FlowMapNode replacingNode(const FlowMapNode& node, const QString& path, const FlowMapNode& newNode);

 signals:
  void changed();

 private:
  void startTimer();
  void timerTick();
  void finishGeneration(std::optional<FlowMapNode> tree, const QString& notice, bool partial);
  void applyRefresh(const QString& path, const FlowMapNode& newNode, bool truncated);
  void setNotice(const QString& notice);

  QString m_rootPath;
  std::optional<FlowMapNode> m_rootNode;
  int m_treeRevision = 0;
  bool m_isGenerating = false;
  int m_elapsedSeconds = 0;
  double m_progress = 0.0;
  QTimer* m_timer = nullptr;
  QString m_notice;
  bool m_treeIsPartial = false;  // cut at the folder limit: never written to the cache
};
