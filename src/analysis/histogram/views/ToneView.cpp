/*
 * Shows the tone's name and, while the pointer is over it, its description as a running text
 * beside the name. Entering arms a one-second delay, after which startScrolling() runs a timer
 * whose ticks move m_offset; leaving stops the timer and resets the offset. paintEvent() draws
 * from these fields alone.
 */
#include "analysis/histogram/views/ToneView.h"

#include <QDateTime>
#include <QEnterEvent>
#include <QPainter>
#include <QTimer>

#include "ui/ChromeWidgets.h"
#include "ui/SystemColors.h"

ToneView::ToneView(QWidget* parent) : QWidget(parent), m_timer(new QTimer(this)) {
  setFixedSize(sizeHint());
  setAttribute(Qt::WA_Hover);
  m_timer->setInterval(16);
  connect(m_timer, &QTimer::timeout, this, [this] { tick(); });
}

void ToneView::setToneType(std::optional<ToneType> tone) {
  m_tone = tone;
  update();
}

QString ToneView::marqueeText(ToneType tone) {
  const QString d = toneDescription(tone);
  // Three copies in a row, so text follows on the right while the first copy slides out.
  return d + QStringLiteral("   ") + d + QStringLiteral("   ") + d;
}

void ToneView::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  m_hovering = true;
  update();
  // The marquee starts a second after it shows.
  QTimer::singleShot(1000, this, [this] {
    // The pointer may have left during the second of waiting.
    if (m_hovering) startScrolling();
  });
}

void ToneView::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  m_hovering = false;
  m_scrolling = false;
  m_offset = 0;
  m_timer->stop();
  update();
}

void ToneView::startScrolling() {
  if (!m_tone) return;
  const QFontMetrics fm(ChromeFonts::caption2());
  m_distance = fm.horizontalAdvance(marqueeText(*m_tone)) / 3.0;
  m_scrolling = true;
  m_scrollStart = QDateTime::currentMSecsSinceEpoch();
  m_timer->start();
}

void ToneView::tick() {
  if (!m_scrolling || m_distance <= 0) return;
  // Taken from the clock and not from a count of ticks, so late ticks do not slow the text. At a
  // distance of 200, a path of 450 gives an offset of 50.
  const double seconds = (QDateTime::currentMSecsSinceEpoch() - m_scrollStart) / 1000.0;
  // Slides one copy's width, then starts over: the next copy takes its place.
  m_offset = std::fmod(seconds * kScrollSpeed, m_distance);
  update();
}

void ToneView::paintEvent(QPaintEvent*) {
  if (!m_tone) return;
  QPainter p(this);
  p.setPen(SystemColors::secondaryLabel());
  p.setFont(ChromeFonts::caption());
  const QString name = toneName(*m_tone);
  const int nameWidth = QFontMetrics(p.font()).horizontalAdvance(name);
  p.drawText(QRect(0, 0, nameWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, name);
  if (!m_hovering) return;
  const int room = marqueeWidth(nameWidth);
  if (room <= 0) return;
  const QRect frame(nameWidth + 8, 0, room, height());
  p.setClipRect(frame);
  p.setFont(ChromeFonts::caption2());
  // The wide box keeps the text on one line; the clip set above cuts it to the free room.
  p.drawText(QRectF(frame.left() - m_offset, 0, 4000, height()), Qt::AlignVCenter | Qt::AlignLeft,
             marqueeText(*m_tone));
}
