/*
 * Paints a laid-out folder tree in a scroll area and turns mouse input on it into callbacks. A new
 * tree, a resize or a font change ends in relayout(), which has FlowMapLayout compute the
 * rectangles in content coordinates and then sets the scroll ranges. Painting and hit testing walk
 * that one item list and shift it by contentOffset(), so what is drawn and what is clicked agree.
 * The items point into m_root, so the layout must be replaced whenever the tree is.
 */
#include "flow/dirmap/views/FlowMapRowsView.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include "core/LabelColors.h"
#include "ui/SystemColors.h"
#include "ui/Icons.h"

using FlowMapLayout::Item;
using FlowMapLayout::Tier;

namespace {
constexpr double kMapRowRadius = 6;
constexpr double kMapRowPadH = 8;

// Selection wins over the tier: a selected card gets the same value whatever its size, so with the
// fill numbers below a selected small card has 0.25 and an unselected large one 0.14.
double tierValue(bool selected, Tier tier, double sel, double small, double medium, double large) {
  if (selected) return sel;
  return tier == Tier::large ? large : tier == Tier::medium ? medium : small;
}
}  // namespace

FlowMapRowsView::FlowMapRowsView(Callbacks callbacks, QWidget* parent)
    : QAbstractScrollArea(parent), m_callbacks(std::move(callbacks)), m_fonts(FlowMapLayout::defaultFonts()) {
  setFrameShape(QFrame::NoFrame);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  viewport()->setAutoFillBackground(false);
  verticalScrollBar()->setSingleStep(24);
  horizontalScrollBar()->setSingleStep(24);
  m_singleClick.setSingleShot(true);
  m_singleClick.setInterval(QApplication::doubleClickInterval());
  connect(&m_singleClick, &QTimer::timeout, this, [this] {
    const QString path = m_pendingSelect;
    // Cleared before the callback runs, so code called from it finds no click still pending.
    m_pendingSelect.clear();
    if (m_callbacks.onSelectDirectory && !path.isNull()) m_callbacks.onSelectDirectory(path);
  });
}

double FlowMapRowsView::cardFillOpacity(bool selected, Tier tier) {
  return tierValue(selected, tier, 0.25, 0.04, 0.08, 0.14);
}
double FlowMapRowsView::cardBorderOpacity(bool selected, Tier tier) {
  return tierValue(selected, tier, 0.8, 0.1, 0.25, 0.45);
}
double FlowMapRowsView::cardBorderWidth(bool selected, qint64 mediaCount) {
  if (selected) return 2;
  // The tier's own limit for large, so an unselected card with 199 media has a half-width outline
  // and one with 200 a full one.
  return mediaCount >= 200 ? 1 : 0.5;
}

void FlowMapRowsView::setTree(const std::optional<FlowMapNode>& root) {
  m_layout = {};  // points into the old tree
  // The view keeps its own node value, because the new items will point into m_root and not into
  // the caller's tree.
  m_root = root;
  relayout();
}

void FlowMapRowsView::setSelectedPath(const std::optional<QString>& path) {
  // Selection changes only colours and outline width, never a rectangle, so a repaint is enough
  // and no layout is needed.
  if (path == m_selectedPath) return;
  m_selectedPath = path;
  viewport()->update();
}

void FlowMapRowsView::setPlaceholderText(const QString& text) {
  m_placeholder = text;
  viewport()->update();
}

void FlowMapRowsView::relayout() {
  if (m_root)
    m_layout = FlowMapLayout::layout(*m_root, viewport()->width(), m_fonts);
  else
    m_layout = {};
  updateScrollBars();
  viewport()->update();
}

void FlowMapRowsView::updateScrollBars() {
  const QSize view = viewport()->size();
  verticalScrollBar()->setPageStep(view.height());
  horizontalScrollBar()->setPageStep(view.width());
  // Rounded up so that a fractional last row can still be reached: content 900.4 high in a view of
  // 400 gives a range of 0 to 501. Content smaller than the view gives 0, never a negative range.
  verticalScrollBar()->setRange(0, std::max(0, int(std::ceil(m_layout.size.height())) - view.height()));
  horizontalScrollBar()->setRange(0, std::max(0, int(std::ceil(m_layout.size.width())) - view.width()));
}

void FlowMapRowsView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  relayout();
}

void FlowMapRowsView::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange || event->type() == QEvent::ApplicationFontChange) {
    // The stored rectangles were measured with the old fonts, so new fonts without a new layout
    // would draw names past their cards.
    m_fonts = FlowMapLayout::defaultFonts();
    relayout();
  }
  QAbstractScrollArea::changeEvent(event);
}

// What to add to a content position to get a viewport position. Scrolled down by 100, the offset
// is -100 and content y 150 appears at 50; itemAt() subtracts it to go the other way.
QPointF FlowMapRowsView::contentOffset() const {
  return {double(-horizontalScrollBar()->value()), double(-verticalScrollBar()->value())};
}

