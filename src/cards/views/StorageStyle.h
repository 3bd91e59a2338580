#pragma once
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QRectF>
#include <QString>

#include "ui/SystemColors.h"

class QDialog;
class QPainter;
class QVBoxLayout;

// Colours and text styles shared by the storage page, its rows, badges,
// card tiles and import sheets.
namespace StorageStyle {

using SystemColors::withAlpha;
// The rounded, tinted box of the badges and card tiles: `tone` fading from
// `topAlpha` to `bottomAlpha`, with a one-pixel border at `borderAlpha`.
void paintTintedBox(QPainter& p, const QRectF& widgetRect, const QColor& tone, double topAlpha, double bottomAlpha,
                    double borderAlpha);
QColor accent();     // the desktop's highlight colour
QColor blue();
QColor gray();
QColor green();
QColor orange();
QColor red();
QColor purple();
QColor primaryText();
QColor secondaryText();

QFont title2();
QFont title3(QFont::Weight weight = QFont::DemiBold);
QFont headline();
QFont subheadline(QFont::Weight weight = QFont::Normal);
QFont body();
QFont caption(QFont::Weight weight = QFont::Normal);
QFont caption2(QFont::Weight weight = QFont::Normal);
QFont monospaced(const QFont& base);

// A plain-text label in a font and colour (names from disks are never markup).
QLabel* label(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr);
void setLabelColor(QLabel* label, const QColor& color);

// The import sheets' frame: 400 wide with padding 20, as tall as its
// content. Returns the content's vertical stack (no margins).
QVBoxLayout* sheetBody(QDialog* sheet, int spacing);

}  // namespace StorageStyle
