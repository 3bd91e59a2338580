#pragma once
#include <QHash>
#include <optional>

#include "browse/common/BrowseScrollArea.h"
#include "browse/common/ThumbnailCellPainter.h"
#include "browse/common/ThumbnailGridLayout.h"

// A browse area of every image of the folder in a painted grid with as many
// columns as the browse state gives (only the rows on screen are drawn and
// loaded): layout, thumbnails, cell painting, clicks and scrolling to a
// cell. Subclasses choose the rule that keeps the selection in view and may
// add to each cell or give it another palette.
class ThumbnailGridArea : public BrowseScrollArea {
  Q_OBJECT
 public:
  const ThumbnailGridLayout& gridLayout() const { return m_layout; }
  QRect squareRectInViewport(int index) const;
  int indexAt(const QPoint& viewportPos) const;
  std::pair<int, int> visibleRange() const;

  // Scrolls so that the row of `index`, as the list stands now, sits at the
  // anchor; nothing when the index is outside the list.
  void scrollToCell(int index, GridScrollRules::Anchor anchor);
  // The keep-in-view rule for a selection change, against the real view.
  GridScrollRules::Decision keepInView(std::optional<int> oldIndex, std::optional<int> newIndex) const;
  // First and last row wholly on screen once a running scroll has ended.
  std::pair<int, int> rowsOnScreen() const { return m_layout.rowsWhollyIn(viewSpan()); }

 protected:
  ThumbnailGridArea(QELModeState& state, std::function<void(int)> onImageSelect, const QString& logPrefix,
                    ThumbnailGridLayout layout, QWidget* parent);
  // Lets a grid add to a cell before it is painted.
  virtual void decorateCell(int /*index*/, ThumbnailCellPainter::Cell& /*cell*/) {}
  virtual ThumbnailCellPainter::Palette cellPalette() const { return ThumbnailCellPainter::darkPalette(); }
  void updateCell(int index);

  void relayout() override;
  std::optional<SelectionPlace> selectionPlace() const override;
  int contentHeight() const override { return m_layout.contentHeight(); }
  void thumbnailPass() override;
  void paintCells(QPainter& p, const QRect& dirty) override;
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
