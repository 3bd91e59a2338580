/*
 * Paints a narrow tile of card statistics with QPainter instead of child labels. setValues() turns
 * the statistics into texts once and stores them with the width; sizeHint() and paintEvent() then
 * lay out the same rows from them, sharing titleRect() and the padding constants. A change to the
 * rows in one of the two has to be made in the other, or text is cut off or leaves a gap.
 */
#include "cards/views/DigitalCardView.h"

#include <QMouseEvent>
#include <QPainter>

#include "cards/views/StorageStyle.h"

namespace {
constexpr int kPadH = 6;
constexpr int kPadV = 4;
constexpr int kRowGap = 2;
constexpr int kItemGap = 4;

QRect titleRect(const QFont& font, const StorageTexts::CardTileTexts& t, int width) {
  const QFontMetrics fm(font);
  if (t.titleIsModel) return {0, 0, width, fm.height()};
  // The height of 10000 is only room to wrap in; the result has the height the wrapped lines
  // really take.
  return fm.boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap | Qt::AlignLeft, t.title);
}
}  // namespace

DigitalCardView::DigitalCardView(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  setVisible(false);
}

void DigitalCardView::setValues(const std::optional<DigitalCardStats>& stats, bool isDimmed,
                                std::function<void()> onDoubleTap, double cardWidth) {
  m_stats = stats;
  m_isDimmed = isDimmed;
  m_onDoubleTap = std::move(onDoubleTap);
  m_width = qMax(1, qRound(cardWidth));
  m_texts = stats ? StorageTexts::cardTileTexts(*stats) : StorageTexts::CardTileTexts{};
  setFixedWidth(m_width);
  // Nothing on the tile says it can be double-clicked.
  setToolTip(stats && m_onDoubleTap ? StorageTexts::importHint() : QString());
  setVisible(stats.has_value());
  // The height hint depends on the new texts, so the parent layout has to ask for it again.
  updateGeometry();
  update();
}

QSize DigitalCardView::sizeHint() const {
  // At width 112 the texts get 112 - 2 * 6 = 100 pixels.
  const int inner = m_width - 2 * kPadH;
  int h = 2 * kPadV + titleRect(StorageStyle::caption(QFont::DemiBold), m_texts, inner).height();
  const int line = QFontMetrics(StorageStyle::caption2()).height();
  h += kRowGap + line;  // the count row is there even when empty
  if (m_texts.videoRow) h += kRowGap + line;
  return {m_width, h};
}

void DigitalCardView::paintEvent(QPaintEvent*) {
  if (!m_stats) return;
  using namespace StorageStyle;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  paintTintedBox(p, QRectF(rect()), m_isDimmed ? gray() : blue(), m_isDimmed ? 0.3 : 0.15, m_isDimmed ? 0.15 : 0.05,
                 m_isDimmed ? 0.3 : 0.4);

  const int inner = width() - 2 * kPadH;
  int y = kPadV;
  const QFont titleFont = caption(QFont::DemiBold);
  p.setFont(titleFont);
  p.setPen(m_isDimmed ? gray() : primaryText());
  const QRect tr = titleRect(titleFont, m_texts, inner).translated(kPadH, y);
  if (m_texts.titleIsModel)
    p.drawText(tr, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(titleFont).elidedText(m_texts.title, Qt::ElideRight, inner));
  else
    p.drawText(tr, Qt::TextWordWrap | Qt::AlignLeft, m_texts.title);
  // QRect::bottom() is the last row inside the rectangle, hence the extra 1: a title 16 high at y
  // 4 ends at 19 and the next row starts at 22.
  y = tr.bottom() + 1 + kRowGap;

  const QFont small = caption2();
  const QFontMetrics fm(small);
  p.setFont(small);
  p.setPen(m_isDimmed ? gray() : secondaryText());
  int x = kPadH;
  for (const QString& item : m_texts.countItems) {
    // With inner 100 the first item has 100 pixels; if it takes 40, x moves to 50 and 56 are left
    // for the next.
    const int room = kPadH + inner - x;
    if (room <= 0) break;
    const QString shown = fm.elidedText(item, Qt::ElideRight, room);
    p.drawText(QRect(x, y, room, fm.height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
    x += fm.horizontalAdvance(shown) + kItemGap;
  }
  y += fm.height() + kRowGap;
  if (m_texts.videoRow)
    p.drawText(QRect(kPadH, y, inner, fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               fm.elidedText(*m_texts.videoRow, Qt::ElideRight, inner));
}

void DigitalCardView::mouseDoubleClickEvent(QMouseEvent* event) {
  // Accepting keeps the event from reaching the parent row, whose own double click would run the
  // action a second time.
  event->accept();
  if (m_stats && m_onDoubleTap) m_onDoubleTap();
}
