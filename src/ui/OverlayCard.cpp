/*
 * Lays out a dark card as a column, with a title row and close button above an empty body layout
 * for the panel to fill, and paints the rounded background itself. A click on the close button
 * only runs the given callback; the card neither hides nor deletes itself.
 */
#include "ui/OverlayCard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "ui/ChromeWidgets.h"

OverlayCard::OverlayCard(const QString& title, std::function<void()> onClose, QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 12, 16, 16);
  column->setSpacing(10);
  auto* header = new QHBoxLayout();
  header->setSpacing(8);
  m_title = new QLabel(title, this);
  m_title->setFont(ChromeFonts::system(14, QFont::DemiBold));
  m_title->setStyleSheet(QStringLiteral("color: white;"));
  header->addWidget(m_title, 1);
  m_close = new ChromeButton(this);
  m_close->setSymbol(QStringLiteral("xmark"));
  m_close->setColors({QColor(255, 255, 255, 30), Qt::white, QColor(255, 255, 255, 60)});
  m_close->setMetrics(6, 4, 6);
  m_close->setToolTip(QStringLiteral("关闭"));
  // Calling an empty std::function would throw, so a card without a callback ignores the click.
  connect(m_close, &QAbstractButton::clicked, this, [onClose = std::move(onClose)] {
    if (onClose) onClose();
  });
  header->addWidget(m_close);
  column->addLayout(header);
  m_body = new QVBoxLayout();
  m_body->setSpacing(8);
  column->addLayout(m_body, 1);
}

void OverlayCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath card;
  // The half-pixel inset centres the 1-pixel border on whole pixels, so the widget's edge does not
  // cut it.
  card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  p.fillPath(card, QColor(28, 28, 34, 240));
  p.setPen(QPen(QColor(255, 255, 255, 40), 1));
  p.drawPath(card);
}