// Compares paths, not pointers, so the selection still matches after setTree() has replaced the
// nodes. A null node counts as not selected.
bool FlowMapRowsView::isSelected(const FlowMapNode* node) const {
  return node && m_selectedPath && *m_selectedPath == node->path;
}

const Item* FlowMapRowsView::itemAt(const QPoint& viewportPos) const {
  const QPointF at = QPointF(viewportPos) - contentOffset();
  // Count texts are passed over, so a hit is a card or a chip and callers read its node without a
  // check. The pointer leads into m_layout and is good only until the next relayout().
  for (const Item& item : m_layout.items)
    if (item.kind != Item::Kind::count && item.rect.contains(at)) return &item;
  return nullptr;
}

std::optional<QRectF> FlowMapRowsView::itemRect(const QString& path) const {
  for (const Item& item : m_layout.items)
    if (item.kind != Item::Kind::count && item.node->path == path) return item.rect.translated(contentOffset());
  return std::nullopt;
}

void FlowMapRowsView::paintEvent(QPaintEvent* event) {
  QPainter p(viewport());
  p.setRenderHint(QPainter::Antialiasing);
  if (!m_root) {
    p.setFont(m_fonts.caption);
    p.setPen(SystemColors::secondaryLabel());
    // Drawn before the painter is shifted, so the placeholder sits in viewport coordinates.
    p.drawText(QRectF(viewport()->rect()).adjusted(FlowMapLayout::kMarginH + 4, 12, -16, -12),
               Qt::AlignTop | Qt::AlignLeft, m_placeholder);
    return;
  }
  const QPointF offset = contentOffset();
  // The exposed area moved into content coordinates, where the item rectangles are: scrolled by
  // 300, an exposed strip from 0 to 200 becomes 300 to 500.
  const QRectF visible = QRectF(event->rect()).translated(-offset);
  p.translate(offset);
  for (const Item& item : m_layout.items) {
    if (!item.rect.intersects(visible)) continue;
    switch (item.kind) {
      case Item::Kind::count:
        p.setFont(m_fonts.caption2);
        p.setPen(SystemColors::secondaryLabel());
        p.drawText(item.rect, Qt::AlignRight | Qt::AlignVCenter, item.text);
        break;
      case Item::Kind::card:
        paintCard(p, item);
        break;
      case Item::Kind::chip:
        paintChip(p, item);
        break;
    }
  }
}

void FlowMapRowsView::paintCard(QPainter& p, const Item& item) const {
  const FlowMapNode& node = *item.node;
  const bool selected = isSelected(&node);
  const Tier tier = FlowMapLayout::tierOf(item.mediaCount);
  const QColor accent = SystemColors::accent();
  const double border = cardBorderWidth(selected, item.mediaCount);
  p.setBrush(LabelColors::withOpacity(accent, cardFillOpacity(selected, tier)));
  p.setPen(QPen(LabelColors::withOpacity(accent, cardBorderOpacity(selected, tier)), border));
  // A pen is centred on its path, so the rectangle shrinks by half the pen width to keep the
  // outline inside the item. For a selected card, with a width of 2, that is 1 on each side.
  p.drawRoundedRect(item.rect.adjusted(border / 2, border / 2, -border / 2, -border / 2), kMapRowRadius, kMapRowRadius);

  const QFont& titleFont = m_fonts.title(tier);
  const QFontMetricsF title(titleFont);
  // The folder symbol is a square as high as the title's line, so it grows with the tier's font.
  const double symbol = title.height();
  double x = item.rect.left() + kMapRowPadH;
  const double cy = item.rect.center().y();
  p.drawPixmap(QPointF(x, cy - symbol / 2),
               Icons::pixmap(QStringLiteral("folder"), int(symbol), accent, p.device()->devicePixelRatioF()));
  x += symbol + 6;
  p.setFont(titleFont);
  p.setPen(SystemColors::label());
  const double nameWidth = title.horizontalAdvance(node.name);
  p.drawText(QRectF(x, item.rect.top(), nameWidth + 1, item.rect.height()), Qt::AlignVCenter | Qt::AlignLeft, node.name);
  paintCounts(p, FlowMapLayout::cardCounts(node), x + nameWidth, 6, item.rect);
}

