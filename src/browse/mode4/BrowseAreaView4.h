#pragma once
#include "browse/common/ThumbnailGridArea.h"

// The browse area of the waterfall mode: every image of the folder in a
// painted grid with as many columns as the browse width allows (only the
// rows on screen are drawn and loaded). The selected cell is kept wholly in
// view with the least scroll, judged from the real scroll position.
class BrowseAreaView4 : public ThumbnailGridArea {
  Q_OBJECT
 public:
  BrowseAreaView4(QELModeState& state, std::function<void(int)> onImageSelect, QWidget* parent = nullptr);

 protected:
  // For a grid built the same way with its own log prefix and spacing.
  BrowseAreaView4(QELModeState& state, std::function<void(int)> onImageSelect, const QString& logPrefix,
                  ThumbnailGridLayout layout, QWidget* parent);

  void handleSelectionChange(std::optional<int> oldIndex, std::optional<int> newIndex) override;
};
