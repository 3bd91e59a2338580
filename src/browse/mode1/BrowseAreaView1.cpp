/*
 * Adapts the shared thumbnail grid to browse mode 1: it supplies the layout, colours and column
 * count, and decides when the grid scrolls. A selection change is put to keepInView, whose reason
 * chooses between no scroll, a first positioning and a scroll to the given anchor, with each
 * outcome logged. A changed file list goes to scrollAfterListChange, which gets a callback for
 * centring a cell.
 */
#include "browse/mode1/BrowseAreaView1.h"

#include <QPointer>

#include "state/QELModeState.h"
#include "browse/mode1/ImageThumbnailView1.h"
#include "core/FeatureLogManager.h"
#include "platform/Log.h"
#include "services/images/GridThumbnailLoader.h"
#include "ui/SystemColors.h"

namespace {
void featureLog(const QString& message) { FeatureLogManager::shared().log(QStringLiteral("MODE1-BROWSE"), message); }
}  // namespace

BrowseAreaView1::BrowseAreaView1(QELModeState& state, std::function<void(int)> onImageSelect, QWidget* parent)
    : ThumbnailGridArea(state, std::move(onImageSelect), QStringLiteral("BrowseAreaView - "),
                        ThumbnailGridLayout(ThumbnailGridLayout::kPadding, ThumbnailGridLayout::kSpacing,
                                            ThumbnailGridLayout::Rows::swatchRoom),
                        parent) {}

int BrowseAreaView1::columnCount() const { return m_state.effectiveImagesPerRow(); }

BrowseAreaView1::Look BrowseAreaView1::look() const {
  const QColor secondary = SystemColors::secondaryLabel();
  return {SystemColors::controlBackground(), secondary, secondary, 24, secondary};
}

ThumbnailCellPainter::Palette BrowseAreaView1::cellPalette() const { return ImageThumbnailView1::palette(); }

void BrowseAreaView1::decorateCell(int index, ThumbnailCellPainter::Cell& cell) {
  // Only a failed cell asks the loader for a size; the index must lie within the current file
  // list.
  if (cell.phase == GridThumbnailLoader::Phase::failed)
    cell.tooLargeSize = loader().tooLargeSize(m_state.imageFiles->at(index));
}

void BrowseAreaView1::handleSelectionChange(std::optional<int> oldIndex, std::optional<int> newIndex) {
  const int count = int(m_state.imageFiles->size());
  featureLog(QStringLiteral("选中索引变化: %1 -> %2, 图像文件数量: %3").arg(Log::indexText(oldIndex), Log::indexText(newIndex)).arg(count));
  // At least 1, since the row numbers below divide by it. With 4 columns, index 9 lies in row 2.
  const int n = std::max(1, gridLayout().columns());
  using GridScrollRules::Reason;
  const auto d = keepInView(oldIndex, newIndex);
  // Leaving here is what makes reading *newIndex below valid: keepInView has to report a missing
  // new index as invalid.
  if (d.reason == Reason::invalid) {
    featureLog(QStringLiteral("索引无效，不滚动 - 索引: %1, 图像数量: %2").arg(Log::indexText(newIndex)).arg(count));
    return;
  }
  const int target = *newIndex;
  // Returns before *oldIndex is read, so a change without an old index must end here or above.
  if (d.reason == Reason::first) {
    featureLog(QStringLiteral("首次加载，居中滚动到索引: %1").arg(target));
    scrollToCell(target, d.anchor);
    return;
  }
  const int oldRow = *oldIndex / n;
  const int newRow = target / n;
  const QString direction = target > *oldIndex ? QStringLiteral("向下") : QStringLiteral("向上");
  featureLog(QStringLiteral("导航方向: %1, 从行%2到行%3").arg(direction).arg(oldRow).arg(newRow));
  // The rows wholly on screen, where a running scroll is heading.
  const auto [firstRow, lastRow] = rowsOnScreen();
  const QString edge = QStringLiteral("精确边缘检测：目标行%1%2可视区域内(%3-%4)，方向%5")
                           .arg(newRow)
                           .arg(d.reason == Reason::inWindow ? QStringLiteral("在") : QStringLiteral("不在"))
                           .arg(firstRow)
                           .arg(lastRow)
                           .arg(direction);
  // The target row is already wholly in view: the log tells a move within the row from one to
  // another visible row, and the grid stays put.
  if (d.reason == Reason::inWindow) {
    featureLog(newRow == oldRow ? QStringLiteral("同行导航，不滚动") : edge + QStringLiteral("，只移动光标，不滚动"));
    return;
  }
  featureLog(edge + QStringLiteral("，触发滚动到索引: %1").arg(target));
  scrollToCell(target, d.anchor);
}

void BrowseAreaView1::handleImageFilesChange(const QStringList& oldFiles, const QStringList& newFiles) {
  featureLog(QStringLiteral("图像文件列表更新: %1 -> %2").arg(oldFiles.size()).arg(newFiles.size()));
  // The callback holds a guarded pointer, not this: should it run after the area is destroyed, it
  // finds null and does nothing.
  QPointer<BrowseAreaView1> self(this);
  scrollAfterListChange(
      newFiles,
      [self](int index) {
        if (self) self->scrollToCell(index, ScrollAnchor::center);
      },
      featureLog);
}
