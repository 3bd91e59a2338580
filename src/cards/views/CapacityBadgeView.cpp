/*
 * Draws a tinted tile with the capacity text shrunk to fit, and opens an identifier popover after
 * a run of quick clicks. setValues() stores what paintEvent() draws and what a new popover is
 * built from. A left press goes to handleClick(), which calls setShowUUIDPopover() when the run is
 * complete.
 */
#include "cards/views/CapacityBadgeView.h"

#include <QMouseEvent>
#include <QPainter>

#include "cards/views/StorageStyle.h"
#include "cards/views/StorageTexts.h"
#include "cards/views/UUIDInfoPopover.h"

CapacityBadgeView::CapacityBadgeView(QWidget* parent) : QWidget(parent) {
  setFixedWidth(56);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  setCursor(Qt::ArrowCursor);
}

void CapacityBadgeView::setValues(qint64 capacityBytes, bool isDimmed, const std::optional<QString>& diskId,
                                  const std::optional<MountedDisk>& disk,
                                  const std::optional<RememberedDisk>& rememberedDisk) {
  m_capacityBytes = capacityBytes;
  m_isDimmed = isDimmed;
  m_diskId = diskId;
  m_disk = disk;
  m_rememberedDisk = rememberedDisk;
  update();
}

QString CapacityBadgeView::capacityText() const { return StorageTexts::capacityText(m_capacityBytes); }

QSize CapacityBadgeView::sizeHint() const { return {56, QFontMetrics(StorageStyle::title3()).height() + 16}; }

// A gap of exactly 2000 ms still continues the run; a longer one makes this click number 1.
void CapacityBadgeView::handleClick(const QDateTime& now) {
  // The gap counts from the previous click, not from the first of the run.
  if (m_lastClickTime.msecsTo(now) > 2000) m_clickCount = 0;
  m_lastClickTime = now;
  ++m_clickCount;
  if (m_clickCount >= 6) {
    // Starting over here means the next opening takes six new clicks.
    m_clickCount = 0;
    setShowUUIDPopover(true);
  }
}

void CapacityBadgeView::setShowUUIDPopover(bool show) {
  m_showUUIDPopover = show;
  if (!show) {
    if (m_popover) m_popover->close();
    return;
  }
  // The guarded pointer turns null if the popover is deleted, and a new one is then built.
  if (!m_popover) {
    m_popover = new UUIDInfoPopover(m_diskId, m_disk, m_rememberedDisk, this);
    connect(m_popover, &UUIDInfoPopover::closed, this, [this] { m_showUUIDPopover = false; });
  }
  // Beside the badge, its arrow on the leading edge.
  m_popover->adjustSize();
  // Needs the height adjustSize() has just set. A 60 px badge and a 100 px popover give y = -20,
  // an equal overhang above and below.
  const QPoint anchor = mapToGlobal(QPoint(width() + 4, (height() - m_popover->height()) / 2));
  m_popover->move(anchor);
  m_popover->show();
}

void CapacityBadgeView::paintEvent(QPaintEvent*) {
  using namespace StorageStyle;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  paintTintedBox(p, QRectF(rect()), m_isDimmed ? gray() : accent(), m_isDimmed ? 0.4 : 0.2, m_isDimmed ? 0.2 : 0.05,
                 m_isDimmed ? 0.4 : 0.6);
  // The text may take 50 of the 56 px. The font shrinks by one pixel at a time and stops at 9 even
  // if the text is still too wide. title3() has to be sized in pixels: otherwise pixelSize() is -1
  // and nothing shrinks.
  QFont f = title3();
  // Four digits and a unit must fit the fixed width.
  const QString text = capacityText();
  while (QFontMetrics(f).horizontalAdvance(text) > width() - 6 && f.pixelSize() > 9) f.setPixelSize(f.pixelSize() - 1);
  p.setFont(f);
  p.setPen(m_isDimmed ? gray() : primaryText());
  p.drawText(rect(), Qt::AlignCenter, text);
}

void CapacityBadgeView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  event->accept();
  handleClick();
}

UUIDInfoPopover* CapacityBadgeView::popover() const { return m_popover; }
