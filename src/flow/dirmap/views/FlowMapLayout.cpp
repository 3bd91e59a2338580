/*
 * Computes where each visible part of the directory map goes, without drawing anything. A
 * recursive builder gives a folder a header row, then places the rows of its branching children
 * below it, then its leaf children as chips, passing the bottom edge reached so far from step to
 * step. Text is measured with the given fonts, and media totals choose the card tier and the count
 * label. The items point into the tree handed to layout(), so that tree must outlive the result
 * and stay unchanged.
 */
#include "flow/dirmap/views/FlowMapLayout.h"

#include <QFontMetricsF>
#include <QHash>
#include <algorithm>

#include "ui/ChromeWidgets.h"

namespace FlowMapLayout {

namespace {

constexpr double kRowSpacing = 4;
constexpr double kHeaderSpacing = 6;
constexpr double kChipSpacing = 8;
constexpr double kPadH = 8;
constexpr double kPadV = 4;

// State of one layout run. The media totals are keyed by node address, which holds because the
// tree does not move during the run.
struct Builder {
  const Fonts& fonts;
  double width;
  QHash<const FlowMapNode*, qint64> media;
  Result result;

  // Total of the subtree, remembered per node. Without the memo every level would add up its whole
  // subtree again, since row() asks for a node's total and then does the same for its children.
  qint64 mediaOf(const FlowMapNode& node) {
    auto it = media.constFind(&node);
    if (it != media.constEnd()) return it.value();
    qint64 total = saturatingAdd(node.imageCount, node.videoCount);
    for (const FlowMapNode& child : node.children) total = saturatingAdd(total, mediaOf(child));
    media.insert(&node, total);
    return total;
  }

  Item chipItem(const FlowMapNode& child, const FlowMapNode& parent, int level, QPointF at) {
    Item chip;
    chip.kind = Item::Kind::chip;
    chip.rect = QRectF(at, chipSize(child, fonts));
    chip.node = &child;
    chip.parent = &parent;
    chip.level = level;
    chip.mediaCount = mediaOf(child);
    chip.parentMediaCount = mediaOf(parent);
    return chip;
  }

