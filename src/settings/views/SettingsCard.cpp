#include "settings/views/SettingsCard.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "ui/ChromeWidgets.h"
#include "ui/SystemColors.h"

SettingsCard::SettingsCard(QWidget* parent) : QWidget(parent) {}

void SettingsCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF card = QRectF(rect()).adjusted(1, 1, -1, -2);
  QPainterPath shade;
  shade.addRoundedRect(card.translated(0, 1), 12, 12);
  p.fillPath(shade, QColor(0, 0, 0, 13));
  QPainterPath path;
  path.addRoundedRect(card, 12, 12);
  p.fillPath(path, SystemColors::windowBackground());
}

namespace SettingsText {

QLabel* label(const QString& text, const QFont& font, QWidget* parent, bool secondary) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  l->setFont(font);
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, secondary ? SystemColors::secondaryLabel() : SystemColors::label());
  l->setPalette(pal);
  return l;
}

QWidget* header(const QString& title, const QString& subtitle, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 20, 0, 0);
  column->setSpacing(8);
  QFont big = ChromeFonts::system(22, QFont::Bold);
  column->addWidget(label(title, big, box), 0, Qt::AlignHCenter);
  if (!subtitle.isEmpty()) column->addWidget(label(subtitle, ChromeFonts::subheadline(), box, true), 0, Qt::AlignHCenter);
  return box;
}

}  // namespace SettingsText
