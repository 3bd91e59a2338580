/*
 * Turns a file list, a column count and the tags into one top and one height per row, then answers
 * geometry questions from those tables. Rows are looked up in the tables, while columns are
 * computed from the width at each query. The answers describe the lists given to the last
 * update(), which keeps its own copies.
 */
#include "browse/common/ThumbnailGridLayout.h"

#include <algorithm>

#include "browse/common/ThumbnailCellPainter.h"

namespace {
int tagCount(const QMap<QString, QStringList>& tags, const QString& name) {
  const auto it = tags.constFind(name);
  return it == tags.constEnd() ? 0 : int(it->size());
}
}  // namespace

void ThumbnailGridLayout::update(int columns, double width, const QStringList& files,
                                 const QMap<QString, QStringList>& tags) {
  // At least one column, since squareRect() divides by the count.
  columns = std::max(1, columns);
  const bool rowsChanged = columns != m_columns || files != m_files || tags != m_tags;
  // Stored before the early return: the row tables do not depend on the width, so a resize alone
  // needs no rebuild.
  m_width = width;
  if (!rowsChanged) return;
  m_columns = columns;
  m_files = files;
  m_tags = tags;
  m_tops.clear();
  m_heights.clear();
  int y = m_padding;
  for (int first = 0; first < files.size(); first += m_columns) {
    int h = ThumbnailCellPainter::cellHeight(m_rows == Rows::swatchRoom);
    for (int i = first; i < std::min<int>(int(files.size()), first + m_columns); ++i)
      h = std::max(h, ThumbnailCellPainter::cellHeight(tagCount(tags, files[i]) > 0));
    m_tops.append(y);
    m_heights.append(h);
    y += h + m_spacing;
  }
}

int ThumbnailGridLayout::rowCount() const { return int(m_tops.size()); }
int ThumbnailGridLayout::rowTop(int row) const { return m_tops.value(row, m_padding); }
int ThumbnailGridLayout::rowHeight(int row) const { return m_heights.value(row, 0); }

int ThumbnailGridLayout::rowAt(int y) const {
  if (m_tops.isEmpty()) return -1;
  // Finds the last row starting at or above y, so the gap below a row counts as that row: with
  // tops 16, 104 and 192, y 100 gives row 0 and y 104 gives row 1.
  const auto it = std::upper_bound(m_tops.begin(), m_tops.end(), y);
  return std::max(0, int(it - m_tops.begin()) - 1);
}

GridScrollRules::Span ThumbnailGridLayout::keepSpan(int row) const {
  if (row < 0 || row >= m_tops.size()) return {};
  // For tops 16, 104 and 192 and heights of 80 the default spans are 0 to 100, 100 to 188 and 188
  // to 288: they meet without a gap and cover the whole content.
  const int top = row == 0 ? 0 : m_tops[row] - m_spacing / 2;
  const int bottom = row == m_tops.size() - 1 ? contentHeight() : m_tops[row] + m_heights[row] + m_spacing / 2;
  return {top, bottom};
}

std::pair<int, int> ThumbnailGridLayout::rowsWhollyIn(GridScrollRules::Span view) const {
  int first = 0;
  while (first < m_tops.size() && m_tops[first] < view.top) ++first;
  int last = first - 1;
  while (last + 1 < m_tops.size() && m_tops[last + 1] + m_heights[last + 1] <= view.bottom) ++last;
  return {first, last};
}

int ThumbnailGridLayout::contentHeight() const {
  if (m_tops.isEmpty()) return 0;
  return m_tops.last() + m_heights.last() + m_padding;
}

QRect ThumbnailGridLayout::squareRect(int index) const {
  if (index < 0 || index >= m_files.size()) return {};
  const int row = index / m_columns;
  const int col = index % m_columns;
  const double inner = m_width - 2.0 * m_padding;
  const double colWidth = (inner - m_spacing * (m_columns - 1)) / m_columns;
  const double colX = m_padding + col * (colWidth + m_spacing);
  const int side = ThumbnailCellPainter::kSide;
  const int h = ThumbnailCellPainter::cellHeight(tagCount(m_tags, m_files[index]) > 0);
  // Rounded once, at the end: width 500 with 5 columns gives columns of 87.2, so column 1 starts
  // at 111.2 and its square at 114.8, which becomes 115.
  const int x = qRound(colX + (colWidth - side) / 2.0);
  const int y = m_rows == Rows::swatchRoom ? rowTop(row) : rowTop(row) + (rowHeight(row) - h) / 2;
  return QRect(x, y, side, side);
}

QRect ThumbnailGridLayout::cellRect(int index) const {
  const QRect square = squareRect(index);
  if (square.isNull()) return {};
  const int tags = tagCount(m_tags, m_files[index]);
  const int w = std::max(square.width(), ThumbnailCellPainter::swatchRowWidth(tags));
  return QRect(square.center().x() - w / 2, square.top(), w, ThumbnailCellPainter::cellHeight(tags > 0));
}

int ThumbnailGridLayout::indexAt(const QPoint& pos) const {
  const int row = rowAt(pos.y());
  if (row < 0) return -1;
  // rowAt() clamps, so a point in the padding still gets a row; the test against each square
  // rejects it, as it does gaps and swatches.
  for (int i = row * m_columns; i < std::min<int>(int(m_files.size()), (row + 1) * m_columns); ++i)
    if (squareRect(i).contains(pos)) return i;
  return -1;
}

std::pair<int, int> ThumbnailGridLayout::range(int top, int height) const {
  if (m_tops.isEmpty()) return {-1, -2};
  const int first = rowAt(top);
  const int last = rowAt(top + height);
  return {first * m_columns, std::min<int>(int(m_files.size()) - 1, (last + 1) * m_columns - 1)};
}
