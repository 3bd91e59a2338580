#pragma once
#include <QColor>
#include <QHash>
#include <QString>

// The cell style of browse mode 2 (also the creative grid's): the table of
// Finder tag names (lower case, English and Chinese) to the colours their
// swatches are drawn in.
struct ImageThumbnailView2Style {
  // Built once, never changed: 15 entries.
  static const QHash<QString, QColor>& tagColorMap();
  // The swatch colour of a tag: the table's entry for its lower-cased name,
  // else a colour derived from the name as given.
  static QColor swatchColor(const QString& tagName);
};
