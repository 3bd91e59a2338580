#include "browse/mode4/BrowseAreaView4.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>

#include "app/state/QELModeState.h"
#include "browse/common/ThumbnailCellPainter.h"
#include "services/images/GridThumbnailLoader.h"

namespace {
QString indexText(std::optional<int> i) { return QString::number(i ? *i : -1); }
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
    : BrowseScrollArea(state, std::move(onImageSelect), logPrefix, parent), m_layout(std::move(layout)) {
  setMinimumWidth(ThumbnailCellPainter::kSide + 2 * m_layout.padding());
  relayout();
}

void BrowseAreaView4::relayout() {
  const QStringList& files = m_state.imageFiles.get();
  m_layout.update(m_state.effectiveImagesPerRow(), viewport()->width(), files, m_state.fileTags.get());
  if (files != m_indexedFiles) {
    m_indexedFiles = files;
    m_indexOfName.clear();
    for (int i = 0; i < files.size(); ++i) m_indexOfName.insert(files[i], i);
  }
  updateScrollRange();
}

QRect BrowseAreaView4::squareRectInViewport(int index) const {
  const QRect r = m_layout.squareRect(index);
  return r.isNull() ? r : r.translated(0, -verticalScrollBar()->value());
}

int BrowseAreaView4::indexAt(const QPoint& pos) const {
  if (content() != Content::cells) return -1;
  return m_layout.indexAt(pos + QPoint(0, verticalScrollBar()->value()));
}

std::pair<int, int> BrowseAreaView4::visibleRange() const {
  if (content() != Content::cells) return {-1, -2};
  return m_layout.range(verticalScrollBar()->value(), viewport()->height());
}

// MARK: thumbnails

void BrowseAreaView4::thumbnailPass() {
  const QStringList& files = m_state.imageFiles.get();
  const int n = int(files.size());
  const auto [first, last] = visibleRange();
  if (first < 0) return;
  // Visible cells first, then a screenful below and one above; images stay
  // held for two screenfuls either way.
  const int perScreen = std::max(m_layout.columns(), last - first + 1);
  QStringList wanted;
  for (int i = first; i <= last; ++i) wanted << files[i];
  const int urgent = int(wanted.size());
  for (int i = last + 1; i < std::min(n, last + 1 + perScreen); ++i) wanted << files[i];
  for (int i = first - 1; i >= std::max(0, first - perScreen); --i) wanted << files[i];
  QSet<QString> retain;
  for (int i = std::max(0, first - 2 * perScreen); i < std::min(n, last + 1 + 2 * perScreen); ++i) retain.insert(files[i]);
  if (loader().request(wanted, urgent, retain)) viewport()->update();
}

void BrowseAreaView4::updateCell(int index) {
  const QRect r = m_layout.cellRect(index);
  if (!r.isNull()) viewport()->update(r.translated(0, -verticalScrollBar()->value()).adjusted(-2, -2, 2, 2));
}

void BrowseAreaView4::updateSpinningCells() {
  const auto [first, last] = visibleRange();
  const QStringList& files = m_state.imageFiles.get();
  for (int i = first; i >= 0 && i <= last && i < files.size(); ++i)
    if (loader().phase(files[i]) == GridThumbnailLoader::Phase::loading) updateCell(i);
}

void BrowseAreaView4::updateFile(const QString& fileName) {
  const auto it = m_indexOfName.constFind(fileName);
  if (it != m_indexOfName.constEnd()) updateCell(*it);
}

// MARK: painting

void BrowseAreaView4::paintCells(QPainter& p, const QRect& dirty) {
  const QStringList& files = m_state.imageFiles.get();
  const int scroll = verticalScrollBar()->value();
  const auto [first, last] = m_layout.range(scroll + dirty.top(), dirty.height());
  const std::optional<int> selected = m_state.selectedImageIndex.get();
  const auto& tags = m_state.fileTags.get();
  for (int i = std::max(0, first); i <= last && i < files.size(); ++i) {
    const QRect square = squareRectInViewport(i);
    if (!m_layout.cellRect(i).translated(0, -scroll).adjusted(-2, -2, 2, 2).intersects(dirty)) continue;
    ThumbnailCellPainter::Cell cell;
    cell.isSelected = cell.isFocused = selected && *selected == i;
    cell.fileTags = tags.value(files[i]);
    cell.phase = loader().phase(files[i]);
    if (cell.phase == GridThumbnailLoader::Phase::loaded) cell.image = loader().image(files[i]);
    decorateCell(i, cell);
    ThumbnailCellPainter::paint(p, square.topLeft(), cell, m_spinnerStep);
  }
}

// MARK: selection and scrolling

void BrowseAreaView4::handleSelectionChange(std::optional<int> oldIndex, std::optional<int> newIndex) {
  const int count = int(m_state.imageFiles->size());
  log(QStringLiteral("选中索引变化: %1 -> %2, 图像文件数量: %3").arg(indexText(oldIndex), indexText(newIndex)).arg(count));
  using GridScrollRules::Reason;
  const auto d = GridScrollRules::window(oldIndex, newIndex, count, m_state.effectiveImagesPerRow(),
                                         viewport()->height(), kRuleRowHeight);
  switch (d.reason) {
    case Reason::invalid:
      log(QStringLiteral("索引无效，不滚动 - 索引: %1, 图像数量: %2").arg(indexText(newIndex)).arg(count));
      return;
    case Reason::first:
      log(QStringLiteral("首次加载，滚动到中央"));
      scrollToCell(*newIndex, d.anchor);
      return;
    case Reason::sameRow:
    case Reason::inWindow:
      log(QStringLiteral("不滚动：目标在可视区域内"));
      return;
    case Reason::scroll:
      log(QStringLiteral("触发滚动：方向none，距离oneRow，锚点") + anchorText(d.anchor));
      scrollToCell(*newIndex, d.anchor);
      return;
  }
}

void BrowseAreaView4::handleImageFilesChange(const QStringList& oldFiles, const QStringList& newFiles) {
  log(QStringLiteral("图像文件列表更新: %1 -> %2").arg(oldFiles.size()).arg(newFiles.size()));
  QPointer<BrowseAreaView4> self(this);
  scrollAfterListChange(newFiles, [self](int index) {
    if (self) self->scrollToCell(index, GridScrollRules::Anchor::center);
  });
}

void BrowseAreaView4::scrollToCell(int index, GridScrollRules::Anchor anchor) {
  // The identity is built from the list as it stands when the scroll runs.
  const QStringList& files = m_state.imageFiles.get();
  if (index < 0 || index >= files.size()) return;
  const QRect cell = m_layout.cellRect(index);
  if (cell.isNull()) return;
  const int vh = viewport()->height();
  int y = 0;
  switch (anchor) {
    case GridScrollRules::Anchor::center: y = cell.center().y() - vh / 2; break;
    case GridScrollRules::Anchor::top: y = cell.top(); break;
    case GridScrollRules::Anchor::bottom: y = cell.bottom() + 1 - vh; break;
  }
  scrollToY(y, {index, anchor});
}

// MARK: input

void BrowseAreaView4::mousePressEvent(QMouseEvent* e) {
  m_pressedIndex = e->button() == Qt::LeftButton ? indexAt(e->position().toPoint()) : -1;
}

void BrowseAreaView4::mouseReleaseEvent(QMouseEvent* e) {
  const int index = indexAt(e->position().toPoint());
  if (e->button() == Qt::LeftButton && index >= 0 && index == m_pressedIndex && m_onImageSelect) m_onImageSelect(index);
  m_pressedIndex = -1;
}
