#pragma once
#include <QColor>
#include <QFont>
#include <QRectF>
#include <QStringList>

#include "flow/FlowRecords.h"

class QPainter;
class QPalette;

// One keyword label: the emoji of the card's known keywords, then its text,
// gold for "vip", pink for "outfit", else white on the strong accent.
struct PropertyLabelView {
  PropertyCard card;

  QStringList keywordEmojis() const;
  QColor labelColor() const;
  QString text() const;
  QSizeF sizeHint(const QFont& font) const;
  void paint(QPainter& painter, const QRectF& rect, const QPalette& palette) const;
};

// The small tag dots of a folder card's name row.
struct FlowTagView {
  QStringList tagNames;
  double width() const { return tagNames.isEmpty() ? 0 : tagNames.size() * 11.0 - 3; }
  void paint(QPainter& painter, const QPointF& leftCentre) const;
};

// A small rounded button face: text on its colour at 0.2.
void paintCapsule(QPainter& painter, const QRectF& rect, const QString& text, const QColor& color,
                  double backgroundOpacity = 0.2);
double capsuleWidth(const QFont& font, const QString& text);
