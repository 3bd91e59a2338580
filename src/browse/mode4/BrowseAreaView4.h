#pragma once
#include <optional>

#include "browse/common/BrowseScrollArea.h"
#include "browse/common/ThumbnailCellPainter.h"
#include "browse/common/ThumbnailGridLayout.h"

// The browse area of the waterfall mode: every image of the folder in a
// painted grid with as many columns as the browse width allows (only the
// rows on screen are drawn and loaded). The selected cell is kept in view by
// the window rule: rows from the old selection's row down one screenful
// count as visible.
class BrowseAreaView4 : public BrowseScrollArea {
  Q_OBJECT
 public:
  // Row height the scroll rule assumes (a cell with its tag row).
  static constexpr double kRuleRowHeight = 92;

  BrowseAreaView4(QELModeState& state, std::function<void(int)> onImageSelect, QWidget* parent = nullptr);

  const ThumbnailGridLayout& gridLayout() const { return m_layout; }
  QRect squareRectInViewport(int index) const;
  int indexAt(const QPoint& viewportPos) const;
  std::pair<int, int> visibleRange() const;

  // Scrolls so that the cell of `index`, as the list stands now, sits at the
  // anchor; nothing when the index is outside the list.
  void scrollToCell(int index, GridScrollRules::Anchor anchor);

 protected:
  // For a grid built the same way with its own log prefix and spacing.
  BrowseAreaView4(QELModeState& state, std::function<void(int)> onImageSelect, const QString& logPrefix,
                  ThumbnailGridLayout layout, QWidget* parent);
  // Lets a grid add to a cell before it is painted.
  virtual void decorateCell(int /*index*/, ThumbnailCellPainter::Cell& /*cell*/) {}
  void updateCell(int index);

  void relayout() override;
  int contentHeight() const override { return m_layout.contentHeight(); }
  void thumbnailPass() override;
  void paintCells(QPainter& p, const QRect& dirty) override;
  void handleSelectionChange(std::optional<int> oldIndex, std::optional<int> newIndex) override;
  void handleImageFilesChange(const QStringList& oldFiles, const QStringList& newFiles) override;
  void updateSpinningCells() override;
  void updateFile(const QString& fileName) override;

  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  ThumbnailGridLayout m_layout;
  QHash<QString, int> m_indexOfName;
  QStringList m_indexedFiles;
  int m_pressedIndex = -1;
};
