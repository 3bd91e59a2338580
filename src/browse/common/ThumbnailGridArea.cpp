/*
 * Joins the grid geometry to the live scroll area: the layout works in content coordinates, and
 * the code here converts to and from viewport coordinates with the vertical scroll value.
 * Painting, hit tests and loading read the tables that relayout() fills, so it has to run after a
 * change of files, tags, columns or width. thumbnailPass() asks the loader for pictures, and
 * paintCells() draws whatever phase the loader reports at that moment.
 */
#include "browse/common/ThumbnailGridArea.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>

#include "state/QELModeState.h"
#include "services/images/GridThumbnailLoader.h"


ThumbnailGridArea::ThumbnailGridArea(QELModeState& state, std::function<void(int)> onImageSelect,
                                     const QString& logPrefix, ThumbnailGridLayout layout, QWidget* parent)
    : BrowseScrollArea(state, std::move(onImageSelect), logPrefix, parent), m_layout(std::move(layout)) {
  setMinimumWidth(ThumbnailCellPainter::kSide + 2 * m_layout.padding());
  // A virtual call inside a constructor stops at this class, so a subclass's own relayout() does
  // not run here.
  relayout();
}

void ThumbnailGridArea::relayout() {
  const QStringList& files = m_state.imageFiles.get();
  m_layout.update(m_state.effectiveImagesPerRow(), viewport()->width(), files, m_state.fileTags.get());
  // A resize or a tag change keeps the same list, so the name lookup is rebuilt just for a new
  // one. If a name occurs twice, the later index replaces the earlier.
  if (files != m_indexedFiles) {
    m_indexedFiles = files;
    m_indexOfName.clear();
    for (int i = 0; i < files.size(); ++i) m_indexOfName.insert(files[i], i);
  }
  // Must follow the layout update, because contentHeight() reads the new row tables.
  updateScrollRange();
}

std::optional<BrowseScrollArea::SelectionPlace> ThumbnailGridArea::selectionPlace() const {
  const std::optional<int> index = m_state.selectedImageIndex.get();
  // Gives no place while the layout has no cell for the index yet, as when the list has grown and
  // relayout() has not run.
  if (!index || *index < 0 || *index >= m_state.imageFiles->size() || m_layout.cellRect(*index).isNull())
    return std::nullopt;
  return SelectionPlace{*index, m_layout.keepSpan(*index / std::max(1, m_layout.columns()))};
}

QRect ThumbnailGridArea::squareRectInViewport(int index) const {
  const QRect r = m_layout.squareRect(index);
  return r.isNull() ? r : r.translated(0, -verticalScrollBar()->value());
}

int ThumbnailGridArea::indexAt(const QPoint& pos) const {
  if (content() != Content::cells) return -1;
  return m_layout.indexAt(pos + QPoint(0, verticalScrollBar()->value()));
}

std::pair<int, int> ThumbnailGridArea::visibleRange() const {
  // An empty range: last is below first, so loops over it run zero times, and the negative first
  // ends thumbnailPass() early.
  if (content() != Content::cells) return {-1, -2};
  return m_layout.range(verticalScrollBar()->value(), viewport()->height());
}

// MARK: thumbnails

void ThumbnailGridArea::thumbnailPass() {
  const QStringList& files = m_state.imageFiles.get();
  const int n = int(files.size());
  // The layout may still describe a longer list than the state's (a shorter
  // folder listing arrived before the relayout): never index past the list.
  const auto [first, visibleLast] = visibleRange();
  if (first < 0 || first >= n) return;
  const int last = std::min(visibleLast, n - 1);
  // Only the cells on screen are decoded: at 24 MP each costs a tenth of a
  // CPU second, and a screenful loaded ahead kept the processor busy for
  // seconds after every scroll. Images already made stay held for two
  // screenfuls either way, so scrolling back shows them at once.
  const int perScreen = std::max(m_layout.columns(), last - first + 1);
  QStringList wanted;
  for (int i = first; i <= last; ++i) wanted << files[i];
  const int urgent = int(wanted.size());
  QSet<QString> retain;
  // With cells 20 to 39 on screen, perScreen is 20 and the kept names are those of indexes 0 to
  // 79, cut off at the ends of the list.
  for (int i = std::max(0, first - 2 * perScreen); i < std::min(n, last + 1 + 2 * perScreen); ++i) retain.insert(files[i]);
  // The selected cell's picture goes ahead of every other cell's.
  const std::optional<int> selected = m_state.selectedImageIndex.get();
  // A selection scrolled out of view gets no precedence: the loader is then passed an empty name.
  const bool selectedShown = selected && *selected >= first && *selected <= last;
  loader().request(wanted, urgent, retain, selectedShown ? files[*selected] : QString());
}

