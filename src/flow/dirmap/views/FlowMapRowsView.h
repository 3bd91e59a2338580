#pragma once
#include <QAbstractScrollArea>
#include <QTimer>
#include <functional>
#include <optional>

#include "flow/dirmap/views/FlowMapLayout.h"
#include "flow/dirmap/FlowMapNode.h"

// The rows of the directory map, painted: only what is in view is drawn, so
// trees of thousands of folders scroll freely. A click selects a folder once
// no second click follows, a double click opens it, and the context menu
// offers to rebuild or open it. Without a tree it shows the placeholder text.
class FlowMapRowsView : public QAbstractScrollArea {
  Q_OBJECT
 public:
  struct Callbacks {
    std::function<void(const QString&)> onSelectDirectory;
    std::function<void(const QString&)> onOpenDirectory;
    std::function<void(const QString&)> onRefreshNode;
  };

  explicit FlowMapRowsView(Callbacks callbacks, QWidget* parent = nullptr);

  void setTree(const std::optional<FlowMapNode>& root);
  bool hasTree() const { return m_root.has_value(); }
  void setSelectedPath(const std::optional<QString>& path);
  void setPlaceholderText(const QString& text);

  const FlowMapLayout::Result& layoutResult() const { return m_layout; }
  // The card or chip of `path`, in viewport coordinates.
  std::optional<QRectF> itemRect(const QString& path) const;
  // The menu of the card or chip at `path` (the caller owns it).
  QMenu* createContextMenu(const QString& path, QWidget* parent);

  // The fill and outline opacities of the accent colour, by selection and tier.
  static double cardFillOpacity(bool selected, FlowMapLayout::Tier tier);
  static double cardBorderOpacity(bool selected, FlowMapLayout::Tier tier);
  static double cardBorderWidth(bool selected, qint64 mediaCount);

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;
  void contextMenuEvent(QContextMenuEvent*) override;
  void changeEvent(QEvent*) override;

 private:
  void relayout();
  void updateScrollBars();
  QPointF contentOffset() const;
  const FlowMapLayout::Item* itemAt(const QPoint& viewportPos) const;
  bool isSelected(const FlowMapNode* node) const;
  void paintCard(QPainter& p, const FlowMapLayout::Item& item) const;
  void paintChip(QPainter& p, const FlowMapLayout::Item& item) const;
  void paintCounts(QPainter& p, const QStringList& parts, double x, double spacing, const QRectF& row) const;

  Callbacks m_callbacks;
  std::optional<FlowMapNode> m_root;
  std::optional<QString> m_selectedPath;
  QString m_placeholder;
  FlowMapLayout::Fonts m_fonts;
  FlowMapLayout::Result m_layout;
  QTimer m_singleClick;
  QString m_pendingSelect;
  QString m_pressedPath;
};
