/*
 * Supplies the font, colour strings and two button looks for the sheets. Both button makers pass
 * their colours through rgba, so that translucent ones survive the trip into style sheet text.
 */
#include "repertoire/views/SheetStyle.h"

#include <QFontDatabase>
#include <QPushButton>

#include "ui/SystemColors.h"

namespace SheetStyle {

QFont monospaced(int pixelSize) {
  QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // Qt ignores a pixel size of 0 or less, with a warning, and keeps the system size.
  f.setPixelSize(pixelSize);
  return f;
}

// The alpha argument scales the colour's own: a half transparent colour with alpha 0.4 comes out
// at 0.2.
QString rgba(const QColor& c, double alpha) {
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF() * alpha);
}

QPushButton* borderedButton(const QString& text, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  // In a QDialog push buttons are auto-default, and Enter would press one.
  b->setAutoDefault(false);
  b->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3; border-radius: 6px;"
                                  " padding: 4px 12px; }"
                                  "QPushButton:pressed { background: %4; }"
                                  "QPushButton:disabled { color: %5; }")
                       .arg(rgba(SystemColors::windowBackground().lighter(104)), rgba(SystemColors::label()),
                            rgba(QColor(128, 128, 128), 0.45), rgba(SystemColors::windowBackground().darker(110)),
                            rgba(SystemColors::secondaryLabel(), 0.6)));
  return b;
}

QPushButton* prominentButton(const QString& text, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setAutoDefault(false);
  const QColor accent = SystemColors::accent();
  // darker(120) divides the colour's brightness by 1.2 for the pressed state.
  b->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 6px;"
                                  " padding: 5px 14px; font-weight: 600; }"
                                  "QPushButton:pressed { background: %2; }"
                                  "QPushButton:disabled { background: %3; color: rgba(255,255,255,0.75); }")
                       .arg(rgba(accent), rgba(accent.darker(120)), rgba(accent, 0.4)));
  return b;
}

}  // namespace SheetStyle
