/*
 * Places cards of one width in columns by handing each item to the shortest column so far.
 * frames() drives it: the width gives the column count, distribute() assigns item indexes, and the
 * same height estimate then turns them into rectangles. Both steps must use that one estimate, or
 * the balance would not match what is drawn.
 */
#include "flow/MasonryLayout.h"

#include <algorithm>
#include <cmath>

int MasonryLayout::columnCount(double width) const {
  // n columns have n - 1 gaps, so one spacing is added to the width: at 684, (684 + 12) / 232
  // gives 3 columns, at 683 only 2.
  const double n = std::floor((width + spacing) / (columnWidth + spacing));
  return std::max(1, std::isfinite(n) ? int(n) : 1);
}

double MasonryLayout::estimatedHeight(const ImageItem& item) const {
  if (!item.size || item.size->width() <= 0 || item.size->height() <= 0) return 182;
  const double r = item.size->height() / item.size->width();
  double h = r * columnWidth;
  // Tall images get the higher cap. At width 220 a ratio of 5 gives 1100, cut to 800; the extras
  // make it 822, or 834 with tags.
  const double cap = r <= 2 ? 480 : 800;
  h = h > cap ? cap : std::max(h, 120.0);
  return h + 6 + 16 + (item.tagNames.isEmpty() ? 0 : 12);
}

QList<QList<int>> MasonryLayout::distribute(const QList<ImageItem>& items, int columnCount) const {
  if (columnCount < 1) return {};
  QList<QList<int>> columns(columnCount);
  QList<double> heights(columnCount, 0.0);
  for (int i = 0; i < items.size(); ++i) {
    // min_element returns the first minimum, so equal heights fill from the left.
    const int target = int(std::min_element(heights.begin(), heights.end()) - heights.begin());
    columns[target] << i;
    heights[target] += estimatedHeight(items[i]) + spacing;
  }
  return columns;
}

QList<double> MasonryLayout::columnHeights(const QList<ImageItem>& items, const QList<QList<int>>& columns) const {
  QList<double> heights;
  for (const auto& column : columns) {
    double h = 0;
    for (int i : column) h += estimatedHeight(items[i]) + spacing;
    // Each card added a gap; the one after the last card is taken off again.
    heights << (column.isEmpty() ? 0.0 : h - spacing);
  }
  return heights;
}

QList<QRectF> MasonryLayout::frames(const QList<ImageItem>& items, double width, bool centred, double* tallest) const {
  const int n = columnCount(width);
  const auto columns = distribute(items, n);
  const double used = n * columnWidth + (n - 1) * spacing;
  const double left = centred ? std::max(0.0, (width - used) / 2) : 0.0;
  QList<QRectF> result(items.size());
  double maxHeight = 0;
  for (int c = 0; c < n; ++c) {
    double y = 0;
    for (int i : columns[c]) {
      const double h = estimatedHeight(items[i]);
      // Stored by item index, so the result keeps list order whatever the column.
      result[i] = QRectF(left + c * (columnWidth + spacing), y, columnWidth, h);
      y += h + spacing;
    }
    if (!columns[c].isEmpty()) maxHeight = std::max(maxHeight, y - spacing);
  }
  if (tallest) *tallest = maxHeight;
  return result;
}
