#pragma once
#include "browse/common/ThumbnailGridArea.h"

// The browse area of the waterfall mode: every image of the folder in a
// painted grid with as many columns as the browse width allows (only the
// rows on screen are drawn and loaded). The selected cell is kept in view by
// the window rule: rows from the old selection's row down one screenful
// count as visible.
class BrowseAreaView4 : public ThumbnailGridArea {
  Q_OBJECT
 public:
  // Row height the scroll rule assumes (a cell with its tag row).
  static constexpr double kRuleRowHeight = 92;

  BrowseAreaView4(QELModeState& state, std::function<void(int)> onImageSelect, QWidget* parent = nullptr);

 protected:
  // For a grid built the same way with its own log prefix and spacing.
  BrowseAreaView4(QELModeState& state, std::function<void(int)> onImageSelect, const QString& logPrefix,
                  ThumbnailGridLayout layout, QWidget* parent);

  void handleSelectionChange(std::optional<int> oldIndex, std::optional<int> newIndex) override;
};
