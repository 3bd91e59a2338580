#pragma once
#include <QList>
#include <QRectF>

#include "flow/FlowRecords.h"

// The masonry's arithmetic: columns of one width, each item to the column
// that is shortest so far, card heights estimated from stored sizes alone.
struct MasonryLayout {
  double columnWidth = 220;
  double spacing = 12;

  int columnCount(double width) const;
  double estimatedHeight(const ImageItem& item) const;
  // Item indexes per column, in list order.
  QList<QList<int>> distribute(const QList<ImageItem>& items, int columnCount) const;
  QList<double> columnHeights(const QList<ImageItem>& items, const QList<QList<int>>& columns) const;

  // Every item's frame for a width (columns centred when `centred`); also
  // gives the tallest column's height.
  QList<QRectF> frames(const QList<ImageItem>& items, double width, bool centred, double* tallest = nullptr) const;
};