void ThumbnailGridArea::updateCell(int index) {
  const QRect r = m_layout.cellRect(index);
  if (!r.isNull()) viewport()->update(r.translated(0, -verticalScrollBar()->value()).adjusted(-2, -2, 2, 2));
}

void ThumbnailGridArea::updateSpinningCells() {
  const auto [first, last] = visibleRange();
  const QStringList& files = m_state.imageFiles.get();
  for (int i = first; i >= 0 && i <= last && i < files.size(); ++i)
    if (loader().phase(files[i]) == GridThumbnailLoader::Phase::loading) updateCell(i);
}

void ThumbnailGridArea::updateFile(const QString& fileName) {
  const auto it = m_indexOfName.constFind(fileName);
  if (it != m_indexOfName.constEnd()) updateCell(*it);
}

// MARK: painting

void ThumbnailGridArea::paintCells(QPainter& p, const QRect& dirty) {
  const QStringList& files = m_state.imageFiles.get();
  const int scroll = verticalScrollBar()->value();
  // The dirty area is in viewport coordinates, hence the added scroll. The range holds whole rows,
  // so each cell is tested again below.
  const auto [first, last] = m_layout.range(scroll + dirty.top(), dirty.height());
  const std::optional<int> selected = m_state.selectedImageIndex.get();
  const auto& tags = m_state.fileTags.get();
  const ThumbnailCellPainter::Palette palette = cellPalette();
  for (int i = std::max(0, first); i <= last && i < files.size(); ++i) {
    const QRect square = squareRectInViewport(i);
    // Tests the whole cell, not the square, because swatches reach below it and may reach past its
    // sides.
    if (!m_layout.cellRect(i).translated(0, -scroll).adjusted(-2, -2, 2, 2).intersects(dirty)) continue;
    ThumbnailCellPainter::Cell cell;
    cell.isSelected = cell.isFocused = selected && *selected == i;
    cell.fileTags = tags.value(files[i]);
    cell.phase = loader().phase(files[i]);
    if (cell.phase == GridThumbnailLoader::Phase::loaded) cell.image = loader().image(files[i]);
    // Runs after the other fields are filled, so a subclass can change them as well as add to
    // them.
    decorateCell(i, cell);
    ThumbnailCellPainter::paint(p, square.topLeft(), cell, m_spinnerStep, palette);
  }
}

// MARK: scrolling

void ThumbnailGridArea::handleImageFilesChange(const QStringList& oldFiles, const QStringList& newFiles) {
  log(QStringLiteral("图像文件列表更新: %1 -> %2").arg(oldFiles.size()).arg(newFiles.size()));
  QPointer<ThumbnailGridArea> self(this);
  // The guarded pointer makes the callback do nothing if the grid is gone by the time it runs.
  scrollAfterListChange(newFiles, [self](int index) {
    if (self) self->scrollToCell(index, GridScrollRules::Anchor::center);
  });
}

void ThumbnailGridArea::scrollToCell(int index, GridScrollRules::Anchor anchor) {
  // The identity is built from the list as it stands when the scroll runs.
  const QStringList& files = m_state.imageFiles.get();
  if (index < 0 || index >= files.size() || m_layout.cellRect(index).isNull()) return;
  const GridScrollRules::Span row = m_layout.keepSpan(index / std::max(1, m_layout.columns()));
  scrollToY(GridScrollRules::scrollPosition(anchor, row, viewport()->height()), {index, anchor});
}

GridScrollRules::Decision ThumbnailGridArea::keepInView(std::optional<int> oldIndex, std::optional<int> newIndex) const {
  const int count = int(m_state.imageFiles->size());
  GridScrollRules::Span row;
  if (newIndex && *newIndex >= 0 && *newIndex < count) row = m_layout.keepSpan(*newIndex / std::max(1, m_layout.columns()));
  return GridScrollRules::keepInView(oldIndex, newIndex, count, row, viewSpan());
}

// MARK: input

void ThumbnailGridArea::mousePressEvent(QMouseEvent* e) {
  m_pressedIndex = e->button() == Qt::LeftButton ? indexAt(e->position().toPoint()) : -1;
}

void ThumbnailGridArea::mouseReleaseEvent(QMouseEvent* e) {
  const int index = indexAt(e->position().toPoint());
  // A click needs press and release on the same square: pressed on 7 and released on 8 selects
  // nothing. The test for index >= 0 keeps two misses, both -1, from matching.
  if (e->button() == Qt::LeftButton && index >= 0 && index == m_pressedIndex && m_onImageSelect) m_onImageSelect(index);
  m_pressedIndex = -1;
}
