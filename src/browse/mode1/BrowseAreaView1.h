#pragma once
#include "browse/common/ThumbnailGridArea.h"

// The right-hand area of browse mode 1: the shared painted thumbnail grid in
// mode 1's light look, every row keeping room for a swatch row. It keeps the
// selected row wholly in view with the least scroll.
class BrowseAreaView1 : public ThumbnailGridArea {
  Q_OBJECT
 public:
  using ScrollAnchor = GridScrollRules::Anchor;
  static constexpr int kPadding = ThumbnailGridLayout::kPadding;

  BrowseAreaView1(QELModeState& state, std::function<void(int)> onImageSelect, QWidget* parent = nullptr);

  int columnCount() const;
  // Where a cell (thumbnail and swatches) lies in the scrolled content, and
  // its thumbnail square in viewport coordinates.
  QRect cellRect(int index) const { return gridLayout().cellRect(index); }
  QRect thumbnailRectInViewport(int index) const { return squareRectInViewport(index); }
  using ThumbnailGridArea::contentHeight;

  // Scrolls, animated over 0.3 s, so that the cell sits at the anchor.
  void scrollTo(int index, ScrollAnchor anchor) { scrollToCell(index, anchor); }

 protected:
  Look look() const override;
  ThumbnailCellPainter::Palette cellPalette() const override;
  void decorateCell(int index, ThumbnailCellPainter::Cell& cell) override;
  void handleSelectionChange(std::optional<int> oldIndex, std::optional<int> newIndex) override;
  void handleImageFilesChange(const QStringList& oldFiles, const QStringList& newFiles) override;
};
