#pragma once
#include <QFont>
#include <QList>
#include <QRectF>

#include "flow/FlowSortManager.h"

class QPainter;
class QPalette;

// The row of sort buttons ("文件", "标签", "修改", "创建") at the trailing end of
// the image header; the current one carries the direction arrow.
struct FlowSortControls {
  const FlowSortManager* sortManager;

  QString label(SortType type) const;
  // One rect per sort type, right-aligned in `row`.
  QList<QRectF> buttonRects(const QFont& font, const QRectF& row) const;
  void paint(QPainter& painter, const QFont& font, const QRectF& row, const QPalette& palette) const;
};