void FlowMapRowsView::paintChip(QPainter& p, const Item& item) const {
  const FlowMapNode& node = *item.node;
  const QColor accent = SystemColors::accent();
  if (isSelected(&node)) {
    // The same fill, outline and width as a selected card, with the inset of 1 being half the pen.
    p.setBrush(LabelColors::withOpacity(accent, 0.25));
    p.setPen(QPen(LabelColors::withOpacity(accent, 0.8), 2));
    p.drawRoundedRect(item.rect.adjusted(1, 1, -1, -1), kMapRowRadius, kMapRowRadius);
  } else {
    // The parent row's card fill, a little fainter; the chip's own count does not matter.
    const double fill =
        cardFillOpacity(isSelected(item.parent), FlowMapLayout::tierOf(item.parentMediaCount)) * 0.9;
    // An unselected parent of the medium tier gives 0.08 * 0.9 = 0.072, and a selected parent 0.25
    // * 0.9 = 0.225, so selecting a folder also tints its chips.
    p.setBrush(LabelColors::withOpacity(accent, fill));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(item.rect, kMapRowRadius, kMapRowRadius);
  }
  double x = item.rect.left() + kMapRowPadH;
  const QFontMetricsF name(m_fonts.caption);
  p.setFont(m_fonts.caption);
  p.setPen(SystemColors::label());
  const double nameWidth = name.horizontalAdvance(node.name);
  p.drawText(QRectF(x, item.rect.top(), nameWidth + 1, item.rect.height()), Qt::AlignVCenter | Qt::AlignLeft, node.name);
  paintCounts(p, FlowMapLayout::chipCounts(node), x + nameWidth, 4, item.rect);
}

// `x` comes in as the right end of the name, and the spacing goes before each part. From x = 100
// with spacing 6 and parts 20 and 15 wide, they are drawn at 106 and 132.
void FlowMapRowsView::paintCounts(QPainter& p, const QStringList& parts, double x, double spacing,
                                  const QRectF& row) const {
  p.setFont(m_fonts.caption2);
  p.setPen(SystemColors::secondaryLabel());
  const QFontMetricsF small(m_fonts.caption2);
  for (const QString& part : parts) {
    x += spacing;
    const double w = small.horizontalAdvance(part);
    p.drawText(QRectF(x, row.top(), w + 1, row.height()), Qt::AlignVCenter | Qt::AlignLeft, part);
    x += w;
  }
}

// MARK: Input

void FlowMapRowsView::mousePressEvent(QMouseEvent* event) {
  const Item* item = event->button() == Qt::LeftButton ? itemAt(event->position().toPoint()) : nullptr;
  // A null path stands for a press on no folder or with another button. The path is kept rather
  // than the item, since the layout may be replaced before the release.
  m_pressedPath = item ? item->node->path : QString();
  QAbstractScrollArea::mousePressEvent(event);
}

void FlowMapRowsView::mouseReleaseEvent(QMouseEvent* event) {
  const Item* item = event->button() == Qt::LeftButton ? itemAt(event->position().toPoint()) : nullptr;
  // Press and release must meet on the same folder, so dragging from one card to another selects
  // nothing.
  if (item && item->node->path == m_pressedPath && !m_pressedPath.isNull()) {
    // Wait to see whether a second click makes this a double click.
    m_pendingSelect = item->node->path;
    // Starting again restarts a running timer, so of two quick clicks on different folders only
    // the later one is reported.
    m_singleClick.start();
  }
  m_pressedPath.clear();
  QAbstractScrollArea::mouseReleaseEvent(event);
}

void FlowMapRowsView::mouseDoubleClickEvent(QMouseEvent* event) {
  const Item* item = event->button() == Qt::LeftButton ? itemAt(event->position().toPoint()) : nullptr;
  if (!item) return QAbstractScrollArea::mouseDoubleClickEvent(event);
  // The first click's release has already started the timer; stopping it keeps the folder from
  // being selected as well as opened.
  m_singleClick.stop();
  m_pendingSelect.clear();
  // Qt sends one more release after the double click. With no pressed path it matches nothing and
  // starts no new selection.
  m_pressedPath.clear();
  if (m_callbacks.onOpenDirectory) m_callbacks.onOpenDirectory(item->node->path);
}

// The actions hold the path by value, so they still name their folder if the tree is replaced
// while the menu is open. The menu is the context of both connections, which end with it.
QMenu* FlowMapRowsView::createContextMenu(const QString& path, QWidget* parent) {
  auto* menu = new QMenu(parent);
  QObject::connect(menu->addAction(Icons::icon(QStringLiteral("arrow.clockwise")), QStringLiteral("刷新该节点")),
                   &QAction::triggered, menu, [this, path] {
                     if (m_callbacks.onRefreshNode) m_callbacks.onRefreshNode(path);
                   });
  QObject::connect(menu->addAction(Icons::icon(QStringLiteral("arrow.up.right.square")), QStringLiteral("进入查看")),
                   &QAction::triggered, menu, [this, path] {
                     if (m_callbacks.onOpenDirectory) m_callbacks.onOpenDirectory(path);
                   });
  return menu;
}

void FlowMapRowsView::contextMenuEvent(QContextMenuEvent* event) {
  const Item* item = itemAt(event->pos());
  if (!item) return;
  QMenu* menu = createContextMenu(item->node->path, this);
  // popup() returns at once, so the menu has to outlive this call and deletes itself when it
  // closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}
