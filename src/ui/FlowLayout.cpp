/*
 * Places child items left to right in rows and starts a new row when the next one would pass the
 * given width. arrangeSubviews() does the arithmetic without touching an item; arrange() feeds it
 * the visible items' size hints, and heightForWidth(), sizeHint() and setGeometry() all go through
 * that, so the measured height and the placed rows agree. Adding or taking an item, or changing
 * the spacing, invalidates the layout.
 */
#include "ui/FlowLayout.h"

#include <QWidget>
#include <algorithm>

FlowLayout::FlowLayout(QWidget* parent, int spacing) : QLayout(parent), m_spacing(spacing) {
  setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

// With sizes 40x10, 50x20 and 30x10, `maxWidth` 100 and spacing 5, the second ends at 95 and
// stays; the third would end at 130, so it goes to (0, 25) and the result is 100x35.
FlowLayout::Arrangement FlowLayout::arrangeSubviews(const QList<QSize>& sizes, int maxWidth, int spacing) {
  Arrangement result;
  result.frames.reserve(sizes.size());
  int x = 0, y = 0, rowHeight = 0;
  for (const QSize& size : sizes) {
    if (x > 0 && x + size.width() > maxWidth) {
      y += rowHeight + spacing;
      x = 0;
      rowHeight = 0;
    }
    result.frames.append(QRect(QPoint(x, y), size));
    rowHeight = std::max(rowHeight, size.height());
    x += size.width() + spacing;
  }
  result.size = QSize(maxWidth, y + rowHeight);
  return result;
}

void FlowLayout::setSpacing(int spacing) {
  m_spacing = spacing;
  invalidate();
}

void FlowLayout::addItem(QLayoutItem* item) {
  m_items.append(item);
  invalidate();
}

// The item passes to the caller, who must delete it; null beyond the end is what stops the
// destructor's loop.
QLayoutItem* FlowLayout::takeAt(int index) {
  if (index < 0 || index >= m_items.size()) return nullptr;
  QLayoutItem* item = m_items.takeAt(index);
  invalidate();
  return item;
}

// Hidden children take no place in the rows.
QList<QLayoutItem*> FlowLayout::visibleItems() const {
  QList<QLayoutItem*> items;
  for (QLayoutItem* item : m_items)
    if (!item->isEmpty()) items.append(item);
  return items;
}

FlowLayout::Arrangement FlowLayout::arrange(int width) const {
  QList<QSize> sizes;
  for (const QLayoutItem* item : visibleItems()) sizes.append(item->sizeHint());
  return arrangeSubviews(sizes, width, m_spacing);
}

int FlowLayout::heightForWidth(int width) const {
  const QMargins m = contentsMargins();
  return arrange(width - m.left() - m.right()).size.height() + m.top() + m.bottom();
}

QSize FlowLayout::sizeHint() const {
  const QMargins m = contentsMargins();
  // At so small a width, children wider than it each take their own row, so the hint is narrow and
  // tall.
  return arrange(kUnspecifiedWidth).size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

// Never narrower than the widest child, so a parent cannot squeeze one.
QSize FlowLayout::minimumSize() const {
  QSize size(0, 0);
  for (const QLayoutItem* item : visibleItems()) size = size.expandedTo(item->minimumSize());
  const QMargins m = contentsMargins();
  return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  const QRect area = contentsRect();
  // The same filter as in arrange(), so index i means the same child in both lists.
  const QList<QLayoutItem*> items = visibleItems();
  const Arrangement arrangement = arrange(area.width());
  for (int i = 0; i < items.size(); ++i)
    items.at(i)->setGeometry(arrangement.frames.at(i).translated(area.topLeft()));
}
