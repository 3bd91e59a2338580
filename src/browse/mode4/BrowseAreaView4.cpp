/*
 * Answers a selection change in the grid by logging it, asking keepInView whether the cell needs a
 * scroll, and carrying out the answer with scrollToCell. The returned reason picks the branch, and
 * the returned anchor goes along with the scroll. The constructors only settle the log prefix and
 * layout handed to the grid base.
 */
#include "browse/mode4/BrowseAreaView4.h"

#include "state/QELModeState.h"

namespace {
// An empty index is written as -1, so no selection stays distinct from cell 0 in the log.
QString browseAreaView4IndexText(std::optional<int> i) { return QString::number(i ? *i : -1); }
QString anchorText(GridScrollRules::Anchor a) {
  switch (a) {
    case GridScrollRules::Anchor::top: return QStringLiteral("UnitPoint(x: 0.5, y: 0.0)");
    case GridScrollRules::Anchor::bottom: return QStringLiteral("UnitPoint(x: 0.5, y: 1.0)");
    default: return QStringLiteral("UnitPoint(x: 0.5, y: 0.5)");
  }
}
}  // namespace

BrowseAreaView4::BrowseAreaView4(QELModeState& state, std::function<void(int)> onImageSelect, QWidget* parent)
    : BrowseAreaView4(state, std::move(onImageSelect), QStringLiteral("BrowseAreaView4 - "), ThumbnailGridLayout(),
                      parent) {}

BrowseAreaView4::BrowseAreaView4(QELModeState& state, std::function<void(int)> onImageSelect, const QString& logPrefix,
                                 ThumbnailGridLayout layout, QWidget* parent)
    : ThumbnailGridArea(state, std::move(onImageSelect), logPrefix, std::move(layout), parent) {}

void BrowseAreaView4::handleSelectionChange(std::optional<int> oldIndex, std::optional<int> newIndex) {
  const int count = int(m_state.imageFiles->size());
  // The first arg call fills %1 and %2 together; the count then takes %3.
  log(QStringLiteral("选中索引变化: %1 -> %2, 图像文件数量: %3").arg(browseAreaView4IndexText(oldIndex), browseAreaView4IndexText(newIndex)).arg(count));
  using GridScrollRules::Reason;
  const auto d = keepInView(oldIndex, newIndex);
  switch (d.reason) {
    case Reason::invalid:
      log(QStringLiteral("索引无效，不滚动 - 索引: %1, 图像数量: %2").arg(browseAreaView4IndexText(newIndex)).arg(count));
      return;
    case Reason::first:
      log(QStringLiteral("首次加载，滚动到中央"));
      // newIndex must hold a value whenever keepInView answers first or scroll, since both
      // branches dereference it.
      scrollToCell(*newIndex, d.anchor);
      return;
    case Reason::inWindow:
      log(QStringLiteral("不滚动：目标在可视区域内"));
      return;
    case Reason::scroll:
      log(QStringLiteral("触发滚动：方向none，距离oneRow，锚点") + anchorText(d.anchor));
      scrollToCell(*newIndex, d.anchor);
      return;
  }
}
