#pragma once
// What the quality run measures per picture, and the drawing helpers its
// picture sets share.
#include <QColor>
#include <QFont>
#include <QFontDatabase>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <vector>

namespace quality {

inline const QString kOpenCv = QStringLiteral("/usr/share/doc/opencv-doc/examples/");

struct Case {
  QString category;
  QString file;
  QString text;          // expected text, lines joined by one blank; empty: not a text case
  int people = -1;       // expected people; -1: not counted
  QStringList truth;     // scene words that are right for the picture
  bool countWords = true;  // false: drawn for the text figures only, left out of the scene words
};

inline QString cjkFamily() {
  for (const QString& f : QFontDatabase::families())
    if (f.contains(QLatin1String("CJK SC")) && f.contains(QLatin1String("Sans"))) return f;
  return QString();
}

inline void drawText(QImage& img, const QString& text, int px, QPoint at, QColor ink, QColor outline = QColor()) {
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QFont font(cjkFamily());
  font.setPixelSize(px);
  if (outline.isValid()) {
    QPainterPath path;
    path.addText(at, font, text);
    p.setPen(QPen(outline, std::max(2, px / 10)));
    p.setBrush(ink);
    p.drawPath(path);
  } else {
    p.setFont(font);
    p.setPen(ink);
    p.drawText(at, text);
  }
}

inline QImage readUpright(const QString& file) {
  QImageReader r(file);
  r.setAutoTransform(true);
  return r.read().convertToFormat(QImage::Format_RGB32);
}

// Kinds of picture the recogniser was not tuned on: captions over busy
// photos, signs photographed at an angle, a large page with wide word gaps,
// IDs on grass and foliage, and grass with nothing written on it.
std::vector<Case> unseenCases(const QString& dir);

}  // namespace quality
