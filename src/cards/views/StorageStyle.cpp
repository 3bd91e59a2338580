/*
 * Supplies fonts, colours, labels, a tinted box painter and a dialog frame as free functions that
 * hold no state. Palette colours are read from the application on every call, so a widget that
 * stored one must ask again after a theme change. Some functions build on others: label() colours
 * its text through setLabelColor(), and secondaryText() is a faded primaryText().
 */
#include "cards/views/StorageStyle.h"

#include <QApplication>
#include <QDialog>
#include <QFontDatabase>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QVBoxLayout>

#include "ui/ChromeWidgets.h"

namespace StorageStyle {

void paintTintedBox(QPainter& p, const QRectF& widgetRect, const QColor& tone, double topAlpha, double bottomAlpha,
                    double borderAlpha) {
  // Half a pixel inward on each side puts the one-pixel pen on whole pixels: a 100 wide rect at 0
  // becomes 0.5 to 99.5, so the left stroke covers 0 to 1 and is not cut at the widget's edge.
  const QRectF box = widgetRect.adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath shape;
  shape.addRoundedRect(box, 6, 6);
  QLinearGradient fill(box.topLeft(), box.bottomLeft());
  fill.setColorAt(0, withAlpha(tone, topAlpha));
  fill.setColorAt(1, withAlpha(tone, bottomAlpha));
  p.fillPath(shape, fill);
  p.setPen(QPen(withAlpha(tone, borderAlpha), 1));
  // drawPath also fills with the painter's current brush, so a brush set by the caller would cover
  // the gradient.
  p.drawPath(shape);
}

QColor accent() { return QApplication::palette().color(QPalette::Highlight); }
QColor blue() { return QColor(0, 122, 255); }
QColor gray() { return QColor(142, 142, 147); }
QColor green() { return QColor(52, 199, 89); }
QColor orange() { return QColor(255, 149, 0); }
QColor red() { return QColor(255, 59, 48); }
QColor purple() { return QColor(175, 82, 222); }
QColor primaryText() { return QApplication::palette().color(QPalette::WindowText); }
QColor secondaryText() { return withAlpha(primaryText(), 0.55); }

QFont title2() { return ChromeFonts::system(20, QFont::Bold); }
QFont title3(QFont::Weight weight) { return ChromeFonts::system(17, weight); }
QFont headline() { return ChromeFonts::headline(); }
QFont subheadline(QFont::Weight weight) { return ChromeFonts::system(12, weight); }
QFont body() { return ChromeFonts::body(); }
QFont caption(QFont::Weight weight) { return ChromeFonts::system(11, weight); }
QFont caption2(QFont::Weight weight) { return ChromeFonts::system(10, weight); }

QFont monospaced(const QFont& base) {
  QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // pixelSize() is -1 for a font sized in points; 13 is used then.
  f.setPixelSize(base.pixelSize() > 0 ? base.pixelSize() : 13);
  f.setWeight(base.weight());
  return f;
}

void setLabelColor(QLabel* label, const QColor& color) {
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, color);
  p.setColor(QPalette::Text, color);
  label->setPalette(p);
}

QLabel* label(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  l->setFont(font);
  setLabelColor(l, color);
  return l;
}

QVBoxLayout* sheetBody(QDialog* sheet, int spacing) {
  constexpr int kWidth = 400, kPadding = 20;
  // Installs a layout on the sheet, so call this once per sheet.
  auto* frame = new QVBoxLayout(sheet);
  frame->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  // The fixed size follows the content's height; the body's fixed width
  // keeps the sheet at its width whatever the content asks for.
  frame->setSizeConstraint(QLayout::SetFixedSize);
  auto* body = new QWidget(sheet);
  // 400 less 20 on both sides leaves 360 for the content.
  body->setFixedWidth(kWidth - 2 * kPadding);
  frame->addWidget(body);
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  return layout;
}

}  // namespace StorageStyle
