#pragma once
#include <QRect>
#include <QWidget>
#include <vector>

#include "analysis/vision/VisionRecords.h"

// Tag chips (tag and count) in adaptive columns at least 100 wide, and at
// least as wide as the widest chip where the row allows, 8 apart, with an
// inset of 16; painted in one widget, however many tags there are. Its
// height follows its width.
class VisionTagChipGrid : public QWidget {
  Q_OBJECT
 public:
  explicit VisionTagChipGrid(QWidget* parent = nullptr);

  void setTags(const std::vector<VisionTagSummary>& tags);
  const std::vector<VisionTagSummary>& tags() const { return m_tags; }

  // Where chip `index` is drawn at width `width`.
  QRect chipRect(int index, int width) const;
  int columnCount(int width) const;
  // The narrowest a column may be at `width`: 100, or the widest chip.
  int minimumColumnWidth(int width) const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QSize chipSize(const VisionTagSummary& tag) const;
  int chipHeight() const;

  std::vector<VisionTagSummary> m_tags;
  int m_widestChip = 0;
};
