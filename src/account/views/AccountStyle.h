#pragma once
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>
#include <QWidget>

// The look the account views share (colours of the system palette roles the
// panels name, text styles, rounded cards).
namespace AccountStyle {
inline const QColor blue{0, 122, 255};
inline const QColor green{52, 199, 89};
inline const QColor orange{255, 149, 0};
inline const QColor red{255, 59, 48};

// Text styles by name: "title", "title2", "title3", "headline", "subheadline", "caption".
QFont font(const QString& style, const QFont& base, bool bold = false);
// A plain-text label in a text style; `secondary` uses the placeholder colour.
QLabel* label(const QString& text, const QString& style, QWidget* parent, bool secondary = false, bool bold = false);
// A frame painted as a rounded card on the control background.
QWidget* card(QWidget* parent, int radius = 8, const QString& name = QStringLiteral("accountCard"));
// An icon of the symbol table as a label.
QLabel* symbol(const QString& name, int size, const QColor& color, QWidget* parent);
// "rgba(r,g,b,a)" for style sheets.
QString css(const QColor& c, double alpha = 1.0);
}  // namespace AccountStyle
