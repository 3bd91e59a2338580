/*
 * Builds the fonts, labels, cards and icons the account views are made of. Labels scale their font
 * from the parent's by a named style, and cards write their colours through css. Each widget
 * belongs to the parent passed in.
 */
#include "account/views/AccountStyle.h"

#include <QPalette>

#include "ui/Icons.h"

namespace AccountStyle {

QFont font(const QString& style, const QFont& base, bool bold) {
  QFont f = base;
  // A font sized in pixels reports a point size of -1, hence the fallback to 10. From a 10 pt
  // base, "title" gives 20 and "caption" 8.5; an unknown style keeps the base size.
  const qreal b = base.pointSizeF() > 0 ? base.pointSizeF() : 10.0;
  qreal size = b;
  if (style == QLatin1String("title")) size = b * 2.0;
  else if (style == QLatin1String("title2")) size = b * 1.6;
  else if (style == QLatin1String("title3")) size = b * 1.4;
  else if (style == QLatin1String("headline")) size = b * 1.15, f.setWeight(QFont::DemiBold);
  else if (style == QLatin1String("subheadline")) size = b * 1.0;
  else if (style == QLatin1String("caption")) size = b * 0.85;
  f.setPointSizeF(size);
  if (bold) f.setBold(true);
  return f;
}

QLabel* label(const QString& text, const QString& style, QWidget* parent, bool secondary, bool bold) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  l->setFont(font(style, parent ? parent->font() : QFont(), bold));
  if (secondary) l->setForegroundRole(QPalette::PlaceholderText);
  return l;
}

QWidget* card(QWidget* parent, int radius, const QString& name) {
  auto* w = new QWidget(parent);
  w->setObjectName(name);
  w->setAttribute(Qt::WA_StyledBackground, true);
  const QColor bg = w->palette().color(QPalette::AlternateBase);
  // The id selector keeps the frame off the child widgets.
  w->setStyleSheet(QStringLiteral("#%1 { background: %2; border-radius: %3px; border: 1px solid %4; }")
                       .arg(name, css(bg), QString::number(radius), css(QColor(128, 128, 128), 0.3)));
  return w;
}

QLabel* symbol(const QString& name, int size, const QColor& color, QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setPixmap(Icons::pixmap(name, size, color, parent ? parent->devicePixelRatioF() : 1.0));
  l->setFixedWidth(qMax(size, 40));
  l->setAlignment(Qt::AlignCenter);
  return l;
}

// Alpha is scaled to 0-255 and cut: 0.3 of an opaque colour gives 76.
QString css(const QColor& c, double alpha) {
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(int(alpha * c.alpha()));
}

}  // namespace AccountStyle
