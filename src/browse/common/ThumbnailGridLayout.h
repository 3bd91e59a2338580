#pragma once
#include <QHash>
#include <QList>
#include <QMap>
#include <QPoint>
#include <QRect>
#include <QStringList>
#include <utility>

#include "browse/common/GridScrollRules.h"

// Geometry of a painted thumbnail grid: equal flexible columns inside a
// padding (16 points unless given), the spacing (8) between columns and rows, each cell centred in
// its column, each row as tall as its tallest cell (a cell with tag swatches
// is taller) or, with `Rows::swatchRoom`, every row as tall as a cell with
// swatches and each cell at its row's top, so the first label moves nothing.
// Content coordinates: y = 0 is the top of the scrolled content.
class ThumbnailGridLayout {
 public:
  static constexpr int kPadding = 16;
  static constexpr int kSpacing = 8;
  enum class Rows { tallestCell, swatchRoom };

  explicit ThumbnailGridLayout(int padding = kPadding, int spacing = kSpacing, Rows rows = Rows::tallestCell)
      : m_padding(padding), m_spacing(spacing), m_rows(rows) {}
  int padding() const { return m_padding; }
  int spacing() const { return m_spacing; }

  // Rebuilds the row tables when the columns, files or tags changed.
  void update(int columns, double width, const QStringList& files, const QMap<QString, QStringList>& tags);

  int columns() const { return m_columns; }
  int count() const { return int(m_files.size()); }
  int rowCount() const;
  int rowTop(int row) const;
  int rowHeight(int row) const;
  // The row at content height y (clamped to the rows); -1 without rows.
  int rowAt(int y) const;
  int contentHeight() const;
  // The stretch a selected row needs on screen: the row and half the gap
  // on each side (room for the selection ring), the padding for the first and
  // last rows. Empty for a row outside the grid.
  GridScrollRules::Span keepSpan(int row) const;
  // First and last row wholly inside `view`; last < first when none is.
  std::pair<int, int> rowsWhollyIn(GridScrollRules::Span view) const;
  // The thumbnail square of a cell; empty for an index outside the list.
  QRect squareRect(int index) const;
  // The whole cell: the square and its swatch row.
  QRect cellRect(int index) const;
  int indexAt(const QPoint& contentPos) const;  // -1 when no square is there
  // First and last index of the rows meeting [top, top + height].
  std::pair<int, int> range(int top, int height) const;

 private:
  int m_padding;
  int m_spacing;
  Rows m_rows;
  int m_columns = 1;
  double m_width = 0;
  QStringList m_files;
  QMap<QString, QStringList> m_tags;
  QList<int> m_tops;     // per row
  QList<int> m_heights;  // per row
};
