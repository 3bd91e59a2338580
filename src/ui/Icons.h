#pragma once
#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>

// The one table of symbols the views name ("folder", "photo.on.rectangle",
// "arrow.up.right.square" ...): each has a freedesktop theme icon where one
// fits and a bundled monochrome drawing that is always there.
namespace Icons {

// Every symbol of the table, in name order.
QStringList symbols();
bool has(const QString& symbol);
// The theme icon name for a symbol; empty when the table has none.
QString themeName(const QString& symbol);

// The desktop theme's icon when the theme has it, else the bundled drawing.
// An unknown symbol gives a null icon.
QIcon icon(const QString& symbol);

// The bundled drawing in one colour, the way symbols are drawn next to text:
// inner details of filled symbols stay transparent. `size` is in device
// independent pixels. A null pixmap for an unknown symbol.
QPixmap pixmap(const QString& symbol, int size, const QColor& color, qreal devicePixelRatio = 1.0);
QIcon tinted(const QString& symbol, const QColor& color);

}  // namespace Icons
