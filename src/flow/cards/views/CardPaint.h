#pragma once
#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>

#include "favourites/FavourType.h"

class QPainter;

// Small drawing helpers shared by the card companions (hover tool, badge,
// folder selection mark).
namespace CardPaint {
inline QColor gold() { return QColor::fromRgbF(1.0f, 0.84f, 0.0f); }
inline QColor systemBlue() { return QColor(0, 122, 255); }
inline QColor systemRed() { return QColor(255, 59, 48); }
inline QColor systemGreen() { return QColor(52, 199, 89); }
// The marks shown as a gold letter (Nx, S, H) rather than their display text.
inline bool isLetterMark(FavourType t) { return t == FavourType::next || t == FavourType::sss || t == FavourType::hhh; }
// `base` at a pixel size (card sizes are in device-independent pixels).
QFont font(const QFont& base, double pixelSize, QFont::Weight weight);
// A symbol of the icon table centred in `rect`, `size` pixels high; the text
// `fallback` when the table has no such symbol.
void symbol(QPainter& painter, const QRectF& rect, const QString& name, double size, const QColor& color,
            const QString& fallback = QString());
// The same with a thin dark rim, so a light symbol reads on any picture.
void symbolOnPicture(QPainter& painter, const QRectF& rect, const QString& name, double size, const QColor& color,
                     const QString& fallback = {});
// The translucent backing that stands in for the system's thin material.
void material(QPainter& painter, const QRectF& rect, double radius, double darkness);
}  // namespace CardPaint
