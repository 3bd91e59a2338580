/*
 * Lays out and paints tags as rounded chips, each with its count in a pill, without a child widget
 * per chip. setTags() stores the tags and measures the widest chip; columns, rows and height are
 * then worked out from that measure and a given width. Painting and height share columnCount() and
 * chipHeight(), so the minimum height fits the rows that are drawn. A new width changes only the
 * arithmetic, not the stored measure.
 */
#include "analysis/vision/views/VisionTagChipGrid.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <algorithm>

#include "ui/ChromeWidgets.h"
#include "core/LabelColors.h"
#include "ui/SystemColors.h"

namespace {
constexpr int kInset = 16;
constexpr int kMinColumn = 100;
constexpr int kSpacing = 8;
constexpr int kChipPadH = 10, kChipPadV = 6, kChipGap = 6;
constexpr int kBadgePadH = 6, kBadgePadV = 2;

QFont tagFont() { return ChromeFonts::system(13, QFont::Medium); }
QFont countFont() { return ChromeFonts::system(12, QFont::Bold); }
QString countText(qint64 count) { return QString::number(count); }  // no grouping separators
}  // namespace

VisionTagChipGrid::VisionTagChipGrid(QWidget* parent) : QWidget(parent) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void VisionTagChipGrid::setTags(const std::vector<VisionTagSummary>& tags) {
  m_tags = tags;
  m_widestChip = 0;
  for (const auto& tag : m_tags) m_widestChip = std::max(m_widestChip, chipSize(tag).width());
  // Comes after the loop: the height depends on the column count, which depends on m_widestChip.
  setMinimumHeight(heightForWidth(width()));
  updateGeometry();
  update();
}

int VisionTagChipGrid::chipHeight() const {
  const int text = QFontMetrics(tagFont()).height();
  const int badge = QFontMetrics(countFont()).height() + 2 * kBadgePadV;
  return std::max(text, badge) + 2 * kChipPadV;
}

QSize VisionTagChipGrid::chipSize(const VisionTagSummary& tag) const {
  // A pixel or two of slack: the painter's metrics round differently.
  const int text = QFontMetrics(tagFont()).horizontalAdvance(tag.tag) + 2;
  const int badge = QFontMetrics(countFont()).horizontalAdvance(countText(tag.count)) + 2 * kBadgePadH;
  return {2 * kChipPadH + text + kChipGap + badge, chipHeight()};
}

int VisionTagChipGrid::minimumColumnWidth(int width) const {
  // Columns grow with the widest chip, so ordinary words are not cut; only a
  // chip wider than the whole row is.
  return std::min(std::max(kMinColumn, m_widestChip), std::max(kMinColumn, width - 2 * kInset));
}

int VisionTagChipGrid::columnCount(int width) const {
  const int available = std::max(0, width - 2 * kInset);
  // n columns take n widths and n - 1 gaps, so one gap is added to both sides of the division. At
  // width 600 with a widest chip of 140: (568 + 8) / (140 + 8) gives 3 columns. A row too narrow
  // for one still gets one.
  return std::max(1, (available + kSpacing) / (minimumColumnWidth(width) + kSpacing));
}

QRect VisionTagChipGrid::chipRect(int index, int width) const {
  if (index < 0 || index >= int(m_tags.size())) return {};
  const int columns = columnCount(width);
  const int available = std::max(kMinColumn, width - 2 * kInset);
  // Shares what is left after the gaps: 568 wide with 3 columns gives (568 - 16) / 3 = 184. A chip
  // keeps its own width at the column's left edge and is cut only when it is wider than that.
  const int columnWidth = (available - (columns - 1) * kSpacing) / columns;
  const int row = index / columns, column = index % columns;
  const QSize size = chipSize(m_tags[size_t(index)]);
  return {kInset + column * (columnWidth + kSpacing), kInset + row * (chipHeight() + kSpacing),
          std::min(size.width(), columnWidth), size.height()};
}

int VisionTagChipGrid::heightForWidth(int width) const {
  if (m_tags.empty()) return 2 * kInset;
  // Rounds up, so a part-filled last row counts: 7 tags in 3 columns give (7 + 2) / 3 = 3 rows.
  const int rows = (int(m_tags.size()) + columnCount(width) - 1) / columnCount(width);
  return 2 * kInset + rows * chipHeight() + (rows - 1) * kSpacing;
}

QSize VisionTagChipGrid::sizeHint() const { return {600, heightForWidth(600)}; }

void VisionTagChipGrid::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int h = heightForWidth(event->size().width());
  // A narrower widget may need more rows, so the minimum height is set again whenever the width
  // changes the result.
  if (minimumHeight() != h) setMinimumHeight(h);
}

void VisionTagChipGrid::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QFont tf = tagFont(), cf = countFont();
  const QFontMetrics tm(tf), cm(cf);
  const QColor chipBackground = SystemColors::controlBackground();
  const QColor badgeBackground = LabelColors::withOpacity(SystemColors::accent(), 0.15);
  for (int i = 0; i < int(m_tags.size()); ++i) {
    const QRect r = chipRect(i, width());
    if (!r.intersects(event->rect())) continue;
    const auto& tag = m_tags[size_t(i)];
    QPainterPath chip;
    chip.addRoundedRect(r, 8, 8);
    p.fillPath(chip, chipBackground);

    const QString count = countText(tag.count);
    const int badgeWidth = cm.horizontalAdvance(count) + 2 * kBadgePadH;
    const int badgeHeight = cm.height() + 2 * kBadgePadV;
    // QRect::right() is left + width - 1, hence the + 1. A chip at 16, 120 wide, with a badge of
    // 24 puts the badge at 136 - 10 - 24 = 102.
    const QRect badge(r.right() + 1 - kChipPadH - badgeWidth, r.center().y() - badgeHeight / 2 + 1, badgeWidth, badgeHeight);
    // The tag gets what the badge leaves, so in a cut chip the tag is elided and the count stays
    // whole.
    const QRect text(r.left() + kChipPadH, r.top(), badge.left() - kChipGap - r.left() - kChipPadH, r.height());

    p.setFont(tf);
    p.setPen(SystemColors::label());
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, tm.elidedText(tag.tag, Qt::ElideRight, text.width()));
    QPainterPath pill;
    pill.addRoundedRect(badge, 6, 6);
    p.fillPath(pill, badgeBackground);
    p.setFont(cf);
    p.setPen(SystemColors::secondaryLabel());
    p.drawText(badge, Qt::AlignCenter, count);
  }
}