  // Lays out the row of `node` at `top`; returns its bottom.
  double row(const FlowMapNode& node, int level, double top) {
    const qint64 m = mediaOf(node);
    // The stored sub-folder count decides, not the child list: a child with a count above 0 gets a
    // row of its own even when its list is empty.
    QList<const FlowMapNode*> leaves, branches;
    for (const FlowMapNode& child : node.children) (child.subdirectoryCount == 0 ? leaves : branches).append(&child);

    // Header: count column, indent, card, and one or two leaf chips.
    const double cardX = kMarginH + kCountColumn + kHeaderSpacing + level * kIndent + kHeaderSpacing;
    const QSizeF card = cardSize(node, tierOf(m), fonts);
    double headerHeight = card.height();
    QList<Item> inline_;
    if (leaves.size() == 1 || leaves.size() == 2) {
      double x = cardX + card.width() + kHeaderSpacing;
      for (const FlowMapNode* leaf : std::as_const(leaves)) {
        // The chip's top stays 0 for now: the header's height is known only after the tallest
        // chip, and the loop further down sets the real position.
        Item chip = chipItem(*leaf, node, level + 1, QPointF(x, 0));
        x += chip.rect.width() + kHeaderSpacing;
        headerHeight = std::max(headerHeight, chip.rect.height());
        inline_.append(chip);
      }
    }
    const QString count = countText(level, m);
    if (!count.isEmpty()) {
      Item label;
      label.kind = Item::Kind::count;
      label.rect = QRectF(kMarginH, top, kCountColumn, headerHeight);
      label.node = &node;
      label.level = level;
      label.mediaCount = m;
      label.text = count;
      result.items.append(label);
    }
    Item cardItem;
    cardItem.kind = Item::Kind::card;
    // Centred in the header: a card 24 high in a header of 30 starts 3 below the top.
    cardItem.rect = QRectF(QPointF(cardX, top + (headerHeight - card.height()) / 2), card);
    cardItem.node = &node;
    cardItem.level = level;
    cardItem.mediaCount = m;
    result.items.append(cardItem);
    for (Item& chip : inline_) {
      chip.rect.moveTop(top + (headerHeight - chip.rect.height()) / 2);
      result.items.append(chip);
    }
    double bottom = top + headerHeight;
    result.size.setWidth(std::max(result.size.width(),
                                  (inline_.isEmpty() ? cardItem.rect.right() : inline_.last().rect.right()) + kMarginH));

    // Below: nested rows, then (three or more leaves) the wrapped chips.
    const bool wrapLeaves = leaves.size() >= 3;
    for (const FlowMapNode* child : std::as_const(branches))
      bottom = row(*child, level + 1, bottom + kRowSpacing);
    if (wrapLeaves) {
      const double left = kMarginH + kCountColumn + kHeaderSpacing + (level + 1) * kIndent + kHeaderSpacing;
      const double available = std::max(0.0, width - kMarginH - left);
      double x = left, y = bottom + kRowSpacing, lineHeight = 0;
      for (const FlowMapNode* leaf : std::as_const(leaves)) {
        const QSizeF size = chipSize(*leaf, fonts);
        // The test x > left keeps a chip wider than the line from wrapping before anything stands
        // on that line, which would leave an empty one. With 200 available and chips 90 wide, the
        // first two start at 0 and 98; the third would end at 286 and wraps.
        if (x > left && x + size.width() > left + available) {
          x = left;
          y += lineHeight + kChipSpacing;
          lineHeight = 0;
        }
        result.items.append(chipItem(*leaf, node, level + 1, QPointF(x, y)));
        // A chip too wide for the line sticks out, so the content width grows with it.
        result.size.setWidth(std::max(result.size.width(), x + size.width() + kMarginH));
        x += size.width() + kChipSpacing;
        lineHeight = std::max(lineHeight, size.height());
      }
      bottom = y + lineHeight;
    }
    return bottom;
  }
};

}  // namespace

// 49 is small, 50 and 199 are medium, 200 is large.
Tier tierOf(qint64 mediaCount) {
  if (mediaCount >= 200) return Tier::large;
  if (mediaCount >= 50) return Tier::medium;
  return Tier::small;
}

Fonts defaultFonts() {
  Fonts f;
  f.small = ChromeFonts::subheadline();
  f.medium = ChromeFonts::system(ChromeFonts::subheadline().pixelSize(), QFont::DemiBold);
  f.large = ChromeFonts::system(ChromeFonts::body().pixelSize(), QFont::DemiBold);
  f.caption = ChromeFonts::caption();
  f.caption2 = ChromeFonts::caption2();
  return f;
}

// Zero counts are left out: 12 images and 3 videos give "12" and "v3", no media gives an empty
// list.
QStringList chipCounts(const FlowMapNode& node) {
  QStringList parts;
  if (node.imageCount > 0) parts << QString::number(node.imageCount);
  if (node.videoCount > 0) parts << QStringLiteral("v") + QString::number(node.videoCount);
  return parts;
}

QStringList cardCounts(const FlowMapNode& node) {
  QStringList parts = chipCounts(node);
  if (node.subdirectoryCount > 0) parts.prepend(QStringLiteral("D:") + QString::number(node.subdirectoryCount));
  return parts;
}

// One star per level: 250 at level 2 gives "**250", at level 0 plain "250". The threshold equals
// that of the large tier, so exactly the large cards carry a label; change both together.
QString countText(int level, qint64 mediaCount) {
  if (mediaCount < 200) return {};
  return QString(level, QLatin1Char('*')) + QString::number(mediaCount);
}

// The symbol is taken as a square of the title's height. With a title 16 high, a name 60 wide and
// one count 10 wide, the width is 16 + 6 + 60 + 6 + 10 + 16 = 114. Rounding up keeps fractional
// text widths inside the card.
QSizeF cardSize(const FlowMapNode& node, Tier tier, const Fonts& fonts) {
  const QFontMetricsF title(fonts.title(tier));
  const QFontMetricsF small(fonts.caption2);
  const double symbol = title.height();
  double w = symbol + kHeaderSpacing + title.horizontalAdvance(node.name);
  for (const QString& part : cardCounts(node)) w += kHeaderSpacing + small.horizontalAdvance(part);
  const double h = std::max({symbol, title.height(), small.height()});
  return {std::ceil(w + 2 * kPadH), std::ceil(h + 2 * kPadV)};
}

// Like the card but without a symbol, and with a gap of 4 before each count: a name of 50 and a
// count of 12 give 50 + 4 + 12 + 16 = 82.
QSizeF chipSize(const FlowMapNode& node, const Fonts& fonts) {
  const QFontMetricsF name(fonts.caption);
  const QFontMetricsF small(fonts.caption2);
  double w = name.horizontalAdvance(node.name);
  for (const QString& part : chipCounts(node)) w += 4 + small.horizontalAdvance(part);
  const double h = std::max(name.height(), small.height());
  return {std::ceil(w + 2 * kPadH), std::ceil(h + 2 * kPadV)};
}

// The width is a minimum for the result, not a limit: deep levels or long names make it wider.
Result layout(const FlowMapNode& root, double width, const Fonts& fonts) {
  Builder builder{fonts, width, {}, {}};
  const double bottom = builder.row(root, 0, kMarginV);
  builder.result.size.setHeight(bottom + kMarginV);
  builder.result.size.setWidth(std::max(builder.result.size.width(), width));
  return builder.result;
}

}  // namespace FlowMapLayout
